/*
 * Checks JsonNestsTooDeep, a scan that runs before parsing and flags text nesting past
 * kMaxJsonDepth. It uses pure-array and alternating object/array nests exactly at the limit and
 * one level past it, alongside strings, syntax errors and trailing text.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/foundation/JsonNesting.h"

namespace {

std::string Arrays(size_t depth)
{
    // Depth n gives n openers and then n closers; for example, 2 gives [[]].
    return std::string(depth, '[') + std::string(depth, ']');
}

// Objects and arrays alternating, depth levels in all.
std::string Mixed(size_t depth)
{
    std::string open;
    std::string close;
    for (size_t i = 0; i < depth; ++i) {
        // Even levels open an object with key k and odd levels open an array; each closer is
        // prepended to mirror its opener, so depth 3 gives {"k":[{"k":1}]}.
        open += i % 2 == 0 ? "{\"k\":" : "[";
        close.insert(0, i % 2 == 0 ? "}" : "]");
    }
    return open + "1" + close;
}

TEST(JsonNesting, RefusesOnlyWhatNestsBeyondTheLimit)
{
    const struct {
        const char* name;
        std::string text;
        bool tooDeep;
    } cases[] = {
        {"flat", R"({"a":[1,2],"b":{"c":null}})", false},
        {"arrays at the limit", Arrays(kMaxJsonDepth), false},
        {"arrays beyond", Arrays(kMaxJsonDepth + 1), true},
        {"mixed at the limit", Mixed(kMaxJsonDepth), false},
        {"mixed beyond", Mixed(kMaxJsonDepth + 1), true},
        {"far beyond, never closed", std::string(300000, '['), true},
        {"brackets inside a string", "[\"" + std::string(1000, '[') + "\"]", false},
        // A syntax error ends the scan; the parse that follows reports it.
        {"error before the depth", "[}" + std::string(1000, '['), false},
        {"only the first value", "[] " + std::string(1000, '['), false},
        {"empty", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonNestsTooDeep(c.text), c.tooDeep) << c.name;
}

}  // namespace
