/*
 * Checks MedianFilter through the settings object it was built with. The tests cover the defaults
 * (kernel 5, filter off), how writes to SmoothingFilterKernel and SmoothingFilter are accepted or
 * refused, and the enabledChanged signal on each accepted switch. They also check that Process
 * smooths the depths of a cloud that views an outside buffer and writes its two log lines.
 */
#include "sdk/scan/MedianFilter.h"
#include "support/LoggedMessages.h"
#include "support/HandBuiltCloud.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <omp.h>

#include <stdexcept>

namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

struct MedianFilterTest : testing::Test {
    std::shared_ptr<SettingsInterface> settings = std::make_shared<SettingsInterface>();
    std::shared_ptr<MedianFilter> filter = std::make_shared<MedianFilter>(settings);

    int32_t Int(const char* name)
    {
        // If the read fails, a failure is recorded and -1 is returned.
        int32_t v = -1;
        EXPECT_EQ(settings->GetIntSettingValue(name, v).code, 0) << name;
        return v;
    }
};

struct WriteCase {
    const char* name;
    SettingValue value;
    int32_t code;
    const char* message;
    // Each write is followed by a read, so a refused write must leave the previous value in place.
    int32_t stored; // the setting's value afterwards
};

TEST_F(MedianFilterTest, SettingWrites)
{
    EXPECT_EQ(Int("SmoothingFilterKernel"), 5);
    EXPECT_EQ(Int("SmoothingFilter"), 0);
    EXPECT_FALSE(filter->IsEnabled());
    // The kernel accepts odd integers from 3 to 9, while 1 and 11 are out of bounds and 4 is
    // refused as even. The lowercase name still reaches the bound check, so names match regardless
    // of case. SmoothingFilter takes only 0 or 1, and a float or a string is refused with its own
    // message.
    const WriteCase cases[] = {
        {"SmoothingFilterKernel", int32_t(9), 0, "", 9},
        {"SmoothingFilterKernel", int32_t(11), -102, "Set Value 11 is out of bounds.", 9},
        {"SmoothingFilterKernel", int32_t(4), -103, "Passed argument has to be odd.", 9},
        {"SmoothingFilterKernel", 5.0f, -103, "Passed argument Type doesn't match expected.", 9},
        {"SmoothingFilterKernel", int32_t(3), 0, "", 3},
        {"smoothingfilterkernel", int32_t(1), -102, "Set Value 1 is out of bounds.", 3},
        {"SmoothingFilter", 0.5f, -103, "Set Value has to be integer.", 0},
        {"SmoothingFilter", int32_t(2), -102, "Set Value 2 is out of bounds.", 0},
        {"SmoothingFilter", std::string("1"), -103, "Passed argument Type doesn't match expected.", 0},
        {"SmoothingFilter", int32_t(1), 0, "", 1},
    };
    for (const auto& c : cases) {
        SettingResult r = settings->SetSettingValue(c.name, c.value);
        EXPECT_EQ(r.code, c.code) << c.name << " = " << SettingValueToString(c.value);
        EXPECT_EQ(r.message, c.message) << c.name << " = " << SettingValueToString(c.value);
        EXPECT_EQ(Int(c.name), c.stored) << c.name << " = " << SettingValueToString(c.value);
    }
    EXPECT_TRUE(filter->IsEnabled());
}

TEST_F(MedianFilterTest, EverySwitchEmitsEvenWithoutChange)
{
    std::vector<bool> seen;
    // A second write of 1 emits again, and a refused write emits nothing, so three writes give
    // three signals.
    filter->enabledChanged.connect([&](bool on) { seen.push_back(on); });
    EXPECT_EQ(settings->SetSettingValue("SmoothingFilter", int32_t(1)).code, 0);
    EXPECT_EQ(settings->SetSettingValue("SmoothingFilter", int32_t(1)).code, 0);
    EXPECT_EQ(settings->SetSettingValue("SmoothingFilter", 0.5f).code, -103);
    EXPECT_EQ(settings->SetSettingValue("SmoothingFilter", int32_t(0)).code, 0);
    EXPECT_THAT(seen, ElementsAre(true, true, false));
}

TEST_F(MedianFilterTest, SmoothsTheViewedPointsInPlaceWithTheSetKernel)
{
    // z = 5r + c over 5 x 5; K 3 at (0, 0) takes the median of {0, 1, 5, 6}.
    std::vector<float> z(25);
    for (int i = 0; i < 25; ++i)
        z[i] = static_cast<float>(i);
    cv::Mat source = handbuilt::Cloud(5, 5, z);
    // The buffer holds three floats per point, so the depth of the point at flat index i is
    // bytes[3i + 2]. The cloud views this buffer, so Process changes bytes directly.
    std::vector<float> bytes(source.ptr<float>(), source.ptr<float>() + 75);
    auto cloud = std::make_shared<PointCloud_XYZ32f>(bytes.data(), 5, 5, false);

    ASSERT_EQ(settings->SetSettingValue("SmoothingFilterKernel", int32_t(3)).code, 0);
    proc_test::LogCapture log;
    EXPECT_TRUE(filter->Process(cloud));
    // An even count takes the upper middle: the sorted list {0, 1, 5, 6} at index 4/2 = 2 gives 5.
    // The 3 × 3 window around (2, 2) is {6, 7, 8, 11, 12, 13, 16, 17, 18}, whose middle is 12. The
    // window {18, 19, 23, 24} at (4, 4) gives 23.
    EXPECT_EQ(bytes[2], 5.0f);          // (0, 0): {0, 1, 5, 6} -> upper middle
    EXPECT_EQ(bytes[3 * 12 + 2], 12.0f); // (2, 2): 3 x 3 around 12
    EXPECT_EQ(bytes[3 * 24 + 2], 23.0f); // (4, 4): {18, 19, 23, 24}
    EXPECT_THAT(LoggedMessages(log),
                ElementsAre("Run Smoothing Filter - KernelSize: 3 - Number Threads: " +
                                std::to_string(omp_get_max_threads()),
                            MatchesRegex("Smoothing filter duration: [0-9]+")));
}

TEST_F(MedianFilterTest, EmptyCloudPassesAndBothLinesAreWritten)
{
    // A 0 × 0 cloud still returns true and logs the default kernel of 5, so both log lines are
    // written even with nothing to smooth.
    auto cloud = std::make_shared<PointCloud_XYZ32f>(0, 0);
    proc_test::LogCapture log;
    EXPECT_TRUE(filter->Process(cloud));
    EXPECT_TRUE(cloud->GetMatrix().empty());
    EXPECT_THAT(LoggedMessages(log), ElementsAre(testing::StartsWith("Run Smoothing Filter - KernelSize: 5 - "),
                                         MatchesRegex("Smoothing filter duration: [0-9]+")));
}

} // namespace
