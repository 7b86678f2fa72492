#pragma once

#include <string>
#include <vector>

// The sensor's self-description: its feature table (what the control port
// answers) and the XML descriptor text that lists it ("GetXmlDescriptor").
namespace EmuDescriptor {

enum class Kind { Int, Float, String, Command };

struct Feature {
    std::string name;
    Kind kind = Kind::Int;
    std::string value;  // current value as text
    std::string min;    // bounds as text; empty: unbounded
    std::string max;
    std::string access;  // "RW", "RO" or "WO"
};

// The features the SDK and the product use. None of them is a name that the
// SDK registers itself, except AcquisitionStart and DeviceReset, which the
// SDK wraps.
std::vector<Feature> DefaultFeatures();

// Descriptor variants for tests of the parser's edge cases.
enum class Variant {
    Default,
    DuplicateNames,       // a setting listed twice
    SdkOwnedName,         // a setting named like one the SDK registers itself
    MissingAccessMode,    // a setting without accessmode
    EmptyAccessMode,      // a setting with an empty accessmode
    AttributeAccessMode,  // accessmode as an attribute
    FloatAxisLimits,      // Scan3dAxisMinC/MaxC as floats
    MissingAxisMaxC,      // Scan3dAxisMinC without Scan3dAxisMaxC
    EmptyRoot,            // a root element without children
    NotXml,               // text that is not XML
};

// The settings owned by the SDK that SdkOwnedName uses.
inline constexpr const char* kSdkOwnedName = "OutlierFilter";

// What the descriptor's general section says the sensor is.
struct Identity {
    std::string model = "Kelvo S1 3D";
    std::string serial = "KS1-20417";
};

std::string Build(const std::vector<Feature>& features, Variant variant = Variant::Default,
                  const Identity& identity = Identity{});
std::string Make(Variant variant = Variant::Default);

}  // namespace EmuDescriptor
