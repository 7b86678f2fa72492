#pragma once
// One whole emulated sensor on one IPv4 address, as the emulator program
// runs it with --sensor: discovery and network configuration on UDP 33001,
// the control port (descriptor, features) on 32000 and GenDC scans of the
// synthetic scene on 32001 while acquiring.

#include <cstdint>
#include <memory>
#include <string>

#include "tools/sensor-emulator/EmuStreamSource.h"
#include "tools/sensor-emulator/EmuUdpResponder.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace Emu {

class EmuWholeSensor {
public:
    struct Config {
        std::string address = "127.0.0.2";
        // Where discovery is answered (a broadcast reaches only a socket on
        // 0.0.0.0); empty: the sensor's address.
        std::string udpAddress;
        uint16_t udpPort = EmuUdpResponder::DefaultPort;
        uint16_t streamPort = SensorEmulator::DefaultStreamPort;
        uint16_t controlPort = SensorEmulator::DefaultControlPort;
        uint32_t width = 1280;
        uint32_t height = 1024;
        double rate = -1;  // scans per second; negative: AcquisitionFrameRate
    };

    explicit EmuWholeSensor(Config config);
    ~EmuWholeSensor();

    // False with GetError when a port cannot be bound.
    bool Start();
    void Stop();
    std::string GetError() const { return error_; }

    SensorEmulator& Emulator() { return *emulator_; }
    EmuStreamSource& Scans() { return *scans_; }
    EmuUdpResponder& Udp() { return udp_; }

private:
    Config config_;
    std::unique_ptr<SensorEmulator> emulator_;
    std::unique_ptr<EmuStreamSource> scans_;
    EmuUdpResponder udp_;
    std::string error_;
    bool started_ = false;
};

}  // namespace Emu
