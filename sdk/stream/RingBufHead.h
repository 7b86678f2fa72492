#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Memory behind one ring. Owned by the ring's head, so it is released when
// the last user detaches, whichever object that is.
class RingMemory {
public:
    virtual ~RingMemory() = default;
    // The ring size in bytes when this memory may serve a later ring of that
    // size once released (RingBufferPool); 0 when it may not.
    virtual uint64_t ReusableSize() const { return 0; }
    // Ends any work on the memory (a helper thread committing its pages);
    // called when it is kept unused. A later ring over it starts afresh.
    virtual void Quiesce() {}
};

// The shared state of one ring: found by name and kind in a RingRegistry and
// held by every ring object that created or attached it.
//
// Positions are counted in entries from the ring's creation and never wrap
// (64 bits), so a reader can tell "empty" from "a whole ring behind".
struct RingBufHead {
    std::string name;
    uint32_t kind = 0;            // 0 raw ring, 1 chunk ring
    int32_t users = 0;            // guarded by the registry's mutex
    std::atomic<bool> writing{false};
    uint32_t size = 0;            // bytes
    uint32_t entrySize = 0;       // bytes per entry (1 for the raw ring)
    uint32_t entryCount = 0;      // size / entrySize
    // Entry index of the next write, 0 .. entryCount-1 (writePos mod entryCount).
    std::atomic<uint32_t> writeIndex{0};
    // Entries committed so far; stored with release after the data are in place.
    std::atomic<uint64_t> writePos{0};
    // End of the block the writer may be filling now (writePos + the space it
    // was handed). Anything older than claimPos - entryCount may be gone.
    std::atomic<uint64_t> claimPos{0};
    // Space handed to the writer by BeginWrite / the last CommitWrite; only the
    // writer thread touches it.
    uint32_t writeSpace = 0;
    // Largest block handed to the writer at once; 0 = up to the ring end.
    uint32_t writeBlockLimit = 0;
    // Raw ring wake-up: the writer bumps `commits` after each commit and, only
    // when a reader sleeps in RingBufferRAW::WaitForCommit (`sleepers`), wakes
    // it; the reader waits on `commits` itself (a futex word).
    std::atomic<uint32_t> commits{0};
    std::atomic<uint32_t> sleepers{0};
    // The write position the sleeping reader waits for (0: any commit); a
    // commit that ends below it leaves the reader asleep.
    std::atomic<uint64_t> wakeAt{0};
    uint8_t* base = nullptr;
    std::unique_ptr<RingMemory> memory;
};
