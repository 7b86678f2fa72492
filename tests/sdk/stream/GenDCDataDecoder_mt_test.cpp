#include "sdk/stream/GenDCDataDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "sdk/stream/GenDCFrameQueue.h"
#include "sdk/stream/RingBufferRAW.h"
#include "sdk/stream/RingOverwriteScope.h"
#include "sdk/stream/RingRegistry.h"
#include "support/TestContainers.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

using StreamTestWait::kPatience;
using StreamTestWait::WaitUntil;

// A raw ring written by the test thread and read by a running decoder.
class DecoderRig {
public:
    explicit DecoderRig(uint32_t ringSize = 1u << 20, uint64_t queueCapacity = 64, uint32_t blockLimit = 0)
        : registry_(std::make_shared<RingRegistry>()),
          writer_("raw", registry_),
          queue_(std::make_shared<GenDCFrameQueue>(queueCapacity, 0)),
          decoder_(std::make_shared<GenDCDataDecoder>("GenDCDec", registry_, 16)) {
        EXPECT_EQ(writer_.Create(ringSize, 1), 0);
        // Small claims, as the TCP device makes them, so that data the writer
        // will not reach before its next commit stay trusted.
        writer_.SetWriteBlockLimit(blockLimit != 0 ? blockLimit : writer_.GetSize() / 4);
        writer_.BeginWrite(writePtr_, writeSpace_);
        decoder_->SetFrameQueue(queue_);
        decoder_->AttachRawRing("raw");
    }
    ~DecoderRig() {
        decoder_->Stop();
        writer_.EndWrite();
    }

    // No waiting: the reader is in place when Start returns, however late
    // the worker runs, so bytes written right after it are never skipped.
    void Start() {
        decoder_->Start();
        ASSERT_TRUE(decoder_->IsReading());
    }

    // Writes the bytes in blocks of at most `block` bytes, each committed on
    // its own, so the decoder may look at any prefix. Small blocks give the
    // decoder a turn now and then (not after each: on a busy machine every
    // yield may cost a time slice).
    // `overwrite`: the bytes may land on data the decoder still reads (a
    // deliberate lap, as the device's receives may).
    void Write(const Bytes& bytes, size_t block = SIZE_MAX, bool overwrite = false) {
        size_t done = 0;
        while (done < bytes.size()) {
            const uint32_t n = static_cast<uint32_t>(std::min({bytes.size() - done, block, size_t{writeSpace_}}));
            if (overwrite) {
                [[maybe_unused]] RingOverwriteScope scope;
                std::memcpy(writePtr_, bytes.data() + done, n);
            } else {
                std::memcpy(writePtr_, bytes.data() + done, n);
            }
            uint32_t count = n;
            ASSERT_EQ(writer_.CommitWrite(writePtr_, count), 0);
            writeSpace_ = count;
            done += n;
            if (block < 64 && ++smallCommits_ % 32 == 0) std::this_thread::yield();
        }
    }

    std::vector<Bytes> WaitFrames(size_t count, std::chrono::milliseconds timeout = kPatience) {
        std::vector<Bytes> frames;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (frames.size() < count && std::chrono::steady_clock::now() < deadline) {
            DataFramePtr frame;
            if (queue_->Pop(frame, 10)) frames.push_back(*frame);
        }
        return frames;
    }

    uint64_t WritePosition() const { return writer_.GetWritePosition(); }
    GenDCDataDecoder& Decoder() { return *decoder_; }
    GenDCFrameQueue& Queue() { return *queue_; }

private:
    std::shared_ptr<RingRegistry> registry_;
    RingBufferRAW writer_;
    std::shared_ptr<GenDCFrameQueue> queue_;
    std::shared_ptr<GenDCDataDecoder> decoder_;
    uint8_t* writePtr_ = nullptr;
    uint32_t writeSpace_ = 0;
    uint64_t smallCommits_ = 0;
};

std::vector<uint64_t> Ids(const std::vector<Bytes>& frames) {
    std::vector<uint64_t> ids;
    for (const auto& f : frames) ids.push_back(f.size() >= 24 ? GetU64(f, 16) : ~0ull);
    return ids;
}

