#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "sdk/foundation/SettingsInterface.h"
#include "sdk/scan/GenDCScan.h"
#include "sdk/scan/ScanDataReceiver.h"
#include "sdk/stream/DataBuffer.h"

// End of the scan pipeline while no frame callback is registered: a small
// bounded queue of scans (two by default, the oldest dropped when full) from
// which the frame functions take scans, oldest first. A dropped scan is
// reported to the drop counter. Tuned through the
// settings "OutputQueueSize" (1 to kMaxQueueSize), "OutputQueueCounter" and
// "ResetOutputQueue" of the sensor's registry.
class GenDCScanBuffer : public ScanDataReceiver<GenDCScan>, public DataBuffer<GenDCScanPtr> {
public:
    using NewScanCallback = std::function<void(void*)>;

    static constexpr int32_t kDefaultQueueSize = 2;
    static constexpr int32_t kMaxQueueSize = 20;

    // Registers the three settings in the registry (none when it is empty).
    explicit GenDCScanBuffer(std::shared_ptr<SettingsInterface> settings);
    // Takes its settings out of the registry again: they call into this object.
    ~GenDCScanBuffer() override;

    // Queues the scan (dropping the oldest when full), then runs the new-scan
    // callback, after the queue's mutex is released. True when queued.
    bool AddScan(std::shared_ptr<GenDCScan> scan) override;

    void SetNewScanCallback(NewScanCallback callback, void* userValue);
    void ClearNewScanCallback();
    // Runs once for every scan dropped to make room (not for scans taken out
    // by "ResetOutputQueue"); the sensor core counts it as an SDK loss.
    void SetDropCounter(std::function<void()> counter);

    void RegisterSettings();

protected:
    void OnDrop(GenDCScanPtr& scan) override;

private:
    std::shared_ptr<SettingsInterface> settingsInterface_;
    std::mutex callbackMutex_;
    NewScanCallback newScanCallback_;
    void* newScanUserValue_ = nullptr;
    std::function<void()> dropCounter_;  // under callbackMutex_
};
