/*
 * These tests cover DescriptorParser, which reads a descriptor XML into a SettingsInterface
 * registry. Values under factory become fixed, typed settings, and extrinsic and intrinsic blocks
 * become matrix or struct settings. Elements under settings that carry an accessmode become
 * settings whose get and set go through the parser's getter and setter callbacks. ParseRig
 * supplies callbacks that record each sensor access instead of sending it, and Doc wraps factory
 * and settings fragments under an arbitrary root.
 */
#include "sdk/control/DescriptorParser.h"

#include <gtest/gtest.h>

#include <opencv2/core/matx.hpp>

#include <string>
#include <vector>

#include "support/ControlTestSupport.h"
#include "tools/sensor-emulator/EmuDescriptor.h"

namespace {

// Parses into a fresh registry; sensor accesses are recorded, not sent.
struct ParseRig {
    std::shared_ptr<SettingsInterface> registry = std::make_shared<SettingsInterface>();
    std::vector<std::string> calls;
    // The getter records "get <name> <value type as int>" and always yields int 3. The setter
    // records "set <name>=<value text>". Both report success.
    DescriptorParser parser{registry,
                            [this](const std::string& name, SettingValue& v, ValueType type) {
                                calls.push_back("get " + name + " " + std::to_string(static_cast<int>(type)));
                                v = int32_t{3};
                                return SettingResult{};
                            },
                            [this](const std::string& name, const SettingValue& v) {
                                calls.push_back("set " + name + "=" + SettingValueToString(v));
                                return SettingResult{};
                            }};

