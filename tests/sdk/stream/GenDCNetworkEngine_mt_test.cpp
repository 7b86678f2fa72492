#include "sdk/stream/GenDCNetworkEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/foundation/Crc32c.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/stream/GenDCFrameQueue.h"
#include "sdk/stream/GendcDataConsumer.h"
#include "sdk/stream/QurEthProtoDevice.h"
#include "sdk/stream/RingBufferPool.h"
#include "support/TestContainers.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"
#include "tools/sensor-emulator/EmuTcpServer.h"
#include "tools/sensor-emulator/LoopbackLease.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kTestRingSize = 16 << 20;

// How long a test waits for something that must happen: far beyond what it
// takes on a loaded machine under a sanitizer, so that only a fault fails it.
constexpr auto kPatience = 30s;

GenDCNetworkEngine::Options TestOptions() {
    GenDCNetworkEngine::Options options;
    options.rawRingSize = kTestRingSize;
    return options;
}

Bytes SensorContainer(uint64_t id, uint32_t width = 32, uint32_t height = 8) {
    Emu::EmuScan scan;
    scan.id = id;
    scan.width = width;
    scan.height = height;
    scan.timestampNs = 1000 * id;
    scan.overtriggerCount = id % 3;
    return Emu::EmuGenDCBuilder::Build(scan);
}

// The CRC chunk closes the container: its 8-byte payload and 8-byte trailer
// are the last 16 bytes, and it covers every byte before its payload.
bool CrcChunkMatches(const Bytes& c) {
    if (c.size() < 72) return false;
    uint32_t chunkId;
    std::memcpy(&chunkId, c.data() + c.size() - 8, 4);
    if (chunkId != Emu::EmuGenDCBuilder::kChunkCrc) return false;
    const uint64_t stored = GetU64(c, c.size() - 16);
    return stored == Crc32cUpdateHardware(0xFFFFFFFFu, c.data(), c.size() - 16);
}

class RecordingListener : public DataListener {
public:
    RecordingListener() : DataListener({0x43444E47}) {}

    // The first frame is held in OnData until release() holds.
    void HoldFirstFrameUntil(std::function<bool()> release) { release_ = std::move(release); }

    void OnData(uint32_t dataId, DataFramePtr frame) override {
        if (release_) {
            const auto giveUp = std::chrono::steady_clock::now() + kPatience;
            while (!release_() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
            release_ = nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dataIds_.push_back(dataId);
            frames_.push_back(*frame);
        }
        changed_.notify_all();
    }
    void OnRawData(const uint8_t*, uint32_t) override {}

    std::vector<Bytes> WaitFor(size_t count, std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
        return frames_;
    }
    std::vector<uint32_t> DataIds() {
        std::lock_guard<std::mutex> lock(mutex_);
        return dataIds_;
    }

private:
    std::function<bool()> release_;  // used on the consumer thread only
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> frames_;
    std::vector<uint32_t> dataIds_;
};

std::vector<uint64_t> Ids(const std::vector<Bytes>& frames) {
    std::vector<uint64_t> ids;
    for (const auto& f : frames) ids.push_back(GetU64(f, 16));
    return ids;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class GenDCEngine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start("127.0.0.1", 0)) << server.GetError(); }
    void TearDown() override { server.Stop(); }

    // Streams the pieces in order, each sent on its own.
    void StreamPieces(std::vector<Bytes> pieces, double piecesPerSecond = 0) {
        auto shared = std::make_shared<std::vector<Bytes>>(std::move(pieces));
        server.SetGenerator(
            [shared](uint64_t index, std::vector<uint8_t>& out) {
                if (index >= shared->size()) return false;
                out = (*shared)[index];
                return true;
            },
            0);
        server.SetUnitRate(piecesPerSecond);
    }

    EmuTcpServer server;
};