TEST(GenDCDataDecoderThreads, CutsValidContainersOutOfAMessyStream) {
    DecoderRig rig;
    rig.Start();

    std::vector<Bytes> expected;
    Bytes stream;
    auto add = [&](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
    auto good = [&](uint64_t id, uint64_t size) {
        expected.push_back(MakeTestContainer(id, size, 3));
        add(expected.back());
    };
    auto corrupt = [&](uint64_t id, auto&& spoil) {
        Bytes c = MakeTestContainer(id, 300);
        spoil(c);
        add(c);
    };

    good(1, 1000);
    add(Bytes{'x', 'G', 'N', 'D', 'y', 'G', 'N'});  // garbage with signature fragments
    good(2, 0);
    corrupt(100, [](Bytes& c) { PutU16(c, 8, 0x1234); });                         // header type
    corrupt(101, [](Bytes& c) { PutU64(c, 32, 0x100000000ull - 176 + 24); });    // 32-bit size wrap
    corrupt(102, [](Bytes& c) { PutU64(c, 32, 1ull << 40); });                  // beyond any maximum
    good(3, 5000);
    corrupt(103, [](Bytes& c) { PutU32(c, 48, 24); PutU64(c, 40, 24); });        // a runt header
    good(4, 77);
    add(Bytes(100, 0));
    const size_t bytewise = stream.size();
    good(5, 64 * 1024);

    // One byte per commit, then the large last container in blocks.
    rig.Write(Bytes(stream.begin(), stream.begin() + bytewise), 1);
    rig.Write(Bytes(stream.begin() + bytewise, stream.end()), 997);
    const auto frames = rig.WaitFrames(expected.size());
    ASSERT_EQ(Ids(frames), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], expected[i]) << "frame " << i;
    EXPECT_GE(rig.Decoder().GetResyncCount(), 4u);
    EXPECT_EQ(rig.Decoder().GetContainerCount(), 5u);
    EXPECT_TRUE(rig.WaitFrames(1, 50ms).empty());
}

TEST(GenDCDataDecoderThreads, RandomSplitsAcrossTheRingEndKeepEveryContainer) {
    DecoderRig rig(1u << 16);  // 64 KiB ring: the stream wraps many times
    rig.Start();
    std::mt19937 rng(42);
    std::vector<uint64_t> expected;
    for (uint64_t id = 1; id <= 200; ++id) {
        const Bytes c = MakeTestContainer(id, rng() % 3000, 1 + rng() % 4);
        expected.push_back(id);
        rig.Write(c, 1 + rng() % 700);
        // Keep the decoder within a ring of the writer.
        if (id % 8 == 0) {
            const auto frames = rig.WaitFrames(8);
            ASSERT_EQ(frames.size(), 8u) << "at id " << id;
            for (size_t i = 0; i < 8; ++i) EXPECT_EQ(GetU64(frames[i], 16), id - 7 + i);
        }
    }
    EXPECT_EQ(rig.Decoder().GetResyncCount(), 0u);
}

// The decoder sleeps until the writer's commit (or Stop) wakes it. Its timed
// fallback is set far beyond the test's patience here, so a container whose
// wake-up was lost would wait for it and fail the test, not arrive late.
TEST(GenDCDataDecoderThreads, ContainersArrivingAsTheDecoderFallsAsleepAreTakenAtOnce) {
    DecoderRig rig;
    rig.Decoder().SetIdleFallbackUs(int64_t{600} * 1000 * 1000);
    rig.Start();
    for (uint64_t id = 1; id <= 300; ++id) {
        // Right after a container the decoder is on its way to sleep; now and
        // then it has got there, and now and then it waits for the rest of a
        // container whose header is in.
        if (id % 3 == 0) std::this_thread::sleep_for(200us);
        const Bytes container = MakeTestContainer(id, 256);
        rig.Write(container, id % 4 == 0 ? container.size() / 2 : SIZE_MAX);
        const auto frames = rig.WaitFrames(1);
        ASSERT_EQ(frames.size(), 1u) << "container " << id;
        EXPECT_EQ(frames[0], container);
    }
    // Stop wakes it from its wait.
    const auto stopping = std::chrono::steady_clock::now();
    rig.Decoder().Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, kPatience);
}

TEST(GenDCDataDecoderThreads, ContainerIsTakenOnlyWhenWhole) {
    DecoderRig rig;
    rig.Start();
    const Bytes c = MakeTestContainer(9, 4000);
    rig.Write(Bytes(c.begin(), c.begin() + 3));  // "GND": may start a signature
    EXPECT_TRUE(rig.WaitFrames(1, 30ms).empty());
    rig.Write(Bytes(c.begin() + 3, c.end() - 1));
    EXPECT_TRUE(rig.WaitFrames(1, 30ms).empty());
    rig.Write(Bytes(c.end() - 1, c.end()));
    const auto frames = rig.WaitFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], c);
}

