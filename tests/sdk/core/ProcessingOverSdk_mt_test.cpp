// The point-cloud steps of a connected sensor core, driven through the C
// functions against the emulated sensor: which path scans take, the order of
// the steps, the transformation's commands, the device information from the
// sensor's descriptor, and the median and outlier filters on the emulator's
// scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sdk/core/KelvoCore.h"
#include "sdk/core/KelvoDeviceInformationInterface.h"
#include "sdk/core/QuelmarSdk.h"
#include "sdk/core/SensorRegistry.h"
#include "sdk/scan/EpochGatedScanDataDispatcher.h"
#include "sdk/scan/GenDCProcessingAdapter.h"
#include "sdk/scan/GenDCScanDecoderListener.h"
#include "tests/sdk/core/support/EmulatedSensor.h"
#include "tools/sensor-emulator/EmuDescriptor.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"
#include "tools/sensor-emulator/EmuScene.h"

namespace {

// Points (i + 1, 1, z[i]) in a 4 x 2 scan; the sensor's C range is 300..1200.
const float kDepths[8] = {100, 300, 500, 1200, 1300, 700, 0, 900};

// Builds the same 4 x 2 container for every id. Point i is (i + 1, 1, kDepths[i]), except that a
// zero depth becomes (0, 0, 0), so that point is invalid from the start.
std::vector<uint8_t> FixedScan(uint64_t id)
{
    Emu::EmuScan scan;
    scan.id = id;
    scan.width = 4;
    scan.height = 2;
    for (int i = 0; i < 8; ++i) {
        scan.points.push_back(kDepths[i] == 0 ? 0.0f : static_cast<float>(i + 1));
        scan.points.push_back(kDepths[i] == 0 ? 0.0f : 1.0f);
        scan.points.push_back(kDepths[i]);
    }
    return Emu::EmuGenDCBuilder::Build(scan);
}

// Owns one emulated sensor and its connection. Connect must succeed before NextRange or the
// routing checks are used, since they dereference h and core.
struct Rig {
    EmulatedSensor sensor;
    SensorHandle_t* h = nullptr;
    std::shared_ptr<KelvoCore> core;

