#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/control/DataListener.h"

// Recycles the byte vectors of GenDC frames. A frame handed out is an
// ordinary shared byte vector; when its last holder lets go, the vector goes
// back to the pool (capacity kept) instead of to the allocator, so a stream
// of equal-sized containers needs no fresh pages and no page faults per
// frame. Holders may keep frames as long as they like; the pool then simply
// makes new ones. Thread-safe; frames may outlive the pool.
class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    // Keeps at most maxFrames idle vectors holding at most maxBytes together.
    static std::shared_ptr<FramePool> Create(size_t maxFrames = 4, uint64_t maxBytes = 256ull << 20);

    // A frame holding a copy of [data, data + size); the copy goes straight
    // into the vector's storage (no zero-fill first).
    DataFramePtr MakeFrame(const uint8_t* data, size_t size);
    // An empty frame with room for `size` bytes, to be filled by appending
    // (insert at the end, no reallocation up to `size`, no zero-fill).
    DataFramePtr BeginFrame(size_t size);

    size_t GetIdleCount() const;
    uint64_t GetReuseCount() const;

private:
    FramePool(size_t maxFrames, uint64_t maxBytes) : maxFrames_(maxFrames), maxBytes_(maxBytes) {}
    std::unique_ptr<std::vector<uint8_t>> Take(size_t size);
    void Return(std::vector<uint8_t>* frame);
    DataFramePtr Wrap(std::unique_ptr<std::vector<uint8_t>> frame);

    const size_t maxFrames_;
    const uint64_t maxBytes_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> idle_;
    uint64_t idleBytes_ = 0;
    uint64_t reused_ = 0;
};
