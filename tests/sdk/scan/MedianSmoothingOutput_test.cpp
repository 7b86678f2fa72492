// The median's output pinned bit for bit: digests of the smoothed emulator
// scenes (borders, holes, NaN coordinates, ties on the quantised patch) for
// every kernel, several thread counts and every vector instruction set, taken
// from the straightforward gather-and-select implementation that the faster
// one replaced; and random clouds against a plain median written out below.
#include "sdk/scan/MedianSmoothing.h"
#include "support/HandBuiltCloud.h"
#include "support/OmpThreads.h"
#include "support/SceneCloud.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

uint64_t Fnv1a(const cv::Mat& m)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    for (int r = 0; r < m.rows; ++r) {
        const unsigned char* p = m.ptr(r);
        for (size_t i = 0; i < m.cols * m.elemSize(); ++i) {
            h ^= p[i];
            h *= 0x100000001b3ULL;
        }
    }
    return h;
}

struct SceneCase {
    uint32_t width, height;
    float invalidShare, nanShare;
    uint64_t seed;
    uint64_t digest[4]; // K 3, 5, 7, 9
};

cv::Mat Scene(const SceneCase& s)
{
    Emu::EmuSceneConfig config;
    config.width = s.width;
    config.height = s.height;
    config.invalidShare = s.invalidShare;
    config.nanShare = s.nanShare;
    config.seed = s.seed;
    return SceneCloud(config);
}

TEST(MedianSmoothingOutputTest, SceneDigestsForEveryKernelThreadCountAndVectorSet)
{
    const SceneCase cases[] = {
        {128, 96, 0.02f, 0.01f, 1, {0x182485bffbaa04f3ULL, 0x530c85fb3f8c24bfULL, 0x9018abb0156053daULL, 0xecf22ca15b2f680aULL}},
        {257, 131, 0.3f, 0.02f, 2, {0xbcabddb4aea39ee5ULL, 0x787d7620b1b33e82ULL, 0x7bbd46075fbf3058ULL, 0xdb9bec5e2640b5fdULL}},
        {64, 48, 0.0f, 0.0f, 3, {0x3699d448b039991cULL, 0xd827432d4087e68eULL, 0x10cbcaf4aec540f9ULL, 0x77f42c37517bec1cULL}},
        {2, 61, 0.3f, 0.05f, 4, {0x834b3cb59531058eULL, 0xc2e1faaef39844e0ULL, 0x3ac21ff9796bbbacULL, 0x2bdb0d7cf79ea0a8ULL}},
        {73, 1, 0.2f, 0.05f, 5, {0x8ebe8b116d688e3eULL, 0xae5126e2eb286272ULL, 0x140627707dcde491ULL, 0x74fee569a3294736ULL}},
        {5, 3, 0.2f, 0.0f, 6, {0x8ff767b67e901b82ULL, 0x1ecd8836ff792e0bULL, 0xa2a423eb077dadfbULL, 0xafe1b93b233fb7e5ULL}},
    };
    const int ks[] = {3, 5, 7, 9};
    const int all = omp_get_max_threads();
    const std::pair<MedianVectorSet, int> runs[] = {
        {MedianVectorSet::Best, 1},     {MedianVectorSet::Best, 3},     {MedianVectorSet::Best, all},
        {MedianVectorSet::Avx2, all},   {MedianVectorSet::Baseline, 3},
    };
    for (const SceneCase& s : cases) {
        const cv::Mat base = Scene(s);
        for (int ki = 0; ki < 4; ++ki) {
            for (const auto& [set, threads] : runs) {
                OmpThreads use(threads);
                cv::Mat cloud = base.clone();
                MedianSmoothDepth(cloud, ks[ki], set);
                EXPECT_EQ(Fnv1a(cloud), s.digest[ki]) << s.width << "x" << s.height << " K " << ks[ki] << ", "
                                                      << threads << " threads, vector set " << static_cast<int>(set);
            }
        }
    }
}

// The median written plainly: for every point that takes part (not
// (0, 0, 0), z not NaN), sort the z of the points that take part in its
// clipped window and take the element at count / 2. Depths are ordered as
// floats compare, and -0 before +0.
cv::Mat PlainMedian(const cv::Mat& in, int k)
{
    auto at = [&](int r, int c) { return in.ptr<float>(r) + 3 * c; };
    auto takesPart = [](const float* p) { return !(p[0] == 0 && p[1] == 0 && p[2] == 0) && !std::isnan(p[2]); };
    cv::Mat out = in.clone();
    const int h = k / 2;
    std::vector<float> window;
    for (int r = 0; r < in.rows; ++r)
        for (int c = 0; c < in.cols; ++c) {
            if (!takesPart(at(r, c)))
                continue;
            window.clear();
            for (int wr = std::max(r - h, 0); wr <= std::min(r + h, in.rows - 1); ++wr)
                for (int wc = std::max(c - h, 0); wc <= std::min(c + h, in.cols - 1); ++wc)
                    if (takesPart(at(wr, wc)))
                        window.push_back(at(wr, wc)[2]);
            std::sort(window.begin(), window.end(), [](float a, float b) {
                return a < b || (a == b && std::signbit(a) && !std::signbit(b));
            });
            out.ptr<float>(r)[3 * c + 2] = window[window.size() / 2];
        }
    return out;
}

