/*
 * Tests ZFilter. On Init, when the sensor registers both Scan3dAxisMinC and Scan3dAxisMaxC as
 * ints, the filter takes that range and registers the WorkingAreaCMin, WorkingAreaCMax and
 * WorkingAreaCFilter settings. When enabled, Process zeroes valid points whose z lies outside
 * [CMin, CMax]. The fixture wires settings, device information and filter, in that order, and
 * records every enabledChanged signal. The tests cover filter results and logs, doing nothing when
 * disabled, bound checks and their error codes, Init failing without both int limits, the enable
 * setting's type check and signals, and a second Init.
 */
#include "sdk/scan/ZFilter.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/core/KelvoDeviceInformationInterface.h"
#include "tests/sdk/scan/support/ProcessingTestSupport.h"

using namespace proc_test;

namespace {

// Members initialise in declaration order, so settings exists before info and filter receive it.
struct Fixture {
    std::shared_ptr<SettingsInterface> settings = std::make_shared<SettingsInterface>();
    std::shared_ptr<KelvoDeviceInformationInterface> info = std::make_shared<KelvoDeviceInformationInterface>(settings);
    std::shared_ptr<ZFilter> filter = std::make_shared<ZFilter>(settings, info);
    std::vector<bool> signals;

    // Records each enabledChanged emission in order.
    Fixture() { filter->enabledChanged.connect([this](bool on) { signals.push_back(on); }); }

    // The sensor's C range as its descriptor would register it.
    void Range(SettingValue minimum, SettingValue maximum)
    {
        settings->AddSetting("Scan3dAxisMinC", std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RW, minimum),
                             true);
        // A monostate maximum leaves Scan3dAxisMaxC unregistered.
        if (!std::holds_alternative<std::monostate>(maximum))
            settings->AddSetting("Scan3dAxisMaxC",
                                 std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RW, maximum), true);
    }
    SettingResult Set(const char* name, SettingValue v) { return settings->SetSettingValue(name, v); }
};

TEST(ZFilter, RemovesValidPointsOutsideTheWorkingArea)
{
    Fixture f;
    f.Range(int32_t{100}, int32_t{200});
    ASSERT_TRUE(f.filter->Init());
    ASSERT_TRUE(f.Set("WorkingAreaCFilter", int32_t{1}).Ok());

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The bounds are inclusive: 100 and 200 stay, while 50, 250 and 200.0001 become (0,0,0).
    // (0,0,0) stays invalid, and a NaN z is kept. The point with NaN x and z 300 is zeroed.
    const std::vector<std::pair<P3, P3>> cases = {
        {{1, 2, 50}, {0, 0, 0}},     {{1, 2, 100}, {1, 2, 100}}, {{1, 2, 200}, {1, 2, 200}},
        {{0, 0, 250}, {0, 0, 0}},    {{0, 0, 0}, {0, 0, 0}},     {{1, 2, nan}, {1, 2, nan}},
        {{1, 2, 150}, {1, 2, 150}},  {{nan, 0, 300}, {0, 0, 0}}, {{1, 2, 200.0001f}, {0, 0, 0}},
    };
    std::vector<P3> in;
    for (const auto& c : cases)
        in.push_back(c.first);
    // The nine cases as a 3 x 3 cloud.
    auto cloud = Cloud(in, 3, 3);
    LogCapture log;
    EXPECT_TRUE(f.filter->Process(cloud));
    for (size_t i = 0; i < cases.size(); ++i) {
        const P3 got = PointOf(*cloud, i);
        const P3 want = cases[i].second;
        EXPECT_TRUE(Same(got.x, want.x) && Same(got.y, want.y) && Same(got.z, want.z)) << "point " << i;
    }
    // The log text is matched exactly as written, spacing included.
    EXPECT_EQ(log.Count("Run Working Area C Filter - C Max: 200.000000C Min : 100.000000 - Number Threads : "), 1u)
        << log.Text();
    EXPECT_EQ(log.Count("Working Area C filter duration: "), 1u);
}

TEST(ZFilter, DisabledChangesNothingAndLogsNothing)
{
    Fixture f;
    f.Range(int32_t{100}, int32_t{200});
    ASSERT_TRUE(f.filter->Init());
    auto cloud = Cloud({{1, 2, 50}, {1, 2, 500}});
    LogCapture log;
    EXPECT_TRUE(f.filter->Process(cloud));
    EXPECT_EQ(PointOf(*cloud, 0).z, 50.0f);
    EXPECT_EQ(PointOf(*cloud, 1).z, 500.0f);
    // Disabled, the filter logs nothing at all.
    EXPECT_EQ(log.Text(), "");
}

