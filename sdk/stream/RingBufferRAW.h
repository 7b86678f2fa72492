#pragma once

#include "sdk/stream/RingBuffer.h"

// A byte ring whose memory is mapped twice back to back: byte i and byte
// i + size are the same memory, so any window of up to one ring length is
// contiguous. The memory file is sparse: pages are committed as written, or
// ahead of the writer (PrepareAhead, FillAhead). Released rings of the
// larger sizes are kept for the next ring of their size (RingBufferPool).
class RingBufferRAW : public RingBuffer {
public:
    RingBufferRAW(std::string name, std::shared_ptr<RingRegistry> registry);
    ~RingBufferRAW() override = default;

    // size is rounded up to whole pages and must stay below 2 GiB; the entry
    // size is always 1.
    int Create(uint32_t size, uint32_t entrySize = 1) override;
    // The memory file of a created ring, -1 otherwise.
    int GetFd() const;
    // Commits as every ring does, then wakes a reader waiting in
    // WaitForCommit for what has now arrived.
    int CommitWrite(uint8_t*& ptr, uint32_t& count) override;

    // Commits the pages from the write position up to `ahead` bytes beyond
    // it in steps, instead of one page fault per page when the writer's
    // receives reach them, and moves a filler started by FillAhead on. Only
    // the memory's first lap commits anything; later calls are a
    // comparison. Any user may call it (it never changes data): a reader
    // with time on its hands takes that work off the writer's path.
    void PrepareAhead(uint32_t ahead);
    // From now on a helper thread keeps the pages committed `ahead` bytes
    // beyond the write position, in large steps, until the whole ring is:
    // the writer's first lap then runs over committed pages. It follows the
    // writer through PrepareAhead, which the writer calls after its
    // commits. Memory reused from a released ring is committed already as
    // far as it was used. -1 without a ring.
    int FillAhead(uint64_t ahead);
    // Bytes from the ring start whose pages are committed or being
    // committed (diagnostics and tests).
    uint64_t GetPreparedBytes() const;

    // Wake-up between the writer and a reader waiting for bytes. The reader
    // takes CommitSequence() before it looks at what is readable and, when
    // that is too little, calls WaitForCommit with it: the wait ends as soon
    // as a later commit brings the write position to `wakeAt` (0: any later
    // commit), at NotifyCommit, or at the time-out (the fallback; also what
    // bounds a Stop). A reader that needs many bytes names where they end, so
    // the writer's small receives do not wake it one by one. One reader at a
    // time waits with a position. A commit costs an atomic increment, plus
    // one system call only when it wakes a sleeping reader.
    uint32_t CommitSequence() const;
    // Wakes a waiting reader whatever it waits for (Stop).
    void NotifyCommit();
    void WaitForCommit(uint32_t seen, int64_t timeoutUs, uint64_t wakeAt = 0);

    // The writer's own steps (small: the mark follows the real progress
    // closely) and the filler's (large: fewer system calls).
    static constexpr uint64_t kPrepareStep = 2u << 20;
    static constexpr uint64_t kFillStep = 16u << 20;

private:
    // Counts a commit and wakes a sleeping reader: always, or only when
    // the write position has reached what it waits for.
    void Signal(bool always);
};
