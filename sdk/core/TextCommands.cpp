/*
 * Resolves text commands against a settings registry in a fixed order: the key ToKey makes from
 * the name, then that key without a leading "set" or "get", then the sensor through an optional
 * forward callback. Only the not-found code passes control to the next step; any other code,
 * success or error, ends the search. Reads add a second try at each step that takes a trailing
 * "min" or "max" as a request for that limit of the shorter name.
 */
#include "sdk/core/TextCommands.h"

#include <cstring>

#include "sdk/foundation/SdkLogger.h"

namespace TextCommands {
namespace {

constexpr int kNotFound = ResultNotFound;

std::string CutAtCarriageReturn(const char* text)
{
    // Everything from the first carriage return on is dropped, so "GetA\rSetB=1" acts only as
    // "GetA".
    std::string s(text);
    const auto cr = s.find('\r');
    if (cr != std::string::npos) s.resize(cr);
    return s;
}

bool StripPrefix(std::string& lowerName)
{
    if (lowerName.rfind("set", 0) == 0 || lowerName.rfind("get", 0) == 0) {
        // Only the first three characters are tested, so any name starting with those letters
        // loses them: "gettime" becomes "time".
        lowerName.erase(0, 3);
        return true;
    }
    return false;
}

SettingResult SetByName(SettingsInterface* registry, const std::string& name, const SettingValue& value)
{
    if (!registry) return {ResultNotSupported, "Missing internal settings."};
    std::shared_ptr<SettingsInterface::BaseSetting> setting;
    SettingResult r = registry->GetSetting(name, setting);
    if (!r.Ok()) return r;
    return setting->Set(value);
}

SettingResult GetByName(SettingsInterface* registry, const std::string& name, SettingValue& out, ValueType kind)
{
    if (!registry) return {ResultNotSupported, "Missing internal settings."};
    std::shared_ptr<SettingsInterface::BaseSetting> setting;
    SettingResult r = registry->GetSetting(name, setting);
    if (!r.Ok()) return r;
    switch (kind) {
        case ValueType::Minimum: return setting->GetMin(out);
        case ValueType::Maximum: return setting->GetMax(out);
        // Current leaves the switch and reads the value below.
        case ValueType::Current: break;
    }
    return setting->Get(out);
}

// Current value of name; on "not found" a trailing "min"/"max" asks for
// that limit of the shortened name.
template <class Getter>
int ReadWithSuffix(const std::string& name, char* buffer, int size, const Getter& get)
{
    SettingValue value;
    SettingResult r = get(name, value, ValueType::Current);
    if (r.Ok()) return CopyAnswer(value, buffer, size);
    if (r.code != kNotFound) return r.code;
    ValueType kind;
    // Example: "exposuremax" not found as a whole is retried as the Maximum of "exposure"; value
    // is cleared first so the failed lookup leaves nothing in it.
    if (name.size() >= 3 && name.compare(name.size() - 3, 3, "min") == 0) {
        kind = ValueType::Minimum;
    } else if (name.size() >= 3 && name.compare(name.size() - 3, 3, "max") == 0) {
        kind = ValueType::Maximum;
    } else {
        return kNotFound;
    }
    value = {};
    r = get(name.substr(0, name.size() - 3), value, kind);
    if (!r.Ok()) return r.code;
    return CopyAnswer(value, buffer, size);
}

}  // namespace

int CopyAnswer(const SettingValue& value, char* buffer, int size)
{
    if (!buffer || size == 0) return -101;
    if (size < 0) return ResultInvalidArgument;
    const std::string text = SettingValueToString(value);
    // A text of 4 characters needs 5 bytes: size 4 answers -104 and writes only a zero first byte.
    if (static_cast<size_t>(size) < text.size() + 1) {
        buffer[0] = '\0';
        return -104;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

int Write(SettingsInterface* registry, const char* text, const ForwardWrite& forward)
{
    if (!text) {
        SdkLogger::Instance().LogDebug("NULL POINTER STRING\t");
        return -101;
    }
    const std::string cut = CutAtCarriageReturn(text);
    const auto eq = cut.find('=');
    const std::string name = cut.substr(0, eq);
    // Without "=" the whole text is the name and the value comes from the empty text; only the
    // first "=" splits, so "SetA=b=c" sets A from "b=c".
    const SettingValue value = StringToSettingValue(eq == std::string::npos ? std::string() : cut.substr(eq + 1));

    std::string key = SettingsInterface::ToKey(name);
    SettingResult r = SetByName(registry, key, value);
    // Only not-found moves on; any other registry result, including an error, is final.
    if (r.code != kNotFound) return r.code;
    StripPrefix(key);
    r = SetByName(registry, key, value);
    if (r.code != kNotFound) return r.code;
    if (!forward) return kNotFound;
    // The sensor gets the cut text in its original spelling and prefix, not the key.
    return forward(cut).code;
}

int Read(SettingsInterface* registry, const char* text, char* buffer, int size, const ForwardRead& forward)
{
    if (!text || !buffer) return -101;
    if (size < 0) return ResultInvalidArgument;
    const std::string cut = CutAtCarriageReturn(text);
    const auto fromRegistry = [registry](const std::string& n, SettingValue& v, ValueType k) {
        return GetByName(registry, n, v, k);
    };
    std::string key = SettingsInterface::ToKey(cut);
    int r = ReadWithSuffix(key, buffer, size, fromRegistry);
    if (r != kNotFound) return r;
    // The second lookup runs only when a prefix was actually removed.
    if (StripPrefix(key)) {
        r = ReadWithSuffix(key, buffer, size, fromRegistry);
        if (r != kNotFound) return r;
    }
    if (!forward) return kNotFound;
    // The forward receives the cut text unchanged, so its "min"/"max" test compares the original
    // bytes, case included.
    return ReadWithSuffix(cut, buffer, size, forward);
}

}  // namespace TextCommands