TEST(GenDCDataDecoderThreads, LargeContainersArrivingInPiecesAcrossTheRingEndAreExact) {
    // Big containers are copied piece by piece as they arrive; the frame must
    // still be the container, byte for byte, also where it wraps the ring.
    DecoderRig rig(1u << 20);
    rig.Start();
    rig.Write(Bytes(700 * 1024, 0));  // the first big container crosses the end
    std::mt19937 rng(7);
    std::vector<Bytes> sent;
    for (uint64_t id = 1; id <= 4; ++id) {
        sent.push_back(MakeTestContainer(id, 300 * 1024 + rng() % 5000, 2));
        Bytes& c = sent.back();
        for (size_t i = 4096; i < c.size(); ++i) c[i] = static_cast<uint8_t>(rng());
        for (size_t done = 0; done < c.size();) {
            const size_t n = std::min<size_t>(c.size() - done, 20 * 1024 + rng() % (90 * 1024));
            rig.Write(Bytes(c.begin() + done, c.begin() + done + n));
            done += n;
            std::this_thread::sleep_for(300us);  // the decoder sees each piece
        }
        const auto frames = rig.WaitFrames(1);
        ASSERT_EQ(frames.size(), 1u) << "id " << id;
        EXPECT_EQ(frames[0], c) << "id " << id;
    }
    EXPECT_EQ(rig.Decoder().GetResyncCount(), 0u);
}

TEST(GenDCDataDecoderThreads, ContainerOverwrittenWhileArrivingIsDropped) {
    // Half a container arrives and is copied; the block that completes it
    // leaves the writer free to overwrite its start: it is not delivered, and
    // decoding goes on with what follows.
    DecoderRig rig(1u << 20, 64, 1u << 20);
    rig.Start();
    const Bytes big = MakeTestContainer(1, 400 * 1024);
    rig.Write(Bytes(big.begin(), big.begin() + 250 * 1024));
    std::this_thread::sleep_for(20ms);
    Bytes rest(big.begin() + 250 * 1024, big.end());
    rest.resize((1u << 20) - 250 * 1024, 0);  // up to the ring end, in one block
    rig.Write(rest, SIZE_MAX, true);
    EXPECT_TRUE(WaitUntil([&] { return rig.Decoder().GetResyncCount() != 0; }));
    EXPECT_EQ(rig.Decoder().GetResyncCount(), 1u);
    EXPECT_EQ(rig.Decoder().GetContainerCount(), 0u);
    const Bytes next = MakeTestContainer(2, 1000);
    rig.Write(next, SIZE_MAX, true);  // over the dropped container's start
    const auto frames = rig.WaitFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], next);
}

TEST(GenDCDataDecoderThreads, FramesLostToAnOverwriteAreSdkLosses) {
    // Container 2 is overwritten while it arrives: the Id gap before 3 is the
    // SDK's loss, not the sensor's.
    DecoderRig rig(1u << 20, 64, 1u << 20);
    rig.Start();
    rig.Write(MakeTestContainer(1, 1000));
    ASSERT_EQ(rig.WaitFrames(1).size(), 1u);
    const Bytes big = MakeTestContainer(2, 400 * 1024);
    rig.Write(Bytes(big.begin(), big.begin() + 250 * 1024));
    std::this_thread::sleep_for(20ms);
    Bytes rest(big.begin() + 250 * 1024, big.end());
    rest.resize((1u << 20) - 250 * 1024 - 1000 - 176, 0);  // up to the ring end
    rig.Write(rest, SIZE_MAX, true);
    ASSERT_TRUE(WaitUntil([&] { return rig.Decoder().GetResyncCount() != 0; }));
    rig.Write(MakeTestContainer(3, 1000), SIZE_MAX, true);
    ASSERT_EQ(Ids(rig.WaitFrames(1)), std::vector<uint64_t>{3});
    GenDCStreamStatistics stats;
    rig.Queue().GetStatistics(stats);
    EXPECT_EQ(stats.lostFramesSdk, 1u);
    EXPECT_EQ(stats.lostFramesDevice, 0u);
}

