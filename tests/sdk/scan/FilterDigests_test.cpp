// The filters' exact output on the emulator's scenes, pinned as digests of
// the result bytes: any change of a single bit (a signed zero, a NaN payload,
// one more or one fewer point removed) changes a digest. The digests were
// taken from the filters as they were before they were made faster; a
// change of results must be deliberate.
#include "sdk/scan/MagicSORFilter.h"
#include "sdk/scan/OutlierFilter.h"
#include "sdk/scan/PointCloudTransformation.h"
#include "sdk/scan/ZFilter.h"
#include "support/HandBuiltCloud.h"
#include "support/ProcessingTestSupport.h"
#include "support/SceneCloud.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Scene {
    const char* name;
    uint32_t width;
    uint32_t height;
    float invalidShare;
    float nanShare;
};

// Production sizes scaled down so the test stays quick under the sanitizers,
// odd sizes, and the degenerate ones where every point is on the border.
const Scene kScenes[] = {
    {"320x240", 320, 240, 0.02f, 0.002f},  {"320x240 30% invalid", 320, 240, 0.3f, 0.002f},
    {"331x197", 331, 197, 0.05f, 0.01f},   {"37x5", 37, 5, 0.1f, 0.05f},
    {"3x3", 3, 3, 0.0f, 0.0f},             {"2x9", 2, 9, 0.1f, 0.1f},
    {"1x17", 1, 17, 0.1f, 0.1f},
};

// The scene plus what the generator does not make: invalid points with a
// negative zero, infinite depths, and flaws on the border rows and columns.
cv::Mat MakeCloud(const Scene& s)
{
    Emu::EmuSceneConfig config;
    config.width = s.width;
    config.height = s.height;
    config.invalidShare = s.invalidShare;
    config.nanShare = s.nanShare;
    config.outsideShare = 0.02f;
    config.clusters = 4;
    config.seed = 43;
    cv::Mat cloud = SceneCloud(config, 7);
    const float inf = std::numeric_limits<float>::infinity();
    const uint64_t n = cloud.total();
    float* p = reinterpret_cast<float*>(cloud.data);
    auto set = [&](uint64_t i, float x, float y, float z) {
        if (i < n) {
            p[3 * i] = x;
            p[3 * i + 1] = y;
            p[3 * i + 2] = z;
        }
    };
    for (uint64_t i = 5; i < n; i += 97)
        set(i, -0.0f, 0.0f, -0.0f);
    for (uint64_t i = 11; i < n; i += 389)
        set(i, 1.0f, 2.0f, i % 2 ? inf : -inf);
    for (uint64_t i = 13; i < n; i += 211)
        set(i, 0.0f, 0.0f, 500.0f); // valid: only z is not zero
    set(0, 0.0f, 0.0f, 0.0f);
    set(1, 3.0f, 4.0f, 100.0f);
    set(n - 1, std::nanf(""), 1.0f, 2.0f);
    set(n - 2, 1.0f, 1.0f, 5000.0f);
    return cloud;
}

