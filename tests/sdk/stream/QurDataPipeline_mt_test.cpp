#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sdk/foundation/SdkLogger.h"
#include "sdk/stream/QurDataConsumer.h"
#include "sdk/stream/QurDataDecoder.h"
#include "sdk/stream/RingBufferChunk.h"
#include "sdk/stream/RingBufferRAW.h"
#include "sdk/stream/RingChunkEntry.h"
#include "sdk/stream/RingRegistry.h"
#include "support/RawRecordingListener.h"
#include "tools/sensor-emulator/EmuOwnFraming.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
namespace Own = EmuOwnFraming;
constexpr uint32_t kBase = 0x0410FFFF;

// Decoder and consumer wired as the engine wires them, over a raw ring that
// the test thread writes like the receiver does.
class PipelineRig {
public:
    struct Config {
        uint32_t rawSize = 1u << 20;
        uint32_t outputEntries = 64;
        bool checkCrc = false;
    };

    explicit PipelineRig(Config config)
        : registry_(std::make_shared<RingRegistry>()),
          writer_(std::make_shared<RingBufferRAW>("raw", registry_)),
          decoder_(std::make_shared<QurDataDecoder>("DECD_Tarn", registry_,
                                                    config.outputEntries * sizeof(RingChunkEntry), config.checkCrc)),
          consumer_(std::make_shared<QurDataConsumer>(registry_))
    {
        EXPECT_EQ(writer_->Create(config.rawSize, 1), 0);
        writer_->SetWriteBlockLimit(writer_->GetSize() / 8);
        writer_->BeginWrite(writePtr_, writeSpace_);
        decoder_->AddSyncPattern(kBase, 4);
        consumer_->AddNestedContainerId(kBase);
        decoder_->SetConsumerProgress(consumer_->GetProgress());
        decoder_->AttachRawRing("raw");
        consumer_->Attach(decoder_->GetRingBuffer()->GetName());
        consumer_->SetSourceRing("raw");
    }

    ~PipelineRig() { Stop(); }

    // In the engine's order, and without waiting: both readers are in place
    // when their Start returns, however late their threads run, so what is
    // written right after is delivered.
    void Start()
    {
        consumer_->Start();
        ASSERT_TRUE(consumer_->IsReading());
        decoder_->Start();
        ASSERT_TRUE(decoder_->IsReading());
    }

    void Stop()
    {
        decoder_->Stop();
        consumer_->Stop();
        if (writer_->IsValid())
            writer_->EndWrite();
    }

    // Writes in commits of at most block bytes.
    void Write(const Bytes& bytes, size_t block = SIZE_MAX)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const uint32_t n = static_cast<uint32_t>(std::min({bytes.size() - done, block, size_t{writeSpace_}}));
            std::memcpy(writePtr_, bytes.data() + done, n);
            uint32_t count = n;
            ASSERT_EQ(writer_->CommitWrite(writePtr_, count), 0);
            writeSpace_ = count;
            done += n;
            if (block < 64)
                std::this_thread::yield();
        }
    }

    uint64_t WritePosition() const { return writer_->GetWritePosition(); }
    uint8_t* RawBase() const { return writer_->GetBaseAddress(); }
    uint32_t RawSize() const { return writer_->GetSize(); }
    QurDataDecoder& Decoder() { return *decoder_; }
    QurDataConsumer& Consumer() { return *consumer_; }

private:
    std::shared_ptr<RingRegistry> registry_;
    std::shared_ptr<RingBufferRAW> writer_;
    std::shared_ptr<QurDataDecoder> decoder_;
    std::shared_ptr<QurDataConsumer> consumer_;
    uint8_t* writePtr_ = nullptr;
    uint32_t writeSpace_ = 0;
};

// Routes the SDK log into a file for the test's life.
class LogCapture {
public:
    LogCapture()
    {
        char pattern[] = "/tmp/qur_log_XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0)
            close(fd);
        path_ = pattern;
        EXPECT_TRUE(SdkLogger::Instance().OpenLogFile(path_));
        SdkLogger::Instance().SetLevel(SdkLogger::LevelDebug);
    }
    ~LogCapture()
    {
        SdkLogger::Instance().CloseLogFile();
        std::remove(path_.c_str());
    }
    std::string Text() const
    {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
};

Bytes Cat(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const auto& p : parts)
        Own::Append(out, p);
    return out;
}

