#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "sdk/control/DataListener.h"
#include "sdk/stream/DataBuffer.h"
#include "sdk/stream/GenDCStreamStatistics.h"

class SdkLogger;

// The bounded hand-over of GenDC frames from the decoder thread to the
// consumer thread. It drops frames when the consumer falls behind (counted
// as SDK-side losses), counts gaps in the container Ids as device-side
// losses, and measures the stream over periods of 5 s.
class GenDCFrameQueue : public DataBuffer<DataFramePtr> {
public:
    using Clock = std::function<uint64_t()>;

    // Capacity 0 is taken as 1. Drop mode 0 drops the oldest frame when
    // full; any other value refuses the new frame.
    GenDCFrameQueue(uint64_t capacity, int32_t dropMode);
    ~GenDCFrameQueue() override;

    // The Id of a frame: the container header's u64 at byte 16 (0 when the
    // frame is too short to hold it).
    static uint64_t FrameId(const DataFramePtr& frame);

    // Counts the frame, checks its Id against the previous one, queues it
    // (dropping by the drop mode) and ticks the statistics. True when the
    // frame was queued; a null frame is refused and not counted.
    bool Push(DataFramePtr frame);

    // The oldest frame, waiting up to waitMs. False on time-out.
    bool Pop(DataFramePtr& out, int32_t waitMs);

    // Capacity 0 is taken as 1; frames beyond the new capacity (the oldest)
    // are released without counting them as dropped.
    void SetCapacity(uint64_t capacity);
    void SetDropMode(int32_t dropMode) { SetDropPolicy(dropMode); }

    // Frames were lost before reaching the queue (the receive ring was
    // lapped, a container could not be copied): the next Id gap counts as
    // an SDK-side loss, not as one of the device or the network.
    void NoteLocalLoss() { localLoss_.store(true, std::memory_order_release); }

    void IncrementProcessed() { processedFrames_.fetch_add(1, std::memory_order_relaxed); }

    // One statistics tick at time now (ms): starts the measurement, takes
    // the baselines after a reset, or completes a period when 5000 ms or
    // more have passed since the last one.
    void UpdateStatistics(uint64_t now);
    // A tick at the queue's clock.
    void Tick() { UpdateStatistics(Now()); }
    void GetStatistics(GenDCStreamStatistics& out) const;
    // The next tick takes new baselines; until then GetStatistics reads
    // zeros. No Id gap is counted across the reset.
    void ResetStatistics();

    // The millisecond clock of Push and Tick (the steady clock unless a test
    // sets another). Set it before the queue is in use.
    void SetClock(Clock clock);
    uint64_t Now() const { return clock_ ? clock_() : 0; }

    // Raw counters, for tests and diagnostics.
    uint64_t GetReceivedFrames() const { return receivedFrames_.load(); }
    uint64_t GetDroppedFrames() const { return droppedFrames_.load(); }
    uint64_t GetProcessedFrames() const { return processedFrames_.load(); }
    uint64_t GetLostFrames() const { return lostFrames_.load(); }
    uint64_t GetLocallyLostFrames() const { return locallyLostFrames_.load(); }

protected:
    void OnDrop(DataFramePtr& frame) override;

private:
    uint64_t SdkLosses() const {
        return droppedFrames_.load(std::memory_order_relaxed) + locallyLostFrames_.load(std::memory_order_relaxed);
    }

    std::atomic<uint64_t> receivedFrames_{0};
    std::atomic<uint64_t> receivedBytes_{0};
    std::atomic<uint64_t> droppedFrames_{0};
    std::atomic<uint64_t> processedFrames_{0};
    std::atomic<uint64_t> lostFrames_{0};         // Id gaps blamed on the device or network
    std::atomic<uint64_t> locallyLostFrames_{0};  // Id gaps after a local loss
    std::atomic<bool> localLoss_{false};

    // Guards everything below except resetRequested_.
    mutable std::mutex statsMutex_;
    uint64_t lastId_ = 0;
    bool hasLastId_ = false;
    GenDCStreamStatistics snapshot_;
    uint64_t baseReceived_ = 0, baseProcessed_ = 0, baseDropped_ = 0, baseLost_ = 0;
    uint64_t prevReceived_ = 0, prevBytes_ = 0, prevProcessed_ = 0, prevTime_ = 0;
    bool lossSeen_ = false;
    bool started_ = false;
    std::atomic<bool> resetRequested_{false};

    Clock clock_;
    SdkLogger& logger_;
};
