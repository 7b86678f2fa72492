#pragma once

#include <cstdint>
#include <string>

#include "tools/sensor-emulator/EmuAcquisition.h"
#include "tools/sensor-emulator/EmuControlPort.h"
#include "tools/sensor-emulator/EmuSensorFeatures.h"
#include "tools/sensor-emulator/EmuTcpServer.h"

// Stand-in for the sensor firmware on one IPv4 address: the stream port
// (scan data) and the control port (commands). Each port is an EmuTcpServer
// that tests configure directly.
class SensorEmulator {
public:
    static constexpr uint16_t DefaultStreamPort = 32001;
    static constexpr uint16_t DefaultControlPort = 32000;

    struct Config {
        std::string address = "127.0.0.1";
        uint16_t streamPort = DefaultStreamPort;    // 0: any free port
        uint16_t controlPort = DefaultControlPort;  // 0: any free port
        // Stream nothing until the control port gets "SetGenDCDataStream=1".
        bool streamAfterGenDCCommand = false;
        // Stream scans only while acquiring, as the sensor does (see
        // EmuAcquisition); replaces any stream source set before Start.
        bool acquisition = false;
    };

    // The control port answers commands from the start; a receive handler
    // set on Control() replaces that.
    SensorEmulator();
    explicit SensorEmulator(Config config);

    // Starts both ports; false (with GetError) when either cannot be bound.
    bool Start();
    void Stop();
    std::string GetError() const { return error_; }

    EmuTcpServer& Stream() { return stream_; }
    EmuTcpServer& Control() { return control_; }
    // The command parser and feature table behind the control port.
    EmuControlPort& ControlPort() { return controlPort_; }
    EmuAcquisition& Acquisition() { return acquisition_; }
    EmuSensorBehaviour& Behaviour() { return behaviour_; }
    uint16_t GetStreamPort() const { return stream_.GetPort(); }
    uint16_t GetControlPort() const { return control_.GetPort(); }
    const std::string& GetAddress() const { return config_.address; }

private:
    Config config_;
    // Before the servers: their threads call into it until they are stopped.
    EmuControlPort controlPort_;
    EmuAcquisition acquisition_;
    EmuSensorBehaviour behaviour_;
    EmuTcpServer stream_;
    EmuTcpServer control_;
    std::string error_;
};