Bytes Payload(uint32_t index, size_t size)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(index * 31 + i);
    return b;
}

// Blocks in its first call (after copying the container) until released.
class BlockingListener : public RawRecordingListener {
public:
    using RawRecordingListener::RawRecordingListener;
    void OnRawData(const uint8_t* data, uint32_t length) override
    {
        RawRecordingListener::OnRawData(data, length);
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return entered_; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

TEST(QurDataPipelineThreads, MessyStreamSplitAcrossReadsDeliversEachContainerOnce)
{
    PipelineRig rig({});
    auto listener = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{kBase, 0x11, 0x22});
    rig.Consumer().AddDataListener(listener);
    rig.Start();

    const Bytes n1 = Own::Nested(0x11, Bytes(8, 1));
    const Bytes n2 = Own::Nested(0x22, Bytes(12, 2));
    const Bytes nb = Own::Nested(0x22, std::string("second"));
    const Bytes a = Own::BaseContainer({n1, n2}, false);
    const Bytes b = Own::BaseContainer({nb}, false);
    Bytes falseLength = Own::BaseContainer({}, false);
    falseLength[4] = 3;  // cannot hold its own header: skipped, not delivered
    Bytes huge = Own::BaseContainer({}, false);
    huge[7] = 0x7f;      // far beyond any transfer: skipped, not waited for
    const Bytes stream = Cat({Bytes{0xff, 0xff, 0x10}, a, Bytes{0x00, 0xff, 0xff}, falseLength, huge, b, b,
                              Bytes(5, 0xff)});

    rig.Write(stream, 1);  // one byte per commit: every split is met
    ASSERT_TRUE(listener->WaitFor(7));
    std::this_thread::sleep_for(20ms);
    const auto calls = listener->Calls();
    const std::vector<Bytes> expected = {a, n1, n2, b, nb, b, nb};
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(calls[i].bytes, expected[i]) << i;
    // Pointers are into the raw ring, the nested ones inside their outer container.
    EXPECT_GE(calls[0].pointer, rig.RawBase());
    EXPECT_LT(calls[0].pointer, rig.RawBase() + rig.RawSize());
    EXPECT_EQ(calls[1].pointer, calls[0].pointer + 8);
    EXPECT_EQ(calls[2].pointer, calls[0].pointer + 24);
    EXPECT_EQ(calls[5].pointer, calls[3].pointer + b.size());
    EXPECT_EQ(rig.Decoder().GetSkipCount(), 2u);
}

// What comes before a start is skipped; what comes the moment Start has
// returned is delivered, on every start.
TEST(QurDataPipelineThreads, EachStartDeliversWhatFollowsItsReturn)
{
    PipelineRig rig({});
    auto listener = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{0x11});
    rig.Consumer().AddDataListener(listener);
    for (uint32_t run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        rig.Write(Own::BaseContainer({Own::Nested(0x11, Payload(100 + run, 8))}, false));
        rig.Start();
        rig.Write(Own::BaseContainer({Own::Nested(0x11, Payload(run, 8))}, false));
        ASSERT_TRUE(listener->WaitFor(run));
        rig.Decoder().Stop();
        rig.Consumer().Stop();
    }
    const auto calls = listener->Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (uint32_t run = 1; run <= 3; ++run)
        EXPECT_EQ(calls[run - 1].bytes, Own::Nested(0x11, Payload(run, 8)));
}

TEST(QurDataPipelineThreads, WrongTrailerIsLoggedAndTheNextContainerStillFound)
{
    LogCapture log;
    PipelineRig rig({.checkCrc = true});
    auto listener = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{kBase});
    rig.Consumer().AddDataListener(listener);
    rig.Start();

    const Bytes good1 = Own::BaseContainer({Own::Nested(0x043A1101, std::string("abc"))}, true);
    Bytes bad = Own::BaseContainer({Own::Nested(0x043A1101, std::string("xyz"))}, true);
    const uint32_t rightCrc = Own::Crc32c(bad.data(), bad.size() - 4);
    std::memcpy(bad.data() + bad.size() - 4, "\x01\x02\x03\x04", 4);
    const Bytes good2 = Own::BaseContainer({Own::Nested(0x043A1101, std::string("def"))}, true);
    rig.Write(Cat({good1, bad, good2}), 7);

    ASSERT_TRUE(listener->WaitFor(2));
    std::this_thread::sleep_for(20ms);
    const auto calls = listener->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].bytes, good1);
    EXPECT_EQ(calls[1].bytes, good2);
    EXPECT_EQ(rig.Decoder().GetCrcErrorCount(), 1u);
    char line[96];
    std::snprintf(line, sizeof line, "Wrong CRC32 received 0x04030201 expected 0x%.8X", rightCrc);
    EXPECT_NE(log.Text().find(line), std::string::npos) << log.Text();
}

