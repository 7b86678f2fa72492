/*
 * Checks MedianSmoothDepth against hand-worked clouds and against ReferenceMedian, which fully
 * sorts each window. Each case builds a cloud with handbuilt::Cloud, smooths it in place and
 * compares the depths, while x and y must come out unchanged. The rules pinned down are these: a
 * point takes part only when it is not all-zero and its z is not NaN, and invalid points keep
 * their values. Windows are clipped at the border, medians are read from the input rather than
 * from points already written, and an even count picks the upper middle. Kernel widths 4, 0 and -3
 * are refused before any depth is touched.
 */
#include "sdk/scan/MedianSmoothing.h"
#include "support/HandBuiltCloud.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using handbuilt::Cloud;
using handbuilt::Depths;
using handbuilt::kGap;
using testing::ElementsAreArray;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// One table row: in and out hold the z values of a rows x cols cloud in row-major order, and k is
// the kernel width.
struct SmoothCase {
    const char* name;
    int rows, cols, k;
    std::vector<float> in, out;
};

TEST(MedianSmoothingTest, HandBuiltClouds)
{
    // Worked case: with 1, 9, 1, 9, 1 and K 3 the first point sees {1, 9}, and index 2 / 2 = 1
    // gives 9, while the second sees {1, 9, 1} and gives 1. Had the first result already been
    // written back, the second would see {9, 9, 1} and give 9.
    const SmoothCase cases[] = {
        {"a lone valid point keeps its depth", 3, 3, 5,
         {kGap, kGap, kGap, kGap, 7, kGap, kGap, kGap, kGap},
         {kGap, kGap, kGap, kGap, 7, kGap, kGap, kGap, kGap}},
        // z = 5r + c: (0, 0) with K 5 sees rows and columns 0..2 only.
        {"windows are clipped at the border", 5, 5, 5,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
         {6, 7, 7, 8, 8, 10, 10, 10, 11, 12, 11, 12, 12, 13, 13, 15, 15, 15, 16, 17, 16, 17, 17, 18, 18}},
        {"an even count takes the upper middle", 1, 4, 9, {1, 2, 3, 4}, {3, 3, 3, 3}},
        {"medians come from the unchanged cloud", 1, 5, 3, {1, 9, 1, 9, 1}, {9, 1, 9, 1, 9}},
        {"invalid points stay and take no part", 1, 4, 3, {-5, kGap, 9, 8}, {-5, kGap, 9, 9}},
        {"NaN depths take no part; a NaN point keeps its depth", 1, 4, 3, {1, kNaN, 3, 2}, {1, kNaN, 3, 3}},
    };
    for (const auto& c : cases) {
        cv::Mat cloud = Cloud(c.rows, c.cols, c.in);
        MedianSmoothDepth(cloud, c.k);
        const std::vector<float> got = Depths(cloud);
        ASSERT_EQ(got.size(), c.out.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            // NaN never compares equal, so an expected NaN depth is checked with isnan instead.
            if (std::isnan(c.out[i]))
                EXPECT_TRUE(std::isnan(got[i])) << c.name << " at " << i;
            else
                EXPECT_EQ(got[i], c.out[i]) << c.name << " at " << i;
        }
        // x and y never change.
        cv::Mat expectXY = Cloud(c.rows, c.cols, c.in);
        for (int r = 0; r < c.rows; ++r)
            for (int col = 0; col < c.cols; ++col) {
                EXPECT_EQ(cloud.at<cv::Vec3f>(r, col)[0], expectXY.at<cv::Vec3f>(r, col)[0]) << c.name;
                EXPECT_EQ(cloud.at<cv::Vec3f>(r, col)[1], expectXY.at<cv::Vec3f>(r, col)[1]) << c.name;
            }
    }
}

