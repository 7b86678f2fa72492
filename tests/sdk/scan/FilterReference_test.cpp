// The filters against their plain one-point-at-a-time forms on random clouds
// full of the values that tell implementations apart: both signs of zero,
// NaN and infinite coordinates, depths on the bounds, tiny and huge values,
// at every position of the vector blocks and at the borders; and clouds
// large enough to be shared out over threads.
#include "sdk/scan/MagicSORFilter.h"
#include "sdk/scan/PointCloudTransformation.h"
#include "sdk/scan/ZFilter.h"
#include "support/HandBuiltCloud.h"
#include "support/ProcessingTestSupport.h"
#include "support/ReferenceFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr float kLower = 450.0f;
constexpr float kUpper = 1000.0f;

// A sloped surface near the working area with flaws everywhere: about one
// point in two is special. kNoHuge leaves out huge depths, whose
// differences overflow and leave the outlier filter no threshold; kFlat
// makes every valid finite depth the same, so that the outlier filter's
// threshold is 0 and every depth difference ties with it.
enum class Style { kAll, kNoHuge, kFlat };

cv::Mat RandomCloud(int rows, int cols, uint32_t seed, Style style = Style::kAll)
{
    const bool huge = style == Style::kAll;
    const bool flat = style == Style::kFlat;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> kind(0, 39);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    cv::Mat cloud(rows, cols, CV_32FC3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            cv::Vec3f p(c * 0.5f - 7.0f, r * 0.5f - 3.0f, 700.0f + 0.2f * c + 0.1f * r + noise(rng));
            int k = kind(rng);
            if (flat) {
                p[2] = 700.0f;
                if (k > 9 && k != 18)
                    k = 99;
                if (k == 3 || k == 4 || k == 5)
                    k = 0;
            }
            switch (k) {
            case 0: p = {0, 0, 0}; break;
            case 1: p = {-0.0f, 0, -0.0f}; break;
            case 2: p = {0, -0.0f, 0}; break;
            case 3: p[0] = p[1] = 0.0f; break; // valid: z is not zero
            case 4: p[2] = 0.0f; break;
            case 5: p[2] = -0.0f; break;
            case 6: p[0] = nan; break;
            case 7: p[2] = nan; break;
            case 8: p[2] = inf; break;
            case 9: p[2] = -inf; break;
            case 10: p[2] = kLower; break;
            case 11: p[2] = kUpper; break;
            case 12: p[2] = std::nextafter(kLower, 0.0f); break;
            case 13: p[2] = std::nextafter(kUpper, 2000.0f); break;
            case 14: p[2] += 80.0f; break; // spike
            case 15: p[2] = 1e-40f; break; // subnormal
            case 16: p[2] = huge ? 3e38f : p[2]; break;
            case 17: p[2] = huge ? -3e38f : p[2]; break;
            case 18: p[1] = inf; break;
            case 19: p[2] = 700.0f; break; // flat: ties in the differences
            default: break;
            }
            cloud.at<cv::Vec3f>(r, c) = p;
        }
    return cloud;
}

// Every length of the vector blocks and their tails, and one cloud large
// enough for a team of threads.
const cv::Size kPointRuns[] = {{1, 1}, {2, 1}, {3, 1},   {4, 1},   {5, 1},   {7, 1},
                               {8, 1}, {9, 1}, {13, 3},  {31, 2},  {64, 7},  {700, 400}};

TEST(FilterReferenceTest, WorkingAreaRemovesWhatThePlainRuleRemoves)
{
    auto settings = std::make_shared<SettingsInterface>();
    auto area = proc_test::WorkingAreaFilter(settings, kLower, kUpper);
    uint32_t seed = 1;
    for (const cv::Size size : kPointRuns) {
        for (int run = 0; run < 3; ++run, ++seed) {
            cv::Mat cloud = RandomCloud(size.height, size.width, seed);
            cv::Mat expect = cloud.clone();
            reference::WorkingArea(reinterpret_cast<float*>(expect.data), static_cast<int64_t>(expect.total()), kLower,
                                   kUpper);
            ASSERT_TRUE(area->Process(proc_test::ViewOf(cloud)));
            EXPECT_TRUE(handbuilt::SameBits(cloud, expect)) << size << " seed " << seed;
        }
    }
}

