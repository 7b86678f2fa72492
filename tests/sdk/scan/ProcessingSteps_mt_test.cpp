// Setting writes on one thread while the engine filters on another: every
// pass sees one consistent set of parameters, and nothing races.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/core/KelvoDeviceInformationInterface.h"
#include "sdk/scan/PointCloudTransformation.h"
#include "sdk/scan/ProcessingEngine.h"
#include "sdk/scan/ZFilter.h"
#include "tests/sdk/scan/support/ProcessingTestSupport.h"

using namespace proc_test;

namespace {

TEST(ProcessingSteps, SettingWritesDuringProcessingStayConsistent)
{
    auto settings = std::make_shared<SettingsInterface>();
    // Read-only axis limits of 0 and 1000 are registered before the device information and area
    // filter are built over the same settings.
    settings->AddSetting("Scan3dAxisMinC", std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RO, int32_t{0}));
    settings->AddSetting("Scan3dAxisMaxC",
                         std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RO, int32_t{1000}));
    auto info = std::make_shared<KelvoDeviceInformationInterface>(settings);
    auto area = std::make_shared<ZFilter>(settings, info);
    ASSERT_TRUE(area->Init());
    auto transform = std::make_shared<PointCloudTransformation>(settings);
    ProcessingEngine<PointCloud_XYZ32f> engine;
    engine.RegisterProcessingStep(area);
    engine.RegisterProcessingStep(transform);
    std::atomic<int> anySignals{0};
    std::atomic<bool> lastAny{false};
    engine.anyStepEnabledChanged.connect([&](bool any) {
        anySignals++;
        lastAny = any;
    });

    // Each round writes the area switch, alternating 0 and 1, and a maximum of 500 + i, then reads
    // two area settings. It then resets the transformation on rounds 0, 10, 20 and so on, and
    // rotates it by 90 degrees otherwise.
    constexpr int kRounds = 200;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            settings->SetSettingValue("WorkingAreaCFilter", int32_t{i % 2});
            settings->SetSettingValue("WorkingAreaCMax", static_cast<float>(500 + i));
            SettingValue v;
            settings->GetSettingValue("WorkingAreaCMin", v);
            settings->GetSettingValue("WorkingAreaCFilter", v);
            if (i % 10 == 0)
                settings->SetSettingValue("ResetTransformation", std::monostate{});
            else
                settings->SetSettingValue("rotateZ", 90.0f);
        }
        // Final state: area filter on with a maximum of 500, transformation reset.
        settings->SetSettingValue("WorkingAreaCFilter", int32_t{1});
        settings->SetSettingValue("WorkingAreaCMax", 500.0f);
        settings->SetSettingValue("ResetTransformation", std::monostate{});
        done = true;
    });
    int passes = 0;
    // Filtering continues until the writer has finished and at least five passes have run.
    while (!done.load() || passes < 5) {
        std::vector<P3> points(64, P3{1, 0, 400});
        points[3] = {1, 0, 900};
        auto cloud = Cloud(points, 8, 8);
        ASSERT_TRUE(engine.Process(cloud));
        // A rotation about z never changes z; the area filter removes the far
        // point only when enabled.
        for (size_t i = 0; i < 64; ++i) {
            const float z = PointOf(*cloud, i).z;
            EXPECT_TRUE(z == 400.0f || z == 900.0f || z == 0.0f) << z;
        }
        ++passes;
    }
    writer.join();

    // One signal per enable write of either step.
    EXPECT_EQ(anySignals.load(), kRounds + kRounds + 2);
    // The area filter stayed enabled, so a step is still on after the reset disabled the
    // transformation.
    EXPECT_TRUE(lastAny.load());
    auto cloud = Cloud({{1, 0, 400}, {1, 0, 900}});
    engine.Process(cloud);
    // 900 lies beyond the maximum of 500 and is cleared, while 400 stays; x stays 1 because the
    // reset transformation no longer moves points.
    EXPECT_EQ(PointOf(*cloud, 0).z, 400.0f);
    EXPECT_EQ(PointOf(*cloud, 1).z, 0.0f);
    EXPECT_EQ(PointOf(*cloud, 0).x, 1.0f);
}

} // namespace
