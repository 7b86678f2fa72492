/*
 * Tests OutlierFilter through its settings and its Process method on hand-built clouds. The
 * fixture makes one SettingsInterface per test and a filter built on it, so every setting write in
 * a test reaches that filter; Value reads a setting back and expects success. The tests cover the
 * bounds and type rules of the three settings and the enabledChanged signal sent on each accepted
 * switch write. They also cover in-place removal of a spike and of small clusters with one log
 * line, equal bits from working memory kept across scans of changing size and from a fresh filter,
 * and the assertion on an empty cloud.
 */
#include "sdk/scan/OutlierFilter.h"
#include "support/LoggedMessages.h"
#include "support/HandBuiltCloud.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;

struct OutlierFilterTest : testing::Test {
    std::shared_ptr<SettingsInterface> settings = std::make_shared<SettingsInterface>();
    std::shared_ptr<OutlierFilter> filter = std::make_shared<OutlierFilter>(settings);

    SettingValue Value(const char* name)
    {
        SettingValue v;
        EXPECT_EQ(settings->GetSettingValue(name, v).code, 0) << name;
        return v;
    }
};

TEST_F(OutlierFilterTest, SettingWrites)
{
    // Defaults before any write: minimum cluster 100, sigma 2.0, filter off.
    EXPECT_EQ(Value("OutlierFilterMinCluster"), SettingValue(int32_t(100)));
    EXPECT_EQ(Value("OutlierFilterSigma"), SettingValue(2.0f));
    EXPECT_EQ(Value("OutlierFilter"), SettingValue(int32_t(0)));
    struct Case {
        const char* name;
        SettingValue value;
        int32_t code;
        const char* message;
        SettingValue stored; // the setting's value afterwards
    };
    // Sigma takes 1 and 4 and values between, turning integers into floats. MinCluster refuses
    // 100001 and -1 but takes 0, and it truncates floats, so 250.9 stores 250. The switch takes 0
    // or 1 only as an integer: a float gives -103 with an empty message, a string gives the type
    // message. Any refused write leaves the stored value as it was.
    const Case cases[] = {
        {"OutlierFilterSigma", 4.5f, -102, "Set Value 4.500000 is out of bounds.", 2.0f},
        {"OutlierFilterSigma", 0.5f, -102, "Set Value 0.500000 is out of bounds.", 2.0f},
        {"OutlierFilterSigma", int32_t(1), 0, "", 1.0f},
        {"OutlierFilterSigma", int32_t(4), 0, "", 4.0f},
        {"OutlierFilterSigma", int32_t(3), 0, "", 3.0f},
        {"OutlierFilterSigma", 2.5f, 0, "", 2.5f},
        {"OutlierFilterMinCluster", int32_t(100001), -102, "Set Value 100001 is out of bounds.", int32_t(100)},
        {"OutlierFilterMinCluster", int32_t(-1), -102, "Set Value -1 is out of bounds.", int32_t(100)},
        {"OutlierFilterMinCluster", 250.9f, 0, "", int32_t(250)},
        {"OutlierFilterMinCluster", int32_t(0), 0, "", int32_t(0)},
        {"OutlierFilter", 0.5f, -103, "", int32_t(0)},
        {"OutlierFilter", int32_t(2), -102, "Set Value 2 is out of bounds.", int32_t(0)},
        {"OutlierFilter", std::string("on"), -103, "Passed argument Type doesn't match expected.", int32_t(0)},
        {"OutlierFilter", int32_t(1), 0, "", int32_t(1)},
    };
    for (const auto& c : cases) {
        SettingResult r = settings->SetSettingValue(c.name, c.value);
        EXPECT_EQ(r.code, c.code) << c.name << " = " << SettingValueToString(c.value);
        EXPECT_EQ(r.message, c.message) << c.name << " = " << SettingValueToString(c.value);
        EXPECT_EQ(Value(c.name), c.stored) << c.name << " = " << SettingValueToString(c.value);
    }
    // The last accepted switch write stored 1.
    EXPECT_TRUE(filter->IsEnabled());
}

TEST_F(OutlierFilterTest, EverySwitchEmitsEvenWithoutChange)
{
    std::vector<bool> seen;
    // The repeated 1 emits again and the refused float emits nothing, so four writes give three
    // signals.
    filter->enabledChanged.connect([&](bool on) { seen.push_back(on); });
    EXPECT_EQ(settings->SetSettingValue("OutlierFilter", int32_t(1)).code, 0);
    EXPECT_EQ(settings->SetSettingValue("OutlierFilter", int32_t(1)).code, 0);
    EXPECT_EQ(settings->SetSettingValue("OutlierFilter", 0.5f).code, -103);
    EXPECT_EQ(settings->SetSettingValue("OutlierFilter", int32_t(0)).code, 0);
    EXPECT_THAT(seen, ElementsAre(true, true, false));
}

