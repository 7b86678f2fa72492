#pragma once

#include <functional>
#include <string>

#include "sdk/foundation/SettingsInterface.h"

// Resolution of the SDK's text commands ("SetName=value", "GetName",
// "GetNameMax", free commands) against a settings registry, with an optional
// fall-back to the sensor. Shared by the sensor core and the process-wide,
// handle-less registry.
namespace TextCommands {

// Sends a write text (already cut at its carriage return) to the sensor.
using ForwardWrite = std::function<SettingResult(const std::string& text)>;
// Asks the sensor for a value of the unchanged query text.
using ForwardRead = std::function<SettingResult(const std::string& text, SettingValue& out, ValueType kind)>;

// The answer-copy rule: null buffer or size 0 -101; negative size -103 with
// nothing written; too small -104 with a zero first byte; else the text and
// its terminator, 0.
int CopyAnswer(const SettingValue& value, char* buffer, int size);

// Writes text on the registry (names without regard to case, with and
// without a "set"/"get" prefix); a name found nowhere goes to forward, or
// answers -105 without one. The text is cut at its first carriage return.
int Write(SettingsInterface* registry, const char* text, const ForwardWrite& forward);

// Reads text from the registry, then (with forward) from the sensor; a
// "min"/"max" suffix asks for a limit. The text is cut at its first carriage
// return so that a read can never carry a second command to the sensor.
int Read(SettingsInterface* registry, const char* text, char* buffer, int size, const ForwardRead& forward);

}  // namespace TextCommands
