/*
 * Checks sdk::MagicSORFilter on small hand-built clouds. Border points are never changed and never
 * count as neighbours. Points whose mean neighbour distance is above mean + sigma × deviation are
 * removed, as are clusters below the minimum size. The tests also check the reported threshold,
 * non-finite depths and the assertions on bad input. Filter builds each filter from the cloud's
 * own size and returns the threshold it used, which is NaN when no point has a neighbour.
 */
#include "sdk/scan/MagicSORFilter.h"
#include "support/HandBuiltCloud.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using handbuilt::Cloud;
using handbuilt::Depths;
using handbuilt::kGap;
using testing::ElementsAreArray;

// X marks a gap in the fixtures: a point that is not valid and not a neighbour.
const float X = kGap;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Runs the filter; answers the threshold it used.
double Filter(cv::Mat& cloud, uint64_t minCluster, float sigma, int threads = 0)
{
    // Building the configuration from the cloud's own columns and rows keeps the size mismatch
    // tested at the end of the file from arising here.
    sdk::MagicSORFilter f({static_cast<uint64_t>(cloud.cols), static_cast<uint64_t>(cloud.rows), minCluster, sigma},
                          threads);
    f.RemoveStatisticalOutliers(cloud);
    return f.Threshold();
}

TEST(MagicSORFilterTest, BorderPointsNeverChangeAndAreNoNeighbours)
{
    // A flat 3 x 3 interior framed by wild border values.
    const std::vector<float> in = {
        900, -50, 7,  X,  3,
        X,   1,   1,  1,  400,
        -80, 1,   1,  1,  X,
        12,  1,   1,  1,  1e6f,
        kNaN, 5,  X,  66, 0,
    };
    cv::Mat cloud = Cloud(5, 5, in);
    cv::Mat before = cloud.clone();
    // Threshold 0 with no removal shows that none of the wild border values, NaN, 1e6 or gaps
    // included, entered the statistics.
    EXPECT_EQ(Filter(cloud, 2, 1.0f), 0.0); // every interior mean is 0
    EXPECT_TRUE(handbuilt::SameBits(cloud, before));
}

TEST(MagicSORFilterTest, APointWithoutNeighboursIsAClusterOfOne)
{
    // The border 1s do not count as neighbours and every interior point except the centre is a
    // gap, so the centre forms a cluster of one and no mean exists.
    const std::vector<float> in = {
        1, 1, 1, 1, 1,
        1, X, X, X, 1,
        1, X, 5, X, 1,
        1, X, X, X, 1,
        1, 1, 1, 1, 1,
    };
    struct Case {
        uint64_t minCluster;
        bool kept;
    };
    // A cluster of one survives a minimum of 0 or 1 and is removed from 2 upwards.
    for (const Case c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{100, false}}) {
        cv::Mat cloud = Cloud(5, 5, in);
        EXPECT_TRUE(std::isnan(Filter(cloud, c.minCluster, 2.0f))) << "no point has a neighbour";
        std::vector<float> expect = in;
        if (!c.kept)
            expect[12] = X;
        EXPECT_THAT(Depths(cloud), ElementsAreArray(expect)) << "minimum cluster " << c.minCluster;
    }
}

// Pairs of vertical neighbours, apart from each other: both points of a pair
// have their depth difference as mean distance.
cv::Mat Pairs(const std::vector<float>& differences)
{
    // The cloud has 4 rows and 2n + 1 columns, and pairs sit in the odd columns of rows 1 and 2,
    // with a gap column between pairs so that they never touch.
    const int cols = 2 * static_cast<int>(differences.size()) + 1;
    std::vector<float> z(static_cast<size_t>(4) * cols, X);
    for (size_t i = 0; i < differences.size(); ++i) {
        const size_t c = 2 * i + 1;
        z[cols + c] = 10;
        z[2 * cols + c] = 10 + differences[i];
    }
    return Cloud(4, cols, z);
}

