#pragma once

#include "sdk/foundation/SettingValue.h"

// An extra acceptance rule of a setting, checked on every write after the
// limits. Code 0 accepts; any other result is returned to the writer as is.
class RestrictionType {
public:
    virtual ~RestrictionType() = default;
    virtual SettingResult Check(const SettingValue& value) = 0;
};
