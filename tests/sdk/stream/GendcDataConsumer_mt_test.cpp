/*
 * Tests the threaded frame path. Frames pushed into a GenDCFrameQueue are popped by the consumer's
 * worker, screened by size and signature, and handed in order to each registered listener, while
 * rejections, listener throws and processed frames are counted. CollectingListener records what
 * arrives under a mutex, and the test thread blocks on it until a given number of frames has come
 * rather than sleeping. Later tests change listeners while the worker runs, start a worker without
 * a queue, and check that Pop wakes on a push or on an Interrupt.
 */
#include "sdk/stream/GendcDataConsumer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sdk/stream/GenDCFrameQueue.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

using StreamTestWait::kPatience;
using StreamTestWait::WaitUntil;

// Builds a zero-filled frame with up to four signature bytes at the start. When the frame has at
// least 24 bytes, the 8-byte id goes at offset 16, which the tests read back through
// GenDCFrameQueue::FrameId. The first test shows the default of 56 bytes accepted and 55 rejected.
DataFramePtr MakeFrame(uint64_t id, size_t size = 56, const char* signature = "GNDC") {
    auto frame = std::make_shared<std::vector<uint8_t>>(size, 0);
    std::memcpy(frame->data(), signature, std::min<size_t>(4, size));
    if (size >= 24) std::memcpy(frame->data() + 16, &id, 8);
    return frame;
}

class CollectingListener : public DataListener {
public:
    explicit CollectingListener(bool throwOnFirst = false)
        : DataListener({0x43444E47}), throwOnFirst_(throwOnFirst) {}

    // The ids are recorded before any throw, so a throwing listener still shows its frame to
    // WaitFor. The notify comes after the lock is released, and the throw happens only on the
    // first frame.
    void OnData(uint32_t dataId, DataFramePtr frame) override {
        bool first;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ids_.push_back(GenDCFrameQueue::FrameId(frame));
            dataIds_.push_back(dataId);
            first = ids_.size() == 1;
        }
        changed_.notify_all();
        if (throwOnFirst_ && first) throw std::runtime_error("listener fault");
    }
    void OnRawData(const uint8_t*, uint32_t) override {}

    // Waits at most kPatience and returns whatever has arrived, so a lost frame shows up as a
    // mismatched vector instead of a hung test.
    std::vector<uint64_t> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kPatience, [&] { return ids_.size() >= count; });
        return ids_;
    }
    std::vector<uint32_t> DataIds() {
        std::lock_guard<std::mutex> lock(mutex_);
        return dataIds_;
    }

private:
    bool throwOnFirst_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint64_t> ids_;
    std::vector<uint32_t> dataIds_;
};

TEST(GendcDataConsumer, DeliversScreenedFramesToEveryListenerInOrder) {
    auto queue = std::make_shared<GenDCFrameQueue>(16, 0);
    auto first = std::make_shared<CollectingListener>();
    auto twice = std::make_shared<CollectingListener>();
    GendcDataConsumer consumer;
    consumer.SetFrameQueue(queue);
    consumer.AddDataListener(first);
    consumer.AddDataListener(twice);
    // The same listener added twice is called twice per accepted frame, hence the expected {1, 1,
    // 4, 4}.
    consumer.AddDataListener(twice);
    consumer.Start();

    queue->Push(MakeFrame(1));
    queue->Push(MakeFrame(2, 55));          // runt: dropped silently
    queue->Push(MakeFrame(3, 64, "CDNG"));  // wrong signature
    // A 4096-byte frame is accepted, so the two rejections are only the short frame and the wrong
    // signature.
    queue->Push(MakeFrame(4, 4096));

    EXPECT_EQ(first->WaitFor(2), (std::vector<uint64_t>{1, 4}));
    EXPECT_EQ(twice->WaitFor(4), (std::vector<uint64_t>{1, 1, 4, 4}));
    consumer.Stop();
    EXPECT_EQ(first->DataIds(), (std::vector<uint32_t>{0x43444E47, 0x43444E47}));
    EXPECT_EQ(queue->GetProcessedFrames(), 2u);
    EXPECT_EQ(consumer.GetRejectedCount(), 2u);
    EXPECT_FALSE(consumer.IsActive());
}

