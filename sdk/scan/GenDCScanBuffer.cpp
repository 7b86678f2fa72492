/*
 * Couples a bounded DataBuffer of scans to the sensor's settings registry and to two callbacks.
 * AddScan pushes into the buffer and then runs the new-scan callback. The buffer calls OnDrop for
 * each scan it evicts, and OnDrop forwards to the drop counter. The settings' lambdas capture
 * this, so the destructor removes them before the object goes away.
 */
#include "sdk/scan/GenDCScanBuffer.h"

#include <string>
#include <variant>

GenDCScanBuffer::GenDCScanBuffer(std::shared_ptr<SettingsInterface> settings)
    : DataBuffer<GenDCScanPtr>(kDefaultQueueSize, 0), settingsInterface_(std::move(settings)) {
    // Runs after settingsInterface_ is set; with an empty registry it returns at once and no
    // settings exist.
    RegisterSettings();
}

GenDCScanBuffer::~GenDCScanBuffer() {
    if (!settingsInterface_) return;
    for (const char* name : {"ResetOutputQueue", "OutputQueueSize", "OutputQueueCounter"})
        settingsInterface_->RemoveSetting(name);
}

bool GenDCScanBuffer::AddScan(std::shared_ptr<GenDCScan> scan) {
    const bool queued = Push(std::move(scan));
    // A failed Push means the scan was not queued, and the new-scan callback is not run.
    if (!queued) return false;
    NewScanCallback callback;
    void* userValue = nullptr;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback = newScanCallback_;
        userValue = newScanUserValue_;
    }
    if (callback) callback(userValue);
    return true;
}

void GenDCScanBuffer::SetNewScanCallback(NewScanCallback callback, void* userValue) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    newScanCallback_ = std::move(callback);
    newScanUserValue_ = userValue;
}

void GenDCScanBuffer::ClearNewScanCallback() {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    newScanCallback_ = nullptr;
    newScanUserValue_ = nullptr;
}

void GenDCScanBuffer::SetDropCounter(std::function<void()> counter) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    dropCounter_ = std::move(counter);
}

void GenDCScanBuffer::OnDrop(GenDCScanPtr&) {
    // Runs under the queue's mutex; the callback mutex is never held while
    // the queue's is taken, so the order queue, then callback is safe.
    std::lock_guard<std::mutex> lock(callbackMutex_);
    if (dropCounter_) dropCounter_();
}

void GenDCScanBuffer::RegisterSettings() {
    if (!settingsInterface_) return;
    using RS = SettingsInterface::RemoteSetting;
    settingsInterface_->AddSetting(
        "ResetOutputQueue",
        std::make_shared<RS>(AccessMode::WO, SettingsInterface::Getter{}, [this](const SettingValue&) {
            Clear();
            return SettingResult{};
        }),
        false);
    settingsInterface_->AddSetting(
        "OutputQueueSize",
        std::make_shared<RS>(
            AccessMode::RW,
            [this](SettingValue& out) {
                out = GetCapacity();
                return SettingResult{};
            },
            [this](const SettingValue& value) {
                // Only an int32_t alternative is accepted: 5 sets capacity 5, while 0 or 21 gives
                // ResultOutOfBounds and leaves the capacity as it was.
                const int32_t* size = std::get_if<int32_t>(&value);
                if (size == nullptr) return SettingResult{ResultInvalidArgument, "Wrong argument type. Int expected. "};
                // A size below 1 would make every push drop from an empty
                // queue; more than a few queued scans only holds memory.
                if (*size < 1 || *size > kMaxQueueSize)
                    return SettingResult{ResultOutOfBounds,
                                         "Set Value " + std::to_string(*size) + " is out of bounds."};
                SetCapacity(*size);
                return SettingResult{};
            }),
        false);
    settingsInterface_->AddSetting("OutputQueueCounter",
                                   std::make_shared<RS>(
                                       AccessMode::RO,
                                       [this](SettingValue& out) {
                                           // The number of scans queued at the moment of the read,
                                           // narrowed to int32_t; read-only with an empty Setter.
                                           out = static_cast<int32_t>(Size());
                                           return SettingResult{};
                                       },
                                       SettingsInterface::Setter{}),
                                   false);
}