TEST_F(OutlierFilterTest, FiltersTheViewedPointsInPlaceWithItsSettings)
{
    // A flat 16 x 16 wall (170 points inside the border) with one spike, a
    // hole in one corner and a fragment of two points in the hole.
    cv::Mat source = handbuilt::Flat(16, 16, 300.0f);
    source.at<cv::Vec3f>(3, 3)[2] = 340.0f;
    // Rows and columns 10 to 15 are emptied except (12, 12) and (12, 13), which leaves a two-point
    // fragment in the hole.
    for (int r = 10; r < 16; ++r)
        for (int c = 10; c < 16; ++c)
            if (r != 12 || (c != 12 && c != 13))
                source.at<cv::Vec3f>(r, c) = cv::Vec3f(0, 0, 0);

    struct Case {
        int32_t minCluster;
        bool fragmentKept;
    };
    // The fragment has two points: a minimum of 100 or 3 removes it, while 2 keeps it, so a
    // cluster exactly as large as the minimum stays; 0 keeps it too. The spike at (3, 3) is
    // removed in every case.
    for (const Case c : {Case{100, false}, Case{3, false}, Case{2, true}, Case{0, true}}) {
        // Each case gets a fresh copy of the source floats. The cloud wraps this buffer and the
        // check reads it back through a cv::Mat over the same memory, which shows that the filter
        // wrote in place.
        std::vector<float> bytes(source.ptr<float>(), source.ptr<float>() + 3 * 256);
        auto cloud = std::make_shared<PointCloud_XYZ32f>(bytes.data(), 16, 16, false);
        ASSERT_EQ(settings->SetSettingValue("OutlierFilterMinCluster", c.minCluster).code, 0);
        proc_test::LogCapture log;
        EXPECT_TRUE(filter->Process(cloud));

        cv::Mat expect = source.clone();
        expect.at<cv::Vec3f>(3, 3) = cv::Vec3f(0, 0, 0);
        if (!c.fragmentKept)
            expect.at<cv::Vec3f>(12, 12) = expect.at<cv::Vec3f>(12, 13) = cv::Vec3f(0, 0, 0);
        EXPECT_TRUE(handbuilt::SameBits(cv::Mat(16, 16, CV_32FC3, bytes.data()), expect)) << c.minCluster;
        // Exactly one finished line per Process call, with the time as digits only.
        EXPECT_THAT(LoggedMessages(log), ElementsAre(MatchesRegex("Statistical Outlier Filter finished\\. Processing Time: [0-9]+")));
    }
}

TEST_F(OutlierFilterTest, KeptWorkingMemoryGivesEachScanWhatAFreshFilterGives)
{
    // The step keeps its planes from scan to scan, resized when the size
    // changes: nothing of one scan may reach the next.
    ASSERT_EQ(settings->SetSettingValue("OutlierFilterMinCluster", int32_t{5}).code, 0);
    struct Scan {
        int rows, cols;
        uint32_t seed;
    };
    // The size changes from scan to scan and the third scan returns to the first size, so the kept
    // filter must resize and reuse its planes. Each scan also has its own seed.
    for (const Scan s : {Scan{40, 48, 1}, Scan{64, 30, 2}, Scan{40, 48, 3}, Scan{12, 12, 4}}) {
        SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.cols));
        const cv::Mat source = handbuilt::NoisySurface(s.rows, s.cols, s.seed, 0.2);
        cv::Mat kept = source.clone();
        cv::Mat fresh = source.clone();
        // A new settings object and filter for every scan give the fresh baseline, with the same
        // cluster minimum of 5.
        auto freshSettings = std::make_shared<SettingsInterface>();
        OutlierFilter freshFilter(freshSettings);
        ASSERT_EQ(freshSettings->SetSettingValue("OutlierFilterMinCluster", int32_t{5}).code, 0);
        EXPECT_TRUE(filter->Process(std::make_shared<PointCloud_XYZ32f>(kept.ptr<float>(), s.cols, s.rows, false)));
        EXPECT_TRUE(freshFilter.Process(std::make_shared<PointCloud_XYZ32f>(fresh.ptr<float>(), s.cols, s.rows, false)));
        // Guards the comparison below, which would prove nothing if the filter left the scan
        // unchanged.
        EXPECT_FALSE(handbuilt::SameBits(fresh, source)) << "the scan should give the filter work";
        EXPECT_TRUE(handbuilt::SameBits(kept, fresh));
    }
}

TEST_F(OutlierFilterTest, EmptyCloudRaisesTheAssertionAndReleasesTheStep)
{
    auto cloud = std::make_shared<PointCloud_XYZ32f>(0, 0);
    proc_test::LogCapture log;
    try {
        filter->Process(cloud);
        ADD_FAILURE() << "empty cloud accepted";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
    }
    // No finished line is logged, so the assertion fires before processing reaches the log call.
    EXPECT_THAT(LoggedMessages(log), IsEmpty());
    EXPECT_EQ(settings->SetSettingValue("OutlierFilter", int32_t(1)).code, 0); // the step mutex is free
}

} // namespace