    bool Connect(EmuAcquisition::ScanMaker maker, const std::string& descriptor = "")
    {
        if (!sensor.Ok()) return false;
        // The scan maker is attached before connecting, so every triggered scan comes from it.
        sensor->Acquisition().Attach(sensor->ControlPort(), sensor->Stream(), std::move(maker));
        // An empty descriptor keeps the emulator's own; a given one replaces it before the connect
        // reads it.
        if (!descriptor.empty()) sensor->ControlPort().SetDescriptor(descriptor);
        sensor->ControlPort().SetFeature({"TriggerSource", EmuDescriptor::Kind::Int, "1", "0", "2", "RW"});
        h = Quelmar_Connect(sensor.Address().c_str(), 5000);
        if (!h) return false;
        // The core is looked up by handle in the process-wide registry, so tests can inspect its
        // routing and device information directly.
        core = SensorRegistry::Instance().Find(h)->core;
        // Acquisition starts here, so tests only need to trigger scans.
        return Quelmar_WriteData(h, "SetAcquisitionStart=1") == 0;
    }
    ~Rig()
    {
        core.reset();
        if (h) Quelmar_Disconnect(h);
    }
    // The range data of the next scan (one scan triggered).
    std::vector<float> NextRange(size_t points)
    {
        sensor->Acquisition().Trigger();
        FrameHandle_t* f = nullptr;
        // Prefilled with -1, so a value the read leaves untouched differs from a removed point at
        // zero. An empty result means no frame arrived within kPatienceMs or the range read
        // failed, so callers check the size first.
        std::vector<float> out(points * 3, -1.0f);
        if (Quelmar_GetFrame(h, &f, kPatienceMs) != 0) return {};
        const int r = Quelmar_GetRangeData(f, out.data(), static_cast<int32_t>(out.size() * sizeof(float)));
        Quelmar_ReleaseFrame(f);
        return r == 0 ? out : std::vector<float>{};
    }
    bool ThroughAdapter() const
    {
        // The receiver pointer is compared with the core's adapter after casting both to the
        // shared receiver interface; StraightToDispatcher makes the same check against the
        // dispatcher.
        return core->GetDecoderListener()->GetScanReceiver() ==
               std::static_pointer_cast<ScanDataReceiver<GenDCScan>>(core->GetProcessingAdapter());
    }
    bool StraightToDispatcher() const
    {
        return core->GetDecoderListener()->GetScanReceiver() ==
               std::static_pointer_cast<ScanDataReceiver<GenDCScan>>(core->GetDispatcher());
    }
};

// Writes text to a file in the test temp directory when constructed and deletes it when destroyed,
// so each transformation file lasts only as long as its scope.
class TempFile {
public:
    TempFile(const std::string& name, const std::string& text) : path_(::testing::TempDir() + name)
    {
        std::ofstream(path_) << text;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Builds a JSON object with keys m00..m33 plus a "note" field the loader must ignore. skip drops
// one key, and a non-empty m00 replaces that entry's text; for example "\"1\"" makes m00 a JSON
// string. std::to_string prints six decimals, so 1 becomes 1.000000.
std::string MatrixJson(const double (&m)[4][4], const std::string& skip = "", const std::string& m00 = "")
{
    std::string text = "{\"note\": \"ignored\"";
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const std::string key = "m" + std::to_string(r) + std::to_string(c);
            if (key == skip) continue;
            const std::string value = key == "m00" && !m00.empty() ? m00 : std::to_string(m[r][c]);
            text += ", \"" + key + "\": " + value;
        }
    return text + "}";
}

// Enabling any step sends scans through the adapter; disabling the last one
// sends them straight to the dispatcher again.
TEST(ProcessingOverSdk, EnablingAnyStepRoutesThroughTheAdapterDisablingTheLastRoutesAround)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect(FixedScan));
    // With no step enabled, scans bypass the adapter.
    EXPECT_TRUE(rig.StraightToDispatcher());
    struct Step {
        const char* on;
        const char* off;
    };
    // Each pair switches one step on and then off on its own; the transformation is switched on by
    // a rotation and off by a reset.
    const Step steps[] = {{"SetWorkingAreaCFilter=1", "SetWorkingAreaCFilter=0"},
                          {"SetOutlierFilter=1", "SetOutlierFilter=0"},
                          {"SetSmoothingFilter=1", "SetSmoothingFilter=0"},
                          {"rotate45Z", "ResetTransformation"}};
    for (const Step& s : steps) {
        ASSERT_EQ(Quelmar_WriteData(rig.h, s.on), 0) << s.on;
        EXPECT_TRUE(rig.ThroughAdapter()) << s.on;
        ASSERT_EQ(Quelmar_WriteData(rig.h, s.off), 0) << s.off;
        EXPECT_TRUE(rig.StraightToDispatcher()) << s.off;
    }
    // Two on: switching one off keeps the adapter.
    ASSERT_EQ(Quelmar_WriteData(rig.h, "SetWorkingAreaCFilter=1"), 0);
    ASSERT_EQ(Quelmar_WriteData(rig.h, "SetSmoothingFilter=1"), 0);
    // Smoothing is still on, so the adapter must stay in the route.
    ASSERT_EQ(Quelmar_WriteData(rig.h, "SetWorkingAreaCFilter=0"), 0);
    EXPECT_TRUE(rig.ThroughAdapter());
    ASSERT_EQ(Quelmar_WriteData(rig.h, "SetSmoothingFilter=0"), 0);
    EXPECT_TRUE(rig.StraightToDispatcher());
}

