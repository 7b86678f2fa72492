// SensorInterface through the real SDK against the emulated sensor: the
// construction burst on the sensor's control port, frames arriving on the
// SDK's consumer thread, and a destruction that leaves the SDK holding none.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "product/SensorInterface.h"
#include "sdk/core/QuelmarSdk.h"
#include "tools/sensor-emulator/LoopbackLease.h"
#include "tools/sensor-emulator/EmuControlPort.h"
#include "tools/sensor-emulator/SensorEmulator.h"

using namespace GenTLCore::Virel;

namespace {

constexpr auto kFarDeadline = std::chrono::seconds(30);

// One emulated sensor on its own loopback address, connected through the SDK.
struct ConnectedSensor {
  LoopbackLease lease;
  std::unique_ptr<SensorEmulator> emulator;
  SensorHandle_t* handle = nullptr;

  ConnectedSensor() {
    if (!lease.Ok()) return;
    SensorEmulator::Config config;
    config.address = lease.Address();
    config.acquisition = true;  // scans on the stream port while acquiring
    emulator = std::make_unique<SensorEmulator>(config);
    if (!emulator->Start()) {
      emulator.reset();
      return;
    }
    emulator->Acquisition().SetRateOverride(0);
    // Software trigger: a scan per Trigger() while acquiring.
    emulator->ControlPort().SetFeature({"TriggerSource", EmuDescriptor::Kind::Int, "1", "0", "5", "RW"});
    handle = Quelmar_Connect(lease.Address().c_str(), 5000);
  }
  ~ConnectedSensor() {
    if (handle != nullptr) Quelmar_Disconnect(handle);
    if (emulator) emulator->Stop();
  }
  bool Ok() const { return handle != nullptr; }
};

template <typename Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kFarDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

uint64_t FrameId(FrameHandle_t* frame) {
  uint64_t id = 0;
  EXPECT_EQ(Quelmar_GetFrameID(frame, &id), 0);
  return id;
}

TEST(SensorOverSdk, ConstructionBurstReachesTheSensorInOrderAndFillsTheCaches) {
  ConnectedSensor c;
  ASSERT_TRUE(c.Ok());
  c.emulator->ControlPort().SetFeature({"EA3LineMode", EmuDescriptor::Kind::Int, "1", "0", "1", "RW"});
  c.emulator->ControlPort().ClearLines();
  SensorInterface sensor(c.handle);

  const std::vector<std::string> burst = {
      "GetHeight", "GetWidth", "GetAcquisitionFrameRate", "GetHDREnable",
      "GetScan3dAxisMinA", "GetScan3dAxisMaxA", "GetScan3dAxisMinB", "GetScan3dAxisMaxB",
      "GetScan3dAxisMinC", "GetScan3dAxisMaxC", "GetScan3dAxisMinStartA", "GetScan3dAxisMaxStartA",
      "GetScan3dAxisMinStartB", "GetScan3dAxisMaxStartB", "GetTriggerSource",
      "GetEA1LineSource", "GetEA1LineMode", "GetEA2LineSource", "GetEA2LineMode",
      "GetEA3LineSource", "GetEA3LineMode", "GetEA4LineSource", "GetEA4LineMode",
      "GetUserSetCurrent", "GetUserSetDefault"};
  // What the SDK forwards reaches the sensor in the burst's order.
  const std::vector<std::string> lines = c.emulator->ControlPort().GetLines();
  auto next = burst.begin();
  for (const std::string& line : lines) {
    next = std::find(next, burst.end(), line);
    ASSERT_NE(next, burst.end()) << line << " out of order or not part of the burst";
  }
  for (const char* forwarded : {"GetHeight", "GetWidth", "GetTriggerSource", "GetEA3LineMode"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), forwarded), lines.end()) << forwarded;
  }
  EXPECT_EQ(sensor.CachedInt(Setting::Width), 1280);
  EXPECT_EQ(sensor.CachedInt(Setting::Height), 1024);
  EXPECT_TRUE(sensor.SelectedTrigger().mode);
  EXPECT_EQ(sensor.SelectedTrigger().source, 1);
  sensor.SelectLine(3);
  EXPECT_EQ(sensor.SelectedLine().mode, 1);
}

TEST(SensorOverSdk, FramesQueueOnTheSdksThreadAndTheOldestIsDropped) {
  ConnectedSensor c;
  ASSERT_TRUE(c.Ok());
  SensorInterface sensor(c.handle);
  ASSERT_EQ(sensor.SetAcquisitionStart().status, 0);
  for (int i = 0; i < 6; ++i) {
    c.emulator->Acquisition().Trigger();
    ASSERT_TRUE(c.emulator->Acquisition().WaitForScansSent(i + 1, 30000));
    // One at a time, so that every scan reaches the queue before the next.
    ASSERT_TRUE(WaitUntil([&] { return sensor.QueuedFrames() + sensor.ProducerDroppedFrames() == size_t(i + 1); }));
  }
  EXPECT_EQ(sensor.QueuedFrames(), 5u);
  EXPECT_EQ(sensor.ProducerDroppedFrames(), 1);
  uint64_t previous = 0;
  for (int i = 0; i < 5; ++i) {
    FrameHandle_t* frame = nullptr;
    ASSERT_TRUE(sensor.WaitForFrame(frame));
    const uint64_t id = FrameId(frame);
    EXPECT_GT(id, previous);
    previous = id;
    EXPECT_EQ(sensor.ReleaseFrame(frame), 0);
  }
  EXPECT_EQ(sensor.SetAcquisitionStop().status, 0);
}

