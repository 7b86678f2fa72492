/*
 * Supplies the sensor-setting feature list and keeps the read-only features "Width", "Height" and
 * "PayloadSize" in step with the region and decimation features of an EmuControlPort. Attach
 * derives them once and then registers a write hook. After that, each successful write to
 * "ROI1WidthX", "ROI1HeightY" or "Decimation" derives them again, and successful "AutoAdjust" or
 * "DeviceReset" writes only raise a counter.
 */
#include "tools/sensor-emulator/EmuSensorFeatures.h"

#include <algorithm>
#include <cstdlib>

#include "tools/sensor-emulator/EmuControlPort.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"

namespace EmuDescriptor {

std::vector<Feature> SensorSettingFeatures()
{
    const Kind I = Kind::Int, C = Kind::Command;
    return {
        {"ROI1WidthX", I, "1280", "16", "1280", "RW"},
        {"ROI1HeightY", I, "1024", "16", "1024", "RW"},
        {"AutoAdjustAOIWidth", I, "1280", "16", "1280", "RW"},
        {"AutoAdjustAOIOffsetX", I, "0", "0", "1264", "RW"},
        {"AutoAdjustAOIHeight", I, "1024", "16", "1024", "RW"},
        {"AutoAdjustAOIOffsetY", I, "0", "0", "1008", "RW"},
        {"MedianFilter", I, "0", "0", "1", "RW"},
        {"ExtendedWorkingArea", I, "0", "0", "1", "RW"},
        {"ComponentEnableIntensity", I, "1", "0", "1", "RW"},
        {"ComponentEnableConfidence", I, "1", "0", "1", "RW"},
        {"ComponentEnableRange", I, "1", "0", "1", "RW"},
        {"ConfidenceThreshold", I, "100", "0", "65535", "RW"},
        {"ConfidenceFilter", I, "0", "0", "1", "RW"},
        {"AcquisitionEngine", I, "0", "0", "1", "RW"},
        {"AutoAdjust", C, "", "", "", "WO"},
    };
}

}  // namespace EmuDescriptor

namespace {

// A feature the port does not report yields the fallback; reported text is parsed base 10 by
// strtoll, so text that is not a number gives 0, not the fallback.
int64_t IntFeature(EmuControlPort& port, const char* name, int64_t fallback)
{
    std::string text;
    if (!port.GetFeatureValue(name, text)) return fallback;
    return std::strtoll(text.c_str(), nullptr, 10);
}

void SetReadOnlyInt(EmuControlPort& port, const char* name, int64_t value)
{
    port.SetFeature({name, EmuDescriptor::Kind::Int, std::to_string(value), "", "", "RO"});
}

}  // namespace

void EmuSensorBehaviour::Attach(EmuControlPort& port)
{
    port_ = &port;
    Derive(port);
    port.AddOnWrite([this](const std::string& name, const std::string&, int code) { OnWrite(name, code); });
}

void EmuSensorBehaviour::Derive(EmuControlPort& port)
{
    // Clamping to at least 1 keeps a zero or negative decimation from dividing by zero, and
    // negative region sizes clamp to 0 first; e.g. 1280 x 1024 with decimation 2 gives 640 x 512.
    const int64_t decimation = std::max<int64_t>(1, IntFeature(port, "Decimation", 1));
    const int64_t width = std::max<int64_t>(0, IntFeature(port, "ROI1WidthX", 1280)) / decimation;
    const int64_t height = std::max<int64_t>(0, IntFeature(port, "ROI1HeightY", 1024)) / decimation;
    SetReadOnlyInt(port, "Width", width);
    SetReadOnlyInt(port, "Height", height);
    const uint64_t payload =
        Emu::EmuGenDCBuilder::ContainerSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height), true);
    // The container size is raised to leastPayload_, so a stream sending larger containers than
    // the region implies is never advertised as smaller.
    SetReadOnlyInt(port, "PayloadSize", static_cast<int64_t>(std::max(payload, leastPayload_.load())));
}

void EmuSensorBehaviour::OnWrite(const std::string& name, int code)
{
    // Writes that failed (nonzero code) change nothing, and before Attach there is no port to
    // derive on.
    if (code != 0 || !port_) return;
    if (name == "AutoAdjust") {
        autoAdjust_.fetch_add(1);
    } else if (name == "DeviceReset") {
        deviceReset_.fetch_add(1);
    } else if (name == "ROI1WidthX" || name == "ROI1HeightY" || name == "Decimation") {
        // When the port has no "Decimation" feature, Derive falls back to 1.
        Derive(*port_);
    }
}