TEST_F(GenDCEngine, ListenerReceivesExactlyTheValidContainersInOrder) {
    std::vector<Bytes> pieces;
    std::vector<Bytes> expected;
    auto whole = [&](const Bytes& c) {
        expected.push_back(c);
        pieces.push_back(c);
    };
    auto split = [&](const Bytes& c, size_t parts) {
        expected.push_back(c);
        const size_t step = (c.size() + parts - 1) / parts;
        for (size_t at = 0; at < c.size(); at += step)
            pieces.emplace_back(c.begin() + at, c.begin() + std::min(c.size(), at + step));
    };
    auto corrupt = [&](uint64_t id, auto&& spoil) {
        Bytes c = SensorContainer(id);
        spoil(c);
        pieces.push_back(c);
    };

    whole(SensorContainer(1));
    split(SensorContainer(2, 640, 48), 40);
    pieces.push_back(Bytes{'G', 'N', 'D', 'x', 'G', 'N', 0, 0, 'G'});
    whole(SensorContainer(3));
    corrupt(100, [](Bytes& c) { PutU16(c, 8, 0x1001); });                  // header type
    corrupt(101, [](Bytes& c) { PutU64(c, 40, GetU64(c, 40) + 1); });      // data offset
    corrupt(102, [](Bytes& c) { PutU64(c, 32, (1ull << 32) - 500); });     // 32-bit size wrap
    corrupt(103, [](Bytes& c) { PutU32(c, 48, 40); PutU64(c, 40, 40); });  // runt
    pieces.push_back(Bytes(333, 0xEE));
    split(SensorContainer(4, 64, 64), 7);
    whole(SensorContainer(5, 320, 240));

    StreamPieces(pieces, 500);
    auto listener = std::make_shared<RecordingListener>();
    auto engine = std::make_shared<GenDCNetworkEngine>(TestOptions());
    ASSERT_EQ(engine->Init(), 0);
    engine->SetDataListener(listener);
    engine->SetInputQueueSize(64);  // this test is about framing, not about a slow listener
    ASSERT_EQ(engine->Connect("127.0.0.1", server.GetPort()), 0);

    const auto frames = listener->WaitFor(expected.size());
    ASSERT_EQ(Ids(frames), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], expected[i]) << "frame " << i;
        EXPECT_TRUE(CrcChunkMatches(frames[i])) << "frame " << i;
    }
    EXPECT_EQ(listener->DataIds(), std::vector<uint32_t>(5, 0x43444E47));
    EXPECT_TRUE(engine->IsConnected());
    auto decoder = engine->GetGenDCDecoder();
    EXPECT_GE(decoder->GetResyncCount(), 4u);
    ASSERT_TRUE(server.WaitForStreamEnd(30000));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(listener->WaitFor(6, 0ms).size(), 5u);
    engine->Disconnect();
}

TEST_F(GenDCEngine, SlowListenerGetsTheNewestAndLossesAreCounted) {
    // Ids 1..30 with 11..13 missing on the device side.
    std::vector<Bytes> pieces;
    for (uint64_t id = 1; id <= 30; ++id)
        if (id < 11 || id > 13) pieces.push_back(SensorContainer(id));
    StreamPieces(pieces);

    std::atomic<uint64_t> now{0};
    auto listener = std::make_shared<RecordingListener>();
    auto engine = std::make_shared<GenDCNetworkEngine>(TestOptions());
    ASSERT_EQ(engine->Init(), 0);
    // The listener is busy with its first frame while all the others arrive.
    auto queue = engine->GetFrameQueue();
    listener->HoldFirstFrameUntil([queue] { return queue->GetReceivedFrames() == 27; });
    engine->GetFrameQueue()->SetClock([&now] { return now.load(); });
    // The measurement starts here, before the first frame: on a busy machine
    // the decoder's first push may otherwise come before the consumer's first
    // tick and start it one frame late.
    engine->GetFrameQueue()->Tick();
    engine->AddDataListener(listener);
    ASSERT_EQ(engine->GetInputQueueSize(), 2);
    ASSERT_EQ(engine->Connect("127.0.0.1", server.GetPort()), 0);

    ASSERT_TRUE(WaitUntil([&] { return queue->GetReceivedFrames() == 27; }));
    // The newest frame always arrives; nothing is delivered twice.
    ASSERT_TRUE(WaitUntil([&] { return !listener->WaitFor(1, 0ms).empty() && Ids(listener->WaitFor(1, 0ms)).back() == 30; }));
    ASSERT_TRUE(WaitUntil([&] { return engine->GetInputQueueCount() == 0; }));
    const auto ids = Ids(listener->WaitFor(1, 0ms));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    // At most the held frame and the two newest, which the queue kept.
    EXPECT_LE(ids.size(), 3u);

    GenDCStreamStatistics stats;
    ASSERT_TRUE(engine->GetStatistics(stats));
    EXPECT_EQ(stats.lostFramesSdk, 27u - ids.size());
    EXPECT_EQ(stats.lostFramesDevice, 3u);
    EXPECT_TRUE(stats.lost);
    EXPECT_EQ(stats.receiveFrequency, 0.0f);  // no period completed yet

    // One period of 5 s on the injected clock: 27 frames received.
    now = 5000;
    ASSERT_TRUE(WaitUntil([&] {
        engine->GetStatistics(stats);
        return stats.receiveFrequency > 0.0f;
    }));
    EXPECT_FLOAT_EQ(stats.receiveFrequency, 27.0f / 5.0f);
    EXPECT_FLOAT_EQ(stats.processFrequency, static_cast<float>(ids.size()) / 5.0f);
    EXPECT_TRUE(stats.filling);

    engine->ResetStatistics();
    engine->GetStatistics(stats);
    EXPECT_EQ(stats.lostFramesSdk, 0u);
    EXPECT_EQ(stats.receiveFrequency, 0.0f);
    // The consumer's next tick takes new baselines: the losses stay at zero.
    std::this_thread::sleep_for(20ms);
    engine->GetStatistics(stats);
    EXPECT_EQ(stats.lostFramesSdk, 0u);
    EXPECT_EQ(stats.lostFramesDevice, 0u);
    EXPECT_FALSE(stats.lost);

    engine->SetInputQueueSize(0);  // ignored
    EXPECT_EQ(engine->GetInputQueueSize(), 2);
    engine->Disconnect();
}

