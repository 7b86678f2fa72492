#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/QuelmarSdk.h"
#include "sdk/foundation/CallDeadline.h"
#include "tests/sdk/core/support/EmulatedSensor.h"
#include "tools/sensor-emulator/EmuDescriptor.h"

// Exit steps registered by code in this executable, the SDK included: its
// link wraps __cxa_atexit (see extra.cmake).
std::atomic<int> g_exitSteps{0};

extern "C" int __real___cxa_atexit(void (*function)(void*), void* argument, void* dso);
extern "C" int __wrap___cxa_atexit(void (*function)(void*), void* argument, void* dso)
{
    g_exitSteps.fetch_add(1);
    return __real___cxa_atexit(function, argument, dso);
}

namespace {

using Clock = std::chrono::steady_clock;

template <class Pred>
bool WaitFor(Pred pred, int ms = kPatienceMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

int Status(SensorHandle_t* h)
{
    int s = -7;
    return Quelmar_GetSensorStatus(h, &s) == 0 ? s : -1;
}

std::string Read(SensorHandle_t* h, const char* query, int* code = nullptr)
{
    char buf[256] = {};
    const int r = Quelmar_ReadData(h, query, buf, sizeof buf);
    if (code) *code = r;
    return r == 0 ? std::string(buf) : std::string();
}

TEST(QuelmarConnect, ConnectsInitialisesAndDisconnects)
{
    EmulatedSensor sensor;
    ASSERT_TRUE(sensor.Ok());
    SensorHandle_t* h = Quelmar_Connect(sensor.Address().c_str(), 5000);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Status(h), 1);
    auto& port = sensor->ControlPort();
    EXPECT_EQ(port.CountLines("GetXmlDescriptor"), 1u);
    EXPECT_EQ(port.CountLines("SetGenDCDataStream=1"), 1u);

    // The same address again: the same handle, no new connection.
    const auto accepts = sensor->Control().GetAcceptCount();
    EXPECT_EQ(Quelmar_Connect(sensor.Address().c_str(), 5000), h);
    EXPECT_EQ(sensor->Control().GetAcceptCount(), accepts);

    // A descriptor feature is read from the sensor; write-only settings are
    // refused without reaching it.
    int code = 0;
    EXPECT_EQ(Read(h, "GetExposureTime", &code).empty(), false) << code;
    port.ClearLines();
    Read(h, "GetSaveLastGenDCContainer", &code);
    EXPECT_EQ(code, -107);
    Read(h, "getacquisitionstart", &code);
    EXPECT_EQ(code, -107);
    EXPECT_TRUE(port.GetLines().empty());

    EXPECT_EQ(Quelmar_Disconnect(h), 0);
    int status = 5;
    EXPECT_EQ(Quelmar_GetSensorStatus(h, &status), -1);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(Quelmar_Disconnect(h), -1);
    EXPECT_EQ(Quelmar_WriteData(h, "SetGain=1"), -1);
}

// A connect under the caller's call deadline gives up when it passes, however
// slowly the sensor answers its dozens of initial commands, and leaves
// nothing connected: a later connect succeeds.
TEST(QuelmarConnect, CallDeadlineBoundsTheWholeConnect)
{
    EmulatedSensor sensor;
    ASSERT_TRUE(sensor.Ok());
    sensor->ControlPort().SetAnswerDelay(400);
    {
        const ScopedCallDeadline bound(Clock::now() + std::chrono::seconds(2));
        EXPECT_EQ(Quelmar_Connect(sensor.Address().c_str(), 5000), nullptr);
    }
    EXPECT_TRUE(WaitFor([&] { return !sensor->Control().HasClient() && !sensor->Stream().HasClient(); }));
    sensor->ControlPort().SetAnswerDelay(0);
    SensorHandle_t* h = Quelmar_Connect(sensor.Address().c_str(), 5000);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Quelmar_Disconnect(h), 0);
}

