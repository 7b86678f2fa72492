#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "sdk/core/QuelmarSdk.h"
#include "sdk/scan/GenDCScan.h"
#include "sdk/scan/ScanDataReceiver.h"

// The end of the scan pipeline while the SDK's user has a frame callback
// registered: each scan becomes a held user frame and the callback runs with
// its handle, on the stream consumer thread. While the process holds the
// limit of user frames a scan is refused; each refusal is reported through
// onRefused (counted as a loss of the sensor's connection).
class ScanDataCallbackWrapper : public ScanDataReceiver<GenDCScan> {
public:
    // The clock that times the callback (wall clock when empty).
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    ScanDataCallbackWrapper(FrameCallback_t callback, void* userData, std::function<void()> onRefused = {},
                            Clock clock = {});

    bool AddScan(std::shared_ptr<GenDCScan> scan) override;

private:
    FrameCallback_t callback_;
    void* userData_;
    std::function<void()> onRefused_;
    Clock clock_;
    std::atomic<int64_t> lastWarningMs_{-1000000};
};
