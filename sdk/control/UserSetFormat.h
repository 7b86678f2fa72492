#pragma once

#include "sdk/foundation/SettingsInterface.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The user-set text: one compact JSON object of the registry's read-write
// settings, keyed by lower-case name in byte order; "null" when none.
using SettingsSnapshot = std::map<std::string, std::shared_ptr<SettingsInterface::BaseSetting>>;

// Copy of the registry map, taken under its read lock.
SettingsSnapshot SnapshotSettings(const SettingsInterface& settings);

nlohmann::json SettingValueToJson(const SettingValue& value);
// Object of the read-write settings whose Get succeeded, or null. A failed
// Get is left out with one ERROR line "Couldn't serialize Setting <name>".
nlohmann::json SettingsToJson(const SettingsSnapshot& snapshot);
// Compact, UTF-8 as is; no text when the library refuses (e.g. invalid UTF-8).
std::optional<std::string> DumpJsonCompact(const nlohmann::json& value);
std::optional<std::string> SerializeSettings(const SettingsSnapshot& snapshot);

// The whole text as one JSON value (surrounding white space allowed); no
// value on any syntax error, comment or trailing character, nor for a text
// nested too deep to be handled safely (why, when given, then says so).
std::optional<nlohmann::json> ParseUserSetText(const std::string& text, std::string* why = nullptr);

enum class UserSetMember { Value, Null, Unsupported };
// Member value to setting value: strings, integers (wrapped to 32 bits),
// other numbers (narrowed to float); null is skipped; the rest unsupported.
UserSetMember JsonToSettingValue(const nlohmann::json& member, SettingValue& out);
