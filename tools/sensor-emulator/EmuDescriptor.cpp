/*
 * Holds the emulated sensor's default feature table and renders a feature list as descriptor XML.
 * Build writes a factory section from constants and the given identity, then one settings element
 * per feature. Some variants append one extra or malformed setting, and two variants skip all of
 * this and return fixed text. Make renders the default features with the default identity; the
 * control port serves that text until SetDescriptor replaces it.
 */
#include "tools/sensor-emulator/EmuDescriptor.h"

#include "tools/sensor-emulator/EmuSensorFeatures.h"

namespace EmuDescriptor {

namespace {
// Arguments follow the field order of Feature: name, kind, value, min, max, access.
Feature F(const char* name, Kind kind, const char* value, const char* min, const char* max, const char* access)
{
    return Feature{name, kind, value, min, max, access};
}

std::string Element(const std::string& name, const std::string& text)
{
    // Text is inserted unescaped, so callers escape anything that may hold markup, as Build does
    // for the identity fields.
    return "<" + name + ">" + text + "</" + name + ">";
}

// A text value as element content (names given on a command line may hold
// any character).
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

std::string SettingElement(const Feature& f, const std::string& accessPart)
{
    // The access element comes first, and each bound follows only when it is non-empty. For Gain
    // this gives <Gain><accessmode>RW</accessmode><min>1</min><max>16</max></Gain>, indented by
    // four spaces.
    std::string body = accessPart;
    if (!f.min.empty())
        body += Element("min", f.min);
    if (!f.max.empty())
        body += Element("max", f.max);
    return "    " + Element(f.name, body) + "\n";
}
}  // namespace

std::vector<Feature> DefaultFeatures()
{
    // The short aliases keep one feature per line. Command features carry no value or bounds and
    // are write-only, and read-only features have no bounds.
    const Kind I = Kind::Int, D = Kind::Float, S = Kind::String, C = Kind::Command;
    std::vector<Feature> features = {
        F("AcquisitionStart", C, "", "", "", "WO"),
        F("AcquisitionStop", C, "", "", "", "WO"),
        F("TriggerSoftware", C, "", "", "", "WO"),
        F("SoftwareTrigger", I, "0", "0", "1", "RW"),
        F("DeviceReset", C, "", "", "", "WO"),
        F("TriggerSource", I, "0", "0", "2", "RW"),
        F("TriggerMode", I, "0", "0", "1", "RW"),
        F("SensorEnable", I, "1", "0", "1", "RW"),
        F("SensorMode", I, "0", "0", "7", "RW"),
        F("LedPattern", I, "0", "0", "31", "RW"),
        F("UserSetDefault", I, "0", "0", "3", "RW"),
        F("Engine3D", I, "1", "0", "2", "RW"),
        F("Decimation", I, "1", "1", "8", "RW"),
        F("StackSize", I, "26", "1", "64", "RW"),
        F("AcquisitionMode", I, "0", "0", "2", "RW"),
        F("Projection2D", I, "0", "0", "1", "RW"),
        F("HDREnable", I, "0", "0", "1", "RW"),
        F("ExposureTime", D, "5000.0", "10.0", "100000.0", "RW"),
        F("Gain", I, "1", "1", "16", "RW"),
        F("LightBrightness", D, "80.0", "0.0", "100.0", "RW"),
        F("AcquisitionFrameRate", D, "10.0", "0.5", "60.0", "RW"),
        F("Width", I, "1280", "", "", "RO"),
        F("Height", I, "1024", "", "", "RO"),
        F("PayloadSize", I, "15728640", "", "", "RO"),
        F("TemperatureCPU", D, "45.5", "", "", "RO"),
        F("TemperatureLightEngine", D, "38.25", "", "", "RO"),
        F("TemperatureImageSensor", D, "41.0", "", "", "RO"),
        F("TemperatureLED", D, "36.75", "", "", "RO"),
        F("TemperatureInternalHousing", D, "33.5", "", "", "RO"),
        F("EA1LineMode", I, "0", "0", "1", "RW"),
        F("EA1LineSource", I, "0", "0", "2", "RW"),
        F("EA2LineMode", I, "1", "0", "1", "RW"),
        F("EA2LineSource", I, "2", "0", "2", "RW"),
        F("Timer0Source", I, "0", "0", "1", "RW"),
        F("Timer0Duration", D, "100.0", "1.0", "10000.0", "RW"),
        F("Timer0Delay", D, "0.0", "0.0", "10000.0", "RW"),
        F("DeviceStatus", S, "Ready", "", "", "RO"),
    };
    // The features from SensorSettingFeatures follow the fixed ones, moved out of the returned
    // vector.
    for (Feature& f : SensorSettingFeatures())
        features.push_back(std::move(f));
    return features;
}

std::string Build(const std::vector<Feature>& features, Variant variant, const Identity& identity)
{
    // These two variants ignore both the features and the identity.
    if (variant == Variant::NotXml)
        return "this is <not> xml & never was";
    if (variant == Variant::EmptyRoot)
        return "<KelvoDescriptor/>";
    // FloatAxisLimits changes only the two axis limits, to 300.5 and 1200.5.
    const bool floatAxis = variant == Variant::FloatAxisLimits;
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KelvoDescriptor>\n  <factory>\n    <general>\n";
    // Only the identity strings are escaped; every other value here is fixed text.
    x += "      " + Element("DeviceModelName", Escaped(identity.model)) + "\n";
    x += "      " + Element("DeviceSerialNumber", Escaped(identity.serial)) + "\n";
    x += "      " + Element("DeviceFirmwareVersion", "1.4.2") + "\n";
    x += "      " + Element("DeviceVersion", "2.0.1") + "\n";
    x += "      " + Element("DeviceVendorName", "Quelmar") + "\n";
    x += "      " + Element("SensorWidth", "1280") + "\n";
    x += "      " + Element("SensorHeight", "1024") + "\n";
    x += "      " + Element("Scan3dAxisMinC", floatAxis ? "300.5" : "300") + "\n";
    if (variant != Variant::MissingAxisMaxC)
        x += "      " + Element("Scan3dAxisMaxC", floatAxis ? "1200.5" : "1200") + "\n";
    x += "    </general>\n    <network>\n";
    x += "      " + Element("NetworkMacAddress", "00:1B:44:11:3A:B7") + "\n";
    x += "      " + Element("NetworkIpMode", "DHCP") + "\n";
    x += "    </network>\n    <ExtrinsicCameraParameters>\n";
    const char* matrix[4][4] = {{"1.0", "0.0", "0.0", "12.5"},
                                {"0.0", "1.0", "0.0", "-3.25"},
                                {"0.0", "0.0", "1.0", "150.0"},
                                {"0.0", "0.0", "0.0", "1.0"}};
    // Listed from the last element to the first: the order is free.
    for (int r = 3; r >= 0; --r)
        for (int c = 3; c >= 0; --c)
            x += "      " + Element("T" + std::to_string(r) + std::to_string(c), matrix[r][c]) + "\n";
    x += "    </ExtrinsicCameraParameters>\n    <IntrinsicCameraParameters>\n";
    x += "      <FocalLength><first>1650.5</first><second>1651.25</second></FocalLength>\n";
    x += "      <PrincipalPoint><first>640.0</first><second>512.0</second></PrincipalPoint>\n";
    x += "      <Alpha>0.001</Alpha>\n";
    x += "      <Distortion><k1>-0.12</k1><k2>0.05</k2><k3>0.0</k3><p1>0.001</p1><p2>-0.002</p2></Distortion>\n";
    x += "    </IntrinsicCameraParameters>\n  </factory>\n  <settings>\n";
    // Each feature becomes one setting in list order; its kind and current value are not written.
    for (const Feature& f : features)
        x += SettingElement(f, Element("accessmode", f.access));
    switch (variant) {
    case Variant::DuplicateNames:
        // Repeats the first feature, so this variant needs a non-empty list.
        x += SettingElement(features.front(), Element("accessmode", features.front().access));
        break;
    case Variant::SdkOwnedName:
        // A writable setting named by kSdkOwnedName, with no bounds.
        x += "    " + Element(kSdkOwnedName, Element("accessmode", "RW")) + "\n";
        break;
    case Variant::MissingAccessMode:
        x += "    " + Element("NoAccessFeature", Element("min", "0")) + "\n";
        break;
    case Variant::EmptyAccessMode:
        x += "    " + Element("EmptyAccessFeature", "<accessmode></accessmode>") + "\n";
        break;
    case Variant::AttributeAccessMode:
        // The access mode sits in an attribute, so a reader that looks only for an element finds
        // none.
        x += "    <AttributeAccessFeature accessmode=\"RW\"><min>0</min></AttributeAccessFeature>\n";
        break;
    default:
        break;
    }
    x += "  </settings>\n</KelvoDescriptor>\n";
    return x;
}

std::string Make(Variant variant)
{
    // Uses the default identity.
    return Build(DefaultFeatures(), variant);
}

}  // namespace EmuDescriptor
