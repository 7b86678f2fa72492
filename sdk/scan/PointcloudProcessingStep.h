#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <boost/signals2/signal.hpp>

#include "sdk/foundation/SettingsInterface.h"

// Base of the steps that filter a point cloud in place. A step locks `mutex`
// in Process and in its setters (and hands it to its lockable settings), so a
// setting change never overlaps a run. Whenever a setter stores the enabled
// state it emits enabledChanged with it while still holding the mutex;
// receivers may ask every step's IsEnabled from there, which is why IsEnabled
// must never take the mutex.
template <typename T>
class PointcloudProcessingStep {
public:
    PointcloudProcessingStep() : mutex(std::make_shared<std::mutex>()) {}
    virtual ~PointcloudProcessingStep() = default;
    PointcloudProcessingStep(const PointcloudProcessingStep&) = delete;
    PointcloudProcessingStep& operator=(const PointcloudProcessingStep&) = delete;

    // Filters the cloud in place; false stops the later steps for this cloud.
    virtual bool Process(std::shared_ptr<T> cloud) = 0;
    virtual bool IsEnabled() = 0;

    boost::signals2::signal<void(bool)> enabledChanged;

protected:
    // The step's on/off setting: reads 0 or 1; takes an integer 0 or 1
    // (limits), any other value type answers -103 with typeMessage. Every
    // write stores the state and signals it under the step's mutex.
    std::shared_ptr<SettingsInterface::BaseSetting> MakeSwitchSetting(std::atomic<bool>& enabled,
                                                                      std::string typeMessage)
    {
        return std::make_shared<SettingsInterface::RemoteSetting>(
            AccessMode::RW,
            [&enabled](SettingValue& out) {
                out = static_cast<int32_t>(enabled.load() ? 1 : 0);
                return SettingResult{};
            },
            [this, &enabled, typeMessage](const SettingValue& value) {
                const auto* on = std::get_if<int32_t>(&value);
                if (!on) return SettingResult{ResultInvalidArgument, typeMessage};
                std::lock_guard<std::mutex> lock(*mutex);
                enabled.store(*on != 0);
                enabledChanged(*on != 0);
                return SettingResult{};
            },
            nullptr, SettingLimitRange{int32_t{0}, int32_t{1}});
    }

    std::shared_ptr<std::mutex> mutex;
};
