// The C functions that connect sensors, report their state and carry text
// commands. Every call on a handle runs under that handle's wrapper mutex.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "sdk/core/CApiGuard.h"
#include "sdk/core/KelvoCore.h"
#include "sdk/core/QuelmarSdk.h"
#include "sdk/core/SensorDiscovery.h"
#include "sdk/core/SensorRegistry.h"
#include "sdk/core/TextCommands.h"
#include "sdk/foundation/CallDeadline.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SteadyClock.h"
#include "sdk/foundation/AtUnload.h"

namespace {

void SleepMs(long ms)
{
    timespec req{ms / 1000, (ms % 1000) * 1000000L};
    timespec rem{};
    while (nanosleep(&req, &rem) != 0) req = rem;
}

// Disconnects a core that a failed connection attempt gives up, so that no
// core is ever released with its engine threads running.
class DisconnectGuard {
public:
    explicit DisconnectGuard(KelvoCore& core) : core_(&core) {}
    ~DisconnectGuard()
    {
        if (core_) core_->Disconnect();
    }
    void Release() { core_ = nullptr; }

private:
    KelvoCore* core_;
};

// Both connections up within the time-out, then initialised.
bool ConnectAndInit(KelvoCore& core, const std::string& address, int timeoutMs)
{
    core.Connect(address.c_str());
    DisconnectGuard guard(core);
    const int64_t start = GetSteadyClockMs();
    for (;;) {
        const int64_t elapsed = GetSteadyClockMs() - start;
        if (timeoutMs <= 0 || elapsed >= timeoutMs || CallDeadlinePassed()) {
            SdkLogger::Instance().LogInfo("Could not connect");
            return false;
        }
        if (core.IsConnected()) {
            // Initialisation cut short by the caller's deadline is no connection.
            if (!core.Init() || CallDeadlinePassed()) return false;
            guard.Release();
            return true;
        }
        SleepMs(10);
    }
}

// At exit, cores still registered are disconnected (their threads joined)
// before the objects they use are destroyed.
void DisconnectAllAtExit()
{
    SensorRegistry::Instance().DisconnectAll();
}

// Once per load of the library, after the first successful connect, so that
// it runs before the destruction of everything that existed by then. Once
// only: a process that reconnects for days must not grow its list of exit
// steps.
void RegisterDisconnectAtExit()
{
    static std::atomic<bool> registered{false};
    if (registered.exchange(true))
        return;
    if (AtUnload(DisconnectAllAtExit) != 0)
        registered.store(false);
}

class ConnectSlot {
public:
    explicit ConnectSlot(std::string address) : address_(std::move(address))
    {
        taken_ = SensorRegistry::Instance().BeginConnect(address_);
    }
    ~ConnectSlot()
    {
        if (taken_) SensorRegistry::Instance().EndConnect(address_);
    }
    // False when the caller's deadline passed while another connect to the
    // same address ran.
    bool Taken() const { return taken_; }

private:
    std::string address_;
    bool taken_ = false;
};

SensorHandle_t* Connect(const char* address, int timeoutMs)
{
    SdkLogger::Instance().Configure(address);
    auto& registry = SensorRegistry::Instance();
    const std::string text(address);
    ConnectSlot slot(text);
    if (!slot.Taken()) return nullptr;

    if (auto wrapper = registry.FindByAddress(text)) {
        SensorHandle_t* handle = SensorRegistry::HandleOf(wrapper->core.get());
        if (wrapper->core->IsConnected()) return handle;
        // Reconnection: calls on this handle wait for it, and keep their
        // wrapper and mutex.
        std::lock_guard<std::mutex> lock(wrapper->mutex);
        if (wrapper->core->IsConnected()) return handle;
        wrapper->core->Disconnect();
        if (!ConnectAndInit(*wrapper->core, text, timeoutMs)) return nullptr;
        RegisterDisconnectAtExit();
        return handle;
    }

    auto core = std::make_shared<KelvoCore>();
    if (!ConnectAndInit(*core, text, timeoutMs)) return nullptr;
    SensorHandle_t* handle = SensorRegistry::HandleOf(core.get());
    registry.Store(handle, std::make_shared<SensorWrapper>(std::move(core)));
    RegisterDisconnectAtExit();
    return handle;
}

}  // namespace

extern "C" SensorHandle_t* Quelmar_Connect(const char* address, int timeoutMs)
{
    if (!address) return nullptr;
    try {
        return Connect(address, timeoutMs);
    } catch (...) {
        try {
            SdkLogger::Instance().LogInfo("Could not allocate memory for the sensor");
        } catch (...) {
        }
        return nullptr;
    }
}

extern "C" int Quelmar_Disconnect(SensorHandle_t* handle)
{
    return GuardedCall("Quelmar_Disconnect", [&] {
        return SensorRegistry::Instance().WithSensor(handle, [&](SensorWrapper& wrapper) {
            SensorRegistry::Instance().Erase(handle);
            wrapper.core->Disconnect();
            return 0;
        });
    });
}

extern "C" int Quelmar_GetSensorStatus(SensorHandle_t* handle, int* status)
{
    return GuardedCall("Quelmar_GetSensorStatus", [&] {
        return SensorRegistry::Instance().WithSensor(handle, [&](SensorWrapper& wrapper) {
            if (!status) return static_cast<int>(QUELMAR_ARGUMENT_NULLPTR);
            *status = wrapper.core->IsConnected() ? 1 : 0;
            return 0;
        });
    });
}

extern "C" int Quelmar_GetVersion(char* buffer, int size)
{
    if (!buffer) return QUELMAR_ARGUMENT_NULLPTR;
    if (size < 6) return QUELMAR_RETURN_BUFFER_TOO_SMALL;
    std::memcpy(buffer, "1.0.0", 6);
    return 0;
}

int Quelmar_WriteBuffer(SensorHandle_t* handle, const unsigned char* data, int length, bool, int)
{
    return GuardedCall("Quelmar_WriteBuffer", [&] {
        return SensorRegistry::Instance().WithSensor(handle, [&](SensorWrapper& wrapper) {
            return wrapper.core->WriteBuffer(data, length);
        });
    });
}

extern "C" int Quelmar_WriteData(SensorHandle_t* handle, const char* command)
{
    return GuardedCall("Quelmar_WriteData", [&] {
        if (!command) return static_cast<int>(QUELMAR_ARGUMENT_NULLPTR);
        if (!handle) return TextCommands::Write(&GlobalSettings(), command, {});
        return SensorRegistry::Instance().WithSensor(handle, [&](SensorWrapper& wrapper) {
            return wrapper.core->WriteCommand(command);
        });
    });
}

extern "C" int Quelmar_ReadData(SensorHandle_t* handle, const char* query, char* buffer, int size)
{
    return GuardedCall("Quelmar_ReadData", [&] {
        if (!query || !buffer) return static_cast<int>(QUELMAR_ARGUMENT_NULLPTR);
        // The discovery lists need no sensor: the handle is not looked at.
        if (IsDiscoveryListQuery(query)) return DiscoveryList::Instance().AnswerListQuery(query, buffer, size);
        if (!handle) return TextCommands::Read(&GlobalSettings(), query, buffer, size, {});
        return SensorRegistry::Instance().WithSensor(handle, [&](SensorWrapper& wrapper) {
            return wrapper.core->ReadCommand(query, buffer, size);
        });
    });
}
