/*
 * Checks the conversions between SettingValue and text, and the limit check of a value against a
 * SettingLimitRange. One table of text cases drives both the plain parsing test and the two locale
 * tests. Together they show that integer, float and text recognition, and number formatting, stay
 * as in the classic locale even when the C++ global locale or the C library locale uses ',' as the
 * decimal separator. ExpectSame compares variant indexes first, then floats within a tolerance and
 * every other alternative with ==. The limit tests show that the type is checked before any bound,
 * that a NaN float passes, and that bounds given as pointers are read at each check.
 */
#include "sdk/foundation/SettingValue.h"
#include "support/ScratchTmpDir.h"
#include "tests/support/ExternalInput.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>

namespace {

// One input string and the SettingValue that parsing it must give; SettingValue{} is what empty
// text must give.
struct TextCase {
    std::string text;
    SettingValue expected;
};

void ExpectSame(const SettingValue& got, const SettingValue& want, const std::string& what)
{
    // Comparing indexes first keeps std::get<float> below from throwing when the parsed value
    // holds another alternative; a failed ASSERT returns from this helper only, so the caller's
    // loop goes on.
    ASSERT_EQ(got.index(), want.index()) << what;
    // Floats are compared with gtest's ULP tolerance, since a parsed float such as -1.25e3 need
    // not match bit for bit in general.
    if (auto f = std::get_if<float>(&want))
        EXPECT_FLOAT_EQ(std::get<float>(got), *f) << what;
    else
        EXPECT_TRUE(got == want) << what;
}

std::vector<TextCase> TextCases()
{
    // Rules the table encodes: a leading zero on a multi-digit integer ("007", "05", "00") keeps
    // it text, yet "05.5" is a float; "2147483648" exceeds int32 and stays text while
    // "-2147483648" is INT32_MIN; an exponent counts only together with a decimal point ("-1.25e3"
    // is a float, "1e5" is text); "1.0e39" is beyond the float range and stays text; spaces and a
    // leading '+' are accepted around integers.
    return {
        {"", SettingValue{}},
        {"0", int32_t(0)},
        {"-5", int32_t(-5)},
        {"+7", int32_t(7)},
        {" 12 ", int32_t(12)},
        {"-2147483648", int32_t(INT32_MIN)},
        {"007", std::string("007")},
        {"05", std::string("05")},
        {"00", std::string("00")},
        {"2147483648", std::string("2147483648")},
        {"0.5", 0.5f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"3.0", 3.0f},
        {"-1.25e3", -1250.0f},
        {"05.5", 5.5f},
        {"1.5f", std::string("1.5f")},
        {"1.2.3", std::string("1.2.3")},
        {"1e5", std::string("1e5")},
        {"1e-3", std::string("1e-3")},
        {"1.0e39", std::string("1.0e39")},
        {".", std::string(".")},
        {"abc", std::string("abc")},
        {"0,5", std::string("0,5")},
    };
}

TEST(SettingValueText, RecognisesIntegerFloatAndText)
{
    for (const auto& c : TextCases())
        ExpectSame(StringToSettingValue(c.text), c.expected, "text '" + c.text + "'");
}

TEST(SettingValueText, UnderflowingFloatTextGivesTinyFloat)
{
    // "." then 50 zeros then "1" is 1e-51, far below the smallest normal float, so parsing
    // underflows, yet the result must still be a float, not text.
    const std::string text = "." + std::string(50, '0') + "1";
    SettingValue v = StringToSettingValue(text);
    // Index 2 must be the float alternative, or the std::get<float> below would throw.
    ASSERT_EQ(v.index(), 2u);
    EXPECT_GE(std::get<float>(v), 0.0f);
    EXPECT_LT(std::get<float>(v), std::numeric_limits<float>::min());
}

TEST(SettingValueText, ToText)
{
    // Only three fields are set; the expected JSON shows every other field as 0.0, with keys in
    // alphabetical order.
    auto intrinsics = std::make_shared<IntrinsicCameraParameters>();
    intrinsics->focal_length_x = 1000.5;
    intrinsics->optical_center_y = 240;
    intrinsics->k1 = -0.1;
    // Row 1, column 2 becomes "m12":0.5 and the NaN at (3,3) becomes JSON null, so keys are mRC,
    // row by row.
    auto matrix = std::make_shared<cv::Matx44d>(cv::Matx44d::zeros());
    (*matrix)(1, 2) = 0.5;
    (*matrix)(3, 3) = std::nan("");

    // Floats print with six significant digits in %g style: 2.0f gives "2", 1234567.0f gives
    // "1.23457e+06"; empty pointers and an empty value all give "".
    const std::pair<SettingValue, std::string> cases[] = {
        {SettingValue{}, ""},
        {int32_t(-7), "-7"},
        {int32_t(1234567), "1234567"},
        {2.0f, "2"},
        {3.0f, "3"},
        {0.1f, "0.1"},
        {1234567.0f, "1.23457e+06"},
        {-1.5f, "-1.5"},
        {std::string("a b"), "a b"},
        {std::shared_ptr<IntrinsicCameraParameters>{}, ""},
        {std::shared_ptr<cv::Matx44d>{}, ""},
        {intrinsics, R"({"alpha":0.0,"focal_length_x":1000.5,"focal_length_y":0.0,"k1":-0.1,"k2":0.0,"k3":0.0,)"
                     R"("optical_center_x":0.0,"optical_center_y":240.0,"p1":0.0,"p2":0.0})"},
        {matrix, R"({"m00":0.0,"m01":0.0,"m02":0.0,"m03":0.0,"m10":0.0,"m11":0.0,"m12":0.5,"m13":0.0,)"
                 R"("m20":0.0,"m21":0.0,"m22":0.0,"m23":0.0,"m30":0.0,"m31":0.0,"m32":0.0,"m33":null})"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(SettingValueToString(value), text) << "index " << value.index();
}

TEST(SettingLimits, CheckLimitsTable)
{
    struct Case {
        SettingLimitRange limits;
        SettingValue value;
        int32_t code;
        std::string message;
    };
    // A type other than int32 or float (text, empty) gives -103 even when a bound is a null
    // pointer; only a matching type reaches the null bound, which gives -4. Bounds are inclusive
    // (5 in {4.5, 5}, 1.0f and 4.0f in {1, 4}). Messages print integers as they are and floats
    // with six decimals ("4.500000"). A NaN passes because no comparison with NaN is true.
    const Case cases[] = {
        {{4.5f, 5.0f}, int32_t(5), 0, ""},
        {{4.5f, 5.0f}, int32_t(6), -102, "Set Value 6 is out of bounds."},
        {{4.5f, 5.0f}, int32_t(4), -102, "Set Value 4 is out of bounds."},
        {{1, 4}, 4.5f, -102, "Set Value 4.500000 is out of bounds."},
        {{1, 4}, 4.0f, 0, ""},
        {{1, 4}, 1.0f, 0, ""},
        {{1, 4}, 0.999f, -102, "Set Value 0.999000 is out of bounds."},
        {{1, 4}, int32_t(-3), -102, "Set Value -3 is out of bounds."},
        {{INT32_MIN, INT32_MAX}, int32_t(INT32_MAX), 0, ""},
        {{1, 4}, std::nanf(""), 0, ""},
        // Type is checked before any bound is looked at.
        {{static_cast<const int32_t*>(nullptr), 4}, std::string("2"), -103,
         "Passed argument Type doesn't match expected."},
        {{1, 4}, SettingValue{}, -103, "Passed argument Type doesn't match expected."},
        {{static_cast<const int32_t*>(nullptr), 4}, int32_t(2), -4, "Feature limits defined but not supported."},
    };
    for (const auto& c : cases) {
        SettingResult r = CheckLimits(c.limits, c.value);
        EXPECT_EQ(r.code, c.code) << SettingValueToString(c.value);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(SettingLimits, PointerBoundsFollowTheirVariables)
{
    int32_t maxInt = 10;
    float minFloat = 0.5f;
    // The range holds pointers to the two locals, so lowering maxInt to 7 makes 8 fail, and
    // raising minFloat to 1.0 makes 0.75 fail.
    SettingLimitRange limits{&minFloat, &maxInt};
    EXPECT_EQ(CheckLimits(limits, int32_t(8)).code, 0);
    maxInt = 7;
    EXPECT_EQ(CheckLimits(limits, int32_t(8)).code, -102);
    EXPECT_EQ(CheckLimits(limits, 0.75f).code, 0);
    minFloat = 1.0f;
    EXPECT_EQ(CheckLimits(limits, 0.75f).code, -102);

    // out starts as text, so a successful GetLimitValue is seen replacing the alternative, not
    // just the number.
    SettingValue out = std::string("previous");
    ASSERT_EQ(GetLimitValue(limits.max, out).code, 0);
    ExpectSame(out, int32_t(7), "pointed int");
    ASSERT_EQ(GetLimitValue(limits.min, out).code, 0);
    ExpectSame(out, 1.0f, "pointed float");
    ASSERT_EQ(GetLimitValue(LimitValue{2.5f}, out).code, 0);
    ExpectSame(out, 2.5f, "stored float");

    out = int32_t(99);
    // A null pointer bound gives -4 and leaves out at 99.
    SettingResult r = GetLimitValue(LimitValue{static_cast<const float*>(nullptr)}, out);
    EXPECT_EQ(r.code, -4);
    ExpectSame(out, int32_t(99), "unchanged");
}

// A consumer may switch the process to a locale with ',' as decimal
// separator, through the C library or the C++ global locale.
class CommaNumbers : public std::numpunct<char> {
protected:
    // With this facet in the global locale, any stream that used the global locale would write 1.5
    // as "1,5" and group 1234567 as "1.234.567", and the checks below would catch it.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Shared by both locale tests: the whole text table plus int, float and limit-message formatting
// must come out as in the classic locale.
void ExpectClassicNumberText()
{
    for (const auto& c : TextCases())
        ExpectSame(StringToSettingValue(c.text), c.expected, "text '" + c.text + "'");
    EXPECT_EQ(SettingValueToString(1.5f), "1.5");
    EXPECT_EQ(SettingValueToString(int32_t(1234567)), "1234567");
    EXPECT_EQ(SettingValueToString(1234567.0f), "1.23457e+06");
    EXPECT_EQ(CheckLimits({1, 4}, 4.5f).message, "Set Value 4.500000 is out of bounds.");
}

TEST(SettingValueText, IgnoresCppGlobalLocale)
{
    // std::locale::global returns the previous locale; the restore below still runs after failed
    // checks, since the helper's failures do not return from this function.
    std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
    ExpectClassicNumberText();
    std::locale::global(old);
}

TEST(SettingValueText, IgnoresCLocale)
{
    ScratchTmpDir tmp;
    // localedef builds de_DE into the scratch directory; any non-zero exit status goes to
    // QTL_REQUIRE_EXTERNAL_INPUT together with the reason text.
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + tmp.Path() + "/de_DE.UTF-8' >/dev/null 2>&1";
    // The locale sources come from the system (Debian's "locales" package).
    QTL_REQUIRE_EXTERNAL_INPUT(std::system(cmd.c_str()) == 0,
                               "cannot build a de_DE locale: install the system's locale sources "
                               "(/usr/share/i18n/locales/de_DE, Debian package \"locales\")");
    // LOCPATH makes glibc's setlocale look in the scratch directory; setlocale loads the data
    // during the call, so the variable can be removed right after.
    setenv("LOCPATH", tmp.Path().c_str(), 1);
    const bool switched = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    QTL_REQUIRE_EXTERNAL_INPUT(switched, "the de_DE locale built from the system's locale sources is not usable");
    char probe[16];
    // snprintf formats under the C locale, so getting "0,5" shows the switch took effect before
    // the real checks.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5"); // the locale really is in effect
    ExpectClassicNumberText();
    // Puts the process back in the "C" locale for later tests.
    std::setlocale(LC_ALL, "C");
}

} // namespace
