#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sensor-emulator/EmuDescriptor.h"

class EmuControlPort;

namespace EmuDescriptor {

// The sensor's image, exposure, filter and component features that the
// product's remote device reads and writes (each with current, min and max),
// and the AutoAdjust command. Part of DefaultFeatures.
std::vector<Feature> SensorSettingFeatures();

}  // namespace EmuDescriptor

// What the sensor derives from its features: "Width" and "Height" are the
// region of interest ("ROI1WidthX", "ROI1HeightY") divided by "Decimation",
// and "PayloadSize" is the size of the largest container of that image size,
// never less than what the stream sends. Counts the device commands it
// executed.
class EmuSensorBehaviour {
public:
    void Attach(EmuControlPort& port);

    uint64_t AutoAdjustCount() const { return autoAdjust_.load(); }
    uint64_t DeviceResetCount() const { return deviceReset_.load(); }

    // The largest container the stream now sends (its scene need not follow
    // the region): "PayloadSize" never reports less.
    void SetLeastPayload(uint64_t bytes) { leastPayload_.store(bytes); }

private:
    void Derive(EmuControlPort& port);
    void OnWrite(const std::string& name, int code);

    EmuControlPort* port_ = nullptr;
    std::atomic<uint64_t> autoAdjust_{0};
    std::atomic<uint64_t> deviceReset_{0};
    std::atomic<uint64_t> leastPayload_{0};
};
