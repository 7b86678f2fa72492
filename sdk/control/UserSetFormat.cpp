/*
 * Converts between the settings registry and user-set JSON text. Saving snapshots the registry,
 * reads each read-write setting through its getter, maps the variant to JSON and dumps compact
 * text. Loading checks nesting depth, parses strictly and maps each member back to a SettingValue.
 * Dumping and parsing failures come back as an empty optional, never as an exception.
 */
#include "sdk/control/UserSetFormat.h"

#include "sdk/foundation/JsonNesting.h"
#include "sdk/foundation/SdkLogger.h"

#include <cmath>
#include <cstdint>

namespace {

nlohmann::json NumberToJson(double value) {
    // NaN and infinities have no JSON number form, so they are written as null.
    if (!std::isfinite(value)) return nullptr;
    return value;
}

} // namespace

SettingsSnapshot SnapshotSettings(const SettingsInterface& settings) {
    SettingsSnapshot snapshot;
    settings.ForEachSetting([&snapshot](const std::string& key, const std::shared_ptr<SettingsInterface::BaseSetting>& s) {
        snapshot.emplace(key, s);
    });
    return snapshot;
}

nlohmann::json SettingValueToJson(const SettingValue& value) {
    // Cases follow the variant's alternative order; index 0 and any index past 5 map to null.
    switch (value.index()) {
    case 1:
        return std::get<int32_t>(value);
    case 2:
        return NumberToJson(static_cast<double>(std::get<float>(value)));
    case 3:
        return std::get<std::string>(value);
    case 4: {
        const auto& p = std::get<std::shared_ptr<IntrinsicCameraParameters>>(value);
        if (!p) return nullptr;
        nlohmann::json object = nlohmann::json::object();
        object["alpha"] = NumberToJson(p->alpha);
        object["focal_length_x"] = NumberToJson(p->focal_length_x);
        object["focal_length_y"] = NumberToJson(p->focal_length_y);
        object["k1"] = NumberToJson(p->k1);
        object["k2"] = NumberToJson(p->k2);
        object["k3"] = NumberToJson(p->k3);
        object["optical_center_x"] = NumberToJson(p->optical_center_x);
        object["optical_center_y"] = NumberToJson(p->optical_center_y);
        object["p1"] = NumberToJson(p->p1);
        object["p2"] = NumberToJson(p->p2);
        return object;
    }
    case 5: {
        const auto& m = std::get<std::shared_ptr<cv::Matx44d>>(value);
        if (!m) return nullptr;
        nlohmann::json object = nlohmann::json::object();
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                // Keys are row then column: the element at row 1, column 3 is "m13".
                object["m" + std::to_string(r) + std::to_string(c)] = NumberToJson((*m)(r, c));
            }
        }
        return object;
    }
    default:
        return nullptr;
    }
}

nlohmann::json SettingsToJson(const SettingsSnapshot& snapshot) {
    nlohmann::json result; // null until the first member
    for (const auto& [key, setting] : snapshot) {
        // Read-only and write-only settings are not saved; a null entry is skipped.
        if (!setting || setting->GetAccessMode() != AccessMode::RW) continue;
        SettingValue value;
        // A failing getter drops only that member, which is logged by name.
        if (!setting->Get(value).Ok()) {
            SdkLogger::Instance().LogError("Couldn't serialize Setting " + key);
            continue;
        }
        result[key] = SettingValueToJson(value);
    }
    // With no member saved this stays null and dumps as "null", not "{}".
    return result;
}

std::optional<std::string> DumpJsonCompact(const nlohmann::json& value) {
    try {
        // The strict handler makes invalid UTF-8 in a string throw, which becomes an empty
        // optional.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> SerializeSettings(const SettingsSnapshot& snapshot) {
    return DumpJsonCompact(SettingsToJson(snapshot));
}

std::optional<nlohmann::json> ParseUserSetText(const std::string& text, std::string* why) {
    // Refused before a value exists: applying one copies its members.
    if (JsonNestsTooDeep(text)) {
        if (why != nullptr) *why = kJsonTooDeepText;
        return std::nullopt;
    }
    // No exceptions, no comments; trailing characters fail the parse.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

UserSetMember JsonToSettingValue(const nlohmann::json& member, SettingValue& out) {
    if (member.is_null()) return UserSetMember::Null;
    if (member.is_string()) {
        out = member.get<std::string>();
    } else if (member.is_number_unsigned()) {
        // Values wrap modulo 2^32: 4294967295 becomes -1 and 4294967296 becomes 0.
        out = static_cast<int32_t>(static_cast<uint32_t>(member.get<uint64_t>()));
    } else if (member.is_number_integer()) {
        // Negative values in int32 range keep their value; -4294967297 wraps to -1.
        out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(member.get<int64_t>())));
    } else if (member.is_number_float()) {
        out = static_cast<float>(member.get<double>());
    } else {
        // Booleans, arrays and objects are reported as unsupported, and out is left untouched.
        return UserSetMember::Unsupported;
    }
    return UserSetMember::Value;
}