TEST(GenDCDataDecoderThreads, SkippedBytesAreCounted) {
    DecoderRig rig;
    rig.Start();
    Bytes stream(100, 'x');
    const Bytes c = MakeTestContainer(1, 10);
    stream.insert(stream.end(), c.begin(), c.end());
    rig.Write(stream);
    ASSERT_EQ(rig.WaitFrames(1).size(), 1u);
    EXPECT_EQ(rig.Decoder().GetSkippedBytes(), 100u);
}

TEST(GenDCDataDecoderThreads, PlausibleButFalseSizeCostsOnlyBoundedData) {
    // A header that passes every check but claims more data than follows
    // swallows at most the configured maximum; decoding then goes on.
    DecoderRig rig;
    rig.Decoder().SetMaxContainerSize(64 * 1024);
    rig.Start();
    Bytes liar = MakeTestContainer(50, 100);
    PutU64(liar, 32, 60 * 1024);  // claims 60 KiB of data
    rig.Write(liar);
    for (uint64_t id = 51; id <= 60; ++id) rig.Write(MakeTestContainer(id, 8 * 1024));
    // The liar's claimed end lies inside container 58: 51 to 58 are lost,
    // 59 and 60 are found again.
    const auto frames = rig.WaitFrames(3);
    ASSERT_EQ(Ids(frames), (std::vector<uint64_t>{50, 59, 60}));
    EXPECT_EQ(frames[0].size(), 176u + 60 * 1024);
    EXPECT_TRUE(rig.WaitFrames(1, 50ms).empty());
}

TEST(GenDCDataDecoderThreads, BytesWrittenBeforeStartAreSkippedAndFromItsReturnOnRead) {
    DecoderRig rig;
    rig.Write(MakeTestContainer(1, 10));
    rig.Start();
    rig.Write(MakeTestContainer(2, 10));  // at once, before the worker may have run
    EXPECT_EQ(Ids(rig.WaitFrames(1)), std::vector<uint64_t>{2});
    // Again after a restart.
    rig.Decoder().Stop();
    rig.Write(MakeTestContainer(3, 10));
    rig.Start();
    rig.Write(MakeTestContainer(4, 10));
    EXPECT_EQ(Ids(rig.WaitFrames(1)), std::vector<uint64_t>{4});
}

TEST(GenDCDataDecoderThreads, MissingRingEndsTheWorkerAndRestartWorks) {
    auto registry = std::make_shared<RingRegistry>();
    GenDCDataDecoder decoder("GenDCDec", registry, 16);
    decoder.AttachRawRing("no such ring");
    decoder.Start();
    EXPECT_TRUE(WaitUntil([&] { return !decoder.IsActive(); }));
    EXPECT_FALSE(decoder.IsReading());

    RingBufferRAW writer("raw", registry);
    ASSERT_EQ(writer.Create(1 << 16, 1), 0);
    decoder.AttachRawRing("raw");
    decoder.Start();  // joins the finished worker, runs a new one
    EXPECT_TRUE(WaitUntil([&] { return decoder.IsReading(); }));
    decoder.Start();  // no effect while running
    const auto t0 = std::chrono::steady_clock::now();
    decoder.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_FALSE(decoder.IsActive());
    decoder.Stop();
}

TEST(GenDCDataDecoderThreads, WithoutQueueContainersAreConsumedAndDiscarded) {
    auto registry = std::make_shared<RingRegistry>();
    RingBufferRAW writer("raw", registry);
    ASSERT_EQ(writer.Create(1 << 16, 1), 0);
    uint8_t* p;
    uint32_t space;
    writer.BeginWrite(p, space);
    {
        GenDCDataDecoder decoder("GenDCDec", registry, 16);
        decoder.AttachRawRing("raw");
        decoder.Start();
        ASSERT_TRUE(WaitUntil([&] { return decoder.IsReading(); }));
        const Bytes c = MakeTestContainer(3, 500);
        std::memcpy(p, c.data(), c.size());
        uint32_t n = static_cast<uint32_t>(c.size());
        writer.CommitWrite(p, n);
        EXPECT_TRUE(WaitUntil([&] { return decoder.GetContainerCount() != 0; }));
        EXPECT_EQ(decoder.GetContainerCount(), 1u);
    }  // the destructor stops and joins the worker
    writer.EndWrite();
}

}  // namespace
