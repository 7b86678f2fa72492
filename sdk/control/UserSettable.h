#pragma once

#include <memory>

#include "sdk/foundation/SettingsInterface.h"

// A sensor-control object that owns settings in the sensor core's registry:
// it registers them, can take them out again and can move to another
// registry. Each class's constructor registers its own settings.
class UserSettable {
public:
    explicit UserSettable(std::shared_ptr<SettingsInterface> registry) : registry_(std::move(registry)) {}
    virtual ~UserSettable() = default;
    UserSettable(const UserSettable&) = delete;
    UserSettable& operator=(const UserSettable&) = delete;

    virtual void RegisterSettings() = 0;
    virtual void UnregisterSettings() = 0;
    virtual void SetSettingsInterface(std::shared_ptr<SettingsInterface> registry) = 0;

    std::shared_ptr<SettingsInterface> GetSettingsInterface() const { return registry_; }

protected:
    std::shared_ptr<SettingsInterface> registry_;
};
