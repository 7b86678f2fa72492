#pragma once

#include <cstddef>
#include <string_view>

// JSON from outside the process (a caller's text, a file, a sensor's answer)
// is refused when its arrays and objects nest deeper than this: the JSON
// library copies and compares values recursively, one stack frame per level,
// so a crafted text a few hundred thousand levels deep would overflow the
// stack. No real text of the SDK comes near it.
constexpr std::size_t kMaxJsonDepth = 512;

// The reason given with a refusal.
constexpr const char* kJsonTooDeepText = "JSON nested deeper than 512 levels";

// True when the first JSON value of text nests arrays and objects more than
// kMaxJsonDepth deep. Nothing is built: the text is only scanned, and the
// scan stops at the first level too deep or at a syntax error (which the
// parse that follows reports).
bool JsonNestsTooDeep(std::string_view text);
