/*
 * Tests the core's single-shot acquisition against an emulated sensor. A shot stops acquisition
 * and reads back the sensor mode, LED pattern and trigger source. It then writes its own values,
 * triggers one scan in software, stops again and writes the values it read back. ShotSensor
 * configures those three features on the emulator before connecting, and takes the core from the
 * sensor registry so shots can be called directly. Counter counts frames reaching a registered C
 * callback, which shows whether the callback still receives scans after a shot. The tests check
 * the exact command lines, the restored values, the timeout path and a read that fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/core/KelvoAcquisitionInterface.h"
#include "sdk/core/KelvoCore.h"
#include "sdk/core/QuelmarSdk.h"
#include "sdk/core/SensorRegistry.h"
#include "sdk/scan/EpochGatedScanDataDispatcher.h"
#include "sdk/scan/GenDCScanBuffer.h"
#include "tests/sdk/core/support/EmulatedSensor.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts and releases the frames the callback receives.
struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    size_t count = 0;
    // Releases the frame before counting, so every delivered frame goes back to the SDK. The count
    // changes under the mutex, and waiters are woken after the lock is dropped.
    static void OnFrame(FrameHandle_t* frame, void* user)
    {
        auto* self = static_cast<Counter*>(user);
        Quelmar_ReleaseFrame(frame);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            ++self->count;
        }
        self->changed.notify_all();
    }
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Returns false if fewer than n frames arrived within kPatienceMs, so WaitFor(1) fails
        // when nothing is delivered.
        return changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] { return count >= n; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
};

struct ShotSensor {
    EmulatedSensor sensor;
    SensorHandle_t* h = nullptr;
    std::shared_ptr<KelvoCore> core;

    // Passing false builds an emulated sensor that streams nothing; the timeout test relies on
    // this. Each feature is set with a value, a minimum of 0 and a maximum before connecting.
    explicit ShotSensor(bool acquisition = true) : sensor(acquisition)
    {
        // If the emulator did not start, h and core stay null, and the tests stop at their
        // ASSERT_NE on core.
        if (!sensor.Ok()) return;
        SetInt("SensorMode", "2", "7");
        SetInt("LedPattern", "3", "31");
        SetInt("TriggerSource", "0", "2");
        h = Quelmar_Connect(sensor.Address().c_str(), 5000);
        // The core comes from the registry entry for this handle, so tests can call
        // AcquireShortShot and AcquireLongShot without going through the C API.
        if (h) core = SensorRegistry::Instance().Find(h)->core;
    }
    ~ShotSensor()
    {
        // The test's share of the core is dropped before Quelmar_Disconnect runs.
        core.reset();
        if (h) Quelmar_Disconnect(h);
    }
    void SetInt(const char* name, const char* value, const char* max)
    {
        // Descriptor fields in order: name, kind, current value, minimum "0", maximum, access
        // "RW".
        sensor->ControlPort().SetFeature({name, EmuDescriptor::Kind::Int, value, "0", max, "RW"});
    }
    std::string Feature(const char* name)
    {
        std::string v;
        sensor->ControlPort().GetFeatureValue(name, v);
        return v;
    }
    // The lines the sensor received from the first "SetAcquisitionStop" on.
    std::vector<std::string> ShotLines()
    {
        auto lines = sensor->ControlPort().GetLines();
        // If no stop line was recorded, first equals end and the result is empty.
        const auto first = std::find(lines.begin(), lines.end(), "SetAcquisitionStop=0");
        return std::vector<std::string>(first, lines.end());
    }
};

// From any acquisition state (here free run delivering to a callback) a
// shot stops, configures, starts, triggers once, takes that scan, stops and
// restores; afterwards scans reach the callback again.
TEST(SingleShot, ShotsTakeOneScanRestoreTheSettingsAndGiveTheReceiverBack)
{
    // Runs the same checks for both shot kinds, with a fresh sensor each time so the lines of one
    // shot never mix with the other.
    for (const bool longShot : {false, true}) {
        ShotSensor s;
        ASSERT_NE(s.core, nullptr);
        Counter counter;
        ASSERT_EQ(Quelmar_RegisterFrameCallback(s.h, &Counter::OnFrame, &counter), 0);
        // Free run at an overridden rate delivers frames without triggers, so the shot has to
        // interrupt a running acquisition.
        s.sensor->Acquisition().SetRateOverride(100);
        ASSERT_EQ(Quelmar_WriteData(s.h, "SetAcquisitionStart=1"), 0);
        ASSERT_TRUE(counter.WaitFor(1));
        // Drops the lines from connecting and starting, so ShotLines sees only the shot's own
        // commands.
        s.sensor->ControlPort().ClearLines();

        const auto scan = longShot ? s.core->AcquireLongShot() : s.core->AcquireShortShot();
        ASSERT_TRUE(scan.has_value()) << longShot;
        ASSERT_NE(*scan, nullptr);
        EXPECT_EQ((*scan)->GetEpoch(), s.core->GetEpoch());
        // The long shot writes mode 4 and pattern 28, the short shot mode 5 and pattern 5. Both
        // set trigger source 1, then write back the 2, 3 and 0 they read.
        const std::string mode = longShot ? "4" : "5", pattern = longShot ? "28" : "5";
        const std::vector<std::string> expected = {
            "SetAcquisitionStop=0", "GetSensorMode",           "GetLedPattern",        "GetTriggerSource",
            "SetSensorMode=" + mode, "SetLedPattern=" + pattern, "SetTriggerSource=1",   "SetAcquisitionStart=1",
            "SetSoftwareTrigger=1", "SetAcquisitionStop=0",    "SetSensorMode=2",      "SetLedPattern=3",
            "SetTriggerSource=0"};
        EXPECT_EQ(s.ShotLines(), expected) << longShot;
        EXPECT_EQ(s.Feature("SensorMode"), "2");
        EXPECT_EQ(s.Feature("LedPattern"), "3");
        EXPECT_EQ(s.Feature("TriggerSource"), "0");
        // The shot ends stopped even though free run was on before it.
        EXPECT_FALSE(s.sensor->Acquisition().IsAcquiring());

        // Restarting acquisition afterwards shows the callback receives frames again.
        const size_t before = counter.Count();
        ASSERT_EQ(Quelmar_WriteData(s.h, "SetAcquisitionStart=1"), 0);
        EXPECT_TRUE(counter.WaitFor(before + 1));
        Quelmar_WriteData(s.h, "SetAcquisitionStop=0");
        EXPECT_EQ(Quelmar_UnregisterFrameCallback(s.h), 0);
    }
}

// No scan: the short shot gives up after its five seconds, restores the
// settings, and a callback registered while it waited stays registered.
TEST(SingleShot, WithoutAScanTheShortShotTimesOutAndKeepsACallbackRegisteredMeanwhile)
{
    ShotSensor s(false);  // the sensor streams nothing
    ASSERT_NE(s.core, nullptr);
    const auto start = Clock::now();
    // The shot runs on another thread, so the test can register a callback while the shot waits
    // for a scan that never comes.
    auto shot = std::async(std::launch::async, [&] { return s.core->AcquireShortShot(); });
    // Seeing the trigger line means the shot has reached its wait before the callback is
    // registered.
    ASSERT_TRUE(s.sensor->ControlPort().WaitForLine("SetSoftwareTrigger=1", kPatienceMs));
    Counter counter;
    ASSERT_EQ(Quelmar_RegisterFrameCallback(s.h, &Counter::OnFrame, &counter), 0);
    // This is the receiver the registration installed. After the shot it must still be in place,
    // and it must differ from both the acquisition interface and the scan buffer.
    const auto receiver = s.core->GetDispatcher()->GetScanReceiver();
    const auto scan = shot.get();
    EXPECT_FALSE(scan.has_value());
    // At least kShortShotTimeoutMs has passed, so the shot waited out its whole timeout before
    // giving up.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(KelvoAcquisitionInterface::kShortShotTimeoutMs));
    EXPECT_EQ(s.Feature("SensorMode"), "2");
    EXPECT_EQ(s.Feature("LedPattern"), "3");
    EXPECT_EQ(s.Feature("TriggerSource"), "0");
    EXPECT_EQ(s.core->GetDispatcher()->GetScanReceiver(), receiver);
    EXPECT_NE(receiver, std::static_pointer_cast<ScanDataReceiver<GenDCScan>>(s.core->GetAcquisitionInterface()));
    EXPECT_NE(receiver, std::static_pointer_cast<ScanDataReceiver<GenDCScan>>(s.core->GetScanBuffer()));
    EXPECT_EQ(Quelmar_UnregisterFrameCallback(s.h), 0);
}

// A setting the sensor would not report is left as the shot set it, and so
// are the ones after it; the shot itself still runs.
TEST(SingleShot, ASettingThatCouldNotBeReadIsNotWrittenBack)
{
    ShotSensor s;
    ASSERT_NE(s.core, nullptr);
    EmuControlPort::Fault fault;
    // A one-time fault makes the GetLedPattern read answer -1, so the shot cannot learn the
    // pattern.
    fault.replaceReturn = true;
    fault.returnText = "-1";
    fault.times = 1;
    s.sensor->ControlPort().SetFault("GetLedPattern", fault);
    s.sensor->ControlPort().ClearLines();
    ASSERT_TRUE(s.core->AcquireShortShot().has_value());
    const auto lines = s.ShotLines();
    ASSERT_FALSE(lines.empty());
    // Write-back stops at the unreadable setting. Only SensorMode, read before it, is restored, so
    // the last line is SetSensorMode=2. The pattern and trigger source keep the shot's 5 and 1.
    EXPECT_EQ(lines.back(), "SetSensorMode=2");
    EXPECT_EQ(s.Feature("SensorMode"), "2");
    EXPECT_EQ(s.Feature("LedPattern"), "5");
    EXPECT_EQ(s.Feature("TriggerSource"), "1");
    // Scans go to the scan buffer again.
    EXPECT_EQ(s.core->GetDispatcher()->GetScanReceiver(),
              std::static_pointer_cast<ScanDataReceiver<GenDCScan>>(s.core->GetScanBuffer()));
}

}  // namespace
