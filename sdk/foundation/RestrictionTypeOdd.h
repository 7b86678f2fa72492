#pragma once

#include "sdk/foundation/RestrictionType.h"

// Accepts odd integers only (negative odd numbers too); any other type is
// refused as a type mismatch.
class RestrictionTypeOdd : public RestrictionType {
public:
    SettingResult Check(const SettingValue& value) override;
};
