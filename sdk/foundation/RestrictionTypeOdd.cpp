#include "sdk/foundation/RestrictionTypeOdd.h"

SettingResult RestrictionTypeOdd::Check(const SettingValue& value)
{
    const auto* i = std::get_if<int32_t>(&value);
    if (!i)
        return {ResultInvalidArgument, SettingMessages::kTypeMismatch};
    // Lowest bit, so that -3 counts as odd as well.
    if ((static_cast<uint32_t>(*i) & 1u) == 0)
        return {ResultInvalidArgument, "Passed argument has to be odd."};
    return {};
}
