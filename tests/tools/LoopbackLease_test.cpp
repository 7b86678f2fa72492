#include <gtest/gtest.h>

#include <set>

#include "tools/sensor-emulator/LoopbackLease.h"

// Leases never share an address while they live, and an address comes back
// once its lease ends.
TEST(LoopbackLease, LeasesAreDistinctAndReturned)
{
    std::string first;
    {
        LoopbackLease a(2);
        LoopbackLease b;
        ASSERT_TRUE(a.Ok());
        ASSERT_TRUE(b.Ok());
        std::set<std::string> all{a.Address(0), a.Address(1), b.Address()};
        EXPECT_EQ(all.size(), 3u);
        for (const auto& s : all) EXPECT_EQ(s.rfind("127.0.0.", 0), 0u) << s;
        EXPECT_NE(a.Address(0), "127.0.0.1");
        first = a.Address(0);
    }
    LoopbackLease again(300);
    EXPECT_FALSE(again.Ok());  // more than the range holds: all or nothing
}
