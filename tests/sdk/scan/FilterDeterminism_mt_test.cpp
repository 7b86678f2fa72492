// The filters split their work over threads; each thread writes only its own
// rows, result slots and lists. The same cloud must give the same bits run
// after run and whatever the number of bands (also checked for races under
// ThreadSanitizer).
#include "sdk/scan/MagicSORFilter.h"
#include "sdk/scan/MedianSmoothing.h"
#include "support/HandBuiltCloud.h"

#include <gtest/gtest.h>

namespace {

TEST(FilterDeterminismTest, MedianGivesTheSameBitsEveryRun)
{
    const cv::Mat base = handbuilt::NoisySurface(61, 47, 11, 0.3);
    cv::Mat first;
    for (int run = 0; run < 4; ++run) {
        cv::Mat cloud = base.clone();
        MedianSmoothDepth(cloud, 5);
        if (run == 0) {
            first = cloud;
            EXPECT_FALSE(handbuilt::SameBits(first, base)) << "the fixture should be smoothed";
        } else {
            EXPECT_TRUE(handbuilt::SameBits(cloud, first)) << "run " << run;
        }
    }
}

TEST(FilterDeterminismTest, OutlierFilterGivesTheSameBitsForAnyBandCount)
{
    const cv::Mat base = handbuilt::NoisySurface(61, 47, 12, 0.1);
    cv::Mat first;
    for (int threads : {1, 2, 3, 7, 0, 0}) {
        cv::Mat cloud = base.clone();
        sdk::MagicSORFilter f({47, 61, 20, 2.0f}, threads);
        f.RemoveStatisticalOutliers(cloud);
        if (first.empty()) {
            first = cloud;
            // Every spike inside the border is gone.
            for (int r = 1; r < base.rows - 1; ++r)
                for (int c = 1; c < base.cols - 1; ++c)
                    if (base.at<cv::Vec3f>(r, c)[2] > 120.0f) {
                        EXPECT_EQ(cloud.at<cv::Vec3f>(r, c), cv::Vec3f(0, 0, 0)) << r << "," << c;
                    }
        } else {
            EXPECT_TRUE(handbuilt::SameBits(cloud, first)) << threads << " threads";
        }
    }
}

} // namespace

#include "sdk/scan/MedianFilter.h"
#include "sdk/scan/OutlierFilter.h"
#include "sdk/scan/ProcessingEngine.h"

#include <atomic>
#include <thread>

namespace {

// Kernel writes while the engine filters: every pass uses one kernel size
// from start to end, so each result is one of the two complete results.
TEST(FilterDeterminismTest, SettingWritesNeverLandInTheMiddleOfAPass)
{
    auto settings = std::make_shared<SettingsInterface>();
    auto outliers = std::make_shared<OutlierFilter>(settings);
    auto median = std::make_shared<MedianFilter>(settings);
    ProcessingEngine<PointCloud_XYZ32f> engine;
    engine.RegisterProcessingStep(outliers);
    engine.RegisterProcessingStep(median);
    ASSERT_EQ(settings->SetSettingValue("OutlierFilterMinCluster", int32_t(5)).code, 0);
    ASSERT_EQ(settings->SetSettingValue("OutlierFilter", int32_t(1)).code, 0);
    ASSERT_EQ(settings->SetSettingValue("SmoothingFilter", int32_t(1)).code, 0);

    const cv::Mat base = handbuilt::NoisySurface(24, 20, 13, 0.1);
    auto run = [&] {
        auto cloud = std::make_shared<PointCloud_XYZ32f>(const_cast<float*>(base.ptr<float>()), 20, 24, true);
        EXPECT_TRUE(engine.Process(cloud));
        return cloud->GetMatrix();
    };
    ASSERT_EQ(settings->SetSettingValue("SmoothingFilterKernel", int32_t(3)).code, 0);
    const cv::Mat small = run();
    ASSERT_EQ(settings->SetSettingValue("SmoothingFilterKernel", int32_t(9)).code, 0);
    const cv::Mat large = run();
    ASSERT_FALSE(handbuilt::SameBits(small, large));

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i)
            settings->SetSettingValue("SmoothingFilterKernel", int32_t(i % 2 ? 3 : 9));
        done = true;
    });
    int passes = 0;
    while (!done.load() || passes < 3) {
        const cv::Mat got = run();
        EXPECT_TRUE(handbuilt::SameBits(got, small) || handbuilt::SameBits(got, large)) << "pass " << passes;
        ++passes;
    }
    writer.join();
}

} // namespace
