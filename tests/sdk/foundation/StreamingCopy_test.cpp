#include "sdk/foundation/StreamingCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

namespace {

void ExpectCopied(int width, size_t n, size_t to, size_t from)
{
    SCOPED_TRACE(testing::Message() << width << "-byte stores, " << n << " bytes, destination +" << to
                                    << ", source +" << from);
    std::vector<uint8_t> source(n + from);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 131 + 7);
    std::vector<uint8_t> destination(n + to + 32, 0xEE);
    ASSERT_TRUE(CopyStreamingWithWidth(width, destination.data() + to, source.data() + from, n));
    for (size_t i = 0; i < to; ++i)
        ASSERT_EQ(destination[i], 0xEE) << "before, at " << i;
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(destination[to + i], source[from + i]) << "at " << i;
    for (size_t i = to + n; i < destination.size(); ++i)
        ASSERT_EQ(destination[i], 0xEE) << "after, at " << i;
}

// Each store width the processor has, on sizes on both sides of the
// cache-bypassing path and of its 64- and 256-byte steps, to destinations
// and from sources at offsets within a cache line: every byte arrives,
// nothing around the destination is touched.
TEST(StreamingCopy, CopiesEveryByteAndNothingBeside)
{
    const size_t sizes[] = {0, 1, 63, 4095, 4096, 4097, 4096 + 63, 4096 + 255, 4096 + 320 + 13, 64 * 1000 + 13};
    for (const int width : {64, 16, 0}) {
        uint8_t probe = 0;
        if (!CopyStreamingWithWidth(width, &probe, &probe, 0)) {
            std::cout << "[ INFO     ] this processor has no " << width << "-byte streaming stores\n";
            continue;
        }
        for (const size_t n : sizes)
            for (const size_t to : {0u, 1u, 7u, 15u, 16u, 33u, 63u})
                for (const size_t from : {0u, 3u, 16u})
                    ExpectCopied(width, n, to, from);
    }
    // No such width: nothing copied.
    uint8_t one = 1, other = 2;
    EXPECT_FALSE(CopyStreamingWithWidth(32, &other, &one, 1));
    EXPECT_EQ(other, 2);
    // What the stream uses: the widest stores there are.
    std::vector<uint8_t> source(70000), destination(70000);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 7 + 1);
    CopyStreaming(destination.data() + 5, source.data(), source.size() - 5);
    EXPECT_TRUE(std::equal(source.begin(), source.end() - 5, destination.begin() + 5));
}

} // namespace