TEST(ZFilter, BoundsStayWithinTheSensorRangeAndEachOther)
{
    Fixture f;
    f.Range(int32_t{300}, int32_t{1500});
    // Init sets CMin and CMax to the sensor range, 300 to 1500.
    ASSERT_TRUE(f.filter->Init());
    EXPECT_EQ(f.filter->GetCMin(), 300.0f);
    EXPECT_EQ(f.filter->GetCMax(), 1500.0f);

    const SettingResult low = f.Set("WorkingAreaCMin", 200.0f);
    // -102 means out of bounds: 200 is below the sensor minimum of 300.
    EXPECT_EQ(low.code, -102);
    EXPECT_EQ(low.message, "Set Value 200.000000 is out of bounds.");
    EXPECT_EQ(f.Set("WorkingAreaCMax", 1600.0f).code, -102);
    EXPECT_TRUE(f.Set("WorkingAreaCMax", 800.0f).Ok());
    // A minimum of 900 would pass the maximum just set to 800, so each bound is also limited by
    // the other.
    EXPECT_EQ(f.Set("WorkingAreaCMin", 900.0f).code, -102);
    // An int is accepted for the float bound, while a string gives -103.
    EXPECT_TRUE(f.Set("WorkingAreaCMin", int32_t{800}).Ok());
    EXPECT_EQ(f.Set("WorkingAreaCMax", 799.0f).code, -102);
    EXPECT_EQ(f.Set("WorkingAreaCMin", std::string("500")).code, -103);

    SettingValue v;
    // The lower-case name is found, and the value reads back as the float 800.
    ASSERT_TRUE(f.settings->GetSettingValue("workingareacmin", v).Ok());
    EXPECT_EQ(std::get<float>(v), 800.0f);
    EXPECT_EQ(f.filter->GetCMax(), 800.0f);
}

// When Init fails, no settings exist (-105). CMax keeps 5000, and CMin is 300 only when an int
// minimum was read; otherwise it stays 0.
TEST(ZFilter, WithoutBothSensorLimitsThereAreNoSettings)
{
    struct Case {
        const char* name;
        SettingValue minimum;
        SettingValue maximum;
        float cMin;
    };
    const Case cases[] = {
        {"only the minimum", int32_t{300}, std::monostate{}, 300.0f},
        {"float minimum", 10.5f, int32_t{1500}, 0.0f},
        {"float maximum", int32_t{300}, 1500.0f, 300.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.Range(c.minimum, c.maximum);
        EXPECT_FALSE(f.filter->Init());
        EXPECT_EQ(f.filter->GetCMin(), c.cMin);
        EXPECT_EQ(f.filter->GetCMax(), 5000.0f);
        std::shared_ptr<SettingsInterface::BaseSetting> s;
        for (const char* name : {"WorkingAreaCMin", "WorkingAreaCMax", "WorkingAreaCFilter"})
            EXPECT_EQ(f.settings->GetSetting(name, s).code, -105) << name;
    }
    // With no sensor range registered at all, Init also fails.
    Fixture none;
    EXPECT_FALSE(none.filter->Init());
}

TEST(ZFilter, EnableSettingTakesOnlyIntsAndSignalsEveryWrite)
{
    Fixture f;
    f.Range(int32_t{0}, int32_t{1000});
    ASSERT_TRUE(f.filter->Init());

    // A float write gives -103 and 2 gives -102. Neither rejected write enables the filter or
    // signals.
    const SettingResult wrong = f.Set("WorkingAreaCFilter", 1.0f);
    EXPECT_EQ(wrong.code, -103);
    EXPECT_EQ(wrong.message, "Wrong argument type. Int expected. ");
    EXPECT_EQ(f.Set("WorkingAreaCFilter", int32_t{2}).code, -102);
    EXPECT_FALSE(f.filter->IsEnabled());
    EXPECT_TRUE(f.signals.empty());

    EXPECT_TRUE(f.Set("WorkingAreaCFilter", int32_t{1}).Ok());
    // Writing 1 again still signals, giving true, true and false in all.
    EXPECT_TRUE(f.Set("WorkingAreaCFilter", int32_t{1}).Ok());
    EXPECT_TRUE(f.filter->IsEnabled());
    SettingValue v;
    ASSERT_TRUE(f.settings->GetSettingValue("WorkingAreaCFilter", v).Ok());
    EXPECT_EQ(std::get<int32_t>(v), 1);
    EXPECT_TRUE(f.Set("WorkingAreaCFilter", int32_t{0}).Ok());
    EXPECT_EQ(f.signals, (std::vector<bool>{true, true, false}));
}

TEST(ZFilter, ASecondInitKeepsTheSettingsAndTakesTheNewRange)
{
    Fixture f;
    f.Range(int32_t{300}, int32_t{1500});
    ASSERT_TRUE(f.filter->Init());
    ASSERT_TRUE(f.Set("WorkingAreaCMax", 800.0f).Ok());

    // Registers a wider sensor range before the second Init.
    f.Range(int32_t{100}, int32_t{2000});
    EXPECT_TRUE(f.filter->Init());
    EXPECT_EQ(f.filter->GetCMin(), 100.0f);
    // The bounds reset to the new range even though 800 had been set. Later writes are checked
    // against 100 to 2000.
    EXPECT_EQ(f.filter->GetCMax(), 2000.0f);
    EXPECT_TRUE(f.Set("WorkingAreaCMin", 150.0f).Ok());
    EXPECT_TRUE(f.Set("WorkingAreaCMax", 1900.0f).Ok());
    EXPECT_EQ(f.Set("WorkingAreaCMax", 2001.0f).code, -102);
}

} // namespace
