/*
 * Keeps the process-wide sensor registry and the handle-less global settings, each in a
 * ReleasableInstance that builds it on the first Get and deletes it on Release. Lookups, stores
 * and erasures hold the registry mutex only for the map access, so a returned wrapper stays alive
 * through its shared_ptr after the lock is gone. BeginConnect and EndConnect are paired per
 * address; between them, other callers for that address wait on connectDone_.
 */
#include "sdk/core/SensorRegistry.h"

#include <vector>

#include "sdk/core/KelvoCore.h"
#include "sdk/foundation/CallDeadline.h"
#include "sdk/foundation/ReleasableInstance.h"
#include "sdk/foundation/SettingsInterface.h"

namespace {
constinit ReleasableInstance<SensorRegistry> g_registry;
constinit ReleasableInstance<SettingsInterface> g_globalSettings;
}  // namespace

SensorRegistry& SensorRegistry::Instance()
{
    return g_registry.Get([] { return new SensorRegistry(); });
}

void SensorRegistry::ReleaseInstance()
{
    // Cores are disconnected before the registry is deleted, so their threads are joined while the
    // map and its wrappers still exist.
    Instance().DisconnectAll();
    g_registry.Release();
}

std::shared_ptr<SensorWrapper> SensorRegistry::Find(SensorHandle_t* handle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = wrappers_.find(handle);
    return it == wrappers_.end() ? nullptr : it->second;
}

std::shared_ptr<SensorWrapper> SensorRegistry::FindByAddress(const std::string& address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A linear scan in key order, that is by handle pointer value; a wrapper whose core is null is
    // passed over.
    for (const auto& [handle, wrapper] : wrappers_) {
        if (wrapper->core && wrapper->core->GetAddress() == address) return wrapper;
    }
    return nullptr;
}

void SensorRegistry::Store(SensorHandle_t* handle, std::shared_ptr<SensorWrapper> wrapper)
{
    std::lock_guard<std::mutex> lock(mutex_);
    wrappers_[handle] = std::move(wrapper);
}

void SensorRegistry::Erase(SensorHandle_t* handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    wrappers_.erase(handle);
}

bool SensorRegistry::BeginConnect(const std::string& address)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto free = [&] { return connecting_.count(address) == 0; };
    if (const auto deadline = CallDeadline()) {
        // On timeout the address is not claimed, so the caller must not call EndConnect.
        if (!connectDone_.wait_until(lock, *deadline, free))
            return false;
    } else {
        connectDone_.wait(lock, free);
    }
    connecting_.insert(address);
    return true;
}

void SensorRegistry::EndConnect(const std::string& address)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connecting_.erase(address);
    }
    // Notified after the lock is dropped; each waiter rechecks its own address, since one
    // condition variable serves every address.
    connectDone_.notify_all();
}

void SensorRegistry::DisconnectAll()
{
    std::vector<std::shared_ptr<SensorWrapper>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copies the shared pointers so the cores outlive the lock and any concurrent Erase during
        // the disconnects below.
        for (const auto& entry : wrappers_) all.push_back(entry.second);
    }
    // Without the wrapper mutex: a call stuck in a long wait must not hold up
    // the exit; Disconnect is safe beside it (the engines end their waits).
    for (const auto& wrapper : all) {
        if (wrapper->core) wrapper->core->Disconnect();
    }
}

SettingsInterface& GlobalSettings()
{
    return g_globalSettings.Get([] { return new SettingsInterface(); });
}

void ReleaseGlobalSettings()
{
    g_globalSettings.Release();
}
