// An independent GenApi implementation (aravis) builds the node maps of an
// opened device from the texts that its ports publish and drives the
// features through the same ports, against an emulated sensor on a leased
// loopback address: the descriptions and the registers behind them agree.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/api/support/ProducerProcess.h"
#include "tests/product/support/ArvPortDevice.h"
#include "tests/product/support/DescriptionCheck.h"
#include "tests/product/support/PortDescription.h"
#include "tools/sensor-emulator/LoopbackLease.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace QtlProductTest {
namespace {

using QtlTest::Producer;

const char kInterfaceId[] = "QUELMARTL_ITF_Interface";
constexpr uint64_t kConnectionStatusAddress = 0x50000000;
constexpr uint64_t kFarMs = 30000;  // against a hang only

// The producer, loaded once into this process; every test initialises and
// closes it.
Producer& Cti() {
  static Producer producer;
  static const bool loaded = producer.Load(QTL_CTI_PATH);
  EXPECT_TRUE(loaded);
  return producer;
}

// Reads of the connection-status register through the local device's port,
// counted: the node map must not answer that feature from a cache.
std::atomic<int> g_statusReads{0};
GC_ERROR CountingRead(PORT_HANDLE port, uint64_t address, void* buffer, size_t* size) {
  if (address == kConnectionStatusAddress) g_statusReads++;
  return Cti().GCReadPort(port, address, buffer, size);
}

// An emulated sensor and the producer's handles down to its opened device,
// opened by address; everything is closed again at the end.
class OpenedSensor {
 public:
  OpenedSensor() {
    if (!lease_.Ok()) return;
    SensorEmulator::Config config;
    config.address = lease_.Address();
    config.acquisition = true;
    emulator_ = std::make_unique<SensorEmulator>(config);
    if (!emulator_->Start()) return;
    Producer& p = Cti();
    if (p.GCInitLib() != GC_ERR_SUCCESS) return;
    initialised_ = true;
    if (p.TLOpen(&tl_) != GC_ERR_SUCCESS || p.TLUpdateInterfaceList(tl_, nullptr, 0) != GC_ERR_SUCCESS ||
        p.TLOpenInterface(tl_, kInterfaceId, &itf_) != GC_ERR_SUCCESS) {
      return;
    }
    const std::string id = "#ip#" + lease_.Address();
    if (p.IFOpenDevice(itf_, id.c_str(), DEVICE_ACCESS_CONTROL, &dev_) != GC_ERR_SUCCESS) {
      error_ = p.LastError().second;
      dev_ = nullptr;
    }
  }
  ~OpenedSensor() {
    if (initialised_) EXPECT_EQ(Cti().GCCloseLib(), GC_ERR_SUCCESS);
    if (emulator_) emulator_->Stop();
  }
  bool Ok() const { return dev_ != nullptr; }
  std::string Error() const { return error_; }
  DEV_HANDLE Device() const { return dev_; }
  SensorEmulator& Emulator() { return *emulator_; }

 private:
  LoopbackLease lease_;
  std::unique_ptr<SensorEmulator> emulator_;
  bool initialised_ = false;
  TL_HANDLE tl_ = nullptr;
  IF_HANDLE itf_ = nullptr;
  DEV_HANDLE dev_ = nullptr;
  std::string error_;
};

// Feature access that records aravis' error as a test failure.
struct Features {
  ArvDevice* device = nullptr;

