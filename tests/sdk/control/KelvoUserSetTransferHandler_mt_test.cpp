/*
 * Checks with two threads that blocked user set loads are served in the order their requests
 * began. Each reader is started only after the handler's pending count shows the earlier one
 * waiting, so the order is fixed before any data is delivered.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "sdk/control/KelvoUserSetTransferHandler.h"
#include "tests/sdk/control/support/ControlTestSupport.h"

namespace {

TEST(UserSetTransferThreads, TwoWaitingLoadsAreServedInTheOrderTheyStarted)
{
    KelvoUserSetTransferHandler h;
    h.SetCommandWriter([](const std::string&, const std::string&, uint32_t) { return SettingResult{}; });
    std::string first, second;
    SettingResult r1, r2;
    std::thread a([&] { r1 = h.ReadUserSetFile(1, first, kPatienceMs); });
    ASSERT_TRUE(WaitUntil([&] { return h.GetPendingCount() == 1; }));
    std::thread b([&] { r2 = h.ReadUserSetFile(2, second, kPatienceMs); });
    ASSERT_TRUE(WaitUntil([&] { return h.GetPendingCount() == 2; }));
    const std::string x = "{\"x\":1}", y = "{\"y\":2}";
    EXPECT_TRUE(h.OnUserSetData(reinterpret_cast<const uint8_t*>(x.data()), static_cast<int>(x.size())));
    EXPECT_TRUE(h.OnUserSetData(reinterpret_cast<const uint8_t*>(y.data()), static_cast<int>(y.size())));
    a.join();
    b.join();
    EXPECT_TRUE(r1.Ok());
    EXPECT_TRUE(r2.Ok());
    EXPECT_EQ(first, x);
    EXPECT_EQ(second, y);
    // With both readers served, no load is pending, so further data is refused and OnUserSetData
    // returns false.
    EXPECT_FALSE(h.OnUserSetData(reinterpret_cast<const uint8_t*>(x.data()), 1));
}

}  // namespace
