#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The hand-over between the own-protocol decoder and its consumer, beside the
// output ring itself.
//
// Entries of the output ring point into the raw ring, so the decoder must not
// write an entry over one the consumer has not finished: while the consumer
// reads, the decoder waits for it instead of lapping it. And the decoder
// wakes a consumer that sleeps for want of entries, so a short answer on the
// control connection is not held back by the consumer's idle period.
class QurDeliveryProgress {
public:
    // Consumer: attached to the output ring and delivering (or not any more).
    void SetReading(bool reading) { reading_.store(reading, std::memory_order_release); }
    bool IsReading() const { return reading_.load(std::memory_order_acquire); }

    // Consumer: output ring position of the entry it works on now; everything
    // before it is finished.
    void SetDone(uint64_t position) { done_.store(position, std::memory_order_release); }
    uint64_t GetDone() const { return done_.load(std::memory_order_acquire); }

    // Decoder: an entry was committed.
    void Notify()
    {
        sequence_.fetch_add(1, std::memory_order_release);
        {
            // Orders the increment against a consumer between its check and its wait.
            std::lock_guard<std::mutex> lock(mutex_);
        }
        wake_.notify_all();
    }

    // Consumer: the value to pass to WaitFor, taken before it looks at the ring.
    uint64_t GetSequence() const { return sequence_.load(std::memory_order_acquire); }

    // Consumer: sleeps up to ms or until a Notify after seen was taken.
    void WaitFor(uint64_t seen, int32_t ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(ms),
                       [&] { return sequence_.load(std::memory_order_acquire) != seen; });
    }

private:
    std::atomic<bool> reading_{false};
    std::atomic<uint64_t> done_{0};
    std::atomic<uint64_t> sequence_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
};
