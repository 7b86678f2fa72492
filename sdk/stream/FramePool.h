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
//
// A frame filled through the pool (MakeFrame, Append) also carries the
// CRC-32C of its bytes, taken block by block right after each block is
// copied in, while it is still in the caches: the container's CRC check
// then reads the bytes no second time (Crc32c).
class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    // Keeps at most maxFrames idle vectors holding at most maxBytes together.
    static std::shared_ptr<FramePool> Create(size_t maxFrames = 4, uint64_t maxBytes = 256ull << 20);

    // A frame holding a copy of [data, data + size); the copy goes straight
    // into the vector's storage (no zero-fill first).
    DataFramePtr MakeFrame(const uint8_t* data, size_t size);
    // A frame of `size` bytes to be filled with Append, front to back; until
    // it is filled, its bytes beyond Filled are left over from earlier use.
    DataFramePtr BeginFrame(size_t size);
    // Appends [data, data + size) at Filled: in place for a frame begun here
    // (its CRC carried along), at the end for any other frame or beyond the
    // begun size (which then reallocates and gives up the CRC).
    static void Append(const DataFramePtr& frame, const uint8_t* data, size_t size);
    // Bytes appended so far to a frame begun here; the size of any other.
    static size_t Filled(const DataFramePtr& frame);

    // CRC-32C from 0xFFFFFFFF without final inversion over the frame's first
    // `length` bytes (at most its size). For a frame filled through the pool
    // it comes from the CRC taken while copying, plus at most one block read
    // again; that CRC serves the first call only, since a holder may change
    // the bytes after it (later calls, and frames made elsewhere, read every
    // byte).
    static uint32_t Crc32c(const DataFramePtr& frame, size_t length);
    // Bytes between two marks of the CRC taken while copying.
    static constexpr size_t kCrcBlock = 64 * 1024;

    size_t GetIdleCount() const;
    uint64_t GetReuseCount() const;

private:
    // The CRC of a frame's bytes as they were appended: marks[k] covers the
    // first (k + 1) x kCrcBlock bytes, `running` all `covered` bytes.
    struct CrcMarks {
        std::vector<uint32_t> marks;
        uint32_t running = 0xFFFFFFFFu;
        uint64_t covered = 0;
        bool used = false;
    };
    // The frame's deleter: returns the vector to the pool (or frees it when
    // the pool is gone) and keeps the frame's CRC marks.
    struct Recycler {
        std::weak_ptr<FramePool> pool;
        CrcMarks crc;
        // Begun and not yet filled: the first crc.covered bytes are in place.
        bool filling = false;
        void operator()(std::vector<uint8_t>* frame) const;
    };

    FramePool(size_t maxFrames, uint64_t maxBytes) : maxFrames_(maxFrames), maxBytes_(maxBytes) {}
    std::unique_ptr<std::vector<uint8_t>> Take(size_t size);
    // The storage to reserve for a new frame of `size` bytes.
    static size_t Capacity(size_t size);
    // Backs the pages of a new frame's storage at once.
    static void Populate(uint8_t* data, size_t size);
    // Frames from this size on are scan-sized: their pages are backed at
    // once, and their storage is returned to the system when they end.
    static constexpr size_t kMinPopulated = size_t{1} << 20;
    void Return(std::vector<uint8_t>* frame);
    DataFramePtr Wrap(std::unique_ptr<std::vector<uint8_t>> frame);

    const size_t maxFrames_;
    const uint64_t maxBytes_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> idle_;
    uint64_t idleBytes_ = 0;
    uint64_t reused_ = 0;
};
