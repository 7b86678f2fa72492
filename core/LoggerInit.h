// Sets the producer log level from the environment at load and back to 0 at
// unload.
#pragma once

#include <cstdint>

#include "core/StaticInitializationHelper.h"

namespace GenTLCore {

class LoggerInit : public StaticInitializationHelper {
 public:
  // The one instance (created on first use, thread-safe); null after
  // DeleteInstance.
  static LoggerInit* Instance();
  static void DeleteInstance();

  // Reads the variable named by the branding's log-level name; when present,
  // its value (unsigned, any C base) becomes CurrentLogLevel, except the
  // all-ones value (minus one, overflow) which keeps the level.
  void Install(const CountedPtr<GenTLBranding>& branding) override;
  // CurrentLogLevel = 0.
  void Shutdown() override;

  // Deleting the one instance retires it: Instance answers null afterwards.
  ~LoggerInit() override;

  // The conversion Install applies: false when the level must stay as it is.
  static bool ParseLevel(const char* text, uint64_t& level);

 private:
  LoggerInit() = default;
};

}  // namespace GenTLCore
