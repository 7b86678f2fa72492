#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "sdk/scan/GenDCScan.h"
#include "sdk/scan/ScanDataReceiver.h"

class AcquisitionEpoch;
class SettingsInterface;

// Takes exactly one scan on demand: stops acquisition, switches the sensor
// to a short (or long) shot configuration, starts, fires one software trigger,
// waits for the next scan, stops and puts the configuration back. While a
// shot runs the sensor core makes this the receiver behind its dispatcher.
class KelvoAcquisitionInterface : public ScanDataReceiver<GenDCScan> {
public:
    static constexpr int kShortShotTimeoutMs = 5000;
    static constexpr int kLongShotTimeoutMs = 10000;

    // The three settings a shot changes, as read before it; a value that
    // could not be read (and every one after it) stays empty.
    using ShotSettings = std::array<std::optional<int32_t>, 3>;
    using OptionalScan = std::optional<std::shared_ptr<GenDCScan>>;

    // With an epoch, a shot ignores scans of the acquisition before its own
    // start that are still on their way through the pipeline.
    explicit KelvoAcquisitionInterface(std::shared_ptr<SettingsInterface> settings,
                                       std::shared_ptr<AcquisitionEpoch> epoch = {});

    // Keeps the scan as the latest one and wakes a waiter; always true.
    bool AddScan(std::shared_ptr<GenDCScan> scan) override;

    // The next scan delivered after this call begins; empty after the
    // time-out.
    OptionalScan WaitForScan(int timeoutMs);

    OptionalScan AcquireShortShot();
    OptionalScan AcquireLongShot();

    bool SaveShotSettings(ShotSettings& saved);
    // Writes the saved values back in order; stops at the first empty value
    // or failing write.
    bool RestoreShotSettings(const ShotSettings& saved);
    bool ApplyShortShotSettings();
    bool ApplyLongShotSettings();
    bool StartAcquisition();
    bool SendSoftwareTrigger();
    bool StopAcquisition();

private:
    OptionalScan Acquire(const int32_t (&values)[3], int timeoutMs);
    bool ApplyShotSettings(const int32_t (&values)[3]);
    bool WriteInt(const char* name, int32_t value);
    // Forgets earlier arrivals: from now on only a newer scan counts.
    void Arm(bool newAcquisitionFollows);
    OptionalScan WaitArmed(int timeoutMs);

    std::shared_ptr<SettingsInterface> settings_;
    std::shared_ptr<AcquisitionEpoch> epoch_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::shared_ptr<GenDCScan> latest_;
    bool arrival_ = false;
    // Scans of this epoch or older do not count (0: every scan counts).
    uint64_t staleUpTo_ = 0;
};
