#pragma once
// One whole emulated sensor on one IPv4 address, as the emulator program
// runs it with --sensor: discovery and network configuration on UDP 33001,
// the control port (descriptor, features) on 32000, GenDC scans of the
// synthetic scene on 32001 while acquiring, and the web port 80 that
// discovery probes for reachability.
//
// Its serial number, article number (also its model name on the control
// port) and user-defined name are set per sensor, so that several can run
// side by side. While a client holds its control connection, discovery names
// that client's address as the application connected to it, so that other
// hosts see it busy; otherwise it reports itself free (no application
// connected) unless told otherwise.

#include <cstdint>
#include <memory>
#include <string>

#include "tools/sensor-emulator/EmuStreamSource.h"
#include "tools/sensor-emulator/EmuTcpServer.h"
#include "tools/sensor-emulator/EmuUdpResponder.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace Emu {

class EmuWholeSensor {
public:
    static constexpr uint16_t WebPort = 80;

    struct Config {
        std::string address = "127.0.0.2";
        // Where discovery is answered (a broadcast reaches only a socket on
        // 0.0.0.0); empty: the sensor's address. On 0.0.0.0 the port is
        // shared, so that every sensor of one network answers.
        std::string udpAddress;
        uint16_t udpPort = EmuUdpResponder::DefaultPort;
        uint16_t streamPort = SensorEmulator::DefaultStreamPort;
        uint16_t controlPort = SensorEmulator::DefaultControlPort;
        uint32_t width = 1280;
        uint32_t height = 1024;
        double rate = -1;  // scans per second; negative: AcquisitionFrameRate
        std::string serialNumber = "70001";
        std::string articleNumber = "kqrt1001";
        std::string userDefinedName = "emulated";
        // The application the sensor says it is connected to while no client
        // holds its control connection ("": none); a client replaces it for
        // as long as it stays.
        std::string connectedTo;
        // Listen on port 80; a failure to bind it (not root) is a warning.
        bool web = true;
    };

    explicit EmuWholeSensor(Config config);
    ~EmuWholeSensor();

    // False with GetError when a sensor port cannot be bound.
    bool Start();
    void Stop();
    std::string GetError() const { return error_; }
    // Why the web port is not served (empty when it is, or was not asked for).
    std::string GetWarning() const { return warning_; }

    SensorEmulator& Emulator() { return *emulator_; }
    EmuStreamSource& Scans() { return *scans_; }
    EmuUdpResponder& Udp() { return udp_; }
    // What discovery advertises.
    EmuUdpResponder::Identity Identity() const { return udp_.GetSensor(0).identity; }

private:
    Config config_;
    std::unique_ptr<SensorEmulator> emulator_;
    std::unique_ptr<EmuStreamSource> scans_;
    EmuTcpServer web_;
    EmuUdpResponder udp_;
    std::string error_;
    std::string warning_;
    bool started_ = false;
};

}  // namespace Emu
