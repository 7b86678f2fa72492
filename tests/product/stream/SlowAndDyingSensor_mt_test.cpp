// A sensor that answers slowly or dies must not hold up the consumer: while
// one sensor's open crawls through its connect, another device, its stream
// and the system go on, and the open itself ends within its bound; a call
// waiting for a sensor that dies ends at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "product/GenTLLocalDeviceOV.h"
#include "tests/product/stream/support/StreamConsumer.h"
#include "tools/sensor-emulator/EmuControlPort.h"

namespace QtlStreamTest {
namespace {

using GenTLCore::Virel::GenTLLocalDeviceOV;

constexpr uint64_t kTemperatureCpuAddress = 0x500001D0;  // remote device register, a sensor query

std::string DeviceId(DEV_HANDLE dev) {
  char text[256] = {};
  size_t size = sizeof text;
  INFO_DATATYPE type = 0;
  EXPECT_EQ(DevGetInfo(dev, DEVICE_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
  return text;
}

TEST(SlowSensorOpen, OthersGoOnWhileASlowSensorConnectsAndTheOpenEndsWithinItsBound) {
  TestSensor healthy;
  TestSensor slow;
  ASSERT_TRUE(healthy.Ok() && slow.Ok());
  Consumer c(healthy.Address());
  ASSERT_TRUE(c.Ok());

  // The slow sensor's device, listed by a first open while it still answered
  // in time.
  DEV_HANDLE slowDev = nullptr;
  ASSERT_EQ(IFOpenDevice(c.itf, ("#ip#" + slow.Address()).c_str(), DEVICE_ACCESS_CONTROL, &slowDev), GC_ERR_SUCCESS)
      << Consumer::LastErrorText();
  const std::string slowId = DeviceId(slowDev);
  ASSERT_EQ(DevClose(slowDev), GC_ERR_SUCCESS);
  EmuControlPort& slowPort = slow.Emulator().ControlPort();
  ASSERT_TRUE(WaitUntil([&] { return !slow.Emulator().Control().HasClient(); }));
  slowPort.ClearLines();
  // From now on every answer takes a second; connecting asks dozens.
  slowPort.SetAnswerDelay(1000);

  const size_t payload = c.PayloadSize();
  c.AnnounceAndQueue(2, payload);
  ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
  c.AcquisitionStart();

  std::atomic<bool> opened{false};
  GC_ERROR openRc = GC_ERR_SUCCESS;
  std::string openError;
  std::chrono::steady_clock::duration openTime{};
  std::thread opener([&] {
    const auto start = std::chrono::steady_clock::now();
    DEV_HANDLE dev = nullptr;
    openRc = IFOpenDevice(c.itf, slowId.c_str(), DEVICE_ACCESS_CONTROL, &dev);
    openTime = std::chrono::steady_clock::now() - start;
    openError = Consumer::LastErrorText();
    opened = true;
  });
  ASSERT_TRUE(slowPort.WaitForLine("GetXmlDescriptor", kFarMs));

  // A second open of the connecting device is refused at once.
  DEV_HANDLE again = nullptr;
  EXPECT_EQ(IFOpenDevice(c.itf, slowId.c_str(), DEVICE_ACCESS_CONTROL, &again), GC_ERR_RESOURCE_IN_USE);
  // The healthy device streams; its ports, buffers and events answer; the
  // system answers; the device closes.
  ASSERT_TRUE(healthy.Trigger());
  BUFFER_HANDLE delivered = c.Next();
  ASSERT_NE(delivered, nullptr);
  EXPECT_EQ(DSQueueBuffer(c.ds, delivered), GC_ERR_SUCCESS);
  EXPECT_EQ(c.PayloadSize(), payload);
  EVENT_HANDLE moduleEvent = nullptr;
  EXPECT_EQ(GCRegisterEvent(c.dev, EVENT_MODULE, &moduleEvent), GC_ERR_SUCCESS);
  EXPECT_EQ(GCUnregisterEvent(c.dev, EVENT_MODULE), GC_ERR_SUCCESS);
  uint32_t interfaces = 0;
  EXPECT_EQ(TLGetNumInterfaces(c.tl, &interfaces), GC_ERR_SUCCESS);
  c.AcquisitionStop();
  EXPECT_EQ(c.Stop(), GC_ERR_SUCCESS);
  BUFFER_HANDLE spare = c.Announce(payload);
  EXPECT_EQ(DSRevokeBuffer(c.ds, spare, nullptr, nullptr), GC_ERR_SUCCESS);
  EXPECT_EQ(DevClose(c.dev), GC_ERR_SUCCESS);
  c.dev = nullptr;
  // All of it while the slow open went on.
  EXPECT_FALSE(opened.load());

  opener.join();
  EXPECT_EQ(openRc, GC_ERR_TIMEOUT);
  EXPECT_NE(openError.find(slow.Address()), std::string::npos) << openError;
  // The text names the time the open gave up after.
  EXPECT_NE(openError.find("within " + std::to_string(GenTLLocalDeviceOV::kConnectBoundMs / 1000) + " s"),
            std::string::npos)
      << openError;
  EXPECT_GE(openTime, std::chrono::milliseconds(GenTLLocalDeviceOV::kConnectBoundMs));
  EXPECT_LT(openTime, std::chrono::milliseconds(GenTLLocalDeviceOV::kOpenBoundMs));

  // Nothing stays open or claimed: the sensor is let go, and the device
  // opens again once the sensor answers in time.
  EXPECT_TRUE(WaitUntil(
      [&] { return !slow.Emulator().Control().HasClient() && !slow.Emulator().Stream().HasClient(); }));
  slowPort.SetAnswerDelay(0);
  ASSERT_EQ(IFOpenDevice(c.itf, slowId.c_str(), DEVICE_ACCESS_CONTROL, &slowDev), GC_ERR_SUCCESS)
      << Consumer::LastErrorText();
  EXPECT_EQ(DevClose(slowDev), GC_ERR_SUCCESS);
}

TEST(DyingSensor, ARegisterReadInFlightEndsAtOnceWhenTheSensorGoes) {
  TestSensor sensor;
  ASSERT_TRUE(sensor.Ok());
  Consumer c(sensor.Address());
  ASSERT_TRUE(c.Ok());

  // The sensor holds the answer back, then its connection ends.
  EmuScriptedIo& io = sensor.Emulator().ControlPort().Io();
  io.SetHold(true);
  GC_ERROR rc = GC_ERR_SUCCESS;
  std::string error;
  std::thread read([&] {
    float value = 0;
    size_t size = sizeof value;
    rc = GCReadPort(c.remote, kTemperatureCpuAddress, &value, &size);
    error = Consumer::LastErrorText();
  });
  ASSERT_TRUE(io.WaitForHeld(1, kFarMs));
  sensor.Emulator().Control().CloseClient();
  read.join();
  // Not connected (rather than the time-out of a silent sensor).
  EXPECT_EQ(rc, GC_ERR_NOT_AVAILABLE) << error;
  EXPECT_NE(error.find("NOT_CONNECTED"), std::string::npos) << error;
}

}  // namespace
}  // namespace QtlStreamTest
