#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core/matx.hpp>

// Facts about the connected sensor, for the SDK's own modules. Each getter
// is empty while the sensor does not report the value (before the control
// connection has loaded its descriptor, or when the value has another type).
class DeviceInformationInterface {
public:
    virtual std::optional<std::string> DeviceModelName() = 0;
    virtual std::optional<std::string> DeviceHardwareVersion() = 0;
    virtual std::optional<std::string> DeviceType() = 0;
    virtual std::optional<std::string> DeviceFirmwareVersion() = 0;
    virtual std::optional<std::string> DeviceSerialNumber() = 0;
    virtual std::optional<int32_t> Scan3dAxisMinA() = 0;
    virtual std::optional<int32_t> Scan3dAxisMaxA() = 0;
    virtual std::optional<int32_t> Scan3dAxisMinB() = 0;
    virtual std::optional<int32_t> Scan3dAxisMaxB() = 0;
    virtual std::optional<int32_t> Scan3dAxisMinC() = 0;
    virtual std::optional<int32_t> Scan3dAxisMaxC() = 0;
    virtual std::optional<int32_t> SensorWidth() = 0;
    virtual std::optional<int32_t> SensorHeight() = 0;
    virtual std::optional<cv::Matx44d> ExtrinsicCameraParameters() = 0;

protected:
    // Owners hold the concrete class; nobody deletes through this base.
    ~DeviceInformationInterface() = default;
};
