#include "sdk/foundation/StreamingCopy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Sizes on both sides of the cache-bypassing path and of its 64-byte steps,
// to destinations and from sources at every offset within a vector: every
// byte arrives, nothing around the destination is touched.
TEST(StreamingCopy, CopiesEveryByteAndNothingBeside)
{
    const size_t sizes[] = {0, 1, 63, 4095, 4096, 4097, 4096 + 63, 64 * 1000 + 13};
    for (const size_t n : sizes) {
        for (const size_t to : {0u, 1u, 7u, 15u, 16u}) {
            for (const size_t from : {0u, 3u, 16u}) {
                SCOPED_TRACE(testing::Message() << n << " bytes, destination +" << to << ", source +" << from);
                std::vector<uint8_t> source(n + from);
                for (size_t i = 0; i < source.size(); ++i)
                    source[i] = static_cast<uint8_t>(i * 131 + 7);
                std::vector<uint8_t> destination(n + to + 32, 0xEE);
                CopyStreaming(destination.data() + to, source.data() + from, n);
                for (size_t i = 0; i < to; ++i)
                    ASSERT_EQ(destination[i], 0xEE) << "before, at " << i;
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(destination[to + i], source[from + i]) << "at " << i;
                for (size_t i = to + n; i < destination.size(); ++i)
                    ASSERT_EQ(destination[i], 0xEE) << "after, at " << i;
            }
        }
    }
}

} // namespace