TEST(GendcDataConsumer, ThrowingListenerDoesNotStopDelivery) {
    auto queue = std::make_shared<GenDCFrameQueue>(16, 0);
    // Throws after recording its first frame. The next listener and the second frame must still be
    // delivered, and the single throw counts as one listener failure.
    auto thrower = std::make_shared<CollectingListener>(true);
    auto after = std::make_shared<CollectingListener>();
    GendcDataConsumer consumer;
    consumer.SetFrameQueue(queue);
    consumer.AddDataListener(thrower);
    consumer.AddDataListener(after);
    consumer.Start();

    queue->Push(MakeFrame(1));
    queue->Push(MakeFrame(2));
    EXPECT_EQ(thrower->WaitFor(2), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(after->WaitFor(2), (std::vector<uint64_t>{1, 2}));
    consumer.Stop();
    EXPECT_EQ(consumer.GetListenerFailures(), 1u);
    EXPECT_EQ(queue->GetProcessedFrames(), 2u);
}

TEST(GendcDataConsumer, SetAndRemoveListenerWhileRunning) {
    auto queue = std::make_shared<GenDCFrameQueue>(16, 0);
    auto oldListener = std::make_shared<CollectingListener>();
    auto newListener = std::make_shared<CollectingListener>();
    GendcDataConsumer consumer;
    consumer.SetFrameQueue(queue);
    consumer.AddDataListener(oldListener);
    consumer.Start();
    queue->Push(MakeFrame(1));
    // Waiting here makes sure frame 1 reached the old listener before SetDataListener replaces the
    // list.
    oldListener->WaitFor(1);

    // Replaces every registered listener, so the old one never sees frames 2 or 3, as its last
    // WaitFor returning only {1} confirms.
    consumer.SetDataListener(newListener);
    queue->Push(MakeFrame(2));
    EXPECT_EQ(newListener->WaitFor(1), std::vector<uint64_t>{2});
    consumer.RemoveDataListener(newListener);
    EXPECT_EQ(consumer.GetListenerCount(), 0u);
    queue->Push(MakeFrame(3));
    // With no listeners valid frames are still counted as processed.
    EXPECT_TRUE(WaitUntil([&] { return queue->GetProcessedFrames() >= 3; }));
    consumer.Stop();
    EXPECT_EQ(queue->GetProcessedFrames(), 3u);
    EXPECT_EQ(oldListener->WaitFor(1), std::vector<uint64_t>{1});
}

TEST(GendcDataConsumer, WithoutQueueEndsByItselfAndStopsPromptly) {
    GendcDataConsumer consumer;
    consumer.Start();
    // With no queue, the worker ends on its own and IsActive turns false without any Stop.
    EXPECT_TRUE(WaitUntil([&] { return !consumer.IsActive(); }));
    const auto start = std::chrono::steady_clock::now();
    // Stopping an ended worker, twice, must return well within two seconds.
    consumer.Stop();
    consumer.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // A later Start joins the finished worker and runs a fresh one.
    auto queue = std::make_shared<GenDCFrameQueue>(2, 0);
    auto listener = std::make_shared<CollectingListener>();
    consumer.SetFrameQueue(queue);
    consumer.AddDataListener(listener);
    consumer.Start();
    queue->Push(MakeFrame(8));
    EXPECT_EQ(listener->WaitFor(1), std::vector<uint64_t>{8});
}  // the destructor stops and joins the running worker

TEST(DataBufferThreads, PopWakesForAPushDuringTheWait) {
    GenDCFrameQueue queue(2, 0);
    std::thread pusher([&] {
        std::this_thread::sleep_for(10ms);
        queue.Push(MakeFrame(3));
    });
    DataFramePtr frame;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(queue.Pop(frame, 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "woken by the push, not by the time-out";
    EXPECT_EQ(GenDCFrameQueue::FrameId(frame), 3u);
    pusher.join();
}

}  // namespace

namespace {

TEST(DataBufferThreads, InterruptEndsAWaitingPop) {
    GenDCFrameQueue queue(2, 0);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        DataFramePtr frame;
        EXPECT_FALSE(queue.Pop(frame, 60000));
        done = true;
    });
    // Until the waiter has taken its wait: an earlier Interrupt finds none.
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    // Interrupt is repeated until the waiter reports done, bounded by kPatience, so a lost wake-up
    // fails the test instead of hanging it.
    while (!done && std::chrono::steady_clock::now() < giveUp) {
        queue.Interrupt();
        std::this_thread::sleep_for(1ms);
    }
    waiter.join();
    EXPECT_TRUE(done);
}

}  // namespace
