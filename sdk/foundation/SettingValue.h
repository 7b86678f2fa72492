#pragma once

#include "sdk/foundation/IntrinsicCameraParameters.h"

#include <opencv2/core/matx.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// The value of a named setting. The alternative's index is significant (text
// forms and type checks are keyed by it):
// 0 empty, 1 int32, 2 float, 3 text, 4 intrinsics, 5 4x4 matrix (row-major).
using SettingValue = std::variant<std::monostate, int32_t, float, std::string,
                                  std::shared_ptr<IntrinsicCameraParameters>, std::shared_ptr<cv::Matx44d>>;

// SDK result codes shared by the settings framework and the other SDK modules.
enum SettingResultCode : int32_t {
    ResultSuccess = 0,
    ResultNotSupported = -4,
    ResultOutOfBounds = -102,
    ResultInvalidArgument = -103,
    ResultNotFound = -105,
    ResultNotWriteable = -106,
    ResultNotReadable = -107,
};

struct SettingResult {
    int32_t code = ResultSuccess;
    std::string message;

    bool Ok() const { return code == ResultSuccess; }
};

enum class AccessMode : int32_t { RO = 0, WO = 1, RW = 2 };

// Which value a read of a sensor-side setting asks for.
enum class ValueType : int32_t { Minimum = 0, Maximum = 1, Current = 2 };

// One bound. The pointer alternatives are read at every check, so a bound
// can follow a variable of the owner (which keeps it alive).
using LimitValue = std::variant<const int32_t*, int32_t, const float*, float>;

struct SettingLimitRange {
    LimitValue min;
    LimitValue max;
};

// Absent: the setting has no limits.
using SettingLimits = std::optional<SettingLimitRange>;

namespace SettingMessages {
inline constexpr const char* kNotSupported = "Feature limits defined but not supported.";
inline constexpr const char* kTypeMismatch = "Passed argument Type doesn't match expected.";
inline constexpr const char* kNoLimits = "Feature has no limits defined.";
inline constexpr const char* kNotWriteable = "Feature not writeable.";
inline constexpr const char* kNotReadable = "Feature not readable.";
inline constexpr const char* kGetTypeMismatch = "Get setting value type missmatch.";
inline constexpr const char* kNotFoundSuffix = " not found in FeatureMap";
} // namespace SettingMessages

// Range check of an integer or float value (strict: a value equal to a
// bound is inside). Other alternatives give -103, out of range -102.
SettingResult CheckLimits(const SettingLimitRange& limits, const SettingValue& value);

// The value of one bound as an integer or float; the output switches to it.
SettingResult GetLimitValue(const LimitValue& bound, SettingValue& out);

// -102 "Set Value <value> is out of bounds." for an integer or float value.
SettingResult OutOfBoundsResult(const SettingValue& value);

// Text form of a value as the text commands send it back. Numbers are always
// written in the classic "C" form, whatever locale the process uses.
std::string SettingValueToString(const SettingValue& value);

// Value of a write text: empty, integer, float (only with a '.') or text.
SettingValue StringToSettingValue(const std::string& text);

bool IsIntegerText(const std::string& text);
bool IsFloatText(const std::string& text);
