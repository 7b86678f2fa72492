#include "sdk/foundation/JsonNesting.h"

#include <string>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// Counts open arrays and objects and stops the reader at the first level
// too deep; every other event is accepted as is.
class DepthScan final : public nlohmann::json_sax<Json> {
public:
    bool TooDeep() const { return tooDeep_; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t&) override { return true; }
    bool start_object(std::size_t) override { return Open(); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) override { return false; }

private:
    bool Open()
    {
        if (++depth_ <= kMaxJsonDepth)
            return true;
        tooDeep_ = true;
        return false;
    }
    bool Close()
    {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool tooDeep_ = false;
};

}  // namespace

bool JsonNestsTooDeep(std::string_view text)
{
    DepthScan scan;
    // Not strict: the first value alone decides, as some readers take only it.
    (void)Json::sax_parse(text.begin(), text.end(), &scan, Json::input_format_t::json, false, false);
    return scan.TooDeep();
}