  ~Features() {
    if (device != nullptr) g_object_unref(device);
  }
  std::string Text(const char* feature) {
    GError* error = nullptr;
    const char* value = arv_device_get_string_feature_value(device, feature, &error);
    Check(feature, error);
    return value != nullptr ? value : "";
  }
  int64_t Number(const char* feature) {
    GError* error = nullptr;
    const int64_t value = arv_device_get_integer_feature_value(device, feature, &error);
    Check(feature, error);
    return value;
  }
  bool Available(const char* feature) {
    GError* error = nullptr;
    const bool available = arv_device_is_feature_available(device, feature, &error);
    Check(feature, error);
    return available;
  }
  void SetText(const char* feature, const char* value) {
    GError* error = nullptr;
    arv_device_set_string_feature_value(device, feature, value, &error);
    Check(feature, error);
  }
  void Execute(const char* feature) {
    GError* error = nullptr;
    arv_device_execute_command(device, feature, &error);
    Check(feature, error);
  }
  static void Check(const char* feature, GError*& error) {
    EXPECT_EQ(error, nullptr) << feature << ": " << (error != nullptr ? error->message : "");
    g_clear_error(&error);
  }
};

// The module's text as published, with its URL, digest and file version.
void ExpectPublished(const PortDescription& d, const char* fileName) {
  EXPECT_EQ(d.fileName, fileName);
  EXPECT_EQ(d.address, 0xF0000000u);
  ASSERT_FALSE(d.xml.empty()) << d.url;
  char length[32];
  std::snprintf(length, sizeof length, "%zx", d.xml.size());
  EXPECT_EQ(d.lengthText, length);
  EXPECT_EQ(d.sha1Hex, Sha1Hex(d.xml));
  EXPECT_EQ(d.fileVersion[0], 1u);
  EXPECT_EQ(d.fileVersion[1], 0u);
  EXPECT_EQ(d.fileVersion[2], 0u);
}

TEST(AravisDeviceNodeMaps, LocalDeviceFeaturesThroughOurPort) {
  OpenedSensor sensor;
  ASSERT_TRUE(sensor.Ok()) << sensor.Error();
  Producer& p = Cti();
  const PortDescription published = ReadPortDescription(p, sensor.Device());
  ExpectPublished(published, "bruvik_Virel_Localdevice_1_0_0_261002141028.xml");

  Features f;
  f.device = CreateArvPortDevice({sensor.Device(), CountingRead, p.GCWritePort}, published.xml);
  ASSERT_NE(f.device, nullptr);

  EXPECT_EQ(f.Text("DeviceType"), "Custom");
  EXPECT_EQ(f.Text("DeviceAccessStatus"), "OpenReadWrite");
  EXPECT_EQ(f.Text("DeviceConnectionStatus"), "Active");
  // No data stream: nothing to select.
  EXPECT_FALSE(f.Available("StreamSelector"));
  EXPECT_FALSE(f.Available("StreamID"));

  // Event notification round trip through register 13003.
  f.SetText("EventNotification", "Off");
  EXPECT_EQ(f.Text("EventNotification"), "Off");
  uint32_t raw = 7;
  size_t size = sizeof raw;
  ASSERT_EQ(p.GCReadPort(sensor.Device(), 0x50000114, &raw, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(raw, 0u);
  f.SetText("EventNotification", "On");
  EXPECT_EQ(f.Text("EventNotification"), "On");

  // The persistence and streaming commands, found by their standard names.
  for (const char* command : {"DeviceFeaturePersistenceStart", "DeviceFeaturePersistenceEnd",
                              "DeviceRegistersStreamingStart", "DeviceRegistersStreamingEnd"}) {
    f.Execute(command);
  }

  // The sensor goes away: the monitor raises the device-lost event, and the
  // next read of the status goes to the register again and shows the loss.
  EVENT_HANDLE lost = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(sensor.Device(), EVENT_MODULE, &lost), GC_ERR_SUCCESS);
  sensor.Emulator().Stop();
  uint8_t packet[512] = {};
  size = sizeof packet;
  ASSERT_EQ(p.EventGetData(lost, packet, &size, kFarMs), GC_ERR_SUCCESS);
  // What a consumer attaches to the hint event port: the identifier, and no
  // payload.
  uint8_t value[16] = {};
  size_t valueSize = sizeof value;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(p.EventGetDataInfo(lost, packet, size, EVENT_DATA_VALUE, &type, value, &valueSize), GC_ERR_SUCCESS);
  ASSERT_EQ(valueSize, 4u);
  EXPECT_EQ(value[0] | value[1] << 8 | value[2] << 16 | static_cast<uint32_t>(value[3]) << 24, 0xBBBBBB01u);
  const int readsBefore = g_statusReads.load();
  EXPECT_EQ(f.Text("DeviceConnectionStatus"), "Inactive");
  EXPECT_GT(g_statusReads.load(), readsBefore);
  EXPECT_EQ(p.GCUnregisterEvent(sensor.Device(), EVENT_MODULE), GC_ERR_SUCCESS);
}

}  // namespace
}  // namespace QtlProductTest
