#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "sdk/control/DataListenerTarn_Ravo.h"
#include "sdk/control/KelvoCommandHandler.h"
#include "sdk/stream/QurNetworkEngine.h"
#include "tools/sensor-emulator/LoopbackLease.h"
#include "tools/sensor-emulator/SensorEmulator.h"

// Far deadline against a hang; tests wait on conditions, never on time.
inline constexpr int kPatienceMs = 30000;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kPatienceMs);

// Routes the SDK log into a file (at DEBUG) for the object's life.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string Text() const;
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
    size_t Count(const std::string& text) const;
    // Waits until the log holds text.
    bool WaitFor(const std::string& text, int timeoutMs = kPatienceMs) const;

private:
    std::string path_;
};

// An emulated sensor on its own loopback address, with the command channel
// wired by hand: own-protocol engine, container listener, command handler
// writing through the engine.
class CommandChannelRig {
public:
    CommandChannelRig();
    ~CommandChannelRig();

    // Starts the emulator and connects; false with a reason in Error().
    // configure fills listener slots before the listener joins the engine.
    bool Start(const std::function<void(DataListenerTarn_Ravo&)>& configure = {});
    const std::string& Error() const { return error_; }

    SensorEmulator& Emulator() { return *emulator_; }
    EmuControlPort& Port() { return emulator_->ControlPort(); }
    KelvoCommandHandler& Handler() { return *handler_; }
    DataListenerTarn_Ravo& Listener() { return *listener_; }
    QurNetworkEngine& Engine() { return *engine_; }
    const std::string& Address() const { return lease_.Address(); }

private:
    LoopbackLease lease_;
    std::unique_ptr<SensorEmulator> emulator_;
    std::shared_ptr<QurNetworkEngine> engine_;
    std::shared_ptr<DataListenerTarn_Ravo> listener_;
    std::shared_ptr<KelvoCommandHandler> handler_;
    std::string error_;
};