// Holds every frame the SDK hands it.
struct Holder {
  std::mutex mutex;
  std::vector<FrameHandle_t*> frames;
  static void OnFrame(FrameHandle_t* frame, void* user) {
    auto* self = static_cast<Holder*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->frames.push_back(frame);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
};

TEST(SensorOverSdk, DestructionLeavesTheSdkHoldingNoFrameOfTheDevice) {
  ConnectedSensor c;
  ASSERT_TRUE(c.Ok());
  {
    SensorInterface sensor(c.handle);
    ASSERT_EQ(sensor.SetAcquisitionStart().status, 0);
    // One at a time: a burst may overflow the SDK's input queue on a loaded
    // machine, which is a loss of its own.
    for (size_t i = 1; i <= 4; ++i) {
      c.emulator->Acquisition().Trigger();
      ASSERT_TRUE(WaitUntil([&] { return sensor.QueuedFrames() == i; })) << "frame " << i;
    }
  }
  // All ten of the SDK's frame slots are free again: a holder gets ten frames.
  Holder holder;
  ASSERT_EQ(Quelmar_RegisterFrameCallback(c.handle, &Holder::OnFrame, &holder), 0);
  for (int i = 0; i < 10; ++i) {
    c.emulator->Acquisition().Trigger();
    ASSERT_TRUE(WaitUntil([&] { return holder.Count() == size_t(i + 1); })) << "frame " << i + 1;
  }
  EXPECT_EQ(Quelmar_UnregisterFrameCallback(c.handle), 0);
  for (FrameHandle_t* frame : holder.frames) EXPECT_EQ(Quelmar_ReleaseFrame(frame), 0);
  Quelmar_WriteData(c.handle, "SetAcquisitionStop");
}

TEST(SensorOverSdk, SettingCommandsReachTheSensorAndCacheItsAnswers) {
  ConnectedSensor c;
  ASSERT_TRUE(c.Ok());
  EmuControlPort& port = c.emulator->ControlPort();
  // The sensor's own median filter, distinct from the SDK's smoothing filter.
  port.SetFeature({"MedianFilter", EmuDescriptor::Kind::Int, "0", "0", "1", "RW"});
  SensorInterface sensor(c.handle);
  port.ClearLines();

  const CommandResult rate = sensor.SetAcquisitionFrameRate(30.0f);
  EXPECT_EQ(rate.text, "SetAcquisitionFrameRate=30.000000");
  EXPECT_EQ(rate.status, 0);
  std::string value;
  ASSERT_TRUE(port.GetFeatureValue("AcquisitionFrameRate", value));
  EXPECT_DOUBLE_EQ(std::stod(value), 30.0);
  EXPECT_FLOAT_EQ(sensor.CachedFloat(Setting::AcquisitionFrameRate), 30.0f);

  EXPECT_EQ(sensor.SetMedianFilter(1).status, 0);
  ASSERT_TRUE(port.GetFeatureValue("MedianFilter", value));
  EXPECT_EQ(std::stod(value), 1.0);
  EXPECT_EQ(sensor.GetMedianFilter().status, 0);
  EXPECT_EQ(sensor.CachedInt(Setting::MedianFilter), 1);

  EXPECT_EQ(sensor.GetDeviceSerialNumber().status, 0);
  EXPECT_FALSE(sensor.CachedText(Setting::DeviceSerialNumber).empty());  // the SDK's device information
  EXPECT_EQ(sensor.GetTemperatureCPU().status, 0);
  EXPECT_FLOAT_EQ(sensor.CachedFloat(Setting::TemperatureCPU), 45.5f);

  // A refused write keeps the cache; the sensor's failure comes back as a status.
  EXPECT_EQ(sensor.SetUserSetDefault(3).status, 0);
  EXPECT_EQ(sensor.CachedInt(Setting::UserSetDefault), 3);
  EXPECT_NE(sensor.SetUserSetDefault(9).status, 0);  // above the sensor's maximum
  EXPECT_EQ(sensor.CachedInt(Setting::UserSetDefault), 3);

  for (const char* line : {"SetMedianFilter=1", "GetMedianFilter"}) {
    EXPECT_EQ(port.CountLines(line), 1u) << line;
  }
}

}  // namespace