TEST(MagicSORFilterTest, OnlyMeansAboveTheThresholdAreRemoved)
{
    {
        // Means {1, 1, 3, 3}: mean 2, deviation 1, threshold 3 with sigma 1.
        cv::Mat cloud = Pairs({1, 3});
        cv::Mat before = cloud.clone();
        EXPECT_EQ(Filter(cloud, 0, 1.0f), 3.0);
        EXPECT_TRUE(handbuilt::SameBits(cloud, before)) << "a mean equal to the threshold stays";
    }
    {
        // Means {1, 1, 1, 1, 3, 3}: threshold about 2.6.
        cv::Mat cloud = Pairs({1, 1, 3});
        cv::Mat expect = cloud.clone();
        // Differences {1, 1, 3} give means four times 1 and twice 3: the mean is 10/6 ≈ 1.667 and
        // the variance is 22/6 − 1.667² ≈ 0.889, so the threshold is ≈ 2.61. Only the pair in
        // column 5 lies above it.
        expect.at<cv::Vec3f>(1, 5) = expect.at<cv::Vec3f>(2, 5) = cv::Vec3f(0, 0, 0);
        const double threshold = Filter(cloud, 0, 1.0f);
        EXPECT_GT(threshold, 1.0);
        EXPECT_LT(threshold, 3.0);
        EXPECT_TRUE(handbuilt::SameBits(cloud, expect));
    }
}

TEST(MagicSORFilterTest, AClusterOfExactlyTheMinimumSizeStays)
{
    // One pair and one cluster of three (a vertical pair plus a neighbour).
    const std::vector<float> in = {
        X, X, X, X, X, X, X,
        X, 4, X, 4, 4, X, X,
        X, 4, X, 4, X, X, X,
        X, X, X, X, X, X, X,
    };
    struct Case {
        uint64_t minCluster;
        std::vector<float> out;
    };
    const Case cases[] = {
        {2, in},
        {3, {X, X, X, X, X, X, X,
             X, X, X, 4, 4, X, X,
             X, X, X, 4, X, X, X,
             X, X, X, X, X, X, X}},
        {4, std::vector<float>(in.size(), X)},
    };
    for (const auto& c : cases) {
        cv::Mat cloud = Cloud(4, 7, in);
        Filter(cloud, c.minCluster, 2.0f);
        EXPECT_THAT(Depths(cloud), ElementsAreArray(c.out)) << "minimum cluster " << c.minCluster;
    }
}

TEST(MagicSORFilterTest, FlatAndTwoLevelSurfacesStayWhole)
{
    // A flat wall: threshold 0, and neighbours at distance 0 still join.
    cv::Mat wall = handbuilt::Flat(20, 20, 5.0f);
    cv::Mat before = wall.clone();
    // The 18 × 18 interior forms one cluster of 324 points, well above the minimum of 100.
    EXPECT_EQ(Filter(wall, 100, 2.0f), 0.0);
    EXPECT_TRUE(handbuilt::SameBits(wall, before));

    // One interior row alternating between two levels: all 33 means are
    // 0.247f, and the variance of equal values rounds to slightly below 0.
    std::vector<float> z(3 * 35, 1.0f);
    // Rows 0 and 2 are border rows, so each point in the middle row has only its row neighbours,
    // and every neighbour differs by 0.247. The 33 points form one cluster of exactly the minimum
    // size, so it stays.
    for (int c = 1; c <= 33; ++c)
        z[35 + c] = c % 2 ? 0.247f : 0.0f;
    cv::Mat zigzag = Cloud(3, 35, z);
    before = zigzag.clone();
    // A threshold equal to the mean shows that the negative rounded variance was clamped to a
    // deviation of 0 rather than giving NaN.
    EXPECT_EQ(Filter(zigzag, 33, 2.0f), static_cast<double>(0.247f));
    EXPECT_TRUE(handbuilt::SameBits(zigzag, before));
}