TEST_F(GenDCEngine, ConnectDisconnectConnectAgainStartsFreshEachTime) {
    StreamPieces({SensorContainer(1), SensorContainer(2)});
    auto listener = std::make_shared<RecordingListener>();
    auto engine = std::make_shared<GenDCNetworkEngine>(TestOptions());
    EXPECT_EQ(engine->Connect("127.0.0.1", server.GetPort()), -1);  // before Init
    ASSERT_EQ(engine->Init(), 0);
    engine->AddDataListener(listener);

    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(engine->Connect("127.0.0.1", server.GetPort()), 0);
        EXPECT_EQ(engine->Init(), -1) << "Init while connected is refused";
        ASSERT_EQ(listener->WaitFor(2 * round).size(), 2u * round) << "round " << round;
        EXPECT_TRUE(WaitUntil([&] { return engine->IsConnected(); }));
        EXPECT_EQ(engine->Disconnect(), 0);
        EXPECT_FALSE(engine->IsConnected());
        EXPECT_FALSE(engine->GetDecoder()->IsActive());
        EXPECT_FALSE(engine->GetGenDCConsumer()->IsActive());
    }
    EXPECT_EQ(Ids(listener->WaitFor(4)), (std::vector<uint64_t>{1, 2, 1, 2}));
    EXPECT_EQ(server.GetAcceptCount(), 2u);
    // After Disconnect the engine may be rebuilt.
    EXPECT_EQ(engine->Init(), 0);
}

TEST_F(GenDCEngine, AnEngineOverAKeptRingDeliversOnlyItsOwnStream) {
    GenDCNetworkEngine::Options options;
    // Kept by the pool when released; a size no other test uses.
    options.rawRingSize = static_cast<int32_t>(RingBufferPool::kMinKeptBytes + 5 * sysconf(_SC_PAGESIZE));

    // The first stream leaves whole containers in the ring.
    std::vector<Bytes> first;
    for (uint64_t id = 1; id <= 6; ++id) first.push_back(SensorContainer(id, 320, 240));
    StreamPieces(first);
    uint8_t* base = nullptr;
    {
        auto listener = std::make_shared<RecordingListener>();
        auto engine = std::make_shared<GenDCNetworkEngine>(options);
        ASSERT_EQ(engine->Init(), 0);
        engine->SetDataListener(listener);
        engine->SetInputQueueSize(64);
        ASSERT_EQ(engine->Connect("127.0.0.1", server.GetPort()), 0);
        ASSERT_EQ(listener->WaitFor(first.size()), first);
        engine->Disconnect();
        base = engine->GetDevice()->GetRawRing()->GetBaseAddress();
    }

    // The next engine gets the same memory; its stream, far shorter, leaves
    // the old containers behind its write position, and none of them is
    // delivered.
    const std::vector<Bytes> second = {SensorContainer(101), SensorContainer(102)};
    StreamPieces(second);
    auto listener = std::make_shared<RecordingListener>();
    auto engine = std::make_shared<GenDCNetworkEngine>(options);
    ASSERT_EQ(engine->Init(), 0);
    EXPECT_EQ(engine->GetDevice()->GetRawRing()->GetBaseAddress(), base) << "the kept ring";
    engine->SetDataListener(listener);
    engine->SetInputQueueSize(64);
    ASSERT_EQ(engine->Connect("127.0.0.1", server.GetPort()), 0);
    EXPECT_EQ(listener->WaitFor(second.size()), second);
    ASSERT_TRUE(server.WaitForStreamEnd(30000));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Ids(listener->WaitFor(3, 0ms)), (std::vector<uint64_t>{101, 102}));
    EXPECT_EQ(engine->GetGenDCDecoder()->GetContainerCount(), 2u);
    engine->Disconnect();
}

