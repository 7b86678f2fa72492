// The working-area, transformation and outlier steps share their loops out
// over the calling thread's OpenMP team: whatever the number of threads, a
// cloud comes out with the bits of one thread. Under ThreadSanitizer the
// team's work is checked for races too (the loops announce the runtime's
// hand-overs to it).
#include "sdk/scan/OutlierFilter.h"
#include "sdk/scan/PointCloudTransformation.h"
#include "support/HandBuiltCloud.h"
#include "support/OmpThreads.h"
#include "support/ProcessingTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(FilterThreadsTest, EveryThreadCountGivesTheBitsOfOneThread)
{
    auto settings = std::make_shared<SettingsInterface>();
    auto area = proc_test::WorkingAreaFilter(settings, 100.0f, 110.0f);
    PointCloudTransformation transform(settings);
    transform.SetTransformation(cv::Matx44f(0.8f, -0.6f, 0, 10, 0.6f, 0.8f, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1));
    OutlierFilter outliers(settings);
    ASSERT_TRUE(settings->SetSettingValue("OutlierFilter", int32_t{1}).Ok());
    ASSERT_TRUE(settings->SetSettingValue("OutlierFilterMinCluster", int32_t{20}).Ok());

    // Large enough for teams of four (the steps give a thread at least 64 Ki
    // points).
    const cv::Mat base = handbuilt::NoisySurface(480, 560, 43, 0.2);
    const std::pair<const char*, std::function<void(cv::Mat&)>> steps[] = {
        {"working area", [&](cv::Mat& c) { ASSERT_TRUE(area->Process(proc_test::ViewOf(c))); }},
        {"transformation", [&](cv::Mat& c) { ASSERT_TRUE(transform.Process(proc_test::ViewOf(c))); }},
        {"outliers", [&](cv::Mat& c) { ASSERT_TRUE(outliers.Process(proc_test::ViewOf(c))); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        cv::Mat single = base.clone();
        {
            OmpThreads one(1);
            step(single);
        }
        ASSERT_FALSE(handbuilt::SameBits(single, base)) << "the fixture should give the step work";
        for (int threads : {2, 3, 4}) {
            OmpThreads team(threads);
            cv::Mat cloud = base.clone();
            step(cloud);
            EXPECT_TRUE(handbuilt::SameBits(cloud, single)) << threads << " threads";
        }
    }
}

} // namespace