TEST(QurDataPipelineThreads, ContainersWrappingTheRingEndArriveWhole)
{
    PipelineRig rig({.rawSize = 64 * 1024, .outputEntries = 16});
    auto listener = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{kBase});
    rig.Consumer().AddDataListener(listener);
    rig.Start();

    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 120; ++i) {
        sent.push_back(Own::BaseContainer({Own::Nested(0x11, Payload(i, 1000 + 97 * (i % 20)))}, false));
        // Stay within a quarter ring of the listener, as a sensor stream would.
        while (rig.WritePosition() > 0 && listener->Count() + 8 < sent.size())
            std::this_thread::sleep_for(100us);
        rig.Write(sent.back(), 1500);
    }
    ASSERT_TRUE(listener->WaitFor(sent.size()));
    const auto calls = listener->Calls();
    ASSERT_EQ(calls.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(calls[i].bytes, sent[i]) << i;
    EXPECT_EQ(rig.Consumer().GetOverwrittenCount(), 0u);
    EXPECT_EQ(rig.Decoder().GetResyncCount(), 0u);
}

TEST(QurDataPipelineThreads, DecoderWaitsForAConsumerStillReadingInsteadOfLappingIt)
{
    PipelineRig rig({.outputEntries = 4});
    auto listener = std::make_shared<BlockingListener>(std::vector<uint32_t>{kBase});
    rig.Consumer().AddDataListener(listener);
    rig.Start();

    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 12; ++i)
        sent.push_back(Own::BaseContainer({Own::Nested(0x11, Payload(i, 40))}, false));
    rig.Write(Cat(sent));
    ASSERT_TRUE(listener->WaitEntered());
    std::this_thread::sleep_for(50ms);
    // The slot of the entry being delivered is never written over.
    EXPECT_LE(rig.Decoder().GetContainerCount(), 4u);
    listener->Release();

    ASSERT_TRUE(listener->WaitFor(sent.size()));
    std::this_thread::sleep_for(20ms);
    const auto calls = listener->Calls();
    ASSERT_EQ(calls.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(calls[i].bytes, sent[i]) << i;
    EXPECT_EQ(rig.Consumer().GetLostEntries(), 0u);
}

// Both threads sleep until the data (or Stop) wake them. Their timed
// fallback is set far beyond the test's patience here, so an answer whose
// wake-up was lost would wait for it and fail the test, not arrive late.
TEST(QurDataPipelineThreads, AnswersArrivingAsTheThreadsFallAsleepAreDeliveredAtOnce)
{
    constexpr auto kPatience = 60s;
    constexpr uint32_t kAnswerId = 0x042A1001;
    PipelineRig rig({});
    rig.Decoder().SetIdleFallbackUs(int64_t{600} * 1000 * 1000);
    rig.Consumer().SetIdleFallbackMs(600 * 1000);
    auto listener = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{kAnswerId});
    rig.Consumer().AddDataListener(listener);
    rig.Start();
    constexpr uint32_t kRounds = 300;
    for (uint32_t i = 1; i <= kRounds; ++i) {
        // Right after a delivery both threads are on their way to sleep; now
        // and then they have got there, and now and then the answer comes in
        // two pieces.
        if (i % 3 == 0)
            std::this_thread::sleep_for(200us);
        const Bytes answer = Own::BaseContainer({Own::Nested(kAnswerId, Payload(i, 24))}, false);
        rig.Write(answer, i % 4 == 0 ? answer.size() / 2 : SIZE_MAX);
        ASSERT_TRUE(listener->WaitFor(i, kPatience)) << "answer " << i;
    }
    EXPECT_EQ(listener->Calls().back().bytes, Own::Nested(kAnswerId, Payload(kRounds, 24)));
    // Stop wakes both from their wait.
    const auto stopping = std::chrono::steady_clock::now();
    rig.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, kPatience);
}

