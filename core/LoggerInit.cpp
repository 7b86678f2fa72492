/*
 * Keeps one lazily created LoggerInit whose Install reads a log level from an environment variable
 * named by the branding and stores it in CurrentLogLevel, and whose Shutdown sets the level back
 * to 0. Instance creates it under a mutex, and deleting it retires it so that Instance answers
 * null from then on.
 */
#include "core/LoggerInit.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "core/GenTLBranding.h"
#include "core/TLLogMessage.h"

namespace GenTLCore {

namespace {
std::atomic<LoggerInit*> g_instance{nullptr};
std::atomic<bool> g_deleted{false};
std::mutex g_createMutex;
}  // namespace

LoggerInit* LoggerInit::Instance() {
  LoggerInit* p = g_instance.load(std::memory_order_acquire);
  if (p) return p;
  std::lock_guard<std::mutex> lock(g_createMutex);
  p = g_instance.load(std::memory_order_acquire);
  // g_deleted keeps a retired instance from being created again, so late callers get null.
  if (p || g_deleted.load()) return p;
  p = new LoggerInit();
  g_instance.store(p, std::memory_order_release);
  return p;
}

void LoggerInit::DeleteInstance() { delete g_instance.load(std::memory_order_acquire); }

LoggerInit::~LoggerInit() {
  std::lock_guard<std::mutex> lock(g_createMutex);
  LoggerInit* self = this;
  // Only the registered instance clears the pointer; deleting another LoggerInit leaves both
  // globals alone.
  if (g_instance.compare_exchange_strong(self, nullptr)) g_deleted.store(true);
}

bool LoggerInit::ParseLevel(const char* text, uint64_t& level) {
  if (!text) return false;
  errno = 0;
  // Base 0 reads decimal, 0x hex or leading-0 octal: "0x5" and "5" both give 5, and text without
  // digits gives 0, which logs nothing.
  const unsigned long v = std::strtoul(text, nullptr, 0);
  if (v == ULONG_MAX) return false;  // minus one or overflow
  level = v;
  return true;
}

void LoggerInit::Install(const CountedPtr<GenTLBranding>& branding) {
  if (!branding) return;
  const std::string name = branding->GetLogLevelEnvVarName();
  if (name.empty()) return;
  uint64_t level = 0;
  if (ParseLevel(std::getenv(name.c_str()), level))
    CurrentLogLevel.store(level, std::memory_order_relaxed);
}

void LoggerInit::Shutdown() { CurrentLogLevel.store(0, std::memory_order_relaxed); }

}  // namespace GenTLCore
