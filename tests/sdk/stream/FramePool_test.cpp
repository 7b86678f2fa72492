#include "sdk/stream/FramePool.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t start) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(FramePool, ReleasedFramesAreReusedWithExactContent) {
    auto pool = FramePool::Create(2, 1 << 20);
    const auto a = Bytes(1000, 1);
    const auto b = Bytes(700, 9);

    DataFramePtr first = pool->MakeFrame(a.data(), a.size());
    const uint8_t* storage = first->data();
    EXPECT_EQ(*first, a);
    first.reset();
    EXPECT_EQ(pool->GetIdleCount(), 1u);

    // A smaller container reuses the vector; its size is exactly the new one.
    DataFramePtr second = pool->MakeFrame(b.data(), b.size());
    EXPECT_EQ(second->data(), storage);
    EXPECT_EQ(*second, b);
    EXPECT_EQ(pool->GetReuseCount(), 1u);

    // A larger one than any idle vector gets a new vector.
    second.reset();
    const auto big = Bytes(5000, 3);
    DataFramePtr third = pool->MakeFrame(big.data(), big.size());
    EXPECT_EQ(*third, big);
    EXPECT_EQ(pool->GetReuseCount(), 1u);
}

TEST(FramePool, BegunFrameIsEmptyWithRoomAndFillsWithoutMoving) {
    auto pool = FramePool::Create(2, 1 << 20);
    const auto a = Bytes(3000, 5);
    pool->MakeFrame(a.data(), a.size()).reset();  // leaves an idle vector with old bytes

    for (size_t room : {size_t{2000}, size_t{4000}}) {  // reused, then a new vector
        DataFramePtr frame = pool->BeginFrame(room);
        ASSERT_TRUE(frame->empty());
        ASSERT_GE(frame->capacity(), room);
        const uint8_t* storage = frame->data();
        const auto b = Bytes(room, 77);
        frame->insert(frame->end(), b.begin(), b.begin() + room / 2);
        frame->insert(frame->end(), b.begin() + room / 2, b.end());
        EXPECT_EQ(frame->data(), storage);
        EXPECT_EQ(*frame, b);
    }
    EXPECT_EQ(pool->GetReuseCount(), 1u);
}

TEST(FramePool, KeepsWithinItsLimitsAndFramesOutliveThePool) {
    auto pool = FramePool::Create(2, 3000);
    const auto data = Bytes(1000, 0);
    std::vector<DataFramePtr> frames;
    for (int i = 0; i < 5; ++i) frames.push_back(pool->MakeFrame(data.data(), data.size()));
    frames.clear();
    EXPECT_EQ(pool->GetIdleCount(), 2u);

    const auto huge = Bytes(4000, 0);  // above the byte limit: never kept
    pool->MakeFrame(huge.data(), huge.size()).reset();
    EXPECT_EQ(pool->GetIdleCount(), 2u);

    DataFramePtr kept = pool->MakeFrame(data.data(), data.size());
    pool.reset();
    EXPECT_EQ(*kept, data);  // freed normally once the pool is gone
}

}  // namespace
