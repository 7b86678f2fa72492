// Write texts of the text-command interface become setting values: any
// bytes must convert without fault, and integers must read back unchanged.
#include "sdk/foundation/SettingValue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SettingValue value = StringToSettingValue(text);
    const std::string back = SettingValueToString(value);
    if (const auto* i = std::get_if<int32_t>(&value)) {
        const SettingValue again = StringToSettingValue(back);
        if (!std::holds_alternative<int32_t>(again) || std::get<int32_t>(again) != *i)
            std::abort();
    }
    if (value.index() == 3 && back != text)
        std::abort();
    SettingLimitRange limits{int32_t(-5), 5.5f};
    (void)CheckLimits(limits, value);
    return 0;
}