TEST(QurDataPipelineThreads, WorkerProtocolWithoutRings)
{
    auto registry = std::make_shared<RingRegistry>();
    QurDataDecoder decoder("DECD_Tarn", registry, 64 * sizeof(RingChunkEntry), false);
    QurDataConsumer consumer(registry);
    decoder.Stop();  // without Start: nothing happens
    decoder.AttachRawRing("no such ring");
    consumer.Attach("no such ring either");
    decoder.Start();
    consumer.Start();
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while ((decoder.IsActive() || consumer.IsActive()) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(decoder.IsActive());
    EXPECT_FALSE(consumer.IsActive());
    decoder.Start();  // a worker that ended by itself is joined and started afresh
    decoder.Stop();
    decoder.Stop();
    consumer.Stop();
    EXPECT_NE(decoder.GetRingBuffer()->GetName().find("DECD_Tarn_"), std::string::npos);
}

// The consumer's guard against the receiver overtaking it: entries whose
// bytes were overwritten are dropped, and an overwrite during a delivery is
// reported. The test plays the decoder, so nothing but the guard is timed.
TEST(QurDataConsumerThreads, ContainersOverwrittenByTheReceiverAreNotDelivered)
{
    auto registry = std::make_shared<RingRegistry>();
    RingBufferRAW raw("raw", registry);
    ASSERT_EQ(raw.Create(64 * 1024, 1), 0);
    raw.SetWriteBlockLimit(4096);
    RingBufferChunk entries("entries", registry);
    ASSERT_EQ(entries.Create(16 * sizeof(RingChunkEntry), sizeof(RingChunkEntry)), 0);

    auto listener = std::make_shared<BlockingListener>(std::vector<uint32_t>{kBase});
    QurDataConsumer consumer(registry);
    consumer.SetDataListener(listener);
    consumer.Attach("entries");
    consumer.SetSourceRing("raw");
    consumer.Start();
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (!consumer.IsReading() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(consumer.IsReading());

    uint8_t* w = nullptr;
    uint32_t space = 0;
    raw.BeginWrite(w, space);
    auto writeRaw = [&](const Bytes& bytes) -> uint64_t {
        uint64_t at = raw.GetWritePosition();
        size_t done = 0;
        while (done < bytes.size()) {
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, space));
            std::memcpy(w, bytes.data() + done, n);
            EXPECT_EQ(raw.CommitWrite(w, n), 0);
            space = n;
            done += n;
        }
        return at;
    };
    uint8_t* e = nullptr;
    uint32_t eSpace = 0;
    entries.BeginWrite(e, eSpace);
    auto writeEntry = [&](uint64_t position, const Bytes& c) {
        const RingChunkEntry entry{kBase, static_cast<uint32_t>(c.size()),
                                   raw.GetBaseAddress() + position % raw.GetSize(), position};
        std::memcpy(e, &entry, sizeof entry);
        uint32_t one = 1;
        ASSERT_EQ(entries.CommitWrite(e, one), 0);
    };

    const Bytes first = Own::BaseContainer({Own::Nested(0x11, Payload(1, 100))}, false);
    writeEntry(writeRaw(first), first);
    ASSERT_TRUE(listener->WaitEntered());
    // While the first is delivered, the receiver runs a whole ring further.
    const Bytes second = Own::BaseContainer({Own::Nested(0x11, Payload(2, 100))}, false);
    const uint64_t secondAt = writeRaw(second);
    writeRaw(Bytes(64 * 1024, 0));
    writeEntry(secondAt, second);  // already overwritten: dropped
    const Bytes third = Own::BaseContainer({Own::Nested(0x11, Payload(3, 100))}, false);
    writeEntry(writeRaw(third), third);
    listener->Release();

    ASSERT_TRUE(listener->WaitFor(2));
    std::this_thread::sleep_for(20ms);
    consumer.Stop();
    raw.EndWrite();
    entries.EndWrite();
    const auto calls = listener->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].bytes, first);  // copied before the overwrite
    EXPECT_EQ(calls[1].bytes, third);
    EXPECT_EQ(consumer.GetOverwrittenCount(), 2u);  // first during, second before delivery
}

}  // namespace
