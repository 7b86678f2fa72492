// A load-time object like the product's module XML texts or the sensor
// SDK's registries: built after the registration, destroyed by an exit step
// that runs before the registration's own release.

#include "tests/api/producer/TestRegistry.h"

#include <atomic>
#include <map>
#include <string>

namespace QtlTest {

namespace {

std::atomic<bool> g_registryAlive{false};

struct Registry {
  std::map<std::string, std::string> entries{{"state", "alive"}};
  Registry() { g_registryAlive.store(true); }
  ~Registry() {
    g_registryAlive.store(false);
    entries.clear();
  }
};

Registry g_registry;

}  // namespace

std::string TestRegistryDescribe() {
  if (!g_registryAlive.load()) return "destroyed";
  const auto it = g_registry.entries.find("state");
  return it == g_registry.entries.end() ? "destroyed" : it->second;
}

}  // namespace QtlTest