TEST(MagicSORFilterTest, ThresholdClampsARoundedNegativeVariance)
{
    const double v = 0.247f;
    double sum = 0, squares = 0;
    for (int i = 0; i < 33; ++i) {
        sum += v;
        squares += v * v;
    }
    ASSERT_LT(squares / 33 - (sum / 33) * (sum / 33), 0.0) << "fixture no longer rounds below zero";
    EXPECT_EQ(sdk::MagicSORFilter::ThresholdOf(sum, squares, 33, 2.0f), sum / 33);
    EXPECT_TRUE(std::isnan(sdk::MagicSORFilter::ThresholdOf(0, 0, 0, 2.0f)));
    // Sum 8, squares 20 and count 4 give a mean of 2 and a variance of 20/4 − 2² = 1, so the
    // threshold is 2 + 1.5 × 1 = 3.5.
    EXPECT_EQ(sdk::MagicSORFilter::ThresholdOf(8, 20, 4, 1.5f), 3.5);
}

TEST(MagicSORFilterTest, NonFiniteDepthsAreLeftAloneAndDoNotPoisonTheStatistics)
{
    cv::Mat cloud = handbuilt::Flat(12, 12, 1.0f);
    cloud.at<cv::Vec3f>(4, 4)[2] = kNaN;
    cloud.at<cv::Vec3f>(7, 3)[2] = std::numeric_limits<float>::infinity();
    cloud.at<cv::Vec3f>(8, 8)[2] = 50.0f; // spike
    cv::Mat expect = cloud.clone();
    expect.at<cv::Vec3f>(8, 8) = cv::Vec3f(0, 0, 0);
    // The spike at depth 50 is far beyond the threshold and is the only point removed. The NaN and
    // infinite depths stay as they were, and the finite threshold shows that they were kept out of
    // the sums.
    EXPECT_TRUE(std::isfinite(Filter(cloud, 0, 2.0f)));
    EXPECT_TRUE(handbuilt::SameBits(cloud, expect));
}

TEST(MagicSORFilterTest, CloudsWithoutInteriorAndAllInvalidCloudsAreUnchanged)
{
    struct Case {
        int rows, cols;
        float z;
    };
    // With 1 or 2 rows or columns there are no interior points, and a 6 × 6 cloud of gaps has no
    // valid point: every case has no means, so the threshold is NaN and the cloud is unchanged.
    for (const Case c : {Case{1, 1, 3}, Case{1, 6, 3}, Case{2, 6, 3}, Case{6, 1, 3}, Case{6, 2, 3}, Case{6, 6, X}}) {
        cv::Mat cloud = handbuilt::Flat(c.rows, c.cols, c.z);
        cv::Mat before = cloud.clone();
        EXPECT_TRUE(std::isnan(Filter(cloud, 2, 2.0f))) << c.rows << "x" << c.cols;
        EXPECT_TRUE(handbuilt::SameBits(cloud, before)) << c.rows << "x" << c.cols;
    }
}

TEST(MagicSORFilterTest, EmptyOrMismatchedCloudRaisesTheMatrixAssertion)
{
    cv::Mat empty(0, 0, CV_32FC3);
    try {
        Filter(empty, 2, 2.0f);
        ADD_FAILURE() << "empty cloud accepted";
    } catch (const cv::Exception& e) {
        // An empty matrix fails the OpenCV assertion "!empty()" with code StsAssert.
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.err, "!empty()");
    }
    cv::Mat cloud = handbuilt::Flat(4, 4, 1.0f);
    // This filter is configured for a 5 × 4 cloud but receives a 4 × 4 one, so it must throw.
    sdk::MagicSORFilter f({5, 4, 2, 2.0f});
    EXPECT_THROW(f.RemoveStatisticalOutliers(cloud), cv::Exception);
}

} // namespace