// The working area runs before the transformation: a point moved out of the
// area by the transformation stays, one outside it before goes.
TEST(ProcessingOverSdk, WorkingAreaRunsBeforeTheTransformation)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect(FixedScan));
    // Moves every point by 1000 along z, so 500 becomes 1500, which lies outside 300..1200 after
    // the move.
    const double shiftZ[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1000}, {0, 0, 0, 1}};
    TempFile file("qtl_shift_z.json", MatrixJson(shiftZ));
    ASSERT_EQ(Quelmar_WriteData(rig.h, ("LoadTransformation=" + file.Path()).c_str()), 0);
    ASSERT_EQ(Quelmar_WriteData(rig.h, "SetWorkingAreaCFilter=1"), 0);
    const auto p = rig.NextRange(8);
    ASSERT_EQ(p.size(), 24u);
    for (int i = 0; i < 8; ++i) {
        // Inside is judged on the depth before the shift, with both ends included: for example
        // 1200 stays and becomes 2200, while 100 is removed.
        const bool inside = kDepths[i] >= 300 && kDepths[i] <= 1200;
        if (inside) {
            EXPECT_EQ(p[3 * i + 2], kDepths[i] + 1000) << i;
            // A pure z shift leaves x unchanged, so exact equality holds.
            EXPECT_EQ(p[3 * i], static_cast<float>(i + 1)) << i;
        } else {
            // Removed, or invalid from the start: stays (0, 0, 0).
            EXPECT_EQ(p[3 * i], 0.0f) << i;
            EXPECT_EQ(p[3 * i + 2], 0.0f) << i;
        }
    }
    // Working-area bounds follow each other within the sensor's range.
    const struct {
        // Each bound is checked against the sensor's range and against the other bound. Once max
        // is 800, a min of 900 would exceed it and is refused, while 800 equals it and is
        // accepted. A max of 1300 exceeds the sensor's 1200. The filter switch given as 1.0 is a
        // float and is refused with -103.
        const char* command;
        int code;
    } bounds[] = {{"SetWorkingAreaCMin=200", -102},   {"SetWorkingAreaCMax=800", 0},
                  {"SetWorkingAreaCMin=900", -102},   {"SetWorkingAreaCMin=800", 0},
                  {"SetWorkingAreaCMax=1300", -102},  {"SetWorkingAreaCFilter=1.0", -103}};
    for (const auto& b : bounds) EXPECT_EQ(Quelmar_WriteData(rig.h, b.command), b.code) << b.command;
}

