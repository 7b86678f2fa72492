/*
 * Turns a sensor's XML descriptor into entries of a SettingsInterface registry. Parse walks the
 * root element: each child of factory/general and factory/network becomes a read-only local
 * setting, factory/ExtrinsicCameraParameters becomes a 4x4 matrix and
 * factory/IntrinsicCameraParameters a parameter set, both read-only, and each child of settings
 * becomes a remote setting that calls the stored getter and setter. A single item that fails is
 * skipped and does not stop the walk. The getter and setter must be in place before Parse, because
 * each sensor setting takes its own copy of them when it is created.
 */
#include "sdk/control/DescriptorParser.h"

#include <tinyxml2.h>

#include <opencv2/core/matx.hpp>

#include <cstdio>
#include <iostream>

#include "sdk/foundation/IntrinsicCameraParameters.h"
#include "sdk/foundation/SdkLogger.h"

namespace {
using tinyxml2::XMLElement;

// The element's text only when its first child is text.
const char* TextOf(const XMLElement* e)
{
    // Mixed content such as "<a>5<b/></a>" yields "5", but "<a><!--c-->5</a>" yields nothing
    // because its first child is a comment.
    const tinyxml2::XMLNode* first = e ? e->FirstChild() : nullptr;
    return first && first->ToText() ? first->Value() : nullptr;
}

// A double at the start of the element's text; what follows the number is
// ignored ("1.5 mm" reads 1.5).
bool ReadDouble(const XMLElement* e, double& out)
{
    const char* text = TextOf(e);
    // sscanf skips leading blanks, so "  2.0" reads 2.0; an empty or non-numeric text returns
    // false and leaves out untouched.
    return text != nullptr && std::sscanf(text, "%lf", &out) == 1;
}

std::shared_ptr<SettingsInterface::LocalSetting> ReadOnly(SettingValue value)
{
    // Every factory value and camera parameter set is registered through this helper, so client
    // code can read them but not write them.
    return std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RO, std::move(value));
}
}  // namespace

// The search order decides mixed texts: "RO,RW" gives RO, and "RWO" gives RW because it holds "RW"
// but not "RO".
std::optional<AccessMode> ParseAccessMode(const std::string& text)
{
    if (text.find("RO") != std::string::npos)
        return AccessMode::RO;
    if (text.find("RW") != std::string::npos)
        return AccessMode::RW;
    if (text.find("WO") != std::string::npos)
        return AccessMode::WO;
    return std::nullopt;
}

// exceptions_ starts with the single key "xmldescriptor"; a sensor setting with that key is never
// registered.
DescriptorParser::DescriptorParser(std::shared_ptr<SettingsInterface> registry, Getter getter, Setter setter)
    : setter_(std::move(setter)), getter_(std::move(getter)), registry_(std::move(registry)),
      exceptions_{"xmldescriptor"}
{
}

void DescriptorParser::SetSetter(IntSetter setter)
{
    // Adapts an int-returning setter: the int becomes the result code and the message stays empty.
    // Only settings parsed after this call get the new setter.
    setter_ = [setter = std::move(setter)](const std::string& name, const SettingValue& value) {
        return SettingResult{setter(name, value), ""};
    };
}

void DescriptorParser::SetGetter(IntGetter getter)
{
    // Wraps the getter the same way, with the same effect on settings parsed afterwards.
    getter_ = [getter = std::move(getter)](const std::string& name, SettingValue& value, ValueType type) {
        return SettingResult{getter(name, value, type), ""};
    };
}

bool DescriptorParser::Parse(const std::string& text)
{
    // With whitespace preserved, an element's text keeps its surrounding blanks and newlines, and
    // the item parsers read that raw text.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
        std::cerr << "Fehler beim Parsen: " << document.ErrorName() << std::endl;
        return false;
    }
    const XMLElement* root = document.FirstChildElement();
    if (root == nullptr) {
        std::cerr << "Kein Root-Element gefunden\n";
        return false;
    }
    // The factory block is optional; without it only the settings block is read.
    if (const XMLElement* factory = root->FirstChildElement("factory")) {
        if (const XMLElement* general = factory->FirstChildElement("general"))
            for (const XMLElement* e = general->FirstChildElement(); e; e = e->NextSiblingElement())
                ParseLocalSetting(e);
        if (const XMLElement* network = factory->FirstChildElement("network"))
            for (const XMLElement* e = network->FirstChildElement(); e; e = e->NextSiblingElement())
                ParseLocalSetting(e);
        // Only the first element with each camera block name is read; a second copy is ignored.
        if (const XMLElement* extrinsics = factory->FirstChildElement("ExtrinsicCameraParameters"))
            ParseExtrinsics(extrinsics);
        if (const XMLElement* intrinsics = factory->FirstChildElement("IntrinsicCameraParameters"))
            ParseIntrinsics(intrinsics);
    }
    if (const XMLElement* settings = root->FirstChildElement("settings"))
        for (const XMLElement* e = settings->FirstChildElement(); e; e = e->NextSiblingElement())
            ParseSensorSetting(e);
    return true;
}

