#pragma once

#include <memory>
#include <string>

#include "sdk/core/DeviceInformationInterface.h"
#include "sdk/foundation/SettingsInterface.h"

// Reads the device facts from the settings the sensor's descriptor creates,
// at every call (nothing is cached).
class KelvoDeviceInformationInterface : public DeviceInformationInterface {
public:
    explicit KelvoDeviceInformationInterface(std::shared_ptr<SettingsInterface> settings);
    virtual ~KelvoDeviceInformationInterface() = default;

    std::optional<std::string> DeviceModelName() override;
    std::optional<std::string> DeviceHardwareVersion() override;
    std::optional<std::string> DeviceType() override;
    std::optional<std::string> DeviceFirmwareVersion() override;
    // The text form of whatever value the setting holds.
    std::optional<std::string> DeviceSerialNumber() override;
    std::optional<int32_t> Scan3dAxisMinA() override;
    std::optional<int32_t> Scan3dAxisMaxA() override;
    std::optional<int32_t> Scan3dAxisMinB() override;
    std::optional<int32_t> Scan3dAxisMaxB() override;
    std::optional<int32_t> Scan3dAxisMinC() override;
    std::optional<int32_t> Scan3dAxisMaxC() override;
    std::optional<int32_t> SensorWidth() override;
    std::optional<int32_t> SensorHeight() override;
    // Logs one DEBUG line when empty.
    std::optional<cv::Matx44d> ExtrinsicCameraParameters() override;

private:
    std::optional<std::string> Text(const char* name);
    std::optional<int32_t> Int(const char* name);

    std::shared_ptr<SettingsInterface> settings_;
};

// The setting's Get into value; -105 "<name> not found in FeatureMap" when
// the registry has no such setting.
SettingResult ReadSettingValue(const SettingsInterface& settings, const std::string& name, SettingValue& value);
