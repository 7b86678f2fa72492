#pragma once
// A GenTL consumer of the product, in process: an emulated sensor on its own
// loopback address (small scans, software trigger), the producer opened down
// to the sensor's data stream through the exported functions, and helpers to
// announce, queue and collect buffers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/GenTL.h"
#include "tools/sensor-emulator/EmuAcquisition.h"
#include "tools/sensor-emulator/LoopbackLease.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace GenTLCore::Virel {
class GenTLDataStreamOV;
class SensorInterface;
}  // namespace GenTLCore::Virel

namespace QtlStreamTest {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
constexpr int kFarMs = 30000;

// Waits until the condition holds; false after the far deadline.
template <class Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFarMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The emulator's container of scan `id` at the test size.
std::vector<uint8_t> ContainerOf(uint64_t id);
uint64_t ContainerSize();

// One emulated sensor. Scans carry the Ids the maker gives (default: 1, 2,
// ...) and follow Trigger() one at a time, or stream as fast as possible
// after FreeRun() (called before the acquisition starts).
class TestSensor {
 public:
  explicit TestSensor(EmuAcquisition::ScanMaker maker = {});
  ~TestSensor();
  bool Ok() const { return emulator_ != nullptr; }
  const std::string& Address() const { return lease_.Address(); }
  SensorEmulator& Emulator() { return *emulator_; }
  // One scan now; waits (far deadline) until it has been sent.
  bool Trigger();
  void FreeRun();

 private:
  LoopbackLease lease_;
  std::unique_ptr<SensorEmulator> emulator_;
};

// GCInitLib .. DSOpen of the one sensor, through the exported functions.
class Consumer {
 public:
  // Initialises the library and opens the system and interface, or opens a
  // second device through another consumer's interface.
  explicit Consumer(const std::string& address, Consumer* sharing = nullptr);
  ~Consumer();
  bool Ok() const { return ds != nullptr; }

  // The device's SensorInterface and stream objects behind the handles.
  GenTLCore::Virel::SensorInterface& Sensor();
  GenTLCore::Virel::GenTLDataStreamOV& Stream();

  // The remote device's AcquisitionStart and AcquisitionStop commands and
  // its PayloadSize.
  void AcquisitionStart();
  void AcquisitionStop();
  uint32_t PayloadSize();

  BUFFER_HANDLE Announce(size_t size);  // consumer memory, kept here
  std::vector<BUFFER_HANDLE> AnnounceAndQueue(size_t count, size_t size);
  GC_ERROR Start(uint64_t count = GENTL_INFINITE);
  GC_ERROR Stop();
  // The next delivered buffer, or null after the far deadline.
  BUFFER_HANDLE Next(int timeoutMs = kFarMs);
  // Waits timeoutMs for a buffer that must not come.
  bool NoneWithin(int timeoutMs);
  // Module events as {id, 8 data bytes (when any)}.
  void RegisterModuleEvents();
  bool NextModuleEvent(uint64_t& id, std::vector<uint8_t>& data, int timeoutMs = kFarMs);
  // Every module event queued now.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> DrainModuleEvents();

  template <class T>
  GC_ERROR Info(BUFFER_HANDLE b, BUFFER_INFO_CMD cmd, T& value) {
    INFO_DATATYPE type = 0;
    size_t size = sizeof value;
    return DSGetBufferInfo(ds, b, cmd, &type, &value, &size);
  }
  // The bytes a buffer holds (size filled from its start).
  std::vector<uint8_t> Bytes(BUFFER_HANDLE b);
  uint32_t ReadStreamRegister(uint64_t address, GC_ERROR* rc = nullptr);
  GC_ERROR WriteStreamRegister(uint64_t address, uint32_t value);
  static std::string LastErrorText(GC_ERROR* code = nullptr);

  TL_HANDLE tl = nullptr;
  IF_HANDLE itf = nullptr;
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE remote = nullptr;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE newBuffer = nullptr;
  EVENT_HANDLE module = nullptr;

 private:
  bool owner_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> memory_;
};

}  // namespace QtlStreamTest
