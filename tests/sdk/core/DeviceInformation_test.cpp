/*
 * Tests KelvoDeviceInformationInterface, whose getters read named settings from a shared
 * SettingsInterface. Each getter returns an empty optional when its setting is missing, unreadable
 * or of another type. Two tables map each text and integer setting name to its getter through
 * member-function pointers, so one loop can fill them all and another can check them all. The
 * tests show several rules. Reads happen at every call. Setting names match regardless of case.
 * The serial number accepts an integer and renders it as text. Only a missing extrinsic matrix
 * writes a log line. ReadSettingValue reports a missing name with code -105.
 */
#include "sdk/core/KelvoDeviceInformationInterface.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sdk/scan/support/ProcessingTestSupport.h"

using proc_test::LogCapture;

namespace {

using Info = KelvoDeviceInformationInterface;

void Put(SettingsInterface& settings, const std::string& name, SettingValue value)
{
    // Registers a read-only local setting with the given value; the tests also call it to replace
    // an existing value, as the SensorWidth step relies on.
    settings.AddSetting(name, std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RO, value), true);
}

// Pairs a setting name with the getter that should read it; the pointer to member lets the loops
// call each getter as (info.*get)().
struct TextGetter {
    const char* setting;
    std::optional<std::string> (Info::*get)();
};
struct IntGetter {
    const char* setting;
    std::optional<int32_t> (Info::*get)();
};

const TextGetter kTexts[] = {
    {"DeviceModelName", &Info::DeviceModelName},
    {"DeviceHardwareVersion", &Info::DeviceHardwareVersion},
    {"DeviceType", &Info::DeviceType},
    {"DeviceFirmwareVersion", &Info::DeviceFirmwareVersion},
    {"DeviceSerialNumber", &Info::DeviceSerialNumber},
};
const IntGetter kInts[] = {
    {"Scan3dAxisMinA", &Info::Scan3dAxisMinA}, {"Scan3dAxisMaxA", &Info::Scan3dAxisMaxA},
    {"Scan3dAxisMinB", &Info::Scan3dAxisMinB}, {"Scan3dAxisMaxB", &Info::Scan3dAxisMaxB},
    {"Scan3dAxisMinC", &Info::Scan3dAxisMinC}, {"Scan3dAxisMaxC", &Info::Scan3dAxisMaxC},
    {"SensorWidth", &Info::SensorWidth},       {"SensorHeight", &Info::SensorHeight},
};

TEST(DeviceInformation, EachGetterReadsItsSettingAtEveryCall)
{
    auto settings = std::make_shared<SettingsInterface>();
    Info info(settings);
    // The integers are numbered 1 to 8 in table order, so each getter's value shows which setting
    // it read.
    int32_t n = 1;
    for (const auto& g : kTexts)
        Put(*settings, g.setting, std::string(g.setting) + " text");
    for (const auto& g : kInts)
        Put(*settings, g.setting, n++);
    cv::Matx44d extrinsics;
    // Element i holds i * 0.5, so element 13 (row 3, column 1) is 6.5, the value checked below.
    for (int i = 0; i < 16; ++i)
        extrinsics.val[i] = i * 0.5;
    Put(*settings, "ExtrinsicCameraParameters", std::make_shared<cv::Matx44d>(extrinsics));

    for (const auto& g : kTexts)
        EXPECT_EQ((info.*g.get)(), std::string(g.setting) + " text");
    n = 1;
    for (const auto& g : kInts)
        EXPECT_EQ((info.*g.get)(), n++) << g.setting;
    const auto got = info.ExtrinsicCameraParameters();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->val[13], 6.5);

    // Replacing the value after the first reads shows the getter does not cache: its next call
    // returns 2048.
    Put(*settings, "SensorWidth", int32_t{2048});
    EXPECT_EQ(info.SensorWidth(), 2048);
}

TEST(DeviceInformation, ValuesOfAnotherTypeGiveNothingButTheSerialNumberIsAnyText)
{
    auto settings = std::make_shared<SettingsInterface>();
    Info info(settings);
    // A lower-case name holding a float still matches Scan3dAxisMinC, but the type does not, so
    // that getter gives nothing; the upper-case MaxC name holding an integer is read as 1500.
    Put(*settings, "scan3daxisminc", 10.5f);
    Put(*settings, "SCAN3DAXISMAXC", int32_t{1500});
    Put(*settings, "DeviceModelName", int32_t{3});
    Put(*settings, "ExtrinsicCameraParameters", std::string("T00"));
    // An integer serial number comes back as the text "47"; a later text value replaces it.
    Put(*settings, "DeviceSerialNumber", int32_t{47});
    EXPECT_FALSE(info.Scan3dAxisMinC().has_value());
    EXPECT_EQ(info.Scan3dAxisMaxC(), 1500);
    EXPECT_FALSE(info.DeviceModelName().has_value());
    EXPECT_FALSE(info.ExtrinsicCameraParameters().has_value());
    EXPECT_EQ(info.DeviceSerialNumber(), "47");
    Put(*settings, "DeviceSerialNumber", std::string("SN 0047"));
    EXPECT_EQ(info.DeviceSerialNumber(), "SN 0047");
    // A setting that refuses the read counts as missing.
    settings->AddSetting("DeviceType", std::make_shared<SettingsInterface::LocalSetting>(AccessMode::WO, std::string("x")));
    EXPECT_FALSE(info.DeviceType().has_value());
}

TEST(DeviceInformation, WithoutSettingsAllIsEmptyAndOnlyTheExtrinsicsLog)
{
    auto settings = std::make_shared<SettingsInterface>();
    Info info(settings);
    // Built with no settings registry at all; every getter must still answer empty.
    Info noRegistry(nullptr);
    LogCapture log;
    for (Info* i : {&info, &noRegistry}) {
        for (const auto& g : kTexts)
            EXPECT_FALSE((i->*g.get)().has_value()) << g.setting;
        for (const auto& g : kInts)
            EXPECT_FALSE((i->*g.get)().has_value()) << g.setting;
        EXPECT_FALSE(i->ExtrinsicCameraParameters().has_value());
    }
    // Across both instances exactly one line is logged, and it is the extrinsics message; missing
    // texts and integers log nothing.
    EXPECT_EQ(log.Count("[DEBUG]: Couldn't read extrinsic camera parameters"), 1u) << log.Text();
    // Counting "[" catches any other log line, whatever its level.
    EXPECT_EQ(log.Count("["), 1u) << log.Text();
}

TEST(DeviceInformation, ReadSettingValueNamesTheMissingSettingAsSpelled)
{
    SettingsInterface settings;
    SettingValue v;
    // An empty registry gives -105, and the message names the setting as it was passed.
    const SettingResult r = ReadSettingValue(settings, "SensorWidth", v);
    EXPECT_EQ(r.code, -105);
    EXPECT_EQ(r.message, "SensorWidth not found in FeatureMap");
}

} // namespace
