#pragma once
// Helpers for tests that open product devices through the exported GenTL
// functions of the real QuelmarTL.cti against emulated sensors: the producer
// loaded once per process, the local device's registers and module event,
// and an emulated sensor with an identity of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/support/ProducerProcess.h"
#include "tools/sensor-emulator/EmuDescriptor.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace QtlProductTest {

inline constexpr char kProductInterfaceId[] = "QUELMARTL_ITF_Interface";
inline constexpr uint32_t kConnectionLostEvent = 0xBBBBBB01u;
// The local device's registers on its port.
inline constexpr uint64_t kConnectionStatusAddress = 0x50000000;
inline constexpr uint64_t kUpdateConnectionStatusAddress = 0x50000004;
inline constexpr uint64_t kEventNotificationAddress = 0x50000114;
// Far deadline against a hang; conditions are waited for, not times.
inline constexpr int kPatienceMs = 30000;

// The producer, loaded into this process once; each test initialises and
// closes it.
inline QtlTest::Producer& LoadedCti() {
  static QtlTest::Producer producer;
  static const bool loaded = producer.Load(QTL_CTI_PATH);
  EXPECT_TRUE(loaded);
  return producer;
}

template <class Pred>
bool WaitUntil(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// A register of the device's own port: the call's code and the value read.
struct Reg {
  GC_ERROR rc = GC_ERR_ERROR;
  uint32_t value = 0;
};

inline Reg ReadReg(QtlTest::Producer& p, DEV_HANDLE dev, uint64_t address) {
  Reg r;
  size_t size = sizeof r.value;
  r.rc = p.GCReadPort(dev, address, &r.value, &size);
  return r;
}

inline GC_ERROR WriteReg(QtlTest::Producer& p, DEV_HANDLE dev, uint64_t address, uint32_t value) {
  size_t size = sizeof value;
  return p.GCWritePort(dev, address, &value, &size);
}

// A register of the remote device that the sensor answers by command (the
// frame rate, a float).
inline constexpr uint64_t kFrameRateAddress = 0x50000008;

inline GC_ERROR ReadFrameRate(QtlTest::Producer& p, PORT_HANDLE remote) {
  float rate = 0;
  size_t size = sizeof rate;
  return p.GCReadPort(remote, kFrameRateAddress, &rate, &size);
}

// One module event: the wait's code, the event's numeric ID and the size of
// the packet (header and payload).
struct ModuleEvent {
  GC_ERROR rc = GC_ERR_ERROR;
  uint64_t id = 0;
  size_t size = 0;
};

inline ModuleEvent NextModuleEvent(QtlTest::Producer& p, EVENT_HANDLE event, uint64_t timeoutMs) {
  ModuleEvent e;
  uint8_t packet[512] = {};
  size_t size = sizeof packet;
  e.rc = p.EventGetData(event, packet, &size, timeoutMs);
  if (e.rc != GC_ERR_SUCCESS) return e;
  e.size = size;
  INFO_DATATYPE type = 0;
  size_t idSize = sizeof e.id;
  EXPECT_EQ(p.EventGetDataInfo(event, packet, size, EVENT_DATA_NUMID, &type, &e.id, &idSize), GC_ERR_SUCCESS);
  return e;
}

inline std::string DeviceInfoText(QtlTest::Producer& p, DEV_HANDLE dev, DEVICE_INFO_CMD command) {
  INFO_DATATYPE type = 0;
  char text[256] = {};
  size_t size = sizeof text;
  EXPECT_EQ(p.DevGetInfo(dev, command, &type, text, &size), GC_ERR_SUCCESS) << command;
  return text;
}

// An emulated sensor whose descriptor names the given model and serial
// number (what a probe by address reads), on the address given.
inline std::unique_ptr<SensorEmulator> StartSensor(const std::string& address, const std::string& model,
                                                   const std::string& serial) {
  SensorEmulator::Config config;
  config.address = address;
  config.acquisition = true;
  auto emulator = std::make_unique<SensorEmulator>(config);
  emulator->ControlPort().SetDescriptor(
      EmuDescriptor::Build(EmuDescriptor::DefaultFeatures(), EmuDescriptor::Variant::Default, {model, serial}));
  if (!emulator->Start()) {
    ADD_FAILURE() << emulator->GetError();
    return nullptr;
  }
  return emulator;
}

}  // namespace QtlProductTest