// FNV-1a over the 32-bit words of the points.
uint64_t Digest(const cv::Mat& cloud)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    const auto* words = reinterpret_cast<const uint32_t*>(cloud.data);
    for (size_t i = 0; i < cloud.total() * 3; ++i) {
        h ^= words[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string Hex(uint64_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, v);
    return text;
}

// The digest of every scene through one filter, in scene order.
template <typename Filter>
std::vector<std::string> Digests(Filter&& filter)
{
    static const std::vector<cv::Mat> scenes = [] {
        std::vector<cv::Mat> made;
        for (const Scene& s : kScenes)
            made.push_back(MakeCloud(s));
        return made;
    }();
    std::vector<std::string> out;
    for (const cv::Mat& scene : scenes) {
        cv::Mat cloud = scene.clone();
        filter(cloud);
        out.push_back(Hex(Digest(cloud)));
    }
    return out;
}

void ExpectDigests(const std::vector<std::string>& got, const std::vector<std::string>& want)
{
    std::string all;
    for (const std::string& d : got)
        all += (all.empty() ? "{\"" : ", \"") + d + "\"";
    ASSERT_EQ(got.size(), want.size()) << "got " << all << "}";
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << kScenes[i].name << "; all: " << all << "}";
}

TEST(FilterDigestsTest, ScenesAsGenerated)
{
    ExpectDigests(Digests([](cv::Mat&) {}),
                  {"0x4a1f98016fe28e36", "0x4ce7ac8b39790301", "0xa06350f5cadf2235", "0x2b7aa6a7d40e556e",
                   "0x0e6ecf590a961d46", "0xf809ca8c97f5564f", "0x7b6797e75d79164c"});
}

TEST(FilterDigestsTest, WorkingArea)
{
    auto settings = std::make_shared<SettingsInterface>();
    auto area = proc_test::WorkingAreaFilter(settings, 450.0f, 1000.0f);
    ExpectDigests(Digests([&](cv::Mat& cloud) { ASSERT_TRUE(area->Process(proc_test::ViewOf(cloud))); }),
                  {"0xde8c3894448d14a0", "0x3172d618aabe4dfd", "0xc8644d175a94205a", "0x5a5ce9feb1beddbc",
                   "0x7e282cdd73ee5d46", "0x2fb0b230c87d164f", "0xa41660016d19564c"});
    // Bounds that take in zero: invalid points are inside and stay anyway.
    ASSERT_TRUE(settings->SetSettingValue("WorkingAreaCMin", 0.0f).Ok());
    ASSERT_TRUE(settings->SetSettingValue("WorkingAreaCMax", 700.0f).Ok());
    ExpectDigests(Digests([&](cv::Mat& cloud) { ASSERT_TRUE(area->Process(proc_test::ViewOf(cloud))); }),
                  {"0x039409e92a9ceb06", "0x520ee5c843c50796", "0x695ca2568d380d93", "0x8707356dcdc6ddbc",
                   "0x4e079e77b0865d46", "0x8f9a3cb2a075164f", "0x300e0fb64fe1564c"});
}

TEST(FilterDigestsTest, Transformation)
{
    auto settings = std::make_shared<SettingsInterface>();
    PointCloudTransformation transform(settings);
    // A rotation with a translation, and a matrix with zeros and negative
    // entries, whose products make signed zeros.
    const cv::Matx44f matrices[] = {
        cv::Matx44f(0.8f, -0.6f, 0, 10.5f, 0.6f, 0.8f, 0, -20.25f, 0, 0, 1, 30, 0, 0, 0, 1),
        cv::Matx44f(-1, 0, 0, 0, 0, -0.0f, 0, 0, 0.001f, 3.3f, -1, 0, 7, 7, 7, 7),
    };
    const std::vector<std::string> want[] = {
        {"0x9960e3c9ee72102e", "0x632875096d29a5da", "0x9a4bea2e366ef860", "0x13e32f69f03f0457",
         "0xaadef4748d321302", "0xf8f9fb6d8bfb52c0", "0x1413d3d2421079c8"},
        {"0x3a3bd52a47bf6979", "0xd8d328c48e08dbc3", "0xdd7de592614a3bab", "0x0e370cee3eb0ca01",
         "0x575af13585e9cba1", "0x9a3ab02e7db5ab98", "0x2128ed8bc213bb9b"},
    };
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        transform.SetTransformation(matrices[m]);
        ExpectDigests(Digests([&](cv::Mat& cloud) { ASSERT_TRUE(transform.Process(proc_test::ViewOf(cloud))); }),
                      want[m]);
    }
}

// The outlier filter's threshold sums the statistics of bands of rows in
// band order, so its bits could depend on the number of bands (on these
// scenes they do not); the step takes one band per hardware thread and must
// give what the filter gives with that number.
TEST(FilterDigestsTest, StatisticalOutliers)
{
    struct Case {
        uint64_t minCluster;
        float sigma;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {100, 2.0f, {"0xc5b0266fd8df150e", "0xb6c06a1812ef3f76", "0x203e647fafbf4de6", "0x90b2f9fb5905dd94",
                     "0x9d2235c7bc9b9d46", "0xf809ca8c97f5564f", "0x7b6797e75d79164c"}},
        {5, 1.0f, {"0xb2c54d027b836ac3", "0x2f424473c2c8b63b", "0xb3710ec99340cbd7", "0x1f7d9d849d998089",
                   "0x9d2235c7bc9b9d46", "0xf809ca8c97f5564f", "0x7b6797e75d79164c"}},
        {0, 4.0f, {"0x49af6e223ce818d2", "0xc0acbc0f259f8d2b", "0x7f9818c6c6a58477", "0x9d3a3eb190f94b98",
                   "0x0e6ecf590a961d46", "0xf809ca8c97f5564f", "0x7b6797e75d79164c"}},
    };
    for (const Case& c : cases) {
        for (int bands : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << "min cluster " << c.minCluster << ", sigma " << c.sigma << ", "
                                            << bands << " bands");
            ExpectDigests(Digests([&](cv::Mat& cloud) {
                              if (cloud.rows * cloud.cols == 0)
                                  return;
                              sdk::MagicSORFilter f({static_cast<uint64_t>(cloud.cols),
                                                     static_cast<uint64_t>(cloud.rows), c.minCluster, c.sigma},
                                                    bands);
                              f.RemoveStatisticalOutliers(cloud);
                          }),
                          c.want);
        }
    }
}

TEST(FilterDigestsTest, OutlierStepGivesWhatTheFilterGivesWithOneBandPerHardwareThread)
{
    auto settings = std::make_shared<SettingsInterface>();
    OutlierFilter step(settings);
    ASSERT_TRUE(settings->SetSettingValue("OutlierFilter", int32_t{1}).Ok());
    ASSERT_TRUE(settings->SetSettingValue("OutlierFilterMinCluster", int32_t{5}).Ok());
    for (const Scene& s : kScenes) {
        SCOPED_TRACE(s.name);
        cv::Mat viaStep = MakeCloud(s);
        cv::Mat direct = viaStep.clone();
        ASSERT_TRUE(step.Process(proc_test::ViewOf(viaStep)));
        sdk::MagicSORFilter f({s.width, s.height, 5, 2.0f}, 0);
        f.RemoveStatisticalOutliers(direct);
        EXPECT_TRUE(handbuilt::SameBits(viaStep, direct));
    }
}

} // namespace