TEST(ProcessingOverSdk, TransformationCommandsOnDeliveredScans)
{
    Rig rig;
    ASSERT_TRUE(rig.Connect(FixedScan));
    // Two 45 degree turns take (1, 1, 100) to about (-1, 1, 100).
    ASSERT_EQ(Quelmar_WriteData(rig.h, "rotate45Z"), 0);
    ASSERT_EQ(Quelmar_WriteData(rig.h, "rotate45Z"), 0);
    auto p = rig.NextRange(8);
    ASSERT_EQ(p.size(), 24u);
    // The rotation's sine and cosine are not exact in floating point, hence the tolerance; a turn
    // about Z leaves z untouched, so z is compared exactly.
    EXPECT_NEAR(p[0], -1.0f, 1e-5f);
    EXPECT_NEAR(p[1], 1.0f, 1e-5f);
    EXPECT_EQ(p[2], 100.0f);
    // Floats 18..20 are point 6, whose zero depth made it (0, 0, 0); the rotation keeps it there.
    EXPECT_EQ(p[18], 0.0f);  // an invalid point stays (0, 0, 0)
    EXPECT_EQ(p[20], 0.0f);

    // "90" arrives as an int: refused, nothing changes.
    EXPECT_EQ(Quelmar_WriteData(rig.h, "SetrotateZ=90"), -103);
    // A reset goes back to the identity, and with no other step on, the route goes around the
    // adapter again.
    ASSERT_EQ(Quelmar_WriteData(rig.h, "ResetTransformation"), 0);
    EXPECT_TRUE(rig.StraightToDispatcher());
    p = rig.NextRange(8);
    ASSERT_EQ(p.size(), 24u);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[1], 1.0f);

    // 90.0 parses as a float and is accepted, giving the same turn as the two 45 degree steps.
    ASSERT_EQ(Quelmar_WriteData(rig.h, "SetrotateZ=90.0"), 0);
    EXPECT_TRUE(rig.ThroughAdapter());
    p = rig.NextRange(8);
    ASSERT_EQ(p.size(), 24u);
    EXPECT_NEAR(p[0], -1.0f, 1e-5f);
    EXPECT_NEAR(p[1], 1.0f, 1e-5f);

    // The transformation names are commands only: every read of them is refused with -107.
    char buffer[64];
    for (const char* name : {"GetrotateZ", "Getrotate45Z", "GetinvertTransformation", "GetResetTransformation",
                             "GetLoadTransformation"})
        EXPECT_EQ(Quelmar_ReadData(rig.h, name, buffer, sizeof buffer), -107) << name;

    // Faulty files answer -405 and leave the matrix as it was.
    const double identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // Three faulty files: one with m23 missing, one with m00 as a JSON string instead of a number,
    // and one whose text is not JSON at all.
    TempFile missing("qtl_missing_m23.json", MatrixJson(identity, "m23"));
    TempFile text("qtl_text_m00.json", MatrixJson(identity, "", "\"1\""));
    TempFile notJson("qtl_not_json.json", "m00 = 1");
    for (const TempFile* f : {&missing, &text, &notJson})
        EXPECT_EQ(Quelmar_WriteData(rig.h, ("LoadTransformation=" + f->Path()).c_str()), -405) << f->Path();
    // The 90 degree turn set earlier still applies after the failed loads.
    p = rig.NextRange(8);
    ASSERT_EQ(p.size(), 24u);
    EXPECT_NEAR(p[0], -1.0f, 1e-5f);
}

// The device information reads the sensor's descriptor; without both C
// limits as integers the working-area settings do not exist.
TEST(ProcessingOverSdk, DeviceInformationFromTheSensorsDescriptor)
{
    struct Case {
        EmuDescriptor::Variant variant;
        std::optional<int32_t> minC, maxC;
        bool workingArea;
    };
    // The default descriptor gives both C limits as integers. The other variants give them as
    // floats or leave out the maximum; a limit that is not an integer is then not reported, and
    // the working-area settings are not registered.
    const Case cases[] = {{EmuDescriptor::Variant::Default, 300, 1200, true},
                          {EmuDescriptor::Variant::FloatAxisLimits, std::nullopt, std::nullopt, false},
                          {EmuDescriptor::Variant::MissingAxisMaxC, 300, std::nullopt, false}};
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.Connect(FixedScan, EmuDescriptor::Make(c.variant)));
        auto info = rig.core->GetDeviceInformation();
        EXPECT_EQ(info->DeviceModelName(), std::optional<std::string>("Kelvo S1 3D"));
        EXPECT_EQ(info->DeviceSerialNumber(), std::optional<std::string>("KS1-20417"));
        EXPECT_EQ(info->DeviceFirmwareVersion(), std::optional<std::string>("1.4.2"));
        EXPECT_FALSE(info->DeviceType().has_value());
        EXPECT_EQ(info->SensorWidth(), std::optional<int32_t>(1280));
        EXPECT_EQ(info->SensorHeight(), std::optional<int32_t>(1024));
        EXPECT_EQ(info->Scan3dAxisMinC(), c.minC);
        EXPECT_EQ(info->Scan3dAxisMaxC(), c.maxC);
        const auto extrinsics = info->ExtrinsicCameraParameters();
        ASSERT_TRUE(extrinsics.has_value());
        EXPECT_EQ((*extrinsics)(0, 3), 12.5);
        EXPECT_EQ((*extrinsics)(1, 3), -3.25);
        EXPECT_EQ((*extrinsics)(2, 3), 150.0);
        char buffer[64];
        EXPECT_EQ(Quelmar_ReadData(rig.h, "GetWorkingAreaCMin", buffer, sizeof buffer) == 0, c.workingArea);
        // The filter switch exists only together with the working area, so without it the write
        // fails and the route stays around the adapter.
        EXPECT_EQ(Quelmar_WriteData(rig.h, "SetWorkingAreaCFilter=1") == 0, c.workingArea);
        // Without the filter's settings nothing is routed through it.
        EXPECT_EQ(rig.ThroughAdapter(), c.workingArea);
    }
}