    bool Has(const std::string& name) const
    {
        std::shared_ptr<SettingsInterface::BaseSetting> s;
        return registry->GetSetting(name, s).Ok();
    }
    // A failed lookup fails the test but still returns the default value, so the calling check
    // continues.
    SettingValue Value(const std::string& name) const
    {
        SettingValue v;
        EXPECT_EQ(registry->GetSettingValue(name, v).code, 0) << name;
        return v;
    }
};

std::string Doc(const std::string& factory, const std::string& settings = "")
{
    return "<anyroot><factory>" + factory + "</factory><settings>" + settings + "</settings></anyroot>";
}

// Text decides the type. "0", " 12 " and "-12" become ints, while "007" (leading zero), "1e3" and
// "2147483648" (above the int32 maximum) stay strings, and "1.5" becomes a float. An empty element
// is not registered, lookups ignore case, only the first general block is read, and a factory
// setting refuses a set with -106.
TEST(DescriptorParser, FactoryValuesAreTypedByTheirText)
{
    ParseRig rig;
    ASSERT_TRUE(rig.parser.Parse(Doc("<general><Zero>0</Zero><Bond>007</Bond><Half>1.5</Half><Exp>1e3</Exp>"
                                     "<Padded> 12 </Padded><Empty></Empty><Neg>-12</Neg><Big>2147483648</Big>"
                                     "<SerialNumber>KS1</SerialNumber></general>"
                                     "<general><Second>1</Second></general>"
                                     "<network><Mode>DHCP</Mode></network>")));
    EXPECT_EQ(rig.Value("zero"), SettingValue(int32_t{0}));
    EXPECT_EQ(rig.Value("Bond"), SettingValue(std::string("007")));
    EXPECT_EQ(rig.Value("half"), SettingValue(1.5f));
    EXPECT_EQ(rig.Value("exp"), SettingValue(std::string("1e3")));
    EXPECT_EQ(rig.Value("padded"), SettingValue(int32_t{12}));
    EXPECT_EQ(rig.Value("neg"), SettingValue(int32_t{-12}));
    EXPECT_EQ(rig.Value("big"), SettingValue(std::string("2147483648")));
    EXPECT_EQ(rig.Value("SERIALNUMBER"), SettingValue(std::string("KS1")));
    EXPECT_EQ(rig.Value("mode"), SettingValue(std::string("DHCP")));
    EXPECT_FALSE(rig.Has("empty"));
    EXPECT_FALSE(rig.Has("second"));  // only the first general block counts
    EXPECT_EQ(rig.registry->SetSettingValue("zero", int32_t{1}).code, -106);
}

TEST(DescriptorParser, ExtrinsicsNeedAllSixteenInAnyOrder)
{
    std::string all;
    // Rows are written from 3 down to 0 to show that order does not matter. Each entry carries a "
    // mm" suffix, for example T23 = 2*4+3 plus ".5 mm", which is "11.5 mm".
    for (int r = 3; r >= 0; --r)
        for (int c = 0; c < 4; ++c)
            all += "<T" + std::to_string(r) + std::to_string(c) + ">" + std::to_string(r * 4 + c) + ".5 mm</T" +
                   std::to_string(r) + std::to_string(c) + ">";
    {
        ParseRig rig;
        ASSERT_TRUE(rig.parser.Parse(Doc("<ExtrinsicCameraParameters>" + all + "</ExtrinsicCameraParameters>")));
        const auto m = std::get<std::shared_ptr<cv::Matx44d>>(rig.Value("ExtrinsicCameraParameters"));
        // The parsed values follow r*4+c+0.5: (0,0) is 0.5 and (3,3) is 15.5.
        EXPECT_EQ((*m)(0, 0), 0.5);
        EXPECT_EQ((*m)(2, 3), 11.5);
        EXPECT_EQ((*m)(3, 3), 15.5);
    }
    {
        LogCapture log;
        ParseRig rig;
        std::string missing = all;
        // Removes the whole T23 element, from its opening tag through the 6 characters of
        // "</T23>".
        missing.erase(missing.find("<T23>"), missing.find("</T23>") + 6 - missing.find("<T23>"));
        ASSERT_TRUE(rig.parser.Parse(Doc("<general><Kept>1</Kept></general><ExtrinsicCameraParameters>" + missing +
                                         "</ExtrinsicCameraParameters>")));
        EXPECT_FALSE(rig.Has("ExtrinsicCameraParameters"));
        // A missing entry drops only the matrix; other settings are still registered and the log
        // names the missing element.
        EXPECT_TRUE(rig.Has("kept"));
        EXPECT_TRUE(log.Contains("Failed T23"));
    }
    {
        ParseRig rig;
        std::string letters = all;
        // Replaces the first five characters of T01's text "1.5 mm" with "abc", giving "abcm", and
        // a non-numeric entry drops the whole matrix.
        letters.replace(letters.find("<T01>") + 5, 5, "abc");
        ASSERT_TRUE(rig.parser.Parse(Doc("<ExtrinsicCameraParameters>" + letters + "</ExtrinsicCameraParameters>")));
        EXPECT_FALSE(rig.Has("ExtrinsicCameraParameters"));
    }
}

TEST(DescriptorParser, IntrinsicsOnlyWhenComplete)
{
    const std::string complete =
        "<FocalLength><first>abc</first><second>2.5</second></FocalLength>"
        "<PrincipalPoint><first>3</first><second>4</second></PrincipalPoint><Alpha>0.5</Alpha>"
        "<Distortion><k1>1</k1><k2>2</k2><k3>3</k3><p1>4</p1><p2>5</p2></Distortion>";
    {
        // Unlike the extrinsics, a non-numeric intrinsic entry does not drop the block; the focal
        // length "abc" is read as 0.
        ParseRig rig;
        ASSERT_TRUE(rig.parser.Parse(Doc("<IntrinsicCameraParameters>" + complete + "</IntrinsicCameraParameters>")));
        const auto p = std::get<std::shared_ptr<IntrinsicCameraParameters>>(rig.Value("IntrinsicCameraParameters"));
        EXPECT_EQ(p->focal_length_x, 0.0);  // "abc"
        EXPECT_EQ(p->focal_length_y, 2.5);
        EXPECT_EQ(p->optical_center_y, 4.0);
        EXPECT_EQ(p->alpha, 0.5);
        EXPECT_EQ(p->p2, 5.0);
    }
    {
        LogCapture log;
        ParseRig rig;
        // Without Alpha the block is incomplete, so no intrinsics setting is registered.
        std::string noAlpha = complete;
        noAlpha.erase(noAlpha.find("<Alpha>"), std::string("<Alpha>0.5</Alpha>").size());
        ASSERT_TRUE(rig.parser.Parse(Doc("<IntrinsicCameraParameters>" + noAlpha + "</IntrinsicCameraParameters>")));
        EXPECT_FALSE(rig.Has("IntrinsicCameraParameters"));
    }
}

TEST(DescriptorParser, AccessModesDecideTheSensorSettings)
{
    // RO and RORW refuse sets with -106, and WO refuses gets with -107. Lower-case "ro", an empty
    // mode, a mode given as an attribute and the XmlDescriptor name all lead to no setting at all.
    const struct {
        const char* element;
        const char* name;
        bool registered;
        int getCode;  // through the registry; 0 = reaches the sensor
        int setCode;
    } cases[] = {
        {"<Rw><accessmode>RW</accessmode></Rw>", "Rw", true, 0, 0},
        {"<Ro><accessmode>RO</accessmode><min>1</min><max>2</max></Ro>", "Ro", true, 0, -106},
        {"<Wo><accessmode>WO</accessmode></Wo>", "Wo", true, -107, 0},
        {"<RoRw><accessmode>RORW</accessmode></RoRw>", "RoRw", true, 0, -106},
        {"<Lower><accessmode>ro</accessmode></Lower>", "Lower", false, 0, 0},
        {"<Blank><accessmode></accessmode></Blank>", "Blank", false, 0, 0},
        {"<Attr accessmode=\"RW\"/>", "Attr", false, 0, 0},
        {"<XmlDescriptor><accessmode>RW</accessmode></XmlDescriptor>", "XmlDescriptor", false, 0, 0},
    };
    for (const auto& c : cases) {
        LogCapture log;
        ParseRig rig;
        ASSERT_TRUE(rig.parser.Parse(Doc("", c.element)));
        EXPECT_EQ(rig.Has(c.name), c.registered) << c.name;
        if (!c.registered)
            continue;
        SettingValue v;
        // ToKey turns the descriptor name into the registry key; the callbacks still receive the
        // descriptor's own spelling.
        EXPECT_EQ(rig.registry->GetSettingValue(SettingsInterface::ToKey(c.name), v).code, c.getCode) << c.name;
        EXPECT_EQ(rig.registry->SetSettingValue(SettingsInterface::ToKey(c.name), int32_t{5}).code, c.setCode)
            << c.name;
        // Commands use the descriptor's spelling; refused accesses send nothing.
        std::vector<std::string> expected;
        // The registry's plain get passes the value type that the recorder prints as 2.
        if (c.getCode == 0)
            expected.push_back(std::string("get ") + c.name + " 2");
        if (c.setCode == 0)
            expected.push_back(std::string("set ") + c.name + "=5");
        EXPECT_EQ(rig.calls, expected) << c.name;
    }
    LogCapture log;
    ParseRig rig;
    // Parsed again, only to check the log texts for the two discarded kinds.
    rig.parser.Parse(Doc("", "<Attr accessmode=\"RW\"/><XmlDescriptor><accessmode>RW</accessmode></XmlDescriptor>"));
    EXPECT_TRUE(log.Contains("No Acces mode specified - discarding sensor setting: Attr"));
    EXPECT_TRUE(log.Contains("Command listed in exceptions - discarding sensor setting: XmlDescriptor"));
    SettingValue min;
    // The same rig is reused. A setting with no min element asks the sensor for its minimum, and
    // the recorder prints that value type as 0.
    rig.parser.Parse(Doc("", "<Limits><accessmode>RW</accessmode></Limits>"));
    std::shared_ptr<SettingsInterface::BaseSetting> s;
    ASSERT_TRUE(rig.registry->GetSetting("limits", s).Ok());
    EXPECT_EQ(s->GetMin(min).code, 0);  // asked of the sensor
    EXPECT_EQ(rig.calls.back(), "get Limits 0");
}

TEST(DescriptorParser, ParseErrorsAndDuplicates)
{
    {
        ParseRig rig;
        // Parse failures are written to stderr rather than returned as text, so stderr is captured
        // to check them.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(rig.parser.Parse(EmuDescriptor::Make(EmuDescriptor::Variant::NotXml)));
        EXPECT_FALSE(rig.parser.Parse("<?xml version=\"1.0\"?><!-- nothing -->"));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Fehler beim Parsen: XML_ERROR_"), std::string::npos) << err;
        EXPECT_NE(err.find("Kein Root-Element gefunden\n"), std::string::npos) << err;
    }
    {
        ParseRig rig;
        // A root with no children still parses successfully and registers nothing.
        EXPECT_TRUE(rig.parser.Parse(EmuDescriptor::Make(EmuDescriptor::Variant::EmptyRoot)));
        int count = 0;
        rig.registry->ForEachSetting([&](const std::string&, const auto&) { ++count; });
        EXPECT_EQ(count, 0);
    }
    {
        // A duplicate ends the parse with the registry's error; earlier entries stay.
        ParseRig rig;
        // The registry's duplicate error escapes Parse as an exception; settings added before the
        // duplicate stay registered.
        EXPECT_THROW(rig.parser.Parse(EmuDescriptor::Make(EmuDescriptor::Variant::DuplicateNames)),
                     std::invalid_argument);
        EXPECT_TRUE(rig.Has("DeviceStatus"));
    }
    {
        // A wrapper registered first wraps the sensor setting.
        ParseRig rig;
        int wrapperRuns = 0;
        // A wrapper registered before parsing wraps the sensor setting of the same name. One set
        // runs the wrapper once and then the sensor setter with an empty value, which the recorder
        // logs as "set AcquisitionStart=".
        rig.registry->AddSetting("AcquisitionStart", std::make_shared<SettingsInterface::WrapperSetting>(
                                                         AccessMode::WO, nullptr,
                                                         [&](const SettingValue&) {
                                                             ++wrapperRuns;
                                                             return SettingResult{};
                                                         },
                                                         0));
        ASSERT_TRUE(rig.parser.Parse(EmuDescriptor::Make()));
        EXPECT_EQ(rig.registry->SetSettingValue("acquisitionstart", SettingValue()).code, 0);
        EXPECT_EQ(wrapperRuns, 1);
        EXPECT_EQ(rig.calls.back(), "set AcquisitionStart=");
    }
}

TEST(DescriptorParser, IntSettersAreWrapped)
{
    ParseRig rig;
    // SetGetter and SetSetter replace the recording callbacks with ones that return plain int
    // codes. The parser turns each code into a SettingResult with that code and an empty message.
    rig.parser.SetGetter([](const std::string&, SettingValue& v, ValueType) {
        v = int32_t{9};
        return -22;
    });
    rig.parser.SetSetter([](const std::string&, const SettingValue&) { return -34; });
    ASSERT_TRUE(rig.parser.Parse(Doc("", "<F><accessmode>RW</accessmode></F>")));
    SettingValue v;
    const SettingResult r = rig.registry->GetSettingValue("f", v);
    EXPECT_EQ(r.code, -22);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(rig.registry->SetSettingValue("f", int32_t{1}).code, -34);
}

}  // namespace
