#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/control/DataListener.h"
#include "sdk/stream/BaseDataConsumer.h"
#include "sdk/stream/StreamWorker.h"

class GenDCFrameQueue;
class SdkLogger;

// The consumer thread of the GenDC engine: takes frames from the frame queue,
// screens them (at least a container header, the "GNDC" signature) and hands
// each to every listener, in the order they were added, with data id
// 0x43444E47. It also drives the queue's statistics tick.
//
// SetFrameQueue is for a stopped worker only. The listener list may change
// at any time: a change takes effect from the next frame.
class GendcDataConsumer : public BaseDataConsumer {
public:
    static constexpr uint32_t kDataId = 0x43444E47;
    static constexpr uint64_t kMinFrameSize = 56;

    GendcDataConsumer();
    ~GendcDataConsumer() override;

    void SetFrameQueue(std::shared_ptr<GenDCFrameQueue> queue) { frameQueue_ = std::move(queue); }
    // A listener added twice receives every frame twice.
    void AddDataListener(std::shared_ptr<DataListener> listener);
    // Makes the listener the only one.
    void SetDataListener(std::shared_ptr<DataListener> listener);
    // Removes every entry of that listener object.
    void RemoveDataListener(const std::shared_ptr<DataListener>& listener);
    size_t GetListenerCount() const;

    // OnData on every listener in order. A listener that throws is logged at
    // ERROR and the others still get the frame.
    void NotifyListeners(uint32_t dataId, const DataFramePtr& frame);

    void Attach(const std::string& ringName) override {}
    void Start() override;
    void Stop() override;
    void Run() override;

    bool IsRunning() const { return worker_.IsRunning(); }
    bool IsActive() const { return worker_.IsActive(); }
    uint64_t GetRejectedCount() const { return rejected_.load(std::memory_order_relaxed); }
    uint64_t GetListenerFailures() const { return listenerFailures_.load(std::memory_order_relaxed); }

private:
    StreamWorker worker_;
    using ListenerList = std::vector<std::shared_ptr<DataListener>>;
    // Copy on write, so a frame is delivered over a stable list without
    // holding the lock across listener calls.
    mutable std::mutex listenersMutex_;
    std::shared_ptr<const ListenerList> listeners_;
    std::shared_ptr<GenDCFrameQueue> frameQueue_;
    SdkLogger* logger_;
    // Pop wakes at once for a frame and Stop interrupts it, so the wait only
    // paces the statistics tick of an idle stream (whose 5 s periods then
    // end at most this much late).
    const int32_t popWaitMs_ = 100;
    std::atomic<uint64_t> rejected_{0};
    std::atomic<uint64_t> listenerFailures_{0};
};
