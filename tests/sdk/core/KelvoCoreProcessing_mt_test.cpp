/*
 * Checks a sensor core's settings and commands, both through its own registry and through the C
 * functions. It covers which settings a fresh core lists before any connection, and that saving
 * the last container refuses bad values before it opens any file. It also checks that the
 * working-area filter, once enabled over a connected emulated sensor, blanks points whose depth
 * lies outside the sensor's C range. The last test connects through Quelmar_Connect, so the
 * settings it writes reach the core behind the returned handle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/core/KelvoCore.h"
#include "sdk/core/QuelmarSdk.h"
#include "tests/sdk/core/support/EmulatedSensor.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"

namespace {

// Reports only whether the core's registry knows the name; the setting the lookup returns is
// thrown away.
bool Has(KelvoCore& core, const char* name)
{
    std::shared_ptr<SettingsInterface::BaseSetting> s;
    return core.GetSettingsInterface()->GetSetting(name, s).Ok();
}

TEST(KelvoCoreProcessing, NewCoreListsItsSettingsWorkingAreaOnlyAfterConnect)
{
    KelvoCore core;
    for (const char* name : {"AcquisitionPriority", "SmoothingFilter", "OutlierFilter", "rotateZ", "LoadTransformation",
                             "SaveLastGenDCContainer", "AcquisitionStart", "OutputQueueSize", "LostFramesSDK"})
        EXPECT_TRUE(Has(core, name)) << name;
    // The working-area bounds come from the sensor's C range, so an unconnected core does not list
    // them.
    EXPECT_FALSE(Has(core, "WorkingAreaCMin"));
    char buf[16];
    // Reading this setting is refused with -107, as for the other settings that can only be
    // written.
    EXPECT_EQ(core.ReadCommand("GetSaveLastGenDCContainer", buf, sizeof buf), -107);
    // Writing "AcquisitionStart" on an unconnected core without a descriptor
    // runs only the core's part.
    const uint64_t epoch = core.GetEpoch();
    EXPECT_EQ(core.WriteCommand("AcquisitionStart"), 0);
    EXPECT_EQ(core.GetEpoch(), epoch + 1);
}

TEST(KelvoCoreProcessing, SaveLastContainerChecksBeforeTouchingTheFile)
{
    KelvoCore core;
    const std::string path = ::testing::TempDir() + "qtl_last_container.gendc";
    // Removes any leftover file first, so the fopen check below shows only what these writes did.
    std::remove(path.c_str());
    // A value that is not a path string is refused with -103.
    EXPECT_EQ(core.WriteCommand("SaveLastGenDCContainer=5"), -103);
    // The path is accepted as a string, yet the write still fails with -202 on this unconnected
    // core; the fopen check shows the failure came before the file was opened.
    EXPECT_EQ(core.WriteCommand(("SaveLastGenDCContainer=" + path).c_str()), -202);
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(f, nullptr);  // neither created nor emptied
    if (f) std::fclose(f);
}

// Enabling a filter routes scans through the processing adapter; its output
// is what the frame functions return.
TEST(KelvoCoreProcessing, WorkingAreaFilterInvalidatesPointsOutsideTheSensorRange)
{
    EmulatedSensor sensor;
    ASSERT_TRUE(sensor.Ok());
    // One scan whose points lie below, inside and above the sensor's 300..1200.
    sensor->Acquisition().Attach(sensor->ControlPort(), sensor->Stream(), [](uint64_t id) {
        Emu::EmuScan scan;
        scan.id = id;
        scan.width = 4;
        scan.height = 2;
        // Point i is (i + 1, 1, z[i]). The range 300..1200 includes both ends, so 300 and 1200
        // stay, while 100, 1300 and 0 fall out; this gives the kept table below.
        const float z[8] = {100, 300, 500, 1200, 1300, 700, 0, 900};
        for (int i = 0; i < 8; ++i) {
            scan.points.push_back(static_cast<float>(i + 1));
            scan.points.push_back(1.0f);
            scan.points.push_back(z[i]);
        }
        return Emu::EmuGenDCBuilder::Build(scan);
    });
    SensorHandle_t* h = Quelmar_Connect(sensor.Address().c_str(), 5000);
    ASSERT_NE(h, nullptr);
    // 200 lies below the sensor's minimum of 300, so the bound is refused with -102 and the filter
    // keeps the full range.
    EXPECT_EQ(Quelmar_WriteData(h, "SetWorkingAreaCMin=200"), -102);  // below the sensor's range
    ASSERT_EQ(Quelmar_WriteData(h, "SetWorkingAreaCFilter=1"), 0);
    // TriggerSource is set before the start, so the scan comes from the explicit Trigger() call
    // below.
    sensor->ControlPort().SetFeature({"TriggerSource", EmuDescriptor::Kind::Int, "1", "0", "2", "RW"});
    ASSERT_EQ(Quelmar_WriteData(h, "SetAcquisitionStart=1"), 0);
    sensor->Acquisition().Trigger();
    FrameHandle_t* f = nullptr;
    ASSERT_EQ(Quelmar_GetFrame(h, &f, kPatienceMs), 0);
    // 24 floats hold the 8 points as x, y, z; the size passed is in bytes (96).
    std::vector<float> points(24);
    ASSERT_EQ(Quelmar_GetRangeData(f, points.data(), static_cast<int32_t>(points.size() * sizeof(float))), 0);
    const bool kept[8] = {false, true, true, true, false, true, false, true};
    for (int i = 0; i < 8; ++i) {
        // A removed point comes back as (0, 0, 0); any other value counts as kept.
        const bool zero = points[3 * i] == 0 && points[3 * i + 1] == 0 && points[3 * i + 2] == 0;
        EXPECT_EQ(!zero, kept[i]) << "point " << i << " z " << points[3 * i + 2];
    }
    Quelmar_ReleaseFrame(f);
    Quelmar_Disconnect(h);
}

}  // namespace
