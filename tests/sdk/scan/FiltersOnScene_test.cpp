// Both filters in the engine, in their production order, on the emulator's
// scene: the spikes and small clusters go, the sloped surface and the flat
// patch stay.
#include "sdk/scan/MedianFilter.h"
#include "sdk/scan/OutlierFilter.h"
#include "sdk/scan/ProcessingEngine.h"
#include "tools/sensor-emulator/EmuScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

TEST(FiltersOnSceneTest, SpikesAndClustersGoSurfaceAndPatchStay)
{
    Emu::EmuSceneConfig config;
    config.width = 128;
    config.height = 96;
    config.outsideShare = 0.0f; // the working-area filter's business
    config.spikeShare = 0.004f;
    config.clusters = 3;
    config.nanShare = 0.005f;
    Emu::EmuScan scan;
    const Emu::EmuSceneTruth truth = Emu::FillScene(config, 1, scan);
    const int w = static_cast<int>(scan.width), h = static_cast<int>(scan.height);
    const std::vector<float> before = scan.points;

    auto settings = std::make_shared<SettingsInterface>();
    auto outliers = std::make_shared<OutlierFilter>(settings);
    auto median = std::make_shared<MedianFilter>(settings);
    ProcessingEngine<PointCloud_XYZ32f> engine;
    engine.RegisterProcessingStep(outliers);
    engine.RegisterProcessingStep(median);
    ASSERT_EQ(settings->SetSettingValue("OutlierFilter", int32_t(1)).code, 0);
    ASSERT_EQ(settings->SetSettingValue("SmoothingFilter", int32_t(1)).code, 0);
    auto cloud = std::make_shared<PointCloud_XYZ32f>(scan.points.data(), w, h, false);
    ASSERT_TRUE(engine.Process(cloud));

    auto at = [&](const std::vector<float>& p, uint64_t i) { return &p[3 * i]; };
    auto invalid = [&](uint64_t i) {
        const float* p = at(scan.points, i);
        return p[0] == 0 && p[1] == 0 && p[2] == 0;
    };
    auto onBorder = [&](uint64_t i) {
        const uint64_t x = i % w, y = i / w;
        return x == 0 || y == 0 || x == uint64_t(w) - 1 || y == uint64_t(h) - 1;
    };
    // The scene without noise and flaws.
    const float z0 = config.zMin + 0.3f * (config.zMax - config.zMin);
    auto plane = [&](uint64_t i) { return z0 + config.slopeX * float(i % w) + config.slopeY * float(i / w); };

    std::set<uint64_t> flawed(truth.spikes.begin(), truth.spikes.end());
    flawed.insert(truth.clustered.begin(), truth.clustered.end());
    flawed.insert(truth.invalid.begin(), truth.invalid.end());
    flawed.insert(truth.nan.begin(), truth.nan.end());
    ASSERT_GT(truth.spikes.size(), 20u);
    ASSERT_EQ(truth.clustered.size(), 27u);

    for (uint64_t i : truth.spikes) {
        if (!onBorder(i)) {
            EXPECT_TRUE(invalid(i)) << "spike " << i;
        }
    }
    for (uint64_t i : truth.clustered) {
        if (!onBorder(i)) {
            EXPECT_TRUE(invalid(i)) << "cluster point " << i;
        }
    }
    for (uint64_t i : truth.invalid)
        EXPECT_TRUE(invalid(i)) << "invalid point " << i;
    for (uint64_t i : truth.nan) {
        const float* p = at(scan.points, i);
        if (i % 3 == 2) {
            // A NaN depth: left exactly as it was.
            EXPECT_EQ(p[0], at(before, i)[0]) << "NaN depth point " << i;
            EXPECT_EQ(p[1], at(before, i)[1]) << "NaN depth point " << i;
            EXPECT_TRUE(std::isnan(p[2])) << "NaN depth point " << i;
        } else {
            // A NaN x or y: a valid point like any other.
            EXPECT_TRUE(invalid(i) || std::isnan(p[i % 3])) << "NaN coordinate point " << i;
        }
    }

    // The surface: nearly all of it stays, smoothed towards the plane.
    auto inPatch = [&](uint64_t i) {
        const uint64_t x = i % w, y = i / w;
        return x >= truth.patchX && x < truth.patchX + truth.patchW && y >= truth.patchY &&
               y < truth.patchY + truth.patchH;
    };
    size_t surface = 0, kept = 0;
    for (uint64_t i = 0; i < uint64_t(w) * h; ++i) {
        if (flawed.count(i) || inPatch(i))
            continue;
        ++surface;
        if (invalid(i))
            continue;
        ++kept;
        EXPECT_NEAR(at(scan.points, i)[2], plane(i), 1.0f) << "surface point " << i;
    }
    EXPECT_GE(kept, surface * 95 / 100);

    // The flat patch: every point stays, and away from its edge (the
    // smoothing window inside the patch) its depth is exactly as it was.
    for (uint64_t y = truth.patchY; y < truth.patchY + truth.patchH; ++y)
        for (uint64_t x = truth.patchX; x < truth.patchX + truth.patchW; ++x) {
            const uint64_t i = y * w + x;
            ASSERT_FALSE(invalid(i)) << "patch point " << x << "," << y;
            const bool inner = x >= truth.patchX + 2 && x + 2 < truth.patchX + truth.patchW &&
                               y >= truth.patchY + 2 && y + 2 < truth.patchY + truth.patchH;
            if (inner) {
                EXPECT_EQ(at(scan.points, i)[2], at(before, i)[2]) << "patch point " << x << "," << y;
            }
        }
}

} // namespace
