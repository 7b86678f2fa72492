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
#include <vector>

#include "core/modules/GenTLDataStream.h"
#include "product/RemoteDeviceRegisterTable.h"
#include "tests/api/support/ProducerProcess.h"
#include "tests/product/support/ArvPortDevice.h"
#include "tests/product/support/DescriptionCheck.h"
#include "tests/product/support/PortDescription.h"
#include "tools/sensor-emulator/EmuDescriptor.h"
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
    // The acquisition engine switch on (the emulator's default is off).
    std::vector<EmuDescriptor::Feature> features = EmuDescriptor::DefaultFeatures();
    for (EmuDescriptor::Feature& f : features)
      if (f.name == "AcquisitionEngine") f.value = "1";
    emulator_->ControlPort().SetFeatures(features);
    emulator_->ControlPort().SetDescriptor(EmuDescriptor::Build(features));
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
    if (initialised_) {
      EXPECT_EQ(Cti().GCCloseLib(), GC_ERR_SUCCESS);
    }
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
  double Float(const char* feature) {
    GError* error = nullptr;
    const double value = arv_device_get_float_feature_value(device, feature, &error);
    Check(feature, error);
    return value;
  }
  void SetFloat(const char* feature, double value) {
    GError* error = nullptr;
    arv_device_set_float_feature_value(device, feature, value, &error);
    Check(feature, error);
  }
  void SetNumber(const char* feature, int64_t value) {
    GError* error = nullptr;
    arv_device_set_integer_feature_value(device, feature, value, &error);
    Check(feature, error);
  }
  // True when aravis refuses to write the value.
  bool RefusesNumber(const char* feature, int64_t value) {
    GError* error = nullptr;
    arv_device_set_integer_feature_value(device, feature, value, &error);
    const bool refused = error != nullptr;
    g_clear_error(&error);
    return refused;
  }
  bool Locked(const char* feature) {
    GError* error = nullptr;
    const bool locked =
        arv_gc_feature_node_is_locked(ARV_GC_FEATURE_NODE(arv_device_get_feature(device, feature)), &error);
    Check(feature, error);
    return locked;
  }
  std::vector<std::string> AvailableEntries(const char* feature) {
    guint count = 0;
    GError* error = nullptr;
    const char** entries =
        arv_device_dup_available_enumeration_feature_values_as_strings(device, feature, &count, &error);
    Check(feature, error);
    std::vector<std::string> names(entries, entries + count);
    g_free(entries);
    return names;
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
  // The device's one data stream, selected, with its ID.
  EXPECT_TRUE(f.Available("StreamSelector"));
  EXPECT_EQ(f.Text("StreamID").rfind("QUELMARTL_STM0_", 0), 0u) << f.Text("StreamID");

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

// Reads of one remote-device register, counted: shows whether the node map
// answered a feature from its cache or went to the port.
std::atomic<uint64_t> g_countedAddress{0};
std::atomic<int> g_countedReads{0};
std::atomic<size_t> g_countedSize{0};
GC_ERROR CountingRemoteRead(PORT_HANDLE port, uint64_t address, void* buffer, size_t* size) {
  if (address == g_countedAddress.load()) {
    g_countedReads++;
    g_countedSize = *size;
  }
  return Cti().GCReadPort(port, address, buffer, size);
}

// The remote device's node map over its port, against the emulated sensor.
struct RemoteNodeMap {
  OpenedSensor sensor;
  PORT_HANDLE port = nullptr;
  PortDescription published;
  Features f;

  RemoteNodeMap() {
    if (!sensor.Ok()) return;
    Producer& p = Cti();
    if (p.DevGetPort(sensor.Device(), &port) != GC_ERR_SUCCESS) return;
    published = ReadPortDescription(p, port);
    f.device = CreateArvPortDevice({port, CountingRemoteRead, p.GCWritePort}, published.xml);
  }
  bool Ok() const { return f.device != nullptr; }
};

TEST(AravisDeviceNodeMaps, RemoteDeviceRoundTripsAgainstTheEmulator) {
  RemoteNodeMap m;
  ASSERT_TRUE(m.Ok()) << m.sensor.Error();
  ExpectPublished(m.published, "bruvik_Virel_Remotedevice_1_0_0_261002141028.xml");
  Features& f = m.f;

  f.SetFloat("ExposureTime", 777);
  EXPECT_EQ(f.Float("ExposureTime"), 777);
  f.SetFloat("Gain", 5);
  EXPECT_EQ(f.Float("Gain"), 5);
  f.SetFloat("AcquisitionFrameRate", 12.5);
  EXPECT_NEAR(f.Float("AcquisitionFrameRate"), 12.5, 1e-4);

  EXPECT_EQ(f.Text("TriggerSelector"), "FrameStart");
  f.SetText("TriggerMode", "On");
  EXPECT_EQ(f.Text("TriggerMode"), "On");
  f.SetText("TriggerSource", "Software");
  EXPECT_EQ(f.Text("TriggerSource"), "Software");
  EXPECT_TRUE(f.Available("TriggerSoftware"));
  EXPECT_FALSE(f.Available("AcquisitionFrameRate"));  // only while free-running
  f.SetText("TriggerMode", "Off");
  EXPECT_EQ(f.Text("TriggerMode"), "Off");

  f.SetText("AcquisitionEngine", "AcquisitionEngine3d");
  f.SetText("LineSelector", "Line2");
  EXPECT_EQ(f.Text("LineSelector"), "Line2");
  f.SetText("LineMode", "Output");
  EXPECT_EQ(f.Text("LineMode"), "Output");
  ASSERT_TRUE(f.Available("LineSource"));
  f.SetText("LineSource", "Timer0");
  EXPECT_EQ(f.Text("LineSource"), "Timer0");
}

TEST(AravisDeviceNodeMaps, RemoteDeviceLocksAndAvailability) {
  RemoteNodeMap m;
  ASSERT_TRUE(m.Ok()) << m.sensor.Error();
  Features& f = m.f;

  // The parameter lock: AcquisitionStart only while set, the locked
  // features only while not.
  EXPECT_EQ(f.Number("TLParamsLocked"), 0);
  EXPECT_TRUE(f.Locked("AcquisitionStart"));
  EXPECT_FALSE(f.Locked("ExposureTime"));
  f.SetNumber("TLParamsLocked", 1);
  EXPECT_FALSE(f.Locked("AcquisitionStart"));
  for (const char* feature : {"ExposureTime", "AcquisitionMode", "AcquisitionEngine", "TriggerMode", "UserSetLoad"}) {
    EXPECT_TRUE(f.Locked(feature)) << feature;
  }
  EXPECT_FALSE(f.Locked("Gain"));
  f.SetNumber("TLParamsLocked", 0);

  // 2D: only the intensity component, with its switch fixed, and the 2D
  // projection instead of the 3D engine.
  f.SetText("AcquisitionEngine", "AcquisitionEngine3d");
  f.SetText("ComponentSelector", "Range");
  f.SetText("AcquisitionEngine", "AcquisitionEngine2d");
  EXPECT_EQ(f.Text("ComponentSelector"), "Intensity");
  EXPECT_TRUE(f.Locked("ComponentEnable"));
  EXPECT_TRUE(f.Available("Projection2D"));
  for (const char* feature : {"Engine3D", "StackSize", "AcquisitionPriority"}) {
    EXPECT_FALSE(f.Available(feature)) << feature;
  }

  // 3D: the stack sizes follow the 3D engine.
  f.SetText("AcquisitionEngine", "AcquisitionEngine3d");
  EXPECT_FALSE(f.Available("Projection2D"));
  f.SetText("Engine3D", "Phase");
  EXPECT_EQ(f.AvailableEntries("StackSize"), (std::vector<std::string>{"StackSize14", "StackSize26"}));
  f.SetText("Engine3D", "Stripe");
  EXPECT_EQ(f.AvailableEntries("StackSize"), (std::vector<std::string>{"StackSize23"}));

  // The chunk selector numbers the same selection its own way.
  f.SetText("ChunkComponentSelector", "Range");
  EXPECT_EQ(f.Text("ComponentSelector"), "Intensity");

  // The region is the sensor's.
  EXPECT_TRUE(f.RefusesNumber("Width", 640));
  EXPECT_TRUE(f.RefusesNumber("Height", 480));
  EXPECT_EQ(f.Number("OffsetX"), 0);
  EXPECT_EQ(f.Number("OffsetY"), 0);
  EXPECT_TRUE(f.Locked("OffsetX"));
  EXPECT_TRUE(f.Locked("OffsetY"));
}

TEST(AravisDeviceNodeMaps, RemoteDeviceRawRegistersChunksAndUnreferencedNodes) {
  RemoteNodeMap m;
  ASSERT_TRUE(m.Ok()) << m.sensor.Error();
  Features& f = m.f;

  // The descriptor reads exactly as many bytes as its length register says.
  const int64_t length = f.Number("GenDCDescriptor_Len");
  EXPECT_GT(length, 0);
  EXPECT_LE(length, 4096);
  GError* error = nullptr;
  ArvGcRegister* descriptor = ARV_GC_REGISTER(arv_device_get_feature(f.device, "GenDCDescriptor"));
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(static_cast<int64_t>(arv_gc_register_get_length(descriptor, &error)), length);
  Features::Check("GenDCDescriptor", error);
  g_countedAddress =
      GenTLCore::Virel::FindRemoteDeviceRegister(GenTLCore::Virel::RemoteReg::GenDCDescriptor)->address;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  arv_gc_register_get(descriptor, bytes.data(), bytes.size(), &error);
  Features::Check("GenDCDescriptor", error);
  EXPECT_EQ(g_countedSize.load(), static_cast<size_t>(length));
  g_countedAddress = 0;

  // Nodes no other node refers to, readable by name.
  for (const char* node : {"ComponentEnable_LockCalc", "IntensityFormats_AvailCalc", "RangeFormats_AvailCalc",
                           "InternMode_Avail_Cal"}) {
    f.Number(node);
  }
  EXPECT_GT(f.Float("Scan3dCoordinateReferenceTranslationZ_ValCalc"), 0);

  // Without an attached chunk the chunk features have no value.
  for (const char* chunk : {"ChunkTimestamp", "ChunkOvertriggerCounter", "ChunkCRC"}) {
    arv_device_get_integer_feature_value(f.device, chunk, &error);
    EXPECT_NE(error, nullptr) << chunk;
    g_clear_error(&error);
  }
}

// Where the node map caches, a write of an invalidating register (here the
// 3D engine) makes the next read of the exposure time go to the remote
// device again. (aravis leaves a port's own invalidators aside, so the
// whole-port invalidation by UserSetLoad, DeviceReset and SettingsWrite is
// checked in the text.)
TEST(AravisDeviceNodeMaps, RemoteDeviceInvalidatorsReachTheCachedExposureTime) {
  RemoteNodeMap m;
  ASSERT_TRUE(m.Ok()) << m.sensor.Error();
  Features& f = m.f;
  arv_device_set_register_cache_policy(f.device, ARV_REGISTER_CACHE_POLICY_ENABLE);
  g_countedAddress = GenTLCore::Virel::FindRemoteDeviceRegister(GenTLCore::Virel::RemoteReg::ExposureTime_Val)->address;

  f.Float("ExposureTime");
  const int first = g_countedReads.load();
  f.Float("ExposureTime");
  EXPECT_EQ(g_countedReads.load(), first);  // from the cache
  f.SetText("AcquisitionEngine", "AcquisitionEngine3d");
  f.SetText("Engine3D", "Stripe");
  f.Float("ExposureTime");
  EXPECT_GT(g_countedReads.load(), first);
  g_countedAddress = 0;
}

// The data stream's node map over its own port beside the remote device's:
// the stream's settings lock while it acquires, its payload size gives way
// to the device's, and AcquisitionStart executed through the remote node map
// makes the sensor's scans arrive in the announced buffers.
TEST(AravisDeviceNodeMaps, DataStreamFeaturesAndAcquisitionThroughTheNodeMaps) {
  std::vector<std::vector<uint8_t>> memory;  // outlives the producer's close
  RemoteNodeMap m;
  ASSERT_TRUE(m.Ok()) << m.sensor.Error();
  Producer& p = Cti();
  char streamId[256] = {};
  size_t size = sizeof streamId;
  ASSERT_EQ(p.DevGetDataStreamID(m.sensor.Device(), 0, streamId, &size), GC_ERR_SUCCESS);
  DS_HANDLE ds = nullptr;
  ASSERT_EQ(p.DevOpenDataStream(m.sensor.Device(), streamId, &ds), GC_ERR_SUCCESS);
  const PortDescription published = ReadPortDescription(p, ds);
  ExpectPublished(published, "bruvik_Virel_Datastream_1_0_0_261002141028.xml");
  Features s;
  s.device = CreateArvPortDevice({ds, p.GCReadPort, p.GCWritePort}, published.xml);
  ASSERT_NE(s.device, nullptr);

  // The stream defines no payload size of its own (its register reads 0):
  // the remote device's stands.
  uint32_t defines = 7;
  size = sizeof defines;
  const GenTLCore::RegisterDesc* definesRecord = nullptr;
  for (const auto& r : GenTLCore::GenTLDataStream::RegisterTable()) {
    if (r.id == 4006) definesRecord = &r;
  }
  ASSERT_NE(definesRecord, nullptr);
  ASSERT_EQ(p.GCReadPort(ds, definesRecord->address, &defines, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(defines, 0u);
  EXPECT_FALSE(s.Available("PayloadSize"));

  EXPECT_FALSE(s.Locked("StreamBufferHandlingMode"));
  EXPECT_FALSE(s.Locked("StreamAuxiliaryBufferCount"));
  const int64_t payload = m.f.Number("PayloadSize");
  ASSERT_GT(payload, 0);
  memory.assign(3, std::vector<uint8_t>(static_cast<size_t>(payload)));
  for (auto& bytes : memory) {
    BUFFER_HANDLE b = nullptr;
    ASSERT_EQ(p.DSAnnounceBuffer(ds, bytes.data(), bytes.size(), nullptr, &b), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
  }
  EVENT_HANDLE newBuffer = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);
  ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  EXPECT_TRUE(s.Locked("StreamBufferHandlingMode"));
  EXPECT_TRUE(s.Locked("StreamAuxiliaryBufferCount"));

  m.f.SetNumber("TLParamsLocked", 1);
  m.f.Execute("AcquisitionStart");
  for (int i = 0; i < 2; ++i) {
    EVENT_NEW_BUFFER_DATA delivered = {};
    size = sizeof delivered;
    ASSERT_EQ(p.EventGetData(newBuffer, &delivered, &size, kFarMs), GC_ERR_SUCCESS) << "buffer " << i;
    size_t filled = 0;
    size_t filledSize = sizeof filled;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(p.DSGetBufferInfo(ds, delivered.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &filledSize),
              GC_ERR_SUCCESS);
    EXPECT_GT(filled, 0u);
    EXPECT_LE(filled, static_cast<size_t>(payload));
    ASSERT_EQ(p.DSQueueBuffer(ds, delivered.BufferHandle), GC_ERR_SUCCESS);
  }
  m.f.Execute("AcquisitionStop");
  m.f.SetNumber("TLParamsLocked", 0);
  ASSERT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  EXPECT_FALSE(s.Locked("StreamBufferHandlingMode"));
  EXPECT_FALSE(s.Locked("StreamAuxiliaryBufferCount"));
  EXPECT_EQ(p.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  EXPECT_EQ(p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  EXPECT_EQ(p.DSClose(ds), GC_ERR_SUCCESS);
}

}  // namespace
}  // namespace QtlProductTest
