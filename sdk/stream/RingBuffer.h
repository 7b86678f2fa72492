#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/stream/RingBufHead.h"
#include "sdk/stream/RingRegistry.h"

// A lock-free ring with one writer and any number of readers. Writer and
// readers are separate objects that meet through a RingRegistry by name and
// kind: the writer Creates the ring, readers Attach to it. The writer never
// waits for readers; a reader that falls a whole ring behind notices it on
// its next Read (the skipped entries are counted as lost and it continues at
// the write position).
//
// Results are 0 for success and -1 for failure.
class RingBuffer {
public:
    static constexpr uint32_t KindRaw = 0;
    static constexpr uint32_t KindChunk = 1;

    virtual ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Makes the ring's memory and registers its head; -1 when a ring of this
    // name and kind is registered already or the memory cannot be had (then
    // nothing is left behind).
    virtual int Create(uint32_t size, uint32_t entrySize) = 0;
    // Becomes a reader of the registered ring of this name and kind.
    int Attach();
    // Stops using the ring; the last user releases its memory.
    int Detach();

    // Reader: skip everything written so far. ptr := the window at the write
    // position, count := 0.
    int SkipToWrite(uint8_t*& ptr, uint32_t& count);
    // Reader: entries readable now (at most entryCount).
    int GetReadable(uint32_t& count) const;
    // Reader: consumes up to count entries, then ptr/count := the window
    // readable from the new position (for the raw ring contiguous, also
    // across the ring end). A reader found a whole ring behind resyncs at the
    // write position with an empty window, counting an overrun.
    int Read(uint8_t*& ptr, uint32_t& count);
    // Reader: true when nothing from the read position on can have been
    // overwritten, including by a block the writer is filling right now. A
    // reader that parses in place or copies calls it after using the data;
    // on false the data are not to be trusted: the overrun is counted and the
    // reader resynced at the write position.
    bool CheckIntact();

    // Writer: starts a run; ptr/count := where the next block goes and how
    // many entries fit (up to the ring end, or the block limit).
    int BeginWrite(uint8_t*& ptr, uint32_t& count);
    // Writer: count entries at the last pointer are done; ptr/count := the
    // next block. Refused when count exceeds the space last handed out or no
    // run is active.
    virtual int CommitWrite(uint8_t*& ptr, uint32_t& count);
    int EndWrite();
    // Writer: hands out blocks of at most entries (0 = up to the ring end).
    // Smaller blocks keep CheckIntact from distrusting data that the writer
    // will not reach before its next commit.
    int SetWriteBlockLimit(uint32_t entries);

    uint32_t GetSize() const;
    uint32_t GetEntryCount() const;
    uint32_t GetEntrySize() const;
    uint8_t* GetBaseAddress() const;
    std::string GetName() const { return name_; }
    uint32_t GetKind() const { return kind_; }
    bool IsValid() const { return base_ != nullptr; }

    // Monotonic positions in entries.
    uint64_t GetReadPosition() const { return readPos_; }
    uint64_t GetWritePosition() const;
    // Overruns this reader met and the entries it lost by them.
    uint64_t GetOverrunCount() const { return overruns_; }
    uint64_t GetLostEntries() const { return lostEntries_; }

    std::shared_ptr<RingBufHead> FindHead() const;
    void AddHead(const std::shared_ptr<RingBufHead>& head);

protected:
    RingBuffer(std::string name, uint32_t kind, std::shared_ptr<RingRegistry> registry);

    // Registers a head over memory that the subclass obtained; on -1 the
    // memory is released.
    int FinishCreate(std::unique_ptr<RingMemory> memory, uint8_t* base, uint32_t size, uint32_t entrySize);
    uint8_t* EntryAddress(uint64_t position) const;
    void Resync(uint64_t writePos);

    std::string name_;
    uint32_t kind_;
    std::shared_ptr<RingRegistry> registry_;
    std::shared_ptr<RingBufHead> head_;
    uint8_t* base_ = nullptr;
    uint64_t mapLength_ = 0;  // bytes this object's Create obtained; 0 for a reader
    uint64_t readPos_ = 0;
    uint64_t overruns_ = 0;
    uint64_t lostEntries_ = 0;
};