TEST(QuelmarConnect, RefusalsAndUnsafeInputs)
{
    EXPECT_EQ(Quelmar_Connect(nullptr, 100), nullptr);
    EXPECT_EQ(Quelmar_Connect("OfflineMode", 50), nullptr);
    EXPECT_EQ(Quelmar_Connect("0.0.0.0", 50), nullptr);
    EXPECT_EQ(Quelmar_Connect("127.0.0.1", 0), nullptr);
    EXPECT_EQ(Quelmar_Connect("127.0.0.1", -5), nullptr);

    int status = 3;
    auto* never = reinterpret_cast<SensorHandle_t*>(0x1234);
    EXPECT_EQ(Quelmar_GetSensorStatus(nullptr, &status), -1);
    EXPECT_EQ(Quelmar_GetSensorStatus(never, &status), -1);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(Quelmar_Disconnect(never), -1);

    char buf[8];
    EXPECT_EQ(Quelmar_GetVersion(buf, 6), 0);
    EXPECT_STREQ(buf, "1.0.0");
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(Quelmar_GetVersion(buf, 5), -104);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(Quelmar_GetVersion(nullptr, 0), -101);

    // A null handle reads and writes the empty process-wide registry.
    EXPECT_EQ(Quelmar_WriteData(nullptr, "SetGain=1"), -105);
    EXPECT_EQ(Quelmar_ReadData(nullptr, "GetGain", buf, sizeof buf), -105);
    EXPECT_EQ(Quelmar_WriteData(nullptr, nullptr), -101);
    EXPECT_EQ(Quelmar_ReadData(nullptr, nullptr, buf, sizeof buf), -101);
}

// A descriptor whose names clash with each other or with the SDK's own
// settings gives a null handle, with nothing left running.
TEST(QuelmarConnect, DescriptorClashGivesNullHandle)
{
    // A feature listed twice, and a feature named like a setting the SDK
    // registers itself (the scan buffer's queue size).
    auto duplicate = EmuDescriptor::DefaultFeatures();
    for (const auto& f : EmuDescriptor::DefaultFeatures())
        if (f.name == "ExposureTime") duplicate.push_back(f);
    auto sdkOwned = EmuDescriptor::DefaultFeatures();
    sdkOwned.push_back({"OutputQueueSize", EmuDescriptor::Kind::Int, "2", "1", "20", "RW"});
    for (const auto& features : {duplicate, sdkOwned}) {
        EmulatedSensor sensor;
        ASSERT_TRUE(sensor.Ok());
        sensor->ControlPort().SetDescriptor(EmuDescriptor::Build(features));
        EXPECT_EQ(Quelmar_Connect(sensor.Address().c_str(), 5000), nullptr);
        // Both connections are given up.
        EXPECT_TRUE(WaitFor([&] { return !sensor->Control().HasClient() && !sensor->Stream().HasClient(); }));
    }
}

TEST(QuelmarConnect, ReconnectsTheSameCoreUnderTheSameHandle)
{
    EmulatedSensor sensor;
    ASSERT_TRUE(sensor.Ok());
    SensorHandle_t* h = Quelmar_Connect(sensor.Address().c_str(), 5000);
    ASSERT_NE(h, nullptr);
    const auto dropAndReconnect = [&] {
        sensor->Control().CloseClient();
        sensor->Stream().CloseClient();
        ASSERT_TRUE(WaitFor([&] { return Status(h) == 0; }));
        ASSERT_EQ(Quelmar_Connect(sensor.Address().c_str(), 5000), h);
    };
    dropAndReconnect();
    EXPECT_EQ(Status(h), 1);
    EXPECT_EQ(sensor->ControlPort().CountLines("GetXmlDescriptor"), 2u);
    int code = 0;
    Read(h, "GetExposureTime", &code);
    EXPECT_EQ(code, 0);

    // A process that reconnects for days must not grow its list of exit
    // steps: the SDK registered its one step at the first connection.
    const int exitSteps = g_exitSteps.load();
    for (int round = 0; round < 3; ++round)
        dropAndReconnect();
    EXPECT_EQ(Quelmar_Disconnect(h), 0);
    h = Quelmar_Connect(sensor.Address().c_str(), 5000);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Quelmar_Disconnect(h), 0);
    EXPECT_EQ(g_exitSteps.load(), exitSteps);
}

