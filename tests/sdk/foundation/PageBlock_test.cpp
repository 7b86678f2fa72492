/*
 * Tests PageBlock, a zero-filled byte buffer with move semantics. A block of kMappedFrom bytes or
 * more gets its own mapping, which is gone once the block is released. IsMapped probes an address
 * after its owner has been destroyed or replaced.
 */
#include "sdk/foundation/PageBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "tests/support/PageMapping.h"

namespace {

using QtlTestMemory::IsMapped;

TEST(PageBlock, HoldsZeroedBytesAndUnmapsScanSizedOnesWhenReleased) {
    struct Case {
        size_t size;
        bool mapped;  // its own mapping, gone with the block
    };
    const Case cases[] = {
        {1, false},
        {PageBlock::kMappedFrom - 1, false},
        {PageBlock::kMappedFrom, true},
        {21u << 20, true},  // a 1280 x 1024 scan
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        // The pointer outlives the block so the mapping can be probed after the scope ends; it is
        // only passed to IsMapped and never read.
        const uint8_t* data = nullptr;
        {
            PageBlock block(c.size);
            ASSERT_EQ(block.size(), c.size);
            ASSERT_NE(block.data(), nullptr);
            EXPECT_TRUE(std::all_of(block.data(), block.data() + c.size, [](uint8_t b) { return b == 0; }));
            // Marking the last byte shows that the move carries the same bytes rather than a fresh
            // zeroed buffer.
            block.data()[c.size - 1] = 0xA5;

            // A move hands the bytes over; the block moved from holds none.
            PageBlock moved(std::move(block));
            EXPECT_TRUE(block.empty());
            EXPECT_EQ(block.data(), nullptr);
            EXPECT_EQ(moved.data()[c.size - 1], 0xA5);
            data = moved.data();
            EXPECT_TRUE(IsMapped(data));
        }
        if (c.mapped) {
            EXPECT_FALSE(IsMapped(data)) << "still mapped after its release";
        }
    }
}

TEST(PageBlock, AssignmentReleasesTheOldBlockAndSizesOutOfReachFail) {
    PageBlock block(PageBlock::kMappedFrom);
    const uint8_t* old = block.data();
    // Assigning a new block releases the kMappedFrom-sized one, so its old address must no longer
    // be mapped.
    block = PageBlock(16);
    EXPECT_EQ(block.size(), 16u);
    EXPECT_FALSE(IsMapped(old));
    block = PageBlock();
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(block.data(), nullptr);

    // A size past PTRDIFF_MAX throws bad_alloc instead of yielding a block.
    EXPECT_THROW(PageBlock(static_cast<size_t>(PTRDIFF_MAX) + 1), std::bad_alloc);
}

}  // namespace
