/*
 * Test fixtures for the stream tests. TestSensor starts an emulated sensor on a leased address,
 * with fixed width, height and payload size and with software triggering. Consumer opens, through
 * the exported GenTL functions, the chain library, system, interface, device and data stream,
 * registers the new-buffer event, and wraps buffer, event, port and error calls for the tests. A
 * Consumer built with a sharing partner reuses that partner's system and interface, closes only
 * its own device, and must be destroyed before the partner. All register helpers move 32-bit
 * values as four little-endian bytes.
 */
#include "tests/product/stream/support/StreamConsumer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/modules/GenTLHandle.h"
#include "product/GenTLDataStreamOV.h"
#include "product/SensorInterface.h"
#include "tools/sensor-emulator/EmuControlPort.h"
#include "tools/sensor-emulator/EmuDescriptor.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"

namespace QtlStreamTest {

using GenTLCore::GenTLHandle;
using GenTLCore::Virel::GenTLDataStreamOV;
using GenTLCore::Virel::SensorInterface;

// Built from the Id alone at the fixed kWidth × kHeight, so a test can rebuild the exact container
// a scan should have delivered and compare bytes.
std::vector<uint8_t> ContainerOf(uint64_t id) {
  Emu::EmuScan scan;
  scan.id = id;
  scan.width = kWidth;
  scan.height = kHeight;
  return Emu::EmuGenDCBuilder::Build(scan);
}

uint64_t ContainerSize() { return Emu::EmuGenDCBuilder::ContainerSize(kWidth, kHeight, true); }

// emulator_ stays empty when the lease is not usable or the emulator fails to start. It is set
// only at the end, after all configuration.
TestSensor::TestSensor(EmuAcquisition::ScanMaker maker) {
  if (!lease_.Ok()) return;
  SensorEmulator::Config config;
  config.address = lease_.Address();
  config.acquisition = true;
  auto emulator = std::make_unique<SensorEmulator>(config);
  std::vector<EmuDescriptor::Feature> features = EmuDescriptor::DefaultFeatures();
  for (EmuDescriptor::Feature& f : features) {
    if (f.name == "Width") f.value = std::to_string(kWidth);
    if (f.name == "Height") f.value = std::to_string(kHeight);
    if (f.name == "PayloadSize") f.value = std::to_string(ContainerSize());
    // Software trigger: one scan per Trigger() while acquiring.
    if (f.name == "TriggerSource") f.value = "1";
  }
  emulator->ControlPort().SetFeatures(features);
  // A serial number of its own: two sensors are two devices.
  EmuDescriptor::Identity identity;
  identity.serial = "KS1-" + lease_.Address();
  emulator->ControlPort().SetDescriptor(
      EmuDescriptor::Build(features, EmuDescriptor::Variant::Default, identity));
  // Without a maker, each scan is the plain container for its Id.
  if (!maker) maker = [](uint64_t id) { return ContainerOf(id); };
  // Attached again, with this maker, before the ports start.
  emulator->Acquisition().Attach(emulator->ControlPort(), emulator->Stream(), maker);
  if (!emulator->Start()) return;
  emulator->Acquisition().SetRateOverride(0);
  emulator_ = std::move(emulator);
}

// Only a started emulator is stopped.
TestSensor::~TestSensor() {
  if (emulator_) emulator_->Stop();
}

// Counts the scans sent before triggering, then waits up to kFarMs for that count to rise by one.
// For example, 4 sent before means it waits for 5 and returns false on a timeout. The sensor must
// have started.
bool TestSensor::Trigger() {
  const uint64_t sent = emulator_->Acquisition().GetScansSent();
  emulator_->Acquisition().Trigger();
  return emulator_->Acquisition().WaitForScansSent(sent + 1, kFarMs);
}

void TestSensor::FreeRun() {
  // Replaces the software-trigger value "1" set in the constructor with "0", so scans are sent
  // without Trigger().
  emulator_->ControlPort().SetFeature({"TriggerSource", EmuDescriptor::Kind::Int, "0", "0", "5", "RW"});
}

// owner_ is true only without a sharing partner; it decides in the destructor whether the system
// and the library are closed.
Consumer::Consumer(const std::string& address, Consumer* sharing) : owner_(sharing == nullptr) {
  if (sharing != nullptr) {
    tl = sharing->tl;
    itf = sharing->itf;
  } else {
    // On any failure the constructor returns early and leaves the later handles null.
    if (GCInitLib() != GC_ERR_SUCCESS) return;
    if (TLOpen(&tl) != GC_ERR_SUCCESS) return;
    bool8_t changed = 0;
    if (TLUpdateInterfaceList(tl, &changed, 0) != GC_ERR_SUCCESS) return;
    if (TLOpenInterface(tl, "QUELMARTL_ITF_Interface", &itf) != GC_ERR_SUCCESS) return;
  }
  // The device is opened by an Id made of the "#ip#" prefix and the sensor's address.
  const std::string probe = "#ip#" + address;
  if (IFOpenDevice(itf, probe.c_str(), DEVICE_ACCESS_CONTROL, &dev) != GC_ERR_SUCCESS) {
    ADD_FAILURE() << "IFOpenDevice: " << LastErrorText();
    return;
  }
  if (DevGetPort(dev, &remote) != GC_ERR_SUCCESS) return;
  char id[256] = {};
  size_t size = sizeof id;
  if (DevGetDataStreamID(dev, 0, id, &size) != GC_ERR_SUCCESS) return;
  DS_HANDLE stream = nullptr;
  if (DevOpenDataStream(dev, id, &stream) != GC_ERR_SUCCESS) return;
  if (GCRegisterEvent(stream, EVENT_NEW_BUFFER, &newBuffer) != GC_ERR_SUCCESS) return;
  // ds is set only after the new-buffer event is registered, so a non-null ds means the whole
  // chain opened.
  ds = stream;
}

// A non-owner must not close the shared system, so it closes only its device.
Consumer::~Consumer() {
  // Closing the system closes everything below it; the library goes last.
  if (!owner_) {
    if (dev != nullptr) DevClose(dev);
    return;
  }
  if (tl != nullptr) TLClose(tl);
  GCCloseLib();
}

SensorInterface& Consumer::Sensor() { return *Stream().Sensor(); }

GenTLDataStreamOV& Consumer::Stream() {
  // The stream handle points to a GenTLHandle inside the library. The reference dynamic_cast
  // throws std::bad_cast if the object is not a GenTLDataStreamOV.
  return dynamic_cast<GenTLDataStreamOV&>(*static_cast<GenTLHandle*>(ds));
}

namespace {
// Registers on the remote device's port, not on the stream's.
constexpr uint64_t kPayloadSizeAddress = 0x50000014;
constexpr uint64_t kAcquisitionStartAddress = 0x50000018;
constexpr uint64_t kAcquisitionStopAddress = 0x5000001C;

// Stores the value least significant byte first: 0x01020304 becomes 04 03 02 01.
GC_ERROR WriteU32(PORT_HANDLE port, uint64_t address, uint32_t value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  size_t size = sizeof bytes;
  return GCWritePort(port, address, bytes, &size);
}
}  // namespace

void Consumer::AcquisitionStart() {
  // A failed ASSERT only returns from this helper; the calling test goes on.
  ASSERT_EQ(WriteU32(remote, kAcquisitionStartAddress, 1), GC_ERR_SUCCESS) << LastErrorText();
}

void Consumer::AcquisitionStop() {
  // EXPECT records a failed stop but lets the cleanup that follows still run.
  EXPECT_EQ(WriteU32(remote, kAcquisitionStopAddress, 1), GC_ERR_SUCCESS) << LastErrorText();
}

// The buffer starts zeroed, so a failed read returns 0 along with the recorded failure.
uint32_t Consumer::PayloadSize() {
  uint8_t bytes[4] = {};
  size_t size = sizeof bytes;
  EXPECT_EQ(GCReadPort(remote, kPayloadSizeAddress, bytes, &size), GC_ERR_SUCCESS) << LastErrorText();
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
}

BUFFER_HANDLE Consumer::Announce(size_t size) {
  // Each buffer is owned by memory_ through a unique_ptr, so its data address stays put when
  // memory_ grows. The 0xAB filling makes bytes the stream did not write stand out.
  memory_.push_back(std::make_unique<std::vector<uint8_t>>(size, 0xAB));
  BUFFER_HANDLE b = nullptr;
  EXPECT_EQ(DSAnnounceBuffer(ds, memory_.back()->data(), size, memory_.back().get(), &b), GC_ERR_SUCCESS);
  return b;
}

std::vector<BUFFER_HANDLE> Consumer::AnnounceAndQueue(size_t count, size_t size) {
  std::vector<BUFFER_HANDLE> buffers;
  for (size_t i = 0; i < count; ++i) {
    buffers.push_back(Announce(size));
    EXPECT_EQ(DSQueueBuffer(ds, buffers.back()), GC_ERR_SUCCESS);
  }
  return buffers;
}

GC_ERROR Consumer::Start(uint64_t count) { return DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, count); }