// Random sizes and kernels over clouds with many ties, infinities, negative
// depths, depths -0 and +0 of valid points, invalid points (also with -0),
// NaN depths and NaN coordinates.
cv::Mat RandomCloud(std::mt19937& rng, int rows, int cols)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float levels[] = {-inf, -7.5f, -1.0f, -0.0f, 0.0f, 0.5f, 1.0f, 2.0f, 250.25f, inf};
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<int> level(0, 9);
    std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
    const int holes = std::uniform_int_distribution<int>(0, 60)(rng);
    cv::Mat cloud(rows, cols, CV_32FC3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int roll = kind(rng);
            cv::Vec3f p(c + 1.0f, r + 1.0f, 0.0f);
            if (roll < holes)
                p = roll % 2 ? cv::Vec3f(0, 0, 0) : cv::Vec3f(-0.0f, 0, -0.0f);
            else if (roll < holes + 3)
                p[2] = nan;
            else if (roll < holes + 5)
                p = cv::Vec3f(nan, 0, any(rng));
            else if (roll < holes + 7)
                p = cv::Vec3f(0, 0, any(rng)); // valid: z is not 0
            else
                p[2] = roll % 3 ? levels[level(rng)] : any(rng);
            cloud.at<cv::Vec3f>(r, c) = p;
        }
    return cloud;
}

TEST(MedianSmoothingOutputTest, RandomCloudsMatchThePlainMedian)
{
    // Kernels beyond the setting's 9 too; thread counts and vector sets vary,
    // so that rows are cut into chunks of every kind.
    std::mt19937 rng(43);
    std::uniform_int_distribution<int> side(1, 40);
    const int ks[] = {1, 3, 5, 7, 9, 11, 13};
    const int threads[] = {1, 2, 3, omp_get_max_threads()};
    const MedianVectorSet sets[] = {MedianVectorSet::Best, MedianVectorSet::Avx2, MedianVectorSet::Baseline};
    for (int round = 0; round < 168; ++round) {
        const int rows = side(rng), cols = side(rng), k = ks[round % 7];
        const cv::Mat base = RandomCloud(rng, rows, cols);
        cv::Mat cloud = base.clone();
        OmpThreads use(threads[round % 4]);
        MedianSmoothDepth(cloud, k, sets[round % 3]);
        ASSERT_TRUE(handbuilt::SameBits(cloud, PlainMedian(base, k)))
            << "round " << round << ": " << rows << " x " << cols << ", K " << k << ", " << threads[round % 4]
            << " threads, vector set " << static_cast<int>(sets[round % 3]);
    }
}

// Kernel 3 takes a shorter way where the windows of a whole vector hold nine
// keys: the same bits on ties, infinities and zeros of both signs, up to and
// around a few holes and NaN depths that break such runs.
TEST(MedianSmoothingOutputTest, WindowsWithoutHolesMatchThePlainMedian)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float levels[] = {-inf, -7.5f, -1.0f, -0.0f, 0.0f, 0.5f, 1.0f, 2.0f, 250.25f, inf};
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> level(0, 9), roll(0, 299);
    std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
    const MedianVectorSet sets[] = {MedianVectorSet::Best, MedianVectorSet::Avx2, MedianVectorSet::Baseline};
    for (int round = 0; round < 24; ++round) {
        const int rows = 2 + round % 5, cols = 40 + 13 * round % 101;
        cv::Mat base(rows, cols, CV_32FC3);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const int x = round % 3 == 0 ? 299 : roll(rng); // every third cloud whole
                cv::Vec3f p(c + 1.0f, r + 1.0f, x % 4 ? levels[level(rng)] : any(rng));
                if (x == 0)
                    p = cv::Vec3f(0, 0, 0);
                else if (x == 1)
                    p[2] = std::numeric_limits<float>::quiet_NaN();
                base.at<cv::Vec3f>(r, c) = p;
            }
        const cv::Mat expected = PlainMedian(base, 3);
        for (MedianVectorSet set : sets) {
            cv::Mat cloud = base.clone();
            OmpThreads use(1 + round % 2);
            MedianSmoothDepth(cloud, 3, set);
            ASSERT_TRUE(handbuilt::SameBits(cloud, expected))
                << "round " << round << ": " << rows << " x " << cols << ", vector set " << static_cast<int>(set);
        }
    }
}

// A median that is zero keeps its sign: -0 orders below +0.
TEST(MedianSmoothingOutputTest, SignedZeroDepthsOrderMinusZeroFirst)
{
    cv::Mat cloud(2, 3, CV_32FC3);
    const float rowA[] = {0.0f, -0.0f, 0.0f}, rowB[] = {-0.0f, 0.0f, -0.0f};
    for (int c = 0; c < 3; ++c) {
        cloud.at<cv::Vec3f>(0, c) = {1, 1, rowA[c]};
        cloud.at<cv::Vec3f>(1, c) = {1, 1, rowB[c]};
    }
    // One row at a time: a 1 x 3 cloud sees no other row.
    for (int r = 0; r < 2; ++r) {
        cv::Mat row = cloud.row(r).clone();
        MedianSmoothDepth(row, 3);
        const bool negative[2][3] = {{false, false, false}, {false, true, false}};
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(row.at<cv::Vec3f>(0, c)[2], 0.0f) << r << "," << c;
            EXPECT_EQ(std::signbit(row.at<cv::Vec3f>(0, c)[2]), negative[r][c]) << r << "," << c;
        }
    }
}

} // namespace