TEST(QuelmarConnect, TwoSensorsWorkInParallel)
{
    EmulatedSensor a, b;
    ASSERT_TRUE(a.Ok() && b.Ok());
    SensorHandle_t* ha = nullptr;
    SensorHandle_t* hb = nullptr;
    std::thread ta([&] { ha = Quelmar_Connect(a.Address().c_str(), 5000); });
    std::thread tb([&] { hb = Quelmar_Connect(b.Address().c_str(), 5000); });
    ta.join();
    tb.join();
    ASSERT_NE(ha, nullptr);
    ASSERT_NE(hb, nullptr);
    EXPECT_NE(ha, hb);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            SensorHandle_t* h = i % 2 ? ha : hb;
            for (int k = 0; k < 5; ++k) {
                int code = 0;
                Read(h, "GetGain", &code);
                if (code != 0) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    Quelmar_Disconnect(ha);
    Quelmar_Disconnect(hb);
}

TEST(QuelmarConnect, AcquisitionStartAdvancesTheEpochAndScansArrive)
{
    EmulatedSensor sensor;
    ASSERT_TRUE(sensor.Ok());
    sensor->Acquisition().SetRateOverride(200);
    SensorHandle_t* h = Quelmar_Connect(sensor.Address().c_str(), 5000);
    ASSERT_NE(h, nullptr);
    FrameHandle_t* frame = nullptr;
    EXPECT_EQ(Quelmar_GetFrame(h, &frame, 0), -202);  // nothing streams before the start
    EXPECT_EQ(Quelmar_WriteData(h, "setACQUISITIONstart=1"), 0);
    EXPECT_TRUE(sensor->ControlPort().WaitForLine("SetAcquisitionStart=1", kPatienceMs));
    ASSERT_EQ(Quelmar_GetFrame(h, &frame, kPatienceMs), 0);
    uint64_t size = 0, id = 0;
    EXPECT_EQ(Quelmar_GetDataSize(frame, &size), 0);
    EXPECT_GT(size, 544u);
    EXPECT_EQ(Quelmar_GetFrameID(frame, &id), 0);
    EXPECT_GE(id, 1u);
    EXPECT_EQ(Quelmar_ReleaseFrame(frame), 0);
    EXPECT_EQ(Quelmar_WriteData(h, "SetAcquisitionStop"), 0);
    EXPECT_EQ(Quelmar_Disconnect(h), 0);
}

TEST(QuelmarConnect, WaitForScanTimesOutOnAnEmptyBuffer)
{
    EmulatedSensor sensor;
    ASSERT_TRUE(sensor.Ok());
    SensorHandle_t* h = Quelmar_Connect(sensor.Address().c_str(), 5000);
    ASSERT_NE(h, nullptr);
    FrameHandle_t* frame = nullptr;
    const auto start = Clock::now();
    EXPECT_EQ(Quelmar_GetFrame(h, &frame, 50), -202);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(Quelmar_GetFrame(h, nullptr, 50), -101);
    EXPECT_EQ(Quelmar_GetFrame(nullptr, nullptr, 50), -1);
    Quelmar_Disconnect(h);
}

// A process that exits with a connected sensor ends cleanly: its engine
// threads are stopped before the objects they use go.
TEST(QuelmarConnectDeathTest, ExitWithAConnectedCoreEndsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EmulatedSensor sensor;
    ASSERT_TRUE(sensor.Ok());
    const std::string address = sensor.Address();
    EXPECT_EXIT(
        {
            SensorHandle_t* h = Quelmar_Connect(address.c_str(), 5000);
            std::exit(h ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