// Both filters on: the scene's spikes and small clusters are gone from the
// delivered range data, the sloped surface and the flat patch stay.
TEST(ProcessingOverSdk, MedianAndOutlierFiltersOnTheEmulatorsScene)
{
    // A 128 x 96 scene (12288 points) with no points outside the range, a spike share of 0.004
    // (about 49 points) and three clusters.
    Emu::EmuSceneConfig config;
    config.width = 128;
    config.height = 96;
    config.outsideShare = 0.0f;
    config.spikeShare = 0.004f;
    config.clusters = 3;
    Rig rig;
    // The maker fills the scene from the same config and argument each time, so the truth rebuilt
    // below describes the delivered scan.
    ASSERT_TRUE(rig.Connect([config](uint64_t id) {
        Emu::EmuScan scan;
        Emu::FillScene(config, 1, scan);
        scan.id = id;
        return Emu::EmuGenDCBuilder::Build(scan);
    }));
    ASSERT_EQ(Quelmar_WriteData(rig.h, "SetOutlierFilter=1"), 0);
    ASSERT_EQ(Quelmar_WriteData(rig.h, "SetSmoothingFilter=1"), 0);
    const size_t n = size_t(config.width) * config.height;
    const auto p = rig.NextRange(n);
    ASSERT_EQ(p.size(), 3 * n);

    Emu::EmuScan scene;
    // The same call is repeated to learn where the spikes, clusters, invalid points and flat patch
    // lie.
    const Emu::EmuSceneTruth truth = Emu::FillScene(config, 1, scene);
    const uint64_t w = config.width, h = config.height;
    auto invalid = [&](uint64_t i) { return p[3 * i] == 0 && p[3 * i + 1] == 0 && p[3 * i + 2] == 0; };
    // Spikes and cluster points on the image border are not required to be removed.
    auto onBorder = [&](uint64_t i) { return i % w == 0 || i / w == 0 || i % w == w - 1 || i / w == h - 1; };
    // Requires more than 20 spikes, so that the checks below test something.
    ASSERT_GT(truth.spikes.size(), 20u);
    for (uint64_t i : truth.spikes)
        if (!onBorder(i)) EXPECT_TRUE(invalid(i)) << "spike " << i;
    for (uint64_t i : truth.clustered)
        if (!onBorder(i)) EXPECT_TRUE(invalid(i)) << "cluster point " << i;

    // Every flawed or initially invalid index is left out of the surface count.
    std::set<uint64_t> flawed(truth.spikes.begin(), truth.spikes.end());
    flawed.insert(truth.clustered.begin(), truth.clustered.end());
    flawed.insert(truth.invalid.begin(), truth.invalid.end());
    auto inPatch = [&](uint64_t i) {
        const uint64_t x = i % w, y = i / w;
        return x >= truth.patchX && x < truth.patchX + truth.patchW && y >= truth.patchY &&
               y < truth.patchY + truth.patchH;
    };
    size_t surface = 0, kept = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (flawed.count(i)) continue;
        // Every clean point inside the flat patch must survive; clean points elsewhere count as
        // the sloped surface.
        if (inPatch(i)) {
            EXPECT_FALSE(invalid(i)) << "patch point " << i;
            continue;
        }
        ++surface;
        if (!invalid(i)) ++kept;
    }
    // Integer division rounds the threshold down; for example, 12000 surface points need at least
    // 11400 kept.
    EXPECT_GE(kept, surface * 95 / 100);
}

}  // namespace
