#pragma once

#include <memory>
#include <string>

#include "tools/sensor-emulator/LoopbackLease.h"
#include "tools/sensor-emulator/SensorEmulator.h"

// An emulated sensor on its own loopback address (the SDK's ports are
// fixed), streaming scans only while acquiring, as the sensor does.
struct EmulatedSensor {
    LoopbackLease lease;
    std::unique_ptr<SensorEmulator> emulator;

    explicit EmulatedSensor(bool acquisition = true)
    {
        if (!lease.Ok()) return;
        SensorEmulator::Config config;
        config.address = lease.Address();
        config.acquisition = acquisition;
        emulator = std::make_unique<SensorEmulator>(config);
        if (!emulator->Start()) emulator.reset();
    }
    ~EmulatedSensor()
    {
        if (emulator) emulator->Stop();
    }
    bool Ok() const { return emulator != nullptr; }
    const std::string& Address() const { return lease.Address(); }
    SensorEmulator& operator*() { return *emulator; }
    SensorEmulator* operator->() { return emulator.get(); }
};

// Far beyond what a loaded machine under a sanitizer needs: only a fault
// reaches it.
constexpr int kPatienceMs = 30000;
