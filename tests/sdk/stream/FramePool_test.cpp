#include "sdk/stream/FramePool.h"

#include <gtest/gtest.h>

#include "sdk/foundation/Crc32c.h"

#include <algorithm>
#include <numeric>
#include <string>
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

TEST(FramePool, BegunFrameFillsInPlaceWithoutMoving) {
    auto pool = FramePool::Create(2, 1 << 20);
    const auto a = Bytes(3000, 5);
    pool->MakeFrame(a.data(), a.size()).reset();  // leaves an idle vector with old bytes

    for (size_t room : {size_t{2000}, size_t{4000}, size_t{70000}}) {  // reused, then new vectors
        DataFramePtr frame = pool->BeginFrame(room);
        ASSERT_EQ(frame->size(), room);
        EXPECT_EQ(FramePool::Filled(frame), 0u);
        const uint8_t* storage = frame->data();
        const auto b = Bytes(room, 77);
        FramePool::Append(frame, b.data(), room / 2);
        EXPECT_EQ(FramePool::Filled(frame), room / 2);
        FramePool::Append(frame, b.data() + room / 2, room - room / 2);
        EXPECT_EQ(FramePool::Filled(frame), room);
        EXPECT_EQ(frame->data(), storage);
        EXPECT_EQ(*frame, b);
    }
    EXPECT_EQ(pool->GetReuseCount(), 1u);

    // More than it was begun with: appended all the same (and its CRC read
    // afresh); a frame made elsewhere is appended to at its end.
    DataFramePtr frame = pool->BeginFrame(10);
    const auto c = Bytes(30, 1);
    FramePool::Append(frame, c.data(), 4);
    FramePool::Append(frame, c.data() + 4, 26);
    EXPECT_EQ(*frame, c);
    EXPECT_EQ(FramePool::Filled(frame), 30u);
    EXPECT_EQ(FramePool::Crc32c(frame, 30), Crc32cUpdateHardware(0xFFFFFFFFu, c.data(), 30));
    auto plain = std::make_shared<std::vector<uint8_t>>(c.begin(), c.begin() + 5);
    FramePool::Append(plain, c.data() + 5, 25);
    EXPECT_EQ(*plain, c);
    EXPECT_EQ(FramePool::Filled(plain), 30u);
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

// The first CRC of a frame comes from the CRC taken while it was filled, for
// every way of filling it and every length asked: up to the last mark within
// the length (all of it for the whole frame) it tells the bytes as they were
// filled, even after they changed behind the pool's back; only the bytes
// after that mark are read again.
TEST(FramePool, FirstCrcComesFromTheBytesAsFilled) {
    constexpr size_t kBlock = FramePool::kCrcBlock;
    const auto data = Bytes(3 * kBlock + 1000, 7);
    std::vector<uint8_t> changed = data;
    for (uint8_t& byte : changed) byte ^= 0xFF;
    const auto crc = [](const std::vector<uint8_t>& bytes, size_t from, size_t to, uint32_t start = 0xFFFFFFFFu) {
        return Crc32cUpdateHardware(start, bytes.data() + from, to - from);
    };
    const std::vector<std::vector<size_t>> fills = {
        {data.size()},                                 // one copy
        {kBlock, kBlock, kBlock, 1000},                // on the marks
        {100, kBlock - 100, 70000, 3 * kBlock - 70000 - kBlock + 1000},  // across them
        {1, 1, data.size() - 2},
    };
    const std::vector<size_t> lengths = {0, 1, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 5, 3 * kBlock,
                                         data.size() - 16, data.size(), data.size() + 1};
    auto pool = FramePool::Create(2, 1 << 20);
    for (size_t f = 0; f < fills.size(); ++f) {
        for (const size_t length : lengths) {
            SCOPED_TRACE("fill " + std::to_string(f) + ", length " + std::to_string(length));
            DataFramePtr frame = pool->BeginFrame(data.size());
            size_t at = 0;
            for (const size_t piece : fills[f]) {
                FramePool::Append(frame, data.data() + at, piece);
                at += piece;
            }
            ASSERT_EQ(*frame, data);
            std::copy(changed.begin(), changed.end(), frame->begin());
            const size_t asked = std::min(length, data.size());
            const size_t saved = asked == data.size() ? asked : asked / kBlock * kBlock;
            EXPECT_EQ(FramePool::Crc32c(frame, length), crc(changed, saved, asked, crc(data, 0, saved)));
        }
    }
    // MakeFrame sums as it copies too (here into new storage large enough
    // to be backed in one go), so a byte changed afterwards goes unseen; a
    // frame made elsewhere is read whole.
    const auto large = Bytes((2u << 20) + 5, 3);
    DataFramePtr made = FramePool::Create(1, 1 << 20)->MakeFrame(large.data(), large.size());
    EXPECT_EQ(*made, large);
    (*made)[0] ^= 0xFF;
    EXPECT_EQ(FramePool::Crc32c(made, large.size() - 16), crc(large, 0, large.size() - 16));
    EXPECT_EQ(FramePool::Crc32c(std::make_shared<std::vector<uint8_t>>(data), kBlock + 3), crc(data, 0, kBlock + 3));
    EXPECT_EQ(FramePool::Crc32c(nullptr, 10), 0xFFFFFFFFu);
}

// What the frame held when it was filled serves the first CRC only: a holder
// may change the bytes afterwards, and later CRCs see the change.
TEST(FramePool, CrcTakenWhileFillingServesOnce) {
    auto pool = FramePool::Create(2, 1 << 20);
    const auto data = Bytes(2 * FramePool::kCrcBlock + 10, 1);
    DataFramePtr frame = pool->MakeFrame(data.data(), data.size());
    const uint32_t original = Crc32cUpdateHardware(0xFFFFFFFFu, data.data(), data.size());
    (*frame)[5] ^= 0xFF;  // before the first call, which still answers for the bytes as filled
    EXPECT_EQ(FramePool::Crc32c(frame, data.size()), original);
    const uint32_t now = Crc32cUpdateHardware(0xFFFFFFFFu, frame->data(), frame->size());
    EXPECT_NE(now, original);
    EXPECT_EQ(FramePool::Crc32c(frame, data.size()), now);
    // Bytes appended after that are still appended, and read whole.
    FramePool::Append(frame, data.data(), 10);
    EXPECT_EQ(frame->size(), data.size() + 10);
    EXPECT_EQ(FramePool::Crc32c(frame, frame->size()), Crc32cUpdateHardware(0xFFFFFFFFu, frame->data(), frame->size()));
}

}  // namespace
