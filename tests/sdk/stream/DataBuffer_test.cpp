/*
 * Tests DataBuffer through RecordingBuffer, a subclass whose OnDrop hook logs the value of each
 * element handed to it. The tests cover the drop policy on a full queue, lowering the capacity
 * against Resize, capacities below one, Pop timeouts, and Clear. Drain empties the queue with
 * TryPop, so each test can compare the kept elements in their queue order.
 */
#include "sdk/stream/DataBuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

class RecordingBuffer : public DataBuffer<std::shared_ptr<int>> {
public:
    using DataBuffer::DataBuffer;
    std::vector<int> dropped;

protected:
    void OnDrop(std::shared_ptr<int>& element) override { dropped.push_back(*element); }
};

std::vector<int> Drain(RecordingBuffer& buffer) {
    std::vector<int> out;
    std::shared_ptr<int> e;
    while (buffer.TryPop(e)) out.push_back(*e);
    return out;
}

TEST(DataBuffer, FullQueueFollowsItsDropPolicy) {
    struct Case {
        int32_t policy;
        std::vector<bool> results;
        std::vector<int> kept;
        std::vector<int> dropped;
    };
    // Capacity 2 with pushes of 1, 2, 3: under policy 0, element 1 is evicted through the drop
    // hook and 3 is accepted; under policy 1, push 3 returns false and the refused 3 is what
    // reaches the hook.
    const Case cases[] = {
        {0, {true, true, true}, {2, 3}, {1}},   // the oldest makes room
        {1, {true, true, false}, {1, 2}, {3}},  // the new one is refused
    };
    for (const auto& c : cases) {
        RecordingBuffer buffer(2, c.policy);
        std::vector<bool> results;
        for (int i = 1; i <= 3; ++i) results.push_back(buffer.Push(std::make_shared<int>(i)));
        EXPECT_EQ(results, c.results) << "policy " << c.policy;
        EXPECT_EQ(buffer.Size(), 2u);
        EXPECT_EQ(buffer.GetFillLevel(), 100);
        EXPECT_EQ(Drain(buffer), c.kept) << "policy " << c.policy;
        EXPECT_EQ(buffer.dropped, c.dropped) << "policy " << c.policy;
    }
}

TEST(DataBuffer, LoweredCapacityKeepsQueuedElementsButResizeTrims) {
    RecordingBuffer buffer(5, 0);
    for (int i = 1; i <= 5; ++i) buffer.Push(std::make_shared<int>(i));

    buffer.SetCapacity(1);
    EXPECT_EQ(buffer.Size(), 5u);
    // With capacity 1 and five elements queued, a push evicts only the oldest (1), so the count
    // stays 5 rather than shrinking to the new capacity.
    buffer.Push(std::make_shared<int>(6));  // replaces the oldest, the count stays
    EXPECT_EQ(buffer.Size(), 5u);
    EXPECT_EQ(buffer.dropped, std::vector<int>{1});

    // Resize returns how many it removed: 2, 3 and 4 go from the five queued, leaving the two
    // newest, 5 and 6.
    EXPECT_EQ(buffer.Resize(2), 3u);  // trimmed without the drop hook
    EXPECT_EQ(buffer.dropped, std::vector<int>{1});
    EXPECT_EQ(Drain(buffer), (std::vector<int>{5, 6}));
}

TEST(DataBuffer, CapacityBelowOneStillKeepsTheNewest) {
    RecordingBuffer buffer(0, 0);
    EXPECT_TRUE(buffer.Push(std::make_shared<int>(1)));
    EXPECT_TRUE(buffer.Push(std::make_shared<int>(2)));
    EXPECT_EQ(buffer.GetFillLevel(), 0);
    EXPECT_EQ(Drain(buffer), std::vector<int>{2});
    // The queue is already empty, so nothing is trimmed, and the capacity reads 1 afterwards
    // instead of the negative request.
    EXPECT_EQ(buffer.Resize(-4), 0u);
    EXPECT_EQ(buffer.GetCapacity(), 1);
}

TEST(DataBuffer, PopTimesOutOnEmptyQueueAndClearWakesNobody) {
    RecordingBuffer buffer(2, 0);
    std::shared_ptr<int> out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(buffer.Pop(out, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

    buffer.Push(std::make_shared<int>(4));
    buffer.Clear();
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_TRUE(buffer.dropped.empty());
    EXPECT_FALSE(buffer.Pop(out, 0));
}

}  // namespace
