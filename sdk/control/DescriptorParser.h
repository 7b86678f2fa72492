#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "sdk/foundation/SettingsInterface.h"

namespace tinyxml2 {
class XMLElement;
}

// "accessmode" text: contains "RO" -> RO, else "RW" -> RW, else "WO" -> WO
// (case-sensitive); nothing for any other text.
std::optional<AccessMode> ParseAccessMode(const std::string& text);

// Turns the sensor's XML descriptor into registry entries: read-only local
// settings for the factory values and camera parameters, and one sensor
// setting per listed feature that reads and writes through the getter and
// setter with the feature's name as the descriptor spells it.
class DescriptorParser {
public:
    using Setter = SettingsInterface::KelvoSetter;
    using Getter = SettingsInterface::KelvoGetter;
    using IntSetter = std::function<int(const std::string& name, const SettingValue&)>;
    using IntGetter = std::function<int(const std::string& name, SettingValue&, ValueType)>;

    DescriptorParser(std::shared_ptr<SettingsInterface> registry, Getter getter, Setter setter);

    // True when the text is XML with a root element, whatever became of the
    // single items. A name that is already registered (and not by a
    // wrapper) throws std::invalid_argument out of the registry, ending the
    // parse; what was registered before stays.
    bool Parse(const std::string& text);

    bool ParseLocalSetting(const tinyxml2::XMLElement* element);
    bool ParseExtrinsics(const tinyxml2::XMLElement* element);
    bool ParseIntrinsics(const tinyxml2::XMLElement* element);
    bool ParseSensorSetting(const tinyxml2::XMLElement* element);

    void SetSetter(IntSetter setter);
    void SetGetter(IntGetter getter);
    void SetSettingsInterface(std::shared_ptr<SettingsInterface> registry) { registry_ = std::move(registry); }

private:
    Setter setter_;
    Getter getter_;
    std::shared_ptr<SettingsInterface> registry_;
    std::unordered_set<std::string> exceptions_;
};
