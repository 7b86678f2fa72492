// Opening below a device races with closing the device: whatever the
// interleaving, no handle may stay in the pool below a closed device.

#include <gtest/gtest.h>

#include <thread>

#include "tests/api/support/ProducerProcess.h"

namespace QtlTest {
namespace {

TEST(FrontThreads, OpeningBelowADeviceRacesWithItsClose) {
  const int status = RunInChild(QTL_TEST_PRODUCER_PATH, {}, [](Producer& p) {
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    IF_HANDLE itf = nullptr;
    ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLOpenInterface(tl, "QTLTEST_ITF_IF0", &itf), GC_ERR_SUCCESS);
    // Widens the window between handing the port or stream out and entering
    // it into the pool.
    p.State().openDelayMicroseconds = 200;
    for (int round = 0; round < 100; ++round) {
      DEV_HANDLE dev = nullptr;
      ASSERT_EQ(p.IFOpenDevice(itf, "QTLTEST_DEV_DEV0", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
      PORT_HANDLE port = nullptr;
      DS_HANDLE ds = nullptr;
      GC_ERROR portRc = 0;
      GC_ERROR streamRc = 0;
      GC_ERROR closeRc = 0;
      std::thread opener([&] {
        portRc = p.DevGetPort(dev, &port);
        streamRc = p.DevOpenDataStream(dev, "DS0", &ds);
      });
      std::thread closer([&] { closeRc = p.DevClose(dev); });
      opener.join();
      closer.join();
      ASSERT_EQ(closeRc, GC_ERR_SUCCESS);
      // Opened before the close: removed with the device. Refused after it.
      if (portRc == GC_ERR_SUCCESS) {
        EXPECT_EQ(p.GCGetPortInfo(port, PORT_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
      } else {
        EXPECT_EQ(portRc, GC_ERR_INVALID_HANDLE);
      }
      if (streamRc == GC_ERR_SUCCESS) {
        EXPECT_EQ(p.DSGetInfo(ds, STREAM_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
      } else {
        EXPECT_EQ(streamRc, GC_ERR_INVALID_HANDLE);
      }
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
  });
  EXPECT_TRUE(ExitedCleanly(status)) << "child wait status " << status;
}

}  // namespace
}  // namespace QtlTest
