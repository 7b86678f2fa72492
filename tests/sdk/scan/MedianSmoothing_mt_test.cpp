// The median's threads take chunks of rows in turn and read the rows around
// each border between chunks before either side writes there. Whatever the
// number of threads and whoever reads a border, the result is the one thread's
// (also checked for races under ThreadSanitizer).
#include "sdk/scan/MedianSmoothing.h"
#include "support/HandBuiltCloud.h"
#include "support/OmpThreads.h"

#include <gtest/gtest.h>
#include <omp.h>

namespace {

TEST(MedianSmoothingThreadsTest, EveryThreadCountGivesTheOneThreadBits)
{
    // 150 rows: up to 32 chunks of 8 rows at 8 threads, so most chunks
    // meet both neighbours; K 13 reaches 6 rows across a border.
    const cv::Mat base = handbuilt::NoisySurface(150, 37, 21, 0.25);
    for (int k : {3, 5, 9, 13}) {
        cv::Mat one = base.clone();
        {
            OmpThreads use(1);
            MedianSmoothDepth(one, k);
        }
        ASSERT_FALSE(handbuilt::SameBits(one, base)) << "K " << k << ": the fixture should be smoothed";
        for (int threads : {2, 3, 8}) {
            for (int run = 0; run < 3; ++run) {
                OmpThreads use(threads);
                cv::Mat cloud = base.clone();
                MedianSmoothDepth(cloud, k);
                EXPECT_TRUE(handbuilt::SameBits(cloud, one)) << "K " << k << ", " << threads << " threads, run " << run;
            }
        }
    }
}

} // namespace