bool DescriptorParser::ParseLocalSetting(const XMLElement* element)
{
    const char* text = TextOf(element);
    // An element without leading text, such as a nested group, adds nothing; without a registry
    // there is nowhere to store the value.
    if (text == nullptr || !registry_)
        return false;
    // Integer, else float (only with a '.'), else the text itself.
    SettingValue value = StringToSettingValue(text);
    // A value the conversion cannot represent is skipped rather than stored empty.
    if (std::holds_alternative<std::monostate>(value))
        return false;
    // The key is derived from the element's name, while the extrinsics and intrinsics use their
    // fixed names unchanged.
    registry_->AddSetting(SettingsInterface::ToKey(element->Name()), ReadOnly(std::move(value)), false);
    return true;
}

bool DescriptorParser::ParseExtrinsics(const XMLElement* element)
{
    SdkLogger& log = SdkLogger::Instance();
    log.LogDebug("Parse Extrinsics");
    auto matrix = std::make_shared<cv::Matx44d>(cv::Matx44d::zeros());
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Cell names run T00, T01 … T33 row by row. The first missing or non-numeric cell, say
            // T21, abandons the whole matrix, so nothing partial is registered.
            const std::string name = "T" + std::to_string(r) + std::to_string(c);
            double v = 0.0;
            if (!ReadDouble(element->FirstChildElement(name.c_str()), v)) {
                log.LogDebug("Failed " + name);
                return false;
            }
            (*matrix)(r, c) = v;
        }
    }
    // Checked after reading, so the debug log still shows which cell failed even without a
    // registry.
    if (!registry_)
        return false;
    registry_->AddSetting("ExtrinsicCameraParameters", ReadOnly(matrix), false);
    log.LogDebug("Parsing Extrinsics successfull");
    return true;
}

bool DescriptorParser::ParseIntrinsics(const XMLElement* element)
{
    auto p = std::make_shared<IntrinsicCameraParameters>();
    // A value that is not a number stays 0.0; a missing element ends it all.
    auto pair = [](const XMLElement* parent, const char* name, double& first, double& second) {
        const XMLElement* e = parent->FirstChildElement(name);
        if (e == nullptr)
            return false;
        const XMLElement* a = e->FirstChildElement("first");
        if (a == nullptr)
            return false;
        ReadDouble(a, first);
        const XMLElement* b = e->FirstChildElement("second");
        if (b == nullptr)
            return false;
        ReadDouble(b, second);
        return true;
    };
    // FocalLength's first and second fill the x and y focal lengths, and PrincipalPoint's fill the
    // optical centre. Alpha and Distortion follow, and nothing is registered unless every element
    // is present.
    if (!pair(element, "FocalLength", p->focal_length_x, p->focal_length_y) ||
        !pair(element, "PrincipalPoint", p->optical_center_x, p->optical_center_y))
        return false;
    const XMLElement* alpha = element->FirstChildElement("Alpha");
    if (alpha == nullptr)
        return false;
    ReadDouble(alpha, p->alpha);
    const XMLElement* distortion = element->FirstChildElement("Distortion");
    if (distortion == nullptr)
        return false;
    // Pairs each child name with its target field, so adding a distortion term takes a single
    // entry here.
    const std::pair<const char*, double*> terms[] = {
        {"k1", &p->k1}, {"k2", &p->k2}, {"k3", &p->k3}, {"p1", &p->p1}, {"p2", &p->p2}};
    for (const auto& [name, field] : terms) {
        const XMLElement* e = distortion->FirstChildElement(name);
        if (e == nullptr)
            return false;
        ReadDouble(e, *field);
    }
    if (!registry_)
        return false;
    registry_->AddSetting("IntrinsicCameraParameters", ReadOnly(p), false);
    return true;
}

bool DescriptorParser::ParseSensorSetting(const XMLElement* element)
{
    SdkLogger& log = SdkLogger::Instance();
    const std::string name = element->Name();
    const std::string key = SettingsInterface::ToKey(name);
    // An excepted name is discarded before its access mode is looked at, so it never logs the
    // access-mode message.
    if (exceptions_.count(key) != 0) {
        log.Log(SdkLogger::LevelInfo, "Command listed in exceptions - discarding sensor setting: %s", name.c_str());
        return false;
    }
    const XMLElement* access = element->FirstChildElement("accessmode");
    if (access == nullptr) {
        log.Log(SdkLogger::LevelInfo, "No Acces mode specified - discarding sensor setting: %s", name.c_str());
        return false;
    }
    const char* text = TextOf(access);
    // A missing or empty accessmode text becomes "", which ParseAccessMode rejects, so the setting
    // is dropped without a log line.
    const auto mode = ParseAccessMode(text ? text : "");
    if (!mode || !registry_)
        return false;
    // RO gets only a getter, WO only a setter and RW both; an empty function marks the missing
    // direction.
    const bool readable = *mode != AccessMode::WO;
    const bool writeable = *mode != AccessMode::RO;
    // The setting keeps the descriptor's spelling of name for the sensor commands, while the
    // registry entry is keyed by key.
    auto setting = std::make_shared<SettingsInterface::RemoteSettingKelvo>(
        name, *mode, readable ? getter_ : Getter{}, writeable ? setter_ : Setter{});
    registry_->AddSetting(key, setting, false);
    return true;
}
