/*
 * Exercises the bounded frame queue between decoder and consumer, whose full-queue policy is
 * chosen by the second constructor argument. Push feeds counters that keep frames dropped inside
 * the SDK apart from gaps in the id sequence, and the id is read from the eight bytes at offset 16
 * of each frame. Rates come from Tick, which closes a five-second period on the clock installed
 * with SetClock. GetStatistics reports losses against baselines that ResetStatistics moves, while
 * the raw counters keep their totals.
 */
#include "sdk/stream/GenDCFrameQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Builds 56 zero bytes with the signature at 0 and the id copied in host byte order at offset 16,
// where FrameId reads it.
DataFramePtr MakeFrame(uint64_t id, size_t size = 56) {
    auto frame = std::make_shared<std::vector<uint8_t>>(size, 0);
    std::memcpy(frame->data(), "GNDC", 4);
    std::memcpy(frame->data() + 16, &id, 8);
    return frame;
}

// Pop with a timeout of 0 fails at once on an empty queue, so the loop ends rather than blocking.
std::vector<uint64_t> DrainIds(GenDCFrameQueue& queue) {
    std::vector<uint64_t> ids;
    DataFramePtr frame;
    while (queue.Pop(frame, 0)) ids.push_back(GenDCFrameQueue::FrameId(frame));
    return ids;
}

