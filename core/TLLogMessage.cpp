#include "core/TLLogMessage.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <locale>
#include <string_view>

namespace GenTLCore {

std::atomic<uint64_t> CurrentLogLevel{0};

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case 1: return "*";
    case 2: return "Error";
    case 3: return "Warning";
    case 4: return "Info";
    case 5: return "Debug";
    case 6: return "Trace";
    default: return "?";
  }
}

TLLogMessage::TLLogMessage(const char* category, LogLevel level) {
  // The consumer's global locale must not group the digits of thread ids,
  // times and codes, or change the decimal point.
  imbue(std::locale::classic());
  if (!category) {
    setstate(std::ios::badbit);
    return;
  }
  timespec ts{};
  uint64_t ms = 0;
  if (clock_gettime(CLOCK_REALTIME, &ts) == 0)
    ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  *this << std::left << std::setw(12) << category << std::setw(8) << LogLevelName(level)
        << std::right << std::setw(8) << static_cast<unsigned long>(pthread_self())
        << std::setw(16) << ms << "    ";
}

TLLogMessage::~TLLogMessage() {
  // One insertion of the text up to an embedded NUL, as a C string would
  // give; standard error is unit-buffered. The text is written from the
  // stream's own storage: copying it could fail for want of memory, and an
  // exception from a destructor ends the process.
  try {
    std::string_view line = view();
    line = line.substr(0, line.find('\0'));
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  } catch (...) {
  }
}

}  // namespace GenTLCore
