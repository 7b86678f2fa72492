#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

// A bounded, mutex-guarded queue of (shared) elements between one producing
// thread and any number of taking threads. When full, drop policy 0 drops the
// oldest element to make room; any other policy refuses the new one. OnDrop
// sees every dropped or refused element while the mutex is held (it must not
// call back into the queue).
//
// Used for the stream engine's frame queue and the scan buffer.
template <typename T>
class DataBuffer {
public:
    DataBuffer(int32_t capacity, int32_t dropPolicy) : capacity_(capacity), dropPolicy_(dropPolicy) {}
    virtual ~DataBuffer() = default;

    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    // True when the element was queued. A full queue under policy 0 queues
    // it and drops the oldest; under any other policy refuses it.
    bool Push(T element) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A capacity below 1 would leave a full, empty queue: treat it as 1.
            const size_t cap = static_cast<size_t>(std::max<int32_t>(capacity_, 1));
            if (elements_.size() >= cap) {
                if (dropPolicy_ != 0) {
                    OnDrop(element);
                    return false;
                }
                OnDrop(elements_.front());
                elements_.push_back(std::move(element));
                // A capacity lowered without trimming may leave more queued:
                // the count never grows beyond what it was.
                elements_.pop_front();
            } else {
                elements_.push_back(std::move(element));
            }
        }
        newElement_.notify_one();
        return true;
    }

    // Takes the oldest element, waiting up to timeoutMs (monotonic clock)
    // while the queue is empty. False when nothing came in time, or when
    // Interrupt cut the wait short.
    bool Pop(T& out, int32_t timeoutMs) { return Pop(out, timeoutMs, GetInterruptCount()); }
    // The same, but an Interrupt after GetInterruptCount gave
    // interruptsSeen also ends the wait: a taker that checks its own stop
    // flag between the two cannot miss the Interrupt that follows the flag.
    bool Pop(T& out, int32_t timeoutMs, uint64_t interruptsSeen) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (elements_.empty()) {
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(std::max<int32_t>(timeoutMs, 0));
            newElement_.wait_until(lock, deadline,
                                   [&] { return !elements_.empty() || interrupts_ != interruptsSeen; });
            if (elements_.empty()) return false;
        }
        out = std::move(elements_.front());
        elements_.pop_front();
        return true;
    }

    uint64_t GetInterruptCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return interrupts_;
    }

    bool TryPop(T& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (elements_.empty()) return false;
        out = std::move(elements_.front());
        elements_.pop_front();
        return true;
    }

    // Ends the waits of every thread now inside Pop (they return false
    // unless an element is there).
    void Interrupt() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++interrupts_;
        }
        newElement_.notify_all();
    }

    // Releases every element without OnDrop; wakes nobody.
    void Clear() {
        std::deque<T> old;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old.swap(elements_);
        }
        // Elements are released outside the lock: a last reference may run
        // an arbitrary destructor.
    }

    size_t Size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return elements_.size();
    }
    size_t GetCount() const { return Size(); }

    int32_t GetCapacity() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return capacity_;
    }

    // Stores the capacity only; queued elements stay until taken (the count
    // then falls as they are taken).
    void SetCapacity(int32_t capacity) {
        std::lock_guard<std::mutex> lock(mutex_);
        capacity_ = capacity;
    }

    // Stores the capacity (at least 1) and releases the oldest elements
    // beyond it, without OnDrop. Returns how many were released.
    size_t Resize(int32_t capacity) {
        std::deque<T> trimmed;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            capacity_ = std::max<int32_t>(capacity, 1);
            while (elements_.size() > static_cast<size_t>(capacity_)) {
                trimmed.push_back(std::move(elements_.front()));
                elements_.pop_front();
            }
        }
        return trimmed.size();
    }

    int32_t GetDropPolicy() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropPolicy_;
    }
    void SetDropPolicy(int32_t policy) {
        std::lock_guard<std::mutex> lock(mutex_);
        dropPolicy_ = policy;
    }

    // Queued count x 100 / capacity; 0 for a capacity below 1.
    int32_t GetFillLevel() const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (capacity_ <= 0) return 0;
        return static_cast<int32_t>(elements_.size() * 100 / static_cast<size_t>(capacity_));
    }

protected:
    // Called with the mutex held for the element that is dropped (the oldest)
    // or refused (the new one).
    virtual void OnDrop(T& element) {}
    // The capacity as stored, for OnDrop (which runs with the mutex held).
    int32_t CapacityLocked() const { return capacity_; }

private:
    int32_t capacity_;
    std::deque<T> elements_;
    int32_t dropPolicy_;
    mutable std::mutex mutex_;
    std::condition_variable newElement_;
    uint64_t interrupts_ = 0;
};