GC_ERROR Consumer::Stop() { return DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT); }

// Returns nullptr on a timeout and on any other failure alike.
BUFFER_HANDLE Consumer::Next(int timeoutMs) {
  EVENT_NEW_BUFFER_DATA data{};
  size_t size = sizeof data;
  if (EventGetData(newBuffer, &data, &size, static_cast<uint64_t>(timeoutMs)) != GC_ERR_SUCCESS) return nullptr;
  return data.BufferHandle;
}

// True only on a timeout: any other error counts as not "none".
bool Consumer::NoneWithin(int timeoutMs) {
  EVENT_NEW_BUFFER_DATA data{};
  size_t size = sizeof data;
  return EventGetData(newBuffer, &data, &size, static_cast<uint64_t>(timeoutMs)) == GC_ERR_TIMEOUT;
}

void Consumer::RegisterModuleEvents() { ASSERT_EQ(GCRegisterEvent(ds, EVENT_MODULE, &module), GC_ERR_SUCCESS); }

// Reads one module event: the packet (at most 256 bytes), its numeric Id, and its value (at most
// 64 bytes). Returns false if any of the three calls fails.
bool Consumer::NextModuleEvent(uint64_t& id, std::vector<uint8_t>& data, int timeoutMs) {
  uint8_t packet[256];
  size_t size = sizeof packet;
  if (EventGetData(module, packet, &size, static_cast<uint64_t>(timeoutMs)) != GC_ERR_SUCCESS) return false;
  INFO_DATATYPE type = 0;
  size_t idSize = sizeof id;
  if (EventGetDataInfo(module, packet, size, EVENT_DATA_NUMID, &type, &id, &idSize) != GC_ERR_SUCCESS) return false;
  uint8_t value[64] = {};
  size_t valueSize = sizeof value;
  if (EventGetDataInfo(module, packet, size, EVENT_DATA_VALUE, &type, value, &valueSize) != GC_ERR_SUCCESS)
    return false;
  // The value starts with the event's Id.
  data.assign(value + (valueSize >= 4 ? 4 : valueSize), value + valueSize);
  return true;
}