TEST(FilterReferenceTest, TransformationComputesWhatThePlainFormulaComputes)
{
    auto settings = std::make_shared<SettingsInterface>();
    PointCloudTransformation transform(settings);
    const cv::Matx44f matrices[] = {
        cv::Matx44f(0.8f, -0.6f, 0, 10.5f, 0.6f, 0.8f, 0, -20.25f, 0, 0, 1, 30, 0, 0, 0, 1),
        cv::Matx44f(-1, 0, 0, 0, 0, -0.0f, 0, 0, 1e-30f, 3.3f, -1, 1e30f, 7, 7, 7, 7),
        // Every product a zero, some negative: only the leading 0 + makes
        // the sum +0.
        cv::Matx44f(0, -0.0f, -0.0f, -0.0f, -0.0f, 0, 0, -0.0f, 0, 0, -0.0f, -0.0f, 0, 0, 0, 1),
        cv::Matx44f::zeros(),
    };
    uint32_t seed = 100;
    for (const cv::Matx44f& m : matrices) {
        transform.SetTransformation(m);
        for (const cv::Size size : kPointRuns) {
            cv::Mat cloud = RandomCloud(size.height, size.width, ++seed);
            cv::Mat expect = cloud.clone();
            reference::Transform(reinterpret_cast<float*>(expect.data), static_cast<int64_t>(expect.total()), m);
            ASSERT_TRUE(transform.Process(proc_test::ViewOf(cloud)));
            EXPECT_TRUE(handbuilt::SameBits(cloud, expect)) << size << " seed " << seed;
        }
    }
}

TEST(FilterReferenceTest, OutlierRemovalRemovesWhatThePlainFilterRemoves)
{
    struct Case {
        int rows, cols;
        uint64_t minCluster;
        float sigma;
        int bands;
        Style style = Style::kNoHuge;
    };
    const Case cases[] = {
        {30, 40, 2, 2.0f, 3, Style::kFlat},
        {30, 40, 3, 2.0f, 1, Style::kAll},
        {3, 3, 2, 2.0f, 1},
        {4, 9, 2, 1.0f, 2},
        {9, 4, 3, 2.0f, 5},
        {6, 6, 100, 2.0f, 3},
        {17, 23, 2, 1.0f, 4},
        {40, 30, 0, 2.0f, 3},
        {40, 30, 5, 2.0f, 7},
        {40, 30, 50, 1.0f, 1},
        {61, 13, 3, 4.0f, 8},
        {33, 70, 8, 3.0f, 40},
        {400, 700, 20, 2.0f, 8}, // large enough for a team of threads
        {400, 700, 0, 1.0f, 3},
    };
    uint32_t seed = 1000;
    int runs = 0, changed = 0, withThreshold = 0;
    for (const Case& c : cases) {
        for (int run = 0; run < (c.rows * c.cols < 10000 ? 4 : 1); ++run) {
            ++seed;
            cv::Mat cloud = RandomCloud(c.rows, c.cols, seed, c.style);
            cv::Mat expect = cloud.clone();
            const double threshold = reference::StatisticalOutliers(expect, c.minCluster, c.sigma, c.bands);
            ++runs;
            changed += !handbuilt::SameBits(cloud, expect);
            withThreshold += !std::isnan(threshold);
            sdk::MagicSORFilter f({static_cast<uint64_t>(c.cols), static_cast<uint64_t>(c.rows), c.minCluster, c.sigma},
                                  c.bands);
            f.RemoveStatisticalOutliers(cloud);
            const std::string what = testing::PrintToString(cv::Size(c.cols, c.rows)) + " min cluster " +
                                     std::to_string(c.minCluster) + " bands " + std::to_string(c.bands) + " seed " +
                                     std::to_string(seed);
            EXPECT_TRUE(handbuilt::SameBits(cloud, expect)) << what;
            if (std::isnan(threshold)) {
                EXPECT_TRUE(std::isnan(f.Threshold())) << what;
            } else {
                EXPECT_EQ(f.Threshold(), threshold) << what;
            }
        }
    }
    // The fixtures give the filter work to do.
    EXPECT_GT(changed, runs * 3 / 4);
    EXPECT_GT(withThreshold, runs * 3 / 4);
}

} // namespace