TEST(GenDCFrameQueue, FullQueueDropsByModeAndCountsSdkLosses) {
    // Mode 0 discards the oldest frame to make room and still accepts the push, keeping 2 and 3.
    // Mode 1 refuses the newcomer, so Push returns false for id 3 and the queue keeps 1 and 2;
    // either way one drop is counted.
    GenDCFrameQueue oldest(2, 0);
    GenDCFrameQueue newest(2, 1);
    std::vector<bool> pushedNewest;
    for (uint64_t id = 1; id <= 3; ++id) {
        EXPECT_TRUE(oldest.Push(MakeFrame(id)));
        pushedNewest.push_back(newest.Push(MakeFrame(id)));
    }
    EXPECT_EQ(DrainIds(oldest), (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(DrainIds(newest), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(pushedNewest, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(oldest.GetDroppedFrames(), 1u);
    EXPECT_EQ(newest.GetDroppedFrames(), 1u);
    // A null frame is refused and not counted, so the received count stays at 3.
    EXPECT_FALSE(oldest.Push(nullptr));
    EXPECT_EQ(oldest.GetReceivedFrames(), 3u);
}

TEST(GenDCFrameQueue, IdGapsCountDeviceLosses) {
    struct Case {
        std::vector<uint64_t> ids;
        uint64_t lost;
    };
    // Device loss is the gap between consecutive ids: 5 then 9 loses 6, 7 and 8. A backward or
    // repeated id adds nothing, and 0 then the largest uint64 counts the 2^64 - 2 ids between
    // without overflowing.
    const Case cases[] = {
        {{5, 9}, 3},
        {{9, 5}, 0},
        {{5, 6, 6, 7}, 0},
        {{0, 0xFFFFFFFFFFFFFFFFull}, 0xFFFFFFFFFFFFFFFEull},
    };
    for (const auto& c : cases) {
        GenDCFrameQueue queue(8, 0);
        for (uint64_t id : c.ids) queue.Push(MakeFrame(id));
        EXPECT_EQ(queue.GetLostFrames(), c.lost) << c.ids.front() << " -> " << c.ids.back();
        EXPECT_EQ(queue.GetCount(), c.ids.size());
    }
}

// NoteLocalLoss charges the next gap to the SDK. From 1 to 4 after a note gives two local losses,
// and from 4 to 6 gives one device loss. The note before 7 is used up on a gap of zero, and from 7
// to 9 adds a second device loss, so GetLostFrames counts device gaps only.
TEST(GenDCFrameQueue, AGapAfterALocalLossIsAnSdkLoss) {
    GenDCFrameQueue queue(64, 0);
    queue.Push(MakeFrame(1));
    queue.NoteLocalLoss();
    queue.Push(MakeFrame(4));  // 2 and 3 were lost in the SDK
    queue.Push(MakeFrame(6));  // 5: a gap of the device or network
    queue.NoteLocalLoss();
    queue.Push(MakeFrame(7));  // no gap: the note is used up
    queue.Push(MakeFrame(9));
    EXPECT_EQ(queue.GetLocallyLostFrames(), 2u);
    EXPECT_EQ(queue.GetLostFrames(), 2u);
    GenDCStreamStatistics stats;
    queue.GetStatistics(stats);
    EXPECT_EQ(stats.lostFramesSdk, 2u);
    EXPECT_EQ(stats.lostFramesDevice, 2u);
}

// A capacity of 0 is raised to 1. Shrinking from 4 to 1 keeps just the newest frame without adding
// to the dropped count, and Clear empties the queue without raising the SDK loss.
TEST(GenDCFrameQueue, CapacityZeroIsOneAndTrimsWithoutCountingLoss) {
    GenDCFrameQueue queue(0, 0);
    EXPECT_EQ(queue.GetCapacity(), 1);
    queue.SetCapacity(4);
    for (uint64_t id = 1; id <= 4; ++id) queue.Push(MakeFrame(id));
    queue.SetCapacity(0);
    EXPECT_EQ(queue.GetCapacity(), 1);
    EXPECT_EQ(DrainIds(queue), std::vector<uint64_t>{4});
    EXPECT_EQ(queue.GetDroppedFrames(), 0u);

    queue.Push(MakeFrame(5));
    queue.Clear();
    EXPECT_EQ(queue.GetCount(), 0u);
    GenDCStreamStatistics stats;
    queue.GetStatistics(stats);
    EXPECT_EQ(stats.lostFramesSdk, 0u);
}

TEST(GenDCFrameQueue, ShortFrameHasIdZeroAndStillQueues) {
    GenDCFrameQueue queue(2, 0);
    // A 10-byte frame cannot hold the id at offset 16, so FrameId gives 0, yet the frame still
    // queues.
    EXPECT_TRUE(queue.Push(std::make_shared<std::vector<uint8_t>>(10, 0xAB)));
    EXPECT_EQ(DrainIds(queue), std::vector<uint64_t>{0});
}

class FrameQueueStatistics : public ::testing::Test {
protected:
    FrameQueueStatistics() : queue(2, 0) {
        // The clock reads the member now, so each test moves time by assigning it.
        queue.SetClock([this] { return now; });
    }
    uint64_t now = 1000;
    GenDCFrameQueue queue;
};

// From the tick at 1000 to 6000 is exactly 5000 ms. Ten frames give 2 per second received, four
// processed give 0.8, and 10000 bytes give 10000 * 8 / 5000000 = 0.016. The 8 SDK losses are the
// drops from ten pushes into a queue of 2.
TEST_F(FrameQueueStatistics, PeriodOfFiveSecondsGivesRatesAndLosses) {
    queue.Tick();  // starts the measurement at 1000
    now = 1100;
    for (uint64_t id = 1; id <= 10; ++id) queue.Push(MakeFrame(id, 1000));
    for (int i = 0; i < 4; ++i) queue.IncrementProcessed();

    GenDCStreamStatistics stats;
    now = 5999;  // 4999 ms: no period yet
    queue.Tick();
    queue.GetStatistics(stats);
    EXPECT_EQ(stats.receiveFrequency, 0.0f);
    EXPECT_EQ(stats.lostFramesSdk, 8u);  // loss counts are live
    EXPECT_TRUE(stats.lost);

    now = 6000;
    queue.Tick();
    queue.GetStatistics(stats);
    EXPECT_FLOAT_EQ(stats.receiveFrequency, 2.0f);
    EXPECT_FLOAT_EQ(stats.processFrequency, 0.8f);
    EXPECT_FLOAT_EQ(stats.receiveBitrate, 10000.0f * 8.0f / 5000000.0f);
    EXPECT_TRUE(stats.filling);
    EXPECT_EQ(stats.lostFramesSdk, 8u);
    EXPECT_EQ(stats.lostFramesDevice, 0u);

    // The next period counts from 6000, whichever thread completed it.
    now = 10999;
    queue.Tick();
    queue.GetStatistics(stats);
    EXPECT_FLOAT_EQ(stats.receiveFrequency, 2.0f);
}

// ResetStatistics zeroes the reported values and forgets the last id, so the push of 40 sets new
// baselines and counts no gap from 5. Then 40 to 42 reports one device loss, while GetLostFrames
// still totals 3 from 1 to 5 plus this 1.
TEST_F(FrameQueueStatistics, ResetReadsZerosUntilTheNextTickAndForgetsTheLastId) {
    queue.Push(MakeFrame(1));
    queue.Push(MakeFrame(5));
    now += 6000;
    queue.Tick();

    queue.ResetStatistics();
    GenDCStreamStatistics stats;
    queue.GetStatistics(stats);
    EXPECT_EQ(stats.receiveFrequency, 0.0f);
    EXPECT_EQ(stats.lostFramesDevice, 0u);
    EXPECT_FALSE(stats.lost);

    queue.Push(MakeFrame(40));  // no gap across the reset; this push takes the baselines
    queue.GetStatistics(stats);
    EXPECT_EQ(stats.lostFramesDevice, 0u);
    EXPECT_FALSE(stats.lost);

    queue.Push(MakeFrame(42));
    queue.GetStatistics(stats);
    EXPECT_EQ(stats.lostFramesDevice, 1u);
    EXPECT_TRUE(stats.lost);
    EXPECT_EQ(queue.GetLostFrames(), 4u);  // raw counter keeps the total
}

// A clock that goes back from 1000 to 10 does not count as a completed period, so no rate is
// published.
TEST_F(FrameQueueStatistics, BackwardClockCompletesNoPeriod) {
    queue.Tick();
    queue.Push(MakeFrame(1));
    now = 10;
    queue.Tick();
    GenDCStreamStatistics stats;
    queue.GetStatistics(stats);
    EXPECT_EQ(stats.receiveFrequency, 0.0f);
}

}  // namespace
