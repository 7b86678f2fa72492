/*
 * Runs the stream engine over loopback on its own threads against emulator servers, recording what
 * each data listener receives. The engine must be Init-ed before Connect, which otherwise returns
 * -1. Connect returns at once while the connection is made in the background, so each test polls
 * with WaitUntil before sending or checking. Init is refused while connected or still trying to
 * connect; after Disconnect it succeeds again. Listener calls accumulate across a disconnect and
 * reconnect, so later checks index past the earlier calls.
 */
#include "sdk/stream/QurNetworkEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/stream/QurDataConsumer.h"
#include "sdk/stream/QurDataDecoder.h"
#include "sdk/stream/QurEthProtoDevice.h"
#include "sdk/stream/RingBufferChunk.h"
#include "support/RawRecordingListener.h"
#include "tools/sensor-emulator/EmuOwnFraming.h"
#include "tools/sensor-emulator/EmuTcpServer.h"
#include "tools/sensor-emulator/LoopbackLease.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
namespace Own = EmuOwnFraming;
// Container ids the listeners record: kBase is one of the two ids the consumer is expected to
// treat as nesting (checked in the last test), and kAnswer is the id the echo handler wraps
// answers in.
constexpr uint32_t kBase = 0x0410FFFF;
constexpr uint32_t kAnswer = 0x043A1101;

// A 4 MiB raw ring; the CRC check stays off unless asked, which the last test confirms through the
// decoder.
QurNetworkEngine::Options TestOptions(bool checkCrc = false)
{
    QurNetworkEngine::Options options;
    options.rawRingSize = 4 << 20;
    options.checkCrc = checkCrc;
    return options;
}

// Polls every 1 ms; returns false only once the deadline has passed with done still false, so a
// slow machine only costs time.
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

// The echo handler answers each carriage-return-ended command with a nested container under
// kAnswer inside a base container with a CRC trailer.
TEST(QurNetworkEngineThreads, CommandAnswersReachTheListenersOverLoopback)
{
    EmuTcpServer control;
    control.SetReceiveHandler(Own::MakeCommandEchoHandler(kAnswer, true));
    ASSERT_TRUE(control.Start("127.0.0.1", 0)) << control.GetError();

    auto engine = std::make_shared<QurNetworkEngine>(TestOptions(true));
    ASSERT_EQ(engine->Init(), 0);
    auto listener = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{kBase, kAnswer});
    engine->SetDataListener(listener);
    ASSERT_EQ(engine->Connect("127.0.0.1", control.GetPort()), 0);
    ASSERT_TRUE(WaitUntil([&] { return engine->IsConnected(); }));

    const std::string command = "GetXmlDescriptor\r";
    EXPECT_EQ(engine->Send(command.data(), static_cast<int>(command.size())), static_cast<int>(command.size()));
    // Two calls per answer: the base container first, then the nested one, whose pointer lies 8
    // bytes into the base container's bytes.
    ASSERT_TRUE(listener->WaitFor(2));
    auto calls = listener->Calls();
    const Bytes nested = Own::Nested(kAnswer, std::string("GetXmlDescriptor"));
    EXPECT_EQ(calls[0].bytes, Own::BaseContainer({nested}, true));
    EXPECT_EQ(calls[1].bytes, nested);
    EXPECT_EQ(calls[1].pointer, calls[0].pointer + 8);

    // The own engine keeps no statistics and has no input queue.
    GenDCStreamStatistics stats;
    // Preset so that a false return can be shown to leave the statistics untouched.
    stats.receiveFrequency = 7.0f;
    EXPECT_FALSE(engine->GetStatistics(stats));
    EXPECT_EQ(stats.receiveFrequency, 7.0f);
    EXPECT_EQ(engine->GetInputQueueSize(), 0);
    EXPECT_EQ(engine->GetInputQueueCount(), 0);
    engine->SetInputQueueSize(5);
    EXPECT_EQ(engine->GetInputQueueSize(), 0);

    // Disconnect and connect again: the workers re-attach and go on.
    EXPECT_EQ(engine->Disconnect(), 0);
    EXPECT_FALSE(engine->IsConnected());
    ASSERT_EQ(engine->Connect("127.0.0.1", control.GetPort()), 0);
    ASSERT_TRUE(WaitUntil([&] { return engine->IsConnected(); }));
    const std::string second = "GetTemperature\r";
    EXPECT_EQ(engine->Send(second.data(), static_cast<int>(second.size())), static_cast<int>(second.size()));
    // Calls 0 and 1 came from the first command, so the second answer's nested container is call
    // 3.
    ASSERT_TRUE(listener->WaitFor(4));
    calls = listener->Calls();
    EXPECT_EQ(calls[3].bytes, Own::Nested(kAnswer, std::string("GetTemperature")));
    engine->Disconnect();
    control.Stop();
}

