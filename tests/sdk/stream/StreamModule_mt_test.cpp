/*
 * Runs a StreamModule with its real engine threads against an emulated TCP sensor on loopback. The
 * first test starts with the GenDC engine on a sensor that sends the other framing. It then
 * switches engine class through the settings registry and checks three things: the listener set
 * once still receives data, each switch dials the sensor again (the accept count rises), and a
 * dropped connection shows in IsConnected. The second test feeds four GenDC containers whose ids
 * have a gap and reads the loss counters back through the settings.
 */
#include "sdk/stream/StreamModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "support/RawRecordingListener.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"
#include "tools/sensor-emulator/EmuOwnFraming.h"
#include "tools/sensor-emulator/EmuTcpServer.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
namespace Own = EmuOwnFraming;

// Polls done every millisecond until it holds; returns false once timeout has passed first, so a
// fault fails the assertion instead of hanging the test.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(StreamModuleThreads, ToggleCarriesTheListenerAndReportsTheRealConnection)
{
    // The sensor streams its own containers, which only the own engine decodes.
    EmuTcpServer sensor;
    sensor.SetGenerator(
        [](uint64_t index, Bytes& out) {
            // Each container carries one nested item with id 0x11 and 32 bytes all equal to the
            // index's low byte; the listener below subscribes to 0x11, so data reaches it only
            // through an engine that decodes this framing.
            out = Own::BaseContainer({Own::Nested(0x11, Bytes(32, static_cast<uint8_t>(index)))}, false);
            return true;
        },
        0);
    sensor.SetUnitRate(500);
    // Port 0 asks for any free port; GetPort below gives the one actually bound.
    ASSERT_TRUE(sensor.Start("127.0.0.1", 0)) << sensor.GetError();

    StreamModule::Options options;
    options.gendc.rawRingSize = 4 << 20;
    options.qur.rawRingSize = 4 << 20;
    auto settings = std::make_shared<SettingsInterface>();
    // true starts the module on the GenDC engine, which does not decode this sensor's containers,
    // so nothing should reach the listener before the toggle.
    StreamModule module(settings, true, options);
    auto listener = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{0x11});
    module.SetDataListener(listener);  // once, as the sensor core does
    module.Connect("127.0.0.1", sensor.GetPort());
    ASSERT_TRUE(WaitUntil([&] { return module.IsConnected(); }));
    // The pause lets the GenDC engine receive containers for a while, so the zero count below is
    // not just an early read.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(listener->Count(), 0u);  // not GenDC

    // Writing toggle_stream_engine with an empty value switches to the other engine class, which
    // the module connects to the address given before.
    ASSERT_EQ(settings->SetSettingValue("toggle_stream_engine", SettingValue{}).code, 0);
    EXPECT_FALSE(module.IsGenDCEngine());
    ASSERT_TRUE(WaitUntil([&] { return module.IsConnected(); }));
    ASSERT_TRUE(listener->WaitFor(5));  // the new engine has the listener
    // Two accepts: the first GenDC connection and the new engine's own.
    EXPECT_EQ(sensor.GetAcceptCount(), 2u);

    // The sensor drops the connection: the module says so.
    sensor.CloseClient();
    EXPECT_TRUE(WaitUntil([&] { return !module.IsConnected(); }));

    // Toggling back connects a fresh GenDC engine to the same address.
    ASSERT_EQ(settings->SetSettingValue("toggle_stream_engine", SettingValue{}).code, 0);
    EXPECT_TRUE(module.IsGenDCEngine());
    EXPECT_TRUE(WaitUntil([&] { return module.IsConnected(); }));
    // A third accept shows that the fresh GenDC engine dialled the sensor again rather than
    // reusing a connection.
    EXPECT_TRUE(WaitUntil([&] { return sensor.GetAcceptCount() == 3u; }));
    module.Disconnect();
    // IsConnected is already false right after Disconnect returns, with no wait.
    EXPECT_FALSE(module.IsConnected());
    sensor.Stop();
}

TEST(StreamModuleThreads, GenDCEngineLossesReadThroughTheSettings)
{
    // Container ids 1, 2, 5, 6: two frames missing on the device side.
    EmuTcpServer sensor;
    // Ids jump from 2 to 5, so ids 3 and 4 count as lost on the device side; the generator is
    // indexed 0 to 3 into this array.
    const uint64_t ids[] = {1, 2, 5, 6};
    sensor.SetGenerator(
        [&ids](uint64_t index, Bytes& out) {
            Emu::EmuScan scan;
            scan.id = ids[index];
            scan.width = 16;
            scan.height = 4;
            out = Emu::EmuGenDCBuilder::Build(scan);
            return true;
        },
        4);
    ASSERT_TRUE(sensor.Start("127.0.0.1", 0)) << sensor.GetError();

    StreamModule::Options options;
    options.gendc.rawRingSize = 4 << 20;
    auto settings = std::make_shared<SettingsInterface>();
    StreamModule module(settings, true, options);
    auto listener = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{0x43444E47});
    module.SetDataListener(listener);
    module.Connect("127.0.0.1", sensor.GetPort());
    auto read = [&](const char* name) {
        SettingValue v;
        EXPECT_EQ(settings->GetSettingValue(name, v).code, 0) << name;
        return v;
    };
    // The frames arrive; a slow consumer may lose some to the small queue.
    ASSERT_TRUE(WaitUntil([&] { return read("LostFramesDevice") == SettingValue{int32_t{2}}; }))
        << listener->Count() << " frames";
    ASSERT_TRUE(WaitUntil([&] {
        // Each of the four containers is either delivered to the listener or counted as lost by
        // the SDK, so the two add up to 4 however the timing falls.
        return listener->Count() + std::get<int32_t>(read("LostFramesSDK")) == 4u;
    }));
    // The total is the device losses plus the SDK losses: 2 + LostFramesSDK.
    EXPECT_EQ(std::get<int32_t>(read("LostFramesTotal")), 2 + std::get<int32_t>(read("LostFramesSDK")));
    EXPECT_EQ(settings->SetSettingValue("ResetStreamStatistics", SettingValue{}).code, 0);
    // After the reset the total reads 0 again.
    EXPECT_EQ(read("LostFramesTotal"), SettingValue{int32_t{0}});
    module.Disconnect();
    sensor.Stop();
}

}  // namespace
