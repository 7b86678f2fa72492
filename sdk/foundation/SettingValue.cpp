/*
 * Converts setting values to and from text and checks them against their limits. Number text is
 * parsed and written through the classic locale or a C locale object, so a process locale with
 * another decimal separator has no effect. Limits are resolved from value or pointer form into a
 * Bound, then compared with the value as integers when both are integers and as floats otherwise.
 */
#include "sdk/foundation/SettingValue.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <locale>
#include <sstream>

namespace {

// A GenTL consumer may set a global locale with ',' as decimal separator;
// every number text here is read and written in the classic form.
std::istringstream ClassicInput(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    return in;
}

std::ostringstream ClassicOutput()
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    return out;
}

locale_t CLocale()
{
    // Created on first use and shared by every later call.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

// Only trailing white space may follow an extracted number.
bool OnlyWhiteSpaceLeft(std::istringstream& in)
{
    char c;
    // Extraction skips white space, so it fails only at the end of the text.
    return !(in >> c);
}

bool ParseIntegerText(const std::string& text, int32_t& value)
{
    auto in = ClassicInput(text);
    int v = 0;
    if (!(in >> v) || !OnlyWhiteSpaceLeft(in))
        return false;
    // A leading zero is refused, so "007" is not an integer and, having no '.', stays text; "0"
    // and "-0" pass.
    if (text.size() > 1 && text[0] == '0')
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

std::string IntText(int32_t v) { return std::to_string(v); }

// The "%f" form (six digits after the point), independent of the locale.
std::string FixedFloatText(float v)
{
    auto out = ClassicOutput();
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(6);
    out << static_cast<double>(v);
    return out.str();
}

// Resolved bound: either an integer or a float.
struct Bound {
    bool isInt;
    int32_t i;
    float f;
    float AsFloat() const { return isInt ? static_cast<float>(i) : f; }
};

bool Resolve(const LimitValue& lv, Bound& b)
{
    // A valueless variant, or a pointer bound that is null, counts as unsupported limits.
    if (lv.valueless_by_exception())
        return false;
    switch (lv.index()) {
    case 0: {
        const int32_t* p = std::get<0>(lv);
        if (p == nullptr)
            return false;
        b = {true, *p, 0.0f};
        return true;
    }
    case 1:
        b = {true, std::get<1>(lv), 0.0f};
        return true;
    case 2: {
        const float* p = std::get<2>(lv);
        if (p == nullptr)
            return false;
        b = {false, 0, *p};
        return true;
    }
    case 3:
        b = {false, 0, std::get<3>(lv)};
        return true;
    }
    return false;
}

} // namespace

SettingResult OutOfBoundsResult(const SettingValue& value)
{
    std::string text;
    if (const auto* i = std::get_if<int32_t>(&value))
        text = IntText(*i);
    else if (const auto* f = std::get_if<float>(&value))
        text = FixedFloatText(*f);
    // For example 2.5f gives "Set Value 2.500000 is out of bounds."; any other alternative leaves
    // the number empty.
    return {ResultOutOfBounds, "Set Value " + text + " is out of bounds."};
}

SettingResult CheckLimits(const SettingLimitRange& limits, const SettingValue& value)
{
    if (!std::holds_alternative<int32_t>(value) && !std::holds_alternative<float>(value))
        return {ResultInvalidArgument, SettingMessages::kTypeMismatch};

    Bound lo{}, hi{};
    if (!Resolve(limits.min, lo) || !Resolve(limits.max, hi))
        return {ResultNotSupported, SettingMessages::kNotSupported};

    bool out;
    if (const auto* i = std::get_if<int32_t>(&value)) {
        // An integer against an integer bound compares exactly; against a float bound both sides
        // become float, so with an upper bound of 10.5 the value 10 is in and 11 is out.
        const bool below = lo.isInt ? lo.i > *i : lo.AsFloat() > static_cast<float>(*i);
        const bool above = hi.isInt ? hi.i < *i : hi.AsFloat() < static_cast<float>(*i);
        out = below || above;
    } else {
        // NaN compares false both ways and is accepted.
        const float f = std::get<float>(value);
        out = lo.AsFloat() > f || hi.AsFloat() < f;
    }
    if (out)
        return OutOfBoundsResult(value);
    return {};
}

SettingResult GetLimitValue(const LimitValue& bound, SettingValue& out)
{
    Bound b{};
    if (!Resolve(bound, b))
        return {ResultNotSupported, SettingMessages::kNotSupported};
    if (b.isInt)
        out = b.i;
    else
        out = b.f;
    return {};
}

std::string SettingValueToString(const SettingValue& value)
{
    switch (value.index()) {
    case 1:
        return IntText(std::get<int32_t>(value));
    case 2: {
        auto out = ClassicOutput();
        // Default stream format with six significant digits, so 0.1f gives "0.1", unlike the fixed
        // form in the out-of-bounds message.
        out << std::get<float>(value);
        return out.str();
    }
    case 3:
        return std::get<std::string>(value);
    case 4: {
        const auto& p = std::get<4>(value);
        if (!p)
            return {};
        // nlohmann::json stores object keys sorted, so the dump lists them alphabetically rather
        // than in this order.
        nlohmann::json j = {
            {"focal_length_x", p->focal_length_x},
            {"focal_length_y", p->focal_length_y},
            {"optical_center_x", p->optical_center_x},
            {"optical_center_y", p->optical_center_y},
            {"alpha", p->alpha},
            {"k1", p->k1},
            {"k2", p->k2},
            {"k3", p->k3},
            {"p1", p->p1},
            {"p2", p->p2},
        };
        return j.dump();
    }
    case 5: {
        const auto& m = std::get<5>(value);
        if (!m)
            return {};
        nlohmann::json j = nlohmann::json::object();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                j["m" + std::to_string(r) + std::to_string(c)] = (*m)(r, c);
        return j.dump();
    }
    default:
        return {};
    }
}

bool IsIntegerText(const std::string& text)
{
    int32_t v;
    return ParseIntegerText(text, v);
}

bool IsFloatText(const std::string& text)
{
    // A '.' is required, so "1e5" stays text; "1.5x" fails because characters remain after the
    // number.
    if (text.find('.') == std::string::npos)
        return false;
    auto in = ClassicInput(text);
    float f;
    return (in >> f) && OnlyWhiteSpaceLeft(in);
}

SettingValue StringToSettingValue(const std::string& text)
{
    if (text.empty())
        return {};
    int32_t i;
    // Tried first, so "12" becomes int32 12 while "12.0" falls through to float.
    if (ParseIntegerText(text, i))
        return i;
    if (IsFloatText(text)) {
        // An underflowing text gives the nearest float (possibly zero).
        return strtof_l(text.c_str(), nullptr, CLocale());
    }
    // Everything else stays text, including an integer too large for int, since it has no '.'.
    return text;
}