TEST_F(GenDCEngine, DecoderReadsWhenConnectReturnsAndThreadsStopUpstreamFirst) {
    const std::string path = ::testing::TempDir() + "engine_order_" + std::to_string(getpid()) + ".log";
    std::remove(path.c_str());
    auto& log = SdkLogger::Instance();
    const int32_t level = log.GetLevel();
    log.SetLevel(SdkLogger::LevelInfo);
    ASSERT_TRUE(log.OpenLogFile(path));
    {
        auto engine = std::make_shared<GenDCNetworkEngine>(TestOptions());
        ASSERT_EQ(engine->Init(), 0);
        ASSERT_EQ(engine->Connect("127.0.0.1", server.GetPort()), 0);
        // In place before the device started, whenever the decoder's thread runs.
        EXPECT_TRUE(engine->GetDecoder()->IsReading());
        ASSERT_TRUE(WaitUntil([&] { return engine->IsConnected(); }));
        engine->Disconnect();
    }
    log.CloseLogFile();
    log.SetLevel(level);
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    std::remove(path.c_str());
    const std::string lines = text.str();
    auto at = [&](const char* line) {
        const size_t pos = lines.find(line);
        EXPECT_NE(pos, std::string::npos) << line;
        return pos;
    };
    EXPECT_LT(at("Start decode process"), at("Finish decode process"));
    EXPECT_LT(at("Start consumer process"), at("Finish consumer process"));
    EXPECT_LT(at("Finish receive process"), at("Finish decode process"));
    EXPECT_LT(at("Finish decode process"), at("Finish consumer process"));
}

TEST_F(GenDCEngine, DisconnectIsPromptWithAStalledPeerOrNoPeer) {
    server.SetStalled(true);
    auto engine = std::make_shared<GenDCNetworkEngine>(TestOptions());
    ASSERT_EQ(engine->Init(), 0);
    ASSERT_EQ(engine->Connect("127.0.0.1", server.GetPort()), 0);
    ASSERT_TRUE(WaitUntil([&] { return engine->IsConnected(); }));
    auto start = std::chrono::steady_clock::now();
    engine->Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << "within the 3 s time-outs";

    // Nothing listens at a leased address: the device keeps retrying until
    // stopped.
    LoopbackLease nobody;
    ASSERT_TRUE(nobody.Ok());
    ASSERT_EQ(engine->Connect(nobody.Address(), 9), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(engine->IsConnected());
    start = std::chrono::steady_clock::now();
    engine->Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << "within the 3 s connect time-out";
}

TEST_F(GenDCEngine, DestroyingAConnectedEngineStopsItsThreads) {
    // One container sent over and over (building each anew costs seconds
    // under a sanitizer); the stream is still going when the engine goes.
    server.SetBytes(SensorContainer(1, 64, 32), 200);
    server.SetUnitRate(2000);
    auto listener = std::make_shared<RecordingListener>();
    auto engine = std::make_shared<GenDCNetworkEngine>(TestOptions());
    ASSERT_EQ(engine->Init(), 0);
    engine->AddDataListener(listener);
    ASSERT_EQ(engine->Connect("127.0.0.1", server.GetPort()), 0);
    listener->WaitFor(3);
    engine.reset();  // no Disconnect: the destructor stops and joins
    const size_t delivered = listener->WaitFor(0, 0ms).size();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(listener->WaitFor(0, 0ms).size(), delivered);
}

TEST_F(GenDCEngine, ClearInputQueueDropsWaitingFramesWithoutCountingThem) {
    StreamPieces({SensorContainer(1), SensorContainer(2), SensorContainer(3)});
    auto engine = std::make_shared<GenDCNetworkEngine>(TestOptions());
    ASSERT_EQ(engine->Init(), 0);
    // No listener and a consumer that never runs: frames wait in the queue.
    engine->GetGenDCConsumer()->SetFrameQueue(nullptr);
    ASSERT_EQ(engine->Connect("127.0.0.1", server.GetPort()), 0);
    ASSERT_TRUE(WaitUntil([&] { return engine->GetFrameQueue()->GetReceivedFrames() == 3; }));
    EXPECT_EQ(engine->GetInputQueueCount(), 2);
    engine->ClearInputQueue();
    EXPECT_EQ(engine->GetInputQueueCount(), 0);
    GenDCStreamStatistics stats;
    engine->GetStatistics(stats);
    EXPECT_EQ(stats.lostFramesSdk, 1u);  // only the one the full queue dropped
    engine->Disconnect();
}

}  // namespace
