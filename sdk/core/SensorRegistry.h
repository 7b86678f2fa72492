#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "sdk/core/QuelmarSdk.h"

class KelvoCore;
class SettingsInterface;

// What the registry holds for one handle: the core and the mutex that
// serialises every call made on the handle.
struct SensorWrapper {
    explicit SensorWrapper(std::shared_ptr<KelvoCore> c) : core(std::move(c)) {}
    std::shared_ptr<KelvoCore> core;
    std::mutex mutex;
};

// The process-wide map from handle (the core's address) to its wrapper.
// Created on first use; it lives until ReleaseInstance (see
// ReleasableInstance): SDK threads and the library's unload-time close may
// still reach it while the process exits.
class SensorRegistry {
public:
    static SensorRegistry& Instance();
    // Disconnects every core still registered (joining its threads), then
    // deletes the registry and the cores with it.
    static void ReleaseInstance();

    static SensorHandle_t* HandleOf(const KelvoCore* core)
    {
        return reinterpret_cast<SensorHandle_t*>(const_cast<KelvoCore*>(core));
    }

    std::shared_ptr<SensorWrapper> Find(SensorHandle_t* handle) const;
    // The first wrapper whose core's address equals address byte for byte.
    std::shared_ptr<SensorWrapper> FindByAddress(const std::string& address) const;
    // Inserts, or replaces the wrapper of an existing key.
    void Store(SensorHandle_t* handle, std::shared_ptr<SensorWrapper> wrapper);
    void Erase(SensorHandle_t* handle);

    // Runs f(wrapper) under the wrapper's mutex; -1 for an unknown handle.
    template <class F>
    int WithSensor(SensorHandle_t* handle, F&& f)
    {
        std::shared_ptr<SensorWrapper> wrapper = Find(handle);
        if (!wrapper) return QUELMAR_INVALID_HANDLE;
        std::lock_guard<std::mutex> lock(wrapper->mutex);
        return f(*wrapper);
    }

    // One connection attempt per address at a time: a second caller for the
    // same address waits until the first one has finished, or until its own
    // call deadline (then false, and the caller does not connect).
    bool BeginConnect(const std::string& address);
    void EndConnect(const std::string& address);

    // Disconnects every registered core (joins their threads); used at exit.
    void DisconnectAll();

private:
    SensorRegistry() = default;

    mutable std::mutex mutex_;
    std::map<SensorHandle_t*, std::shared_ptr<SensorWrapper>> wrappers_;
    std::condition_variable connectDone_;
    std::set<std::string> connecting_;
};

// The handle-less registry of the text functions; nothing registers in it.
SettingsInterface& GlobalSettings();
void ReleaseGlobalSettings();