std::vector<std::pair<uint64_t, std::vector<uint8_t>>> Consumer::DrainModuleEvents() {
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> events;
  uint64_t id = 0;
  std::vector<uint8_t> data;
  while (NextModuleEvent(id, data, 0)) events.emplace_back(id, data);
  return events;
}

// Copies only the filled bytes. When the base query fails, the result is empty.
std::vector<uint8_t> Consumer::Bytes(BUFFER_HANDLE b) {
  void* base = nullptr;
  size_t filled = 0;
  EXPECT_EQ(Info(b, BUFFER_INFO_BASE, base), GC_ERR_SUCCESS);
  EXPECT_EQ(Info(b, BUFFER_INFO_SIZE_FILLED, filled), GC_ERR_SUCCESS);
  if (base == nullptr) return {};
  const auto* p = static_cast<const uint8_t*>(base);
  return std::vector<uint8_t>(p, p + filled);
}

uint32_t Consumer::ReadStreamRegister(uint64_t address, GC_ERROR* rc) {
  uint8_t bytes[4] = {};
  size_t size = sizeof bytes;
  // Uses the stream handle as the port, unlike PayloadSize, which uses the remote port.
  const GC_ERROR r = GCReadPort(ds, address, bytes, &size);
  if (rc != nullptr) *rc = r;
  // A failed read returns 0, since the bytes start zeroed; only rc tells it apart from a real 0.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
}

GC_ERROR Consumer::WriteStreamRegister(uint64_t address, uint32_t value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  size_t size = sizeof bytes;
  return GCWritePort(ds, address, bytes, &size);
}

std::string Consumer::LastErrorText(GC_ERROR* code) {
  GC_ERROR c = 0;
  // The zeroed buffer keeps the text terminated even if GCGetLastError writes nothing.
  char text[1024] = {};
  size_t size = sizeof text;
  GCGetLastError(&c, text, &size);
  if (code != nullptr) *code = c;
  return text;
}

}  // namespace QtlStreamTest
