/*
 * Puts one emulated sensor together: the constructor attaches the command parser to the control
 * server and the behaviour and acquisition parts to the parser, and Start binds the stream port
 * before the control port, stopping the stream again when control fails.
 */
#include "tools/sensor-emulator/SensorEmulator.h"

SensorEmulator::SensorEmulator() : SensorEmulator(Config{}) {}

SensorEmulator::SensorEmulator(Config config) : config_(std::move(config))
{
    controlPort_.Attach(control_);
    behaviour_.Attach(controlPort_);
    if (config_.acquisition)
        acquisition_.Attach(controlPort_, stream_);
    if (config_.streamAfterGenDCCommand) {
        // Clients can connect from the start but get no data until the GenDC command callback
        // clears the stall.
        stream_.SetStalled(true);
        controlPort_.SetOnGenDC([this] { stream_.SetStalled(false); });
    }
}

bool SensorEmulator::Start()
{
    error_.clear();
    if (!stream_.Start(config_.address, config_.streamPort)) {
        error_ = "stream port: " + stream_.GetError();
        return false;
    }
    if (!control_.Start(config_.address, config_.controlPort)) {
        error_ = "control port: " + control_.GetError();
        stream_.Stop();
        return false;
    }
    return true;
}

void SensorEmulator::Stop()
{
    stream_.Stop();
    control_.Stop();
}