TEST(MedianSmoothingTest, NegativeZeroIsInvalidAndNaNCoordinateIsValid)
{
    cv::Mat cloud(1, 4, CV_32FC3);
    cloud.at<cv::Vec3f>(0, 0) = {1, 1, -4};
    // -0.0f compares equal to 0, so this point counts as all-zero.
    cloud.at<cv::Vec3f>(0, 1) = {0, -0.0f, 0};    // invalid
    cloud.at<cv::Vec3f>(0, 2) = {kNaN, 1, 2};     // valid, its z counts
    cloud.at<cv::Vec3f>(0, 3) = {1, 1, 6};
    MedianSmoothDepth(cloud, 3);
    EXPECT_EQ(cloud.at<cv::Vec3f>(0, 0)[2], -4); // {-4}: the invalid neighbour is no 0
    EXPECT_TRUE(std::signbit(cloud.at<cv::Vec3f>(0, 1)[1]));
    EXPECT_EQ(cloud.at<cv::Vec3f>(0, 1)[2], 0);
    EXPECT_EQ(cloud.at<cv::Vec3f>(0, 2)[2], 6); // {2, 6}
    EXPECT_EQ(cloud.at<cv::Vec3f>(0, 3)[2], 6); // {2, 6}
}

// Plain reference: full sort of each window.
cv::Mat ReferenceMedian(const cv::Mat& in, int k)
{
    cv::Mat out = in.clone();
    const int h = k / 2;
    // -0.0 compares equal to 0 here too, and a NaN x or y still counts as valid; only a NaN z
    // excludes a point.
    auto takes = [](const cv::Vec3f& p) { return !(p[0] == 0 && p[1] == 0 && p[2] == 0) && !std::isnan(p[2]); };
    for (int r = 0; r < in.rows; ++r)
        for (int c = 0; c < in.cols; ++c) {
            if (!takes(in.at<cv::Vec3f>(r, c)))
                continue;
            // The point itself lies in its own window, so v is never empty. Index size / 2 takes
            // the upper middle for an even count, e.g. [2, 6] gives 6.
            std::vector<float> v;
            for (int wr = r - h; wr <= r + h; ++wr)
                for (int wc = c - h; wc <= c + h; ++wc)
                    if (wr >= 0 && wr < in.rows && wc >= 0 && wc < in.cols && takes(in.at<cv::Vec3f>(wr, wc)))
                        v.push_back(in.at<cv::Vec3f>(wr, wc)[2]);
            std::sort(v.begin(), v.end());
            out.at<cv::Vec3f>(r, c)[2] = v[v.size() / 2];
        }
    return out;
}

TEST(MedianSmoothingTest, MatchesFullSortOnANoisyCloudForEveryKernel)
{
    // Without gaps most windows are full; with a quarter missing every count occurs.
    for (double gaps : {0.0, 0.25}) {
        cv::Mat base = handbuilt::NoisySurface(37, 23, 7, gaps);
        // One NaN depth sits inside the cloud and one on the first column, so NaN handling is
        // checked at the border as well.
        base.at<cv::Vec3f>(5, 5)[2] = kNaN;
        base.at<cv::Vec3f>(20, 0)[2] = kNaN;
        // K 1 gives a window holding only the point itself, so every depth must stay as it was.
        for (int k : {1, 3, 5, 7, 9}) {
            cv::Mat cloud = base.clone();
            MedianSmoothDepth(cloud, k);
            EXPECT_TRUE(handbuilt::SameBits(cloud, ReferenceMedian(base, k))) << "K " << k << ", gaps " << gaps;
        }
    }
}

TEST(MedianSmoothingTest, EmptyCloudAndEvenKernel)
{
    cv::Mat empty(0, 5, CV_32FC3);
    EXPECT_NO_THROW(MedianSmoothDepth(empty, 5));

    cv::Mat cloud = Cloud(1, 3, {1, 5, 9});
    for (int k : {4, 0, -3}) {
        try {
            MedianSmoothDepth(cloud, k);
            ADD_FAILURE() << "K " << k << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Malconfiguration. Smoothing Filter Kernel Width has to be odd.");
        }
    }
    // The cloud still reads 1, 5, 9 after three refusals, so the width is checked before any depth
    // is written.
    EXPECT_THAT(Depths(cloud), ElementsAreArray({1.0f, 5.0f, 9.0f}));
}

} // namespace
