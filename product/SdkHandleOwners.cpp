/*
 * Records, in one map guarded by a single mutex, which owner pointer holds each SDK sensor handle.
 * Claim, Release, Transfer and OwnerOf each hold that mutex for the whole of their lookup and
 * update, so a check and the change that follows it cannot be split by another thread. The map
 * comes from a ReleasableInstance given a factory that allocates it, and ReleaseTable hands it
 * back under the same mutex.
 */
#include "product/SdkHandleOwners.h"

#include <map>
#include <mutex>

#include "sdk/foundation/ReleasableInstance.h"

namespace GenTLCore::Virel::SdkHandleOwners {
namespace {

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

using OwnerTable = std::map<const SensorHandle_t*, const void*>;
constinit ReleasableInstance<OwnerTable> g_registry;  // outlives static destructors

OwnerTable& Registry() {
  return g_registry.Get([] { return new OwnerTable(); });
}

}  // namespace

bool Claim(SensorHandle_t* handle, const void* owner) {
  if (handle == nullptr || owner == nullptr) return false;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto [it, inserted] = Registry().emplace(handle, owner);
  // emplace leaves an existing entry as it is, so a repeated Claim by the same owner succeeds
  // while a different owner gets false.
  return inserted || it->second == owner;
}

bool Release(SensorHandle_t* handle, const void* owner) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(handle);
  // An unknown handle, or a caller that does not hold the handle, changes nothing.
  if (it == Registry().end() || it->second != owner) return false;
  Registry().erase(it);
  return true;
}

const void* OwnerOf(SensorHandle_t* handle) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(handle);
  return it == Registry().end() ? nullptr : it->second;
}

bool Transfer(SensorHandle_t* handle, const void* from, const void* to) {
  if (to == nullptr) return false;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(handle);
  if (it == Registry().end() || it->second != from) return false;
  it->second = to;
  return true;
}

void ReleaseTable() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  g_registry.Release();
}

}  // namespace GenTLCore::Virel::SdkHandleOwners
