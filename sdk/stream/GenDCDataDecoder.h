#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/control/DataListener.h"
#include "sdk/stream/BaseDataDecoder.h"

class FramePool;
class GenDCFrameQueue;

// The largest container a Quelmar sensor sends: 4096 x 3000 pixels at 16
// bytes per pixel, the 64-byte chunk area and the 544-byte descriptor.
inline constexpr uint64_t kGenDCMaxSensorContainerSize = 4096ull * 3000ull * 16ull + 64ull + 544ull;

// Cuts GenDC containers out of the raw ring by their signature and header,
// copies each into a frame of its own and pushes it into the frame queue.
class GenDCDataDecoder : public BaseDataDecoder {
public:
    static constexpr uint32_t kSyncWord = 0x43444E47;  // "GNDC"
    static constexpr uint64_t kMinContainerSize = 56;  // a header without components

    // Outcome of a header check at a signature.
    struct HeaderCheck {
        bool valid = false;
        uint64_t size = 0;  // DescriptorSize + DataSize, when valid
    };

    // What to do with the readable window at the read position.
    struct Step {
        enum Kind {
            Wait,       // too few bytes: consume nothing, wait for `needed`
            Skip,       // consume `consume` bytes (garbage before a signature)
            Resync,     // a signature with a bad header: consume 1 byte
            Container,  // a whole container of `size` bytes starts at 0
        } kind = Wait;
        uint32_t consume = 0;
        uint64_t needed = kMinContainerSize;
        uint64_t size = 0;
        bool arriving = false;  // Wait: a valid header whose rest is on its way
    };

    GenDCDataDecoder(const std::string& name, std::shared_ptr<RingRegistry> registry, uint32_t outputRingSize);
    ~GenDCDataDecoder() override;

    // Call only while the worker is stopped.
    void SetFrameQueue(std::shared_ptr<GenDCFrameQueue> queue) { frameQueue_ = std::move(queue); }
    // Containers above this size are treated as corrupt headers. Clamped to
    // the raw ring's size when the worker starts. Call while stopped.
    void SetMaxContainerSize(uint64_t bytes) { maxContainerSize_ = bytes; }
    uint64_t GetMaxContainerSize() const { return maxContainerSize_; }

    void Start() override;
    void Stop() override;
    void Run() override;

    // First offset in [0, count - 4] holding the signature, or -1.
    static int64_t FindSyncWord(const uint8_t* bytes, uint64_t count);
    // Checks the kMinContainerSize header bytes at p (which start with the
    // signature): HeaderType 0x1000, DescriptorSize >= 56 + 8 x
    // ComponentCount, DataOffset == DescriptorSize (or 0 with no data) and a
    // total size in [56, maxSize], all in 64-bit arithmetic.
    static HeaderCheck CheckHeader(const uint8_t* p, uint64_t maxSize);
    // One decision over the window [p, p + n) given the bytes needed so far.
    // Every step either consumes at least one byte or waits for more than n.
    static Step Decide(const uint8_t* p, uint32_t n, uint64_t needed, uint64_t maxSize);

    // Signatures whose header failed the check or whose bytes were overwritten
    // before they were copied (each costs one byte of resync).
    uint64_t GetResyncCount() const { return resyncs_.load(std::memory_order_relaxed); }
    // Containers taken out of the ring (pushed or, without a queue, discarded).
    uint64_t GetContainerCount() const { return containers_.load(std::memory_order_relaxed); }
    // Bytes consumed without a container: garbage before a signature and
    // the resync byte of each false one.
    uint64_t GetSkippedBytes() const { return skippedBytes_.load(std::memory_order_relaxed); }

private:
    // Appends to `partial` (made on first use, room for `size` bytes) the
    // bytes of [p, p + n) it does not hold yet.
    void CopyArrived(DataFramePtr& partial, const uint8_t* p, uint32_t n, uint64_t size);
    static constexpr uint64_t kMinCopyPiece = 64 * 1024;
    // While a container arrives the decoder looks again once this much more
    // is in (or the container is whole), not at each of the receive
    // thread's commits: fewer wake-ups on both threads, and the bytes are
    // still in the caches.
    static constexpr uint64_t kWakeStep = 2u << 20;
    static constexpr uint32_t kPrepareAheadBytes = 64u << 20;

    std::shared_ptr<GenDCFrameQueue> frameQueue_;
    std::shared_ptr<FramePool> framePool_;
    uint64_t maxContainerSize_ = kGenDCMaxSensorContainerSize;
    std::atomic<uint64_t> resyncs_{0};
    std::atomic<uint64_t> containers_{0};
    std::atomic<uint64_t> skippedBytes_{0};
};
