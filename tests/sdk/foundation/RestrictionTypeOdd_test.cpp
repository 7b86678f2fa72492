/*
 * Checks RestrictionTypeOdd::Check. An int32 value passes with code 0 and an empty message only
 * when it is odd. An even int32 fails with code -103 and the odd message, and any other value
 * type, the empty value included, fails with -103 and the type message.
 */
#include "sdk/foundation/RestrictionTypeOdd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(RestrictionTypeOddTest, AcceptsOnlyOddIntegers)
{
    struct Case {
        SettingValue value;
        int32_t code;
        const char* message;
    };
    // Covers the sign extremes: the most negative int32 is even and refused, while the value one
    // above it is odd and accepted.
    const Case cases[] = {
        {int32_t(5), 0, ""},
        {int32_t(-3), 0, ""},
        {std::numeric_limits<int32_t>::min() + 1, 0, ""},
        {int32_t(4), -103, "Passed argument has to be odd."},
        {int32_t(0), -103, "Passed argument has to be odd."},
        {std::numeric_limits<int32_t>::min(), -103, "Passed argument has to be odd."},
        {5.0f, -103, "Passed argument Type doesn't match expected."},
        {std::string("5"), -103, "Passed argument Type doesn't match expected."},
        {SettingValue{}, -103, "Passed argument Type doesn't match expected."},
    };
    RestrictionTypeOdd odd;
    for (const auto& c : cases) {
        SettingResult r = odd.Check(c.value);
        EXPECT_EQ(r.code, c.code) << SettingValueToString(c.value);
        EXPECT_EQ(r.message, c.message) << SettingValueToString(c.value);
    }
}

} // namespace
