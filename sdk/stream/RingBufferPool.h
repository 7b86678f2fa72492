#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/stream/RingBufHead.h"

// The memory of released raw rings, kept for the next ring of the same size
// in the process: a stream that is closed and opened again finds its ring's
// pages already committed instead of mapping fresh memory and paying a page
// fault per page all over again.
//
// Bounded: only rings of at least kMinKeptBytes are kept (small rings cost
// little to make), at most kMaxIdlePerSize of each size; anything beyond is
// released at once. A kept ring's bytes are those of its last stream, but a
// new ring over them starts with nothing written: readers see only bytes
// committed after they attached (RingBuffer positions), never old ones.
//
// Process-wide (see ReleasableInstance): a library that contains the SDK
// calls ReleaseInstance at its last unload step, after every ring user has
// ended. ReleaseIdle lets the kept rings go at any time (GCCloseLib).
class RingBufferPool {
public:
    static constexpr uint64_t kMinKeptBytes = 64ull << 20;
    static constexpr size_t kMaxIdlePerSize = 2;

    static RingBufferPool& Instance();
    // Releases every kept ring and the pool itself.
    static void ReleaseInstance();
    // Releases every kept ring (unmapped, its memory file closed); the pool
    // stays and keeps rings released later.
    static void ReleaseIdle();

    // Idle memory of exactly `size` bytes of ring (RingMemory::ReusableSize),
    // or null.
    std::unique_ptr<RingMemory> Take(uint64_t size);
    // Memory that a ring has let go: kept for a later ring of its size, or
    // released (not reusable, too small, or enough of its size kept). Makes
    // the pool only for memory it may keep.
    static void Recycle(std::unique_ptr<RingMemory> memory);

    size_t GetIdleCount() const;

private:
    RingBufferPool() = default;
    void Keep(std::unique_ptr<RingMemory> memory);
    ~RingBufferPool();
    template <class T>
    friend class ReleasableInstance;

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<RingMemory>> idle_;
};