TEST(QurNetworkEngineThreads, StreamedContainersWithNestedListsAndABadTrailer)
{
    // The stream holds good, bad (last trailer byte flipped, so its CRC fails), a list container
    // whose id is not a sync pattern, then good again. Only the two good containers reach the
    // listener, each as base, n1 and n2, giving 6 calls and one CRC error.
    const Bytes n1 = Own::Nested(0x11, Bytes(16, 1));
    const Bytes n2 = Own::Nested(0x22, Bytes(20, 2));
    const Bytes list = Own::Container(QurNetworkEngine::kNestedListId, n1, true);  // not a sync pattern
    const Bytes good = Own::BaseContainer({n1, n2}, true);
    Bytes bad = Own::BaseContainer({n2}, true);
    bad[bad.size() - 1] ^= 0xff;
    Bytes stream;
    for (const auto& part : {good, bad, list, good})
        Own::Append(stream, part);

    EmuTcpServer sensor;
    sensor.SetBytes(stream, 1);
    ASSERT_TRUE(sensor.Start("127.0.0.1", 0)) << sensor.GetError();
    auto engine = std::make_shared<QurNetworkEngine>(TestOptions(true));
    ASSERT_EQ(engine->Init(), 0);
    auto listener = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{kBase, 0x11, 0x22});
    engine->AddDataListener(listener);
    engine->Connect("127.0.0.1", sensor.GetPort());

    ASSERT_TRUE(listener->WaitFor(6));
    // Leaves time for any unexpected seventh call to arrive before the count is checked.
    std::this_thread::sleep_for(30ms);
    const auto calls = listener->Calls();
    ASSERT_EQ(calls.size(), 6u);
    const std::vector<Bytes> expected = {good, n1, n2, good, n1, n2};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(calls[i].bytes, expected[i]) << i;
    EXPECT_EQ(engine->GetQurDecoder()->GetCrcErrorCount(), 1u);
    engine->Disconnect();
    sensor.Stop();
}

TEST(QurNetworkEngineThreads, InitBuildsTheOwnPipelineAndRefusesWhileConnected)
{
    auto engine = std::make_shared<QurNetworkEngine>(TestOptions());
    EXPECT_EQ(engine->Connect("127.0.0.1", 1), -1);  // before Init
    ASSERT_EQ(engine->Init(), 0);
    auto decoder = engine->GetQurDecoder();
    auto consumer = engine->GetQurConsumer();
    ASSERT_TRUE(decoder && consumer);
    EXPECT_FALSE(decoder->GetCheckCrc());
    EXPECT_EQ(decoder->GetRingBuffer()->GetName().rfind("DECD_Tarn_", 0), 0u);
    EXPECT_EQ(decoder->GetRingBuffer()->GetEntryCount(), QurNetworkEngine::kOutputRingEntries);
    EXPECT_EQ(consumer->GetNestedContainerIds(), (std::vector<uint32_t>{kBase, QurNetworkEngine::kNestedListId}));
    uint32_t value = 0;
    uint64_t length = 0;
    const Bytes pattern = {0xff, 0xff, 0x10, 0x04};
    // The four bytes are taken as a sync pattern with a length of 4.
    EXPECT_EQ(decoder->FindSyncPattern(pattern.data(), 4, value, length), 0);
    EXPECT_EQ(length, 4u);

    // Nothing listens at a leased address: the engine connects in the
    // background and keeps trying, without reporting a connection. (A port
    // freed on 127.0.0.1 can be taken again meanwhile, or the retries can
    // connect to themselves when their own port is drawn.)
    LoopbackLease nobody;
    ASSERT_TRUE(nobody.Ok());
    // Connect succeeds although nothing listens, and while it keeps trying, Init is refused and
    // Send fails; after Disconnect, Init works again.
    EXPECT_EQ(engine->Connect(nobody.Address(), 9), 0);
    EXPECT_EQ(engine->Init(), -1);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(engine->IsConnected());
    EXPECT_EQ(engine->Send("x", 1), -1);
    engine->Disconnect();
    EXPECT_EQ(engine->Init(), 0);
}

}  // namespace
