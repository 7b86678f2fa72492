#include "tools/sensor-emulator/EmuWholeSensor.h"

namespace Emu {

EmuWholeSensor::EmuWholeSensor(Config config) : config_(std::move(config))
{
    SensorEmulator::Config c;
    c.address = config_.address;
    c.streamPort = config_.streamPort;
    c.controlPort = config_.controlPort;
    c.acquisition = true;
    emulator_ = std::make_unique<SensorEmulator>(c);
    scans_ = std::make_unique<EmuStreamSource>(*emulator_);
    scans_->SetSize(config_.width, config_.height);
    if (config_.rate >= 0) scans_->SetRate(config_.rate);
    EmuUdpResponder::Sensor sensor;
    sensor.identity.ip = config_.address;
    sensor.identity.mask = "255.0.0.0";
    sensor.identity.gateway = "0.0.0.0";
    udp_.AddSensor(sensor);
}

EmuWholeSensor::~EmuWholeSensor()
{
    Stop();
}

bool EmuWholeSensor::Start()
{
    error_.clear();
    if (!emulator_->Start()) {
        error_ = emulator_->GetError();
        return false;
    }
    const std::string udpAddress = config_.udpAddress.empty() ? config_.address : config_.udpAddress;
    if (!udp_.Start(udpAddress, config_.udpPort)) {
        error_ = "discovery port: " + udp_.GetError();
        emulator_->Stop();
        return false;
    }
    started_ = true;
    return true;
}

void EmuWholeSensor::Stop()
{
    if (!started_) return;
    started_ = false;
    udp_.Stop();
    emulator_->Stop();
}

}  // namespace Emu
