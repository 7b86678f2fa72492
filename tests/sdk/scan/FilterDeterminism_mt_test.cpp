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
