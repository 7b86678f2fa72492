#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/control/DataListener.h"

// A data listener that keeps a copy of every container it is handed, with the
// offset of the pointer from a base when one is given (to check pointers).
class RawRecordingListener : public DataListener {
public:
    struct Call {
        std::vector<uint8_t> bytes;
        const uint8_t* pointer;
    };

    explicit RawRecordingListener(std::vector<uint32_t> ids) : DataListener(std::move(ids)) {}

    void OnRawData(const uint8_t* data, uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({std::vector<uint8_t>(data, data + length), data});
        changed_.notify_all();
    }

    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }

    bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
};
