#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "sdk/stream/GenDCDataDecoder.h"
#include "sdk/stream/NetworkEngine.h"

class GenDCFrameQueue;
class GendcDataConsumer;

// The network engine of the sensor's stream connection: GenDC containers are
// cut out of the raw ring by the GenDC decoder, pass through a small frame
// queue (newest kept) and reach the listeners on the consumer thread with
// data id 0x43444E47.
class GenDCNetworkEngine : public NetworkEngine {
public:
    // The stream's raw ring (the control channel's is the base's default).
    static constexpr int32_t kStreamRawRingSize = 805306368;  // 768 MiB

    struct Options {
        int32_t rawRingSize = kStreamRawRingSize;
        uint64_t queueCapacity = 2;
        int32_t dropMode = 0;  // drop the oldest frame
        uint64_t maxContainerSize = kGenDCMaxSensorContainerSize;
        // How far ahead of the receives the raw ring's pages are committed
        // by a helper thread from Init on (0: only the receive thread's own
        // short steps), so the ring's first lap runs at the speed of later
        // ones.
        uint64_t ringFillAhead = 256ull << 20;
    };

    GenDCNetworkEngine();
    explicit GenDCNetworkEngine(const Options& options);
    ~GenDCNetworkEngine() override;

    // Registry, device, frame queue, decoder and consumer; refused (-1)
    // while connected.
    int Init() override;

    void AddDataListener(std::shared_ptr<DataListener> listener) override;
    void SetDataListener(std::shared_ptr<DataListener> listener) override;

    bool GetStatistics(GenDCStreamStatistics& out) override;
    void ResetStatistics() override;
    // Releases the waiting frames without counting them as lost.
    void ClearInputQueue() override;
    // A size of 0 or less is ignored.
    void SetInputQueueSize(int size) override;
    int GetInputQueueSize() override;
    int GetInputQueueCount() override;

    std::shared_ptr<GenDCFrameQueue> GetFrameQueue() const { return frameQueue_; }
    std::shared_ptr<GenDCDataDecoder> GetGenDCDecoder() const;
    std::shared_ptr<GendcDataConsumer> GetGenDCConsumer() const;

private:
    Options options_;
    std::shared_ptr<GenDCFrameQueue> frameQueue_;
    // The decoder's counts at the last statistics reset.
    std::atomic<uint64_t> resyncBase_{0};
    std::atomic<uint64_t> skippedBase_{0};
};
