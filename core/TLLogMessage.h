// The producer log: one line per message on standard error, opened by a
// fixed head (category, level name, thread id, milliseconds since the epoch).
//
// Call sites test the level first, so a disabled line builds nothing:
//   QTL_LOG("Library", LogLevelInfo) << "text" << std::endl;
#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>

namespace GenTLCore {

using LogLevel = uint64_t;
enum : LogLevel {
  LogLevelAlways = 1,  // printed as "*"
  LogLevelError = 2,
  LogLevelWarning = 3,
  LogLevelInfo = 4,
  LogLevelDebug = 5,
  LogLevelTrace = 6,
};

// The process-wide level: a line of level L is written when this is at least
// L. 0 at load (nothing logged); set by LoggerInit.
extern std::atomic<uint64_t> CurrentLogLevel;

inline bool LogEnabled(LogLevel level) {
  return CurrentLogLevel.load(std::memory_order_relaxed) >= level;
}

// The printed name of a level: "*", "Error", ... "Trace"; "?" for 0 and
// anything above 6.
const char* LogLevelName(LogLevel level);

class TLLogMessage : public std::ostringstream {
 public:
  // Writes the head. A null category leaves the stream failed: the line
  // comes out empty.
  TLLogMessage(const char* category, LogLevel level);
  // Writes the collected text to standard error in one write. The caller
  // ends the text with std::endl.
  ~TLLogMessage() override;
};

}  // namespace GenTLCore

#define QTL_LOG(category, level)                 \
  if (!::GenTLCore::LogEnabled(level)) {         \
  } else                                         \
    ::GenTLCore::TLLogMessage((category), (level))
