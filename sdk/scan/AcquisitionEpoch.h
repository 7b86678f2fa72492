#pragma once

#include <atomic>
#include <cstdint>

// Counts acquisition starts of one sensor connection. Every scan carries the
// value read when its decoding began, so scans of an older acquisition can be
// told apart from those of the current one. Starts at 1.
class AcquisitionEpoch {
public:
    uint64_t Get() const { return value_.load(std::memory_order_acquire); }
    // Returns the new value.
    uint64_t Advance() { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }

private:
    std::atomic<uint64_t> value_{1};
};
