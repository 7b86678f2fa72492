#pragma once
// The outcome of one sensor command and its conversion into a GenTL error.

#include <cstdint>
#include <string>

#include "api/GenTL.h"

namespace GenTLCore::Virel {

struct CommandResult {
  // A read: the query sent ("GetWidth"); a write: the whole command text
  // ("SetROI1WidthX=1920"); a few operations document another text.
  std::string text;
  // The SDK status: 0 success, negative SDK result codes otherwise.
  int32_t status = 0;
};

// The name of an SDK status as error texts show it ("NOT_CONNECTED"),
// "UNKNOWN_ERROR" for a status without its own entry.
const char* SdkStatusName(int32_t status);

// 0 for status 0 (nothing recorded). Otherwise records "Command <text> failed
// with code <status> (<name>)" as the calling thread's last error with the
// GenTL code of the status and returns that code.
GC_ERROR CommandResultToGenTLError(const CommandResult& result);

}  // namespace GenTLCore::Virel
