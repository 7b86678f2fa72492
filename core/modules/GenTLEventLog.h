#pragma once
// Log lines of the event framework (category "Event"). The level test comes
// first, so a disabled line costs one comparison.

#include <ostream>

#include "core/TLLogMessage.h"

namespace GenTLCore {

template <class... Parts>
void LogEventLine(LogLevel level, const Parts&... parts) {
  if (!LogEnabled(level)) return;
  TLLogMessage msg("Event", level);
  (msg << ... << parts);
  msg << std::endl;
}

template <class... Parts>
void LogEventDebug(const Parts&... parts) {
  LogEventLine(LogLevelDebug, parts...);
}

template <class... Parts>
void LogEventError(const Parts&... parts) {
  LogEventLine(LogLevelError, parts...);
}

}  // namespace GenTLCore
