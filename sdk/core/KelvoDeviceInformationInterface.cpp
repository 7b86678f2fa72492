/*
 * Reads device facts by name from the shared settings registry on every call. The Text and Int
 * helpers return nothing when there is no registry, when the lookup or Get fails, or when the
 * stored value holds a different type. The serial number and the extrinsic matrix each have their
 * own conversion.
 */
#include "sdk/core/KelvoDeviceInformationInterface.h"

#include "sdk/foundation/SdkLogger.h"

// A failed lookup's result is returned unchanged, so the caller sees the registry's code rather
// than an error from Get.
SettingResult ReadSettingValue(const SettingsInterface& settings, const std::string& name, SettingValue& value)
{
    std::shared_ptr<SettingsInterface::BaseSetting> setting;
    SettingResult found = settings.GetSetting(name, setting);
    if (!found.Ok())
        return found;
    return setting->Get(value);
}

KelvoDeviceInformationInterface::KelvoDeviceInformationInterface(std::shared_ptr<SettingsInterface> settings)
    : settings_(std::move(settings))
{
}

std::optional<std::string> KelvoDeviceInformationInterface::Text(const char* name)
{
    SettingValue value;
    if (!settings_ || !ReadSettingValue(*settings_, name, value).Ok())
        return std::nullopt;
    // No conversion happens: a setting holding an int32_t yields nullopt here, not its text form.
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    return std::nullopt;
}

std::optional<int32_t> KelvoDeviceInformationInterface::Int(const char* name)
{
    SettingValue value;
    if (!settings_ || !ReadSettingValue(*settings_, name, value).Ok())
        return std::nullopt;
    // Likewise, a string-valued setting gives nullopt here even if it holds only digits.
    if (const auto* number = std::get_if<int32_t>(&value))
        return *number;
    return std::nullopt;
}

std::optional<std::string> KelvoDeviceInformationInterface::DeviceModelName() { return Text("DeviceModelName"); }
std::optional<std::string> KelvoDeviceInformationInterface::DeviceHardwareVersion()
{
    return Text("DeviceHardwareVersion");
}
std::optional<std::string> KelvoDeviceInformationInterface::DeviceType() { return Text("DeviceType"); }
std::optional<std::string> KelvoDeviceInformationInterface::DeviceFirmwareVersion()
{
    return Text("DeviceFirmwareVersion");
}

std::optional<std::string> KelvoDeviceInformationInterface::DeviceSerialNumber()
{
    SettingValue value;
    if (!settings_ || !ReadSettingValue(*settings_, "DeviceSerialNumber", value).Ok())
        return std::nullopt;
    // Whatever type is held is turned into text, so a numeric serial still comes back as a string.
    return SettingValueToString(value);
}

std::optional<int32_t> KelvoDeviceInformationInterface::Scan3dAxisMinA() { return Int("Scan3dAxisMinA"); }
std::optional<int32_t> KelvoDeviceInformationInterface::Scan3dAxisMaxA() { return Int("Scan3dAxisMaxA"); }
std::optional<int32_t> KelvoDeviceInformationInterface::Scan3dAxisMinB() { return Int("Scan3dAxisMinB"); }
std::optional<int32_t> KelvoDeviceInformationInterface::Scan3dAxisMaxB() { return Int("Scan3dAxisMaxB"); }
std::optional<int32_t> KelvoDeviceInformationInterface::Scan3dAxisMinC() { return Int("Scan3dAxisMinC"); }
std::optional<int32_t> KelvoDeviceInformationInterface::Scan3dAxisMaxC() { return Int("Scan3dAxisMaxC"); }
std::optional<int32_t> KelvoDeviceInformationInterface::SensorWidth() { return Int("SensorWidth"); }
std::optional<int32_t> KelvoDeviceInformationInterface::SensorHeight() { return Int("SensorHeight"); }

std::optional<cv::Matx44d> KelvoDeviceInformationInterface::ExtrinsicCameraParameters()
{
    if (!settings_)
        return std::nullopt;
    SettingValue value;
    if (ReadSettingValue(*settings_, "ExtrinsicCameraParameters", value).Ok()) {
        // A stored pointer that is null counts as unreadable as well.
        if (const auto* matrix = std::get_if<std::shared_ptr<cv::Matx44d>>(&value); matrix && *matrix)
            return **matrix;
    }
    // Reached after a failed read or a wrong or null value; without a registry the method returns
    // earlier and logs nothing.
    SdkLogger::Instance().LogDebug("Couldn't read extrinsic camera parameters");
    return std::nullopt;
}
