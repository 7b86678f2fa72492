/*
 * Takes one scan on demand by driving the sensor's acquisition settings and waiting for scans that
 * the dispatcher hands to AddScan. AddScan and the waiting side share latest_, arrival_ and
 * staleUpTo_ under mutex_, and arrived_ wakes the waiter. A shot runs stop, save, apply, arm,
 * start, trigger, wait, stop and restore, in that order. Arming before the start both clears
 * earlier arrivals and records the current epoch, so scans still in flight from the previous
 * acquisition are dropped. Each sensor step is an integer write through the settings registry.
 */
#include "sdk/core/KelvoAcquisitionInterface.h"

#include <chrono>

#include "sdk/foundation/SettingsInterface.h"
#include "sdk/scan/AcquisitionEpoch.h"

namespace {
// These are the settings a shot changes, in the order they are saved, written and restored; the
// two arrays below hold their values per shot in the same order.
constexpr const char* kShotSettingNames[3] = {"sensormode", "ledpattern", "triggersource"};
constexpr int32_t kShortShot[3] = {5, 5, 1};
constexpr int32_t kLongShot[3] = {4, 28, 1};
}  // namespace

KelvoAcquisitionInterface::KelvoAcquisitionInterface(std::shared_ptr<SettingsInterface> settings,
                                                     std::shared_ptr<AcquisitionEpoch> epoch)
    : settings_(std::move(settings)), epoch_(std::move(epoch))
{
}

bool KelvoAcquisitionInterface::AddScan(std::shared_ptr<GenDCScan> scan)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A null or stale scan is dropped but still answered with true. For example, with
        // staleUpTo_ at 7, scans of epoch 7 are ignored and a scan of epoch 8 counts.
        if (!scan || (staleUpTo_ != 0 && scan->GetEpoch() <= staleUpTo_)) return true;
        latest_ = std::move(scan);
        arrival_ = true;
    }
    // The notify comes after the lock is released; the waiter checks arrival_ under the lock, so
    // the wake-up is not missed.
    arrived_.notify_one();
    return true;
}

void KelvoAcquisitionInterface::Arm(bool newAcquisitionFollows)
{
    std::lock_guard<std::mutex> lock(mutex_);
    arrival_ = false;
    // With false, an earlier staleUpTo_ stays in force.
    if (newAcquisitionFollows && epoch_) staleUpTo_ = epoch_->Get();
}

KelvoAcquisitionInterface::OptionalScan KelvoAcquisitionInterface::WaitForScan(int timeoutMs)
{
    // Arming first means a scan delivered before this call is not returned.
    Arm(false);
    return WaitArmed(timeoutMs);
}

KelvoAcquisitionInterface::OptionalScan KelvoAcquisitionInterface::WaitArmed(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A negative timeout counts as zero, so only an arrival already flagged is returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // The predicate form rechecks arrival_ after every wake-up and once more at the deadline.
    if (!arrived_.wait_until(lock, deadline, [this] { return arrival_; })) return std::nullopt;
    // The arrival is consumed, so the next wait needs a new scan; latest_ itself is kept.
    arrival_ = false;
    return latest_;
}

KelvoAcquisitionInterface::OptionalScan KelvoAcquisitionInterface::AcquireShortShot()
{
    return Acquire(kShortShot, kShortShotTimeoutMs);
}

KelvoAcquisitionInterface::OptionalScan KelvoAcquisitionInterface::AcquireLongShot()
{
    return Acquire(kLongShot, kLongShotTimeoutMs);
}

KelvoAcquisitionInterface::OptionalScan KelvoAcquisitionInterface::Acquire(const int32_t (&values)[3], int timeoutMs)
{
    // Every step runs whatever the earlier ones answered: the caller sees
    // only the scan or its absence.
    StopAcquisition();
    // The configuration is saved after the first stop and before the shot values are written, so
    // the restore puts back what was set before the shot.
    ShotSettings saved;
    SaveShotSettings(saved);
    ApplyShotSettings(values);
    // Armed before the start: a scan that arrives before the wait begins
    // still counts, and scans of the stopped acquisition do not.
    Arm(true);
    StartAcquisition();
    SendSoftwareTrigger();
    OptionalScan scan = WaitArmed(timeoutMs);
    // The acquisition is stopped again before the saved settings are written back, in the same
    // order as at the start of the shot.
    StopAcquisition();
    RestoreShotSettings(saved);
    return scan;
}

bool KelvoAcquisitionInterface::WriteInt(const char* name, int32_t value)
{
    if (!settings_) return false;
    // Only ResultSuccess counts; any other code, or a missing registry, gives false.
    return settings_->SetSettingValue(name, SettingValue(value)).code == ResultSuccess;
}

bool KelvoAcquisitionInterface::SaveShotSettings(ShotSettings& saved)
{
    // saved is cleared first, so a failure part way leaves the unread values empty. For example,
    // if ledpattern cannot be read, only sensormode is saved, and triggersource stays empty as
    // well.
    saved.fill(std::nullopt);
    if (!settings_) return false;
    for (size_t i = 0; i < saved.size(); ++i) {
        int32_t value = 0;
        if (settings_->GetIntSettingValue(kShotSettingNames[i], value).code != ResultSuccess) return false;
        saved[i] = value;
    }
    return true;
}

bool KelvoAcquisitionInterface::RestoreShotSettings(const ShotSettings& saved)
{
    for (size_t i = 0; i < saved.size(); ++i) {
        // An unread value is not written, nor are those after it.
        if (!saved[i] || !WriteInt(kShotSettingNames[i], *saved[i])) return false;
    }
    return true;
}

bool KelvoAcquisitionInterface::ApplyShotSettings(const int32_t (&values)[3])
{
    for (size_t i = 0; i < 3; ++i) {
        // Writing stops at the first failing write, which leaves the later settings as they were.
        if (!WriteInt(kShotSettingNames[i], values[i])) return false;
    }
    return true;
}

bool KelvoAcquisitionInterface::ApplyShortShotSettings()
{
    return ApplyShotSettings(kShortShot);
}

bool KelvoAcquisitionInterface::ApplyLongShotSettings()
{
    return ApplyShotSettings(kLongShot);
}

bool KelvoAcquisitionInterface::StartAcquisition()
{
    // Each command is a plain integer write to the named setting, checked like any other write.
    return WriteInt("acquisitionstart", 1);
}

bool KelvoAcquisitionInterface::SendSoftwareTrigger()
{
    return WriteInt("softwaretrigger", 1);
}

bool KelvoAcquisitionInterface::StopAcquisition()
{
    return WriteInt("acquisitionstop", 0);
}
