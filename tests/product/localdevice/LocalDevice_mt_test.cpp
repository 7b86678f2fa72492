// The product local device over stand-ins of the SDK: open refusals, the
// connection monitor and its connection-lost event, the device's custom
// registers, device events, and the ownership of SDK handles when a
// connection is lost and its handle value comes back for another sensor.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/LastErrorRecord.h"
#include "core/TLSControl.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLEvent.h"
#include "core/modules/GenTLEventPacket.h"
#include "core/modules/GenTLRemoteDevice.h"
#include "product/DeviceTagOV.h"
#include "product/GenTLLocalDeviceOV.h"
#include "product/SdkHandleOwners.h"
#include "product/SensorInterface.h"
#include "tests/product/localdevice/support/ConnectionStandIn.h"

namespace QtlLocalDeviceTest {
namespace {

using GenTLCore::CountedPtr;
using GenTLCore::DeviceTag;
using GenTLCore::GenTLEvent;
using GenTLCore::LastErrorRecord;
using GenTLCore::Virel::DeviceTagOV;
using GenTLCore::Virel::GenTLLocalDeviceOV;
using GenTLCore::Virel::SensorInterface;

// This timeout only bounds waits that expect an event to arrive, so a passing run never waits the
// full time.
constexpr uint64_t kFarMs = 30000;  // against a hang only
// The status register reads 1 while connected and 0 when closed or lost.
constexpr uint64_t kStatusAddress = 0x50000000;
// The update register is write-only; writing any value asks for a status refresh.
constexpr uint64_t kUpdateAddress = 0x50000004;
constexpr uint64_t kNotificationAddress = 0x50000114;

struct TagSpec {
  std::string ip = "127.0.0.2";
  std::string serial = "2024001";
  std::string name = "left arm";
  bool inUse = false;
};

// The tag is always reachable and its in-use flag comes from the spec;
// ConnectionStandIn::Functions() routes the device's SDK calls to the ConnectionStandIn object
// created by each test.
CountedPtr<GenTLLocalDeviceOV> MakeDevice(const TagSpec& spec) {
  auto* tag = new DeviceTagOV();
  tag->SetIpAddress(spec.ip);
  tag->SetModel("QS-300");
  tag->SetSerialNumber(spec.serial);
  tag->SetUserDefinedName(spec.name);
  tag->SetReachable(true);
  tag->SetInUse(spec.inUse);
  CountedPtr<GenTLLocalDeviceOV> device(
      new GenTLLocalDeviceOV(CountedPtr<DeviceTag>(tag), ConnectionStandIn::Functions()));
  device->Activate();
  return device;
}

// The requested access is set before Open reads it; the default is control access.
int32_t Open(GenTLLocalDeviceOV& device, uint32_t access = DEVICE_ACCESS_CONTROL) {
  device.SetRequestedAccess(access);
  return device.Open();
}

LastErrorRecord LastError() {
  LastErrorRecord record;
  GenTLCore::GetLastError(record);
  return record;
}

GC_ERROR ReadU32(GenTLLocalDeviceOV& device, uint64_t address, uint32_t& value) {
  size_t size = sizeof value;
  return device.ReadPort(address, &value, &size);
}

GC_ERROR WriteU32(GenTLLocalDeviceOV& device, uint64_t address, uint32_t value) {
  size_t size = sizeof value;
  return device.WritePort(address, &value, &size);
}

uint32_t Status(GenTLLocalDeviceOV& device) {
  // 99 is neither of the valid values 0 and 1, so a failed read shows up as a mismatch.
  uint32_t value = 99;
  EXPECT_EQ(ReadU32(device, kStatusAddress, value), GC_ERR_SUCCESS);
  return value;
}

// The event is opened so that packets can be fetched from it; when registration fails, Open is
// skipped and a null event is returned.
CountedPtr<GenTLEvent> RegisterEvent(GenTLLocalDeviceOV& device, EVENT_TYPE type) {
  CountedPtr<GenTLEvent> event;
  EXPECT_EQ(device.RegisterEvent(type, event), GC_ERR_SUCCESS);
  if (event) {
    EXPECT_EQ(event->Open(), GC_ERR_SUCCESS);
  }
  return event;
}

// The id of the next queued event packet, or nothing when none came in time.
std::optional<uint32_t> NextEventId(GenTLEvent& event, uint64_t timeoutMs, std::vector<uint8_t>* packet = nullptr) {
  std::vector<uint8_t> buffer(1024);
  size_t size = buffer.size();
  // A timeout of 0 only takes a packet that is already queued.
  if (event.GetEventData(buffer.data(), &size, timeoutMs) != GC_ERR_SUCCESS) return std::nullopt;
  buffer.resize(size);
  if (packet != nullptr) *packet = buffer;
  // A packet too short to hold the 4-byte ID counts as no event.
  if (size < GenTLCore::kEventPacketIdOffset + 4) return std::nullopt;
  return GenTLCore::ReadPacketU32(buffer.data() + GenTLCore::kEventPacketIdOffset);
}

TEST(LocalDeviceOpen, RefusalsConnectNothing) {
  ConnectionStandIn sdk;
  struct Case {
    uint32_t access;
    bool inUse;
    bool refuse;
    GC_ERROR code;
    std::string text;
  };
  // Read-only access is not implemented, 0 and NONE are invalid flags, a tag in use is refused
  // with TIMEOUT before any connect, and a connect that ConnectionStandIn refuses gives
  // INVALID_PARAMETER.
  const Case cases[] = {
      {DEVICE_ACCESS_READONLY, false, false, GC_ERR_NOT_IMPLEMENTED,
       "Read-only device access not implemented by this example"},
      {0, false, false, GC_ERR_INVALID_PARAMETER, "Invalid device-open access flag requested"},
      {DEVICE_ACCESS_NONE, false, false, GC_ERR_INVALID_PARAMETER, "Invalid device-open access flag requested"},
      {DEVICE_ACCESS_CONTROL, true, false, GC_ERR_TIMEOUT,
       "QS-300_2024001 is being used by others. Device connecting will not be carried out."},
      {DEVICE_ACCESS_EXCLUSIVE, false, true, GC_ERR_INVALID_PARAMETER, "Connection attempt failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TagSpec spec;
    spec.inUse = c.inUse;
    // The refusal is set before the device is made, and only in the last row.
    if (c.refuse) sdk.Refuse(spec.ip);
    CountedPtr<GenTLLocalDeviceOV> device = MakeDevice(spec);
    EXPECT_EQ(Open(*device, c.access), c.code);
    // The last error carries the same code as the return value.
    EXPECT_EQ(LastError().code, c.code);
    EXPECT_EQ(LastError().text, c.text);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(device->ConnectionHandle(), nullptr);
    EXPECT_FALSE(sdk.IsConnected(spec.ip));
  }
  // The first four rows stop before connecting, so no connect is counted at all.
  EXPECT_EQ(sdk.Connects("127.0.0.2"), 0);  // the refused connect is not counted by the stand-in
}

TEST(LocalDeviceOpen, DeviceInfoAndDeviceEvents) {
  ConnectionStandIn sdk;
  CountedPtr<GenTLLocalDeviceOV> device = MakeDevice({});
  ASSERT_EQ(Open(*device), GC_ERR_SUCCESS);
  EXPECT_TRUE(sdk.IsConnected("127.0.0.2"));

  char name[64] = {};
  size_t size = sizeof name;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  // The name comes from the tag's user-defined name.
  ASSERT_EQ(device->GetDeviceInfo(DEVICE_INFO_USER_DEFINED_NAME, &type, name, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(name, "left arm");
  uint64_t frequency = 0;
  size = sizeof frequency;
  EXPECT_EQ(device->GetDeviceInfo(DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(LastError().text, "Timestamp not handled in this example.");

  // Registering the remote-device event stores the callback in the sensor
  // interface and nothing arrives by itself; a device event handed to that
  // callback arrives as event 0xF001 with its length before the data.
  CountedPtr<GenTLEvent> remote = RegisterEvent(*device, EVENT_REMOTE_DEVICE);
  ASSERT_TRUE(remote);
  CountedPtr<SensorInterface> sensor = device->GetSensorInterface();
  ASSERT_TRUE(sensor);
  const SensorInterface::DeviceEventCallback callback = sensor->EventCallback();
  ASSERT_NE(callback.function, nullptr);
  // Registering queued nothing: a zero wait finds no packet.
  EXPECT_FALSE(NextEventId(*remote, 0));
  const uint8_t data[3] = {7, 8, 9};
  // The callback is called directly, the way the SDK would deliver a device event.
  callback.function(data, sizeof data, callback.context);
  std::vector<uint8_t> packet;
  ASSERT_EQ(NextEventId(*remote, kFarMs, &packet), std::optional<uint32_t>(0xF001));
  // Size: the bytes up to the ID, 4 for the ID, 4 for the length, then 3 data bytes.
  ASSERT_EQ(packet.size(), GenTLCore::kEventPacketIdOffset + 4 + 4 + sizeof data);
  const uint8_t* payload = packet.data() + GenTLCore::kEventPacketIdOffset + 4;
  // The length 3 comes first as four little-endian bytes, followed by the data 7, 8, 9.
  EXPECT_EQ(std::vector<uint8_t>(payload, payload + 7), (std::vector<uint8_t>{3, 0, 0, 0, 7, 8, 9}));
  // Longer than the sensor's event size: dropped, not truncated.
  std::vector<uint8_t> tooLong(SensorInterface::GetMaxEventDataSize() + 1, 1);
  callback.function(tooLong.data(), tooLong.size(), callback.context);
  // A call with a null context is expected to queue nothing either.
  callback.function(data, sizeof data, nullptr);
  EXPECT_FALSE(NextEventId(*remote, 0));

  CountedPtr<GenTLEvent> out;
  EXPECT_EQ(device->UnregisterEvent(EVENT_REMOTE_DEVICE, out), GC_ERR_SUCCESS);
  // Unregistering clears the callback stored in the sensor interface.
  EXPECT_EQ(sensor->EventCallback().function, nullptr);
  remote->Close();
  EXPECT_EQ(device->Close(), GC_ERR_SUCCESS);
}

TEST(LocalDeviceMonitor, LostConnectionRaisesOneEventAndClosesTheConnection) {
  ConnectionStandIn sdk;
  CountedPtr<GenTLLocalDeviceOV> device = MakeDevice({});
  CountedPtr<GenTLEvent> events = RegisterEvent(*device, EVENT_MODULE);
  ASSERT_EQ(Open(*device), GC_ERR_SUCCESS);
  // Reads 1 right after a successful open.
  EXPECT_EQ(Status(*device), 1u);

  // A status refresh while connected changes nothing.
  EXPECT_EQ(WriteU32(*device, kUpdateAddress, 7), GC_ERR_SUCCESS);
  EXPECT_EQ(Status(*device), 1u);
  EXPECT_FALSE(NextEventId(*events, 0));
  uint32_t value = 0;
  EXPECT_NE(ReadU32(*device, kUpdateAddress, value), GC_ERR_SUCCESS);  // write-only
  EXPECT_NE(WriteU32(*device, kStatusAddress, 0), GC_ERR_SUCCESS);     // read-only

  CountedPtr<SensorInterface> sensor = device->GetSensorInterface();
  ASSERT_TRUE(sdk.sensorSdk.Deliver(QtlSensorTest::SdkStandIn::Frame(1)));
  ASSERT_TRUE(sdk.sensorSdk.Deliver(QtlSensorTest::SdkStandIn::Frame(2)));
  // Drop ends the connection at this address, which the device's monitor is expected to notice.
  sdk.Drop("127.0.0.2");
  EXPECT_EQ(NextEventId(*events, kFarMs), std::optional<uint32_t>(GenTLLocalDeviceOV::ConnectionLostEventId));
  EXPECT_EQ(Status(*device), 0u);
  // The sensor interface was cut off before the disconnect: callback gone,
  // queued frames handed back.
  EXPECT_FALSE(sdk.sensorSdk.CallbackRegistered());
  EXPECT_EQ(sdk.sensorSdk.Released().size(), 2u);
  EXPECT_EQ(sensor->QueuedFrames(), 0u);
  EXPECT_EQ(device->ConnectionHandle(), nullptr);
  // The loss causes exactly one disconnect.
  EXPECT_EQ(sdk.Disconnects("127.0.0.2"), 1);

  // Nothing more: neither a refresh nor the monitor raises it again, and the
  // sensor interface the remote device keeps answers NOT_CONNECTED.
  EXPECT_EQ(WriteU32(*device, kUpdateAddress, 1), GC_ERR_SUCCESS);
  EXPECT_FALSE(NextEventId(*events, 0));
  sdk.sensorSdk.ClearCalls();
  EXPECT_EQ(sensor->GetWidth().status, QUELMAR_NOT_CONNECTED);
  EXPECT_TRUE(sdk.sensorSdk.Calls().empty());

  EXPECT_EQ(device->Close(), GC_ERR_SUCCESS);
  // The count is still 1, the disconnect made at the loss.
  EXPECT_EQ(sdk.Disconnects("127.0.0.2"), 1);  // closing does not disconnect the lost handle again
  EXPECT_FALSE(NextEventId(*events, 0));
  events->Close();
}

// A connection that is down when the open ends fails the open; one lost
// right after, before the monitor's first step, still raises the event.
TEST(LocalDeviceMonitor, LossDuringOrRightAfterTheOpen) {
  ConnectionStandIn sdk;
  CountedPtr<GenTLLocalDeviceOV> device = MakeDevice({});
  CountedPtr<GenTLEvent> events = RegisterEvent(*device, EVENT_MODULE);
  sdk.DownAfter("127.0.0.2", 0);
  EXPECT_EQ(Open(*device), GC_ERR_IO);
  const LastErrorRecord error = LastError();
  EXPECT_EQ(error.code, GC_ERR_IO);
  EXPECT_EQ(error.text, "DevOpen: QS-300_2024001 at 127.0.0.2: the sensor closed the connection during the open");
  EXPECT_FALSE(device->IsOpen());
  EXPECT_EQ(sdk.Disconnects("127.0.0.2"), 1);
  EXPECT_EQ(device->ConnectionHandle(), nullptr);
  EXPECT_FALSE(NextEventId(*events, 0));

  sdk.DownAfter("127.0.0.2", 1);
  ASSERT_EQ(Open(*device), GC_ERR_SUCCESS);
  EXPECT_EQ(NextEventId(*events, kFarMs), std::optional<uint32_t>(GenTLLocalDeviceOV::ConnectionLostEventId));
  EXPECT_EQ(Status(*device), 0u);
  EXPECT_EQ(device->Close(), GC_ERR_SUCCESS);
  events->Close();
}

TEST(LocalDeviceMonitor, CloseWhileSleepingRaisesNothingAndReopenWatchesAgain) {
  ConnectionStandIn sdk;
  CountedPtr<GenTLLocalDeviceOV> device = MakeDevice({});
  CountedPtr<GenTLEvent> events = RegisterEvent(*device, EVENT_MODULE);
  ASSERT_EQ(Open(*device), GC_ERR_SUCCESS);
  EXPECT_EQ(device->Close(), GC_ERR_SUCCESS);
  EXPECT_EQ(sdk.Disconnects("127.0.0.2"), 1);
  EXPECT_EQ(Status(*device), 0u);  // closed reads 0
  EXPECT_FALSE(NextEventId(*events, 0));

  // A new open connects anew and its monitor runs.
  ASSERT_EQ(Open(*device), GC_ERR_SUCCESS);
  // The count is 2: one connect per open.
  EXPECT_EQ(sdk.Connects("127.0.0.2"), 2);
  sdk.Drop("127.0.0.2");
  EXPECT_EQ(NextEventId(*events, kFarMs), std::optional<uint32_t>(GenTLLocalDeviceOV::ConnectionLostEventId));
  // Reopening after a loss joins the monitor that ended by itself.
  ASSERT_EQ(Open(*device), GC_ERR_SUCCESS);
  // The status reads 1 again, so the reopen is connected after the earlier loss.
  EXPECT_EQ(Status(*device), 1u);
  EXPECT_EQ(device->Close(), GC_ERR_SUCCESS);
  events->Close();
}

TEST(LocalDeviceRegisters, EventNotificationStoresAFlag) {
  ConnectionStandIn sdk;
  CountedPtr<GenTLLocalDeviceOV> device = MakeDevice({});
  uint32_t value = 0;
  // Notification starts out on, reading 1.
  ASSERT_EQ(ReadU32(*device, kNotificationAddress, value), GC_ERR_SUCCESS);
  EXPECT_EQ(value, 1u);
  // Any nonzero write is stored as 1: 5 reads 1, 0 reads 0, 1 reads 1.
  for (const auto& [written, read] : {std::pair<uint32_t, uint32_t>{5, 1}, {0, 0}, {1, 1}}) {
    ASSERT_EQ(WriteU32(*device, kNotificationAddress, written), GC_ERR_SUCCESS);
    ASSERT_EQ(ReadU32(*device, kNotificationAddress, value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, read) << written;
  }
}

TEST(LocalDeviceHandles, AStaleSensorInterfaceNeverReachesTheHandleThatCameBack) {
  ConnectionStandIn sdk;
  CountedPtr<GenTLLocalDeviceOV> a = MakeDevice({"127.0.0.2", "1", "a", false});
  CountedPtr<GenTLLocalDeviceOV> b = MakeDevice({"127.0.0.3", "2", "b", false});
  CountedPtr<GenTLEvent> events = RegisterEvent(*a, EVENT_MODULE);
  ASSERT_EQ(Open(*a), GC_ERR_SUCCESS);
  SensorHandle_t* handleOfA = a->ConnectionHandle();
  // A reference to A's sensor interface is kept past the loss to see what it can still reach.
  CountedPtr<SensorInterface> staleA = a->GetSensorInterface();
  sdk.Drop("127.0.0.2");
  ASSERT_TRUE(NextEventId(*events, kFarMs));

  ASSERT_EQ(Open(*b), GC_ERR_SUCCESS);
  ASSERT_EQ(b->ConnectionHandle(), handleOfA);  // the stand-in hands the freed value out again
  EXPECT_TRUE(sdk.sensorSdk.CallbackRegistered());

  sdk.sensorSdk.ClearCalls();
  // The stale interface answers NOT_CONNECTED without any SDK call, so it never touches B's
  // connection on the same handle value.
  EXPECT_EQ(staleA->GetWidth().status, QUELMAR_NOT_CONNECTED);
  EXPECT_EQ(staleA->SetAcquisitionStart().status, QUELMAR_NOT_CONNECTED);
  EXPECT_TRUE(sdk.sensorSdk.Calls().empty());

  // Closing A and dropping its last reference leaves B's callback alone.
  EXPECT_EQ(a->Close(), GC_ERR_SUCCESS);
  // Dropping the last reference must not unregister the callback, which now belongs to B.
  staleA = CountedPtr<SensorInterface>();
  EXPECT_TRUE(sdk.sensorSdk.CallbackRegistered());
  EXPECT_EQ(sdk.Disconnects("127.0.0.3"), 0);
  // The configured answer makes GetWidth on B succeed with status 0.
  sdk.sensorSdk.Answer("GetWidth", "640");
  CountedPtr<SensorInterface> sensorB = b->GetSensorInterface();
  EXPECT_EQ(sensorB->GetWidth().status, 0);
  EXPECT_EQ(Status(*b), 1u);
  EXPECT_EQ(b->Close(), GC_ERR_SUCCESS);
  events->Close();
}

TEST(LocalDeviceHandles, ASecondDeviceOnAHeldHandleIsRefused) {
  ConnectionStandIn sdk;
  CountedPtr<GenTLLocalDeviceOV> first = MakeDevice({"127.0.0.2", "1", "a", false});
  // Both tags name the same address and serial, so both devices reach the same SDK handle.
  CountedPtr<GenTLLocalDeviceOV> second = MakeDevice({"127.0.0.2", "1", "a", false});
  ASSERT_EQ(Open(*first), GC_ERR_SUCCESS);
  EXPECT_EQ(GenTLCore::Virel::SdkHandleOwners::OwnerOf(first->ConnectionHandle()), first.get());
  EXPECT_EQ(Open(*second), GC_ERR_RESOURCE_IN_USE);
  EXPECT_FALSE(second->IsOpen());
  EXPECT_EQ(sdk.Disconnects("127.0.0.2"), 0);
  EXPECT_EQ(Status(*first), 1u);
  EXPECT_TRUE(sdk.sensorSdk.CallbackRegistered());
  EXPECT_EQ(first->Close(), GC_ERR_SUCCESS);
  // After Close no device owns the handle any longer.
  EXPECT_EQ(GenTLCore::Virel::SdkHandleOwners::OwnerOf(sdk.HandleOf("127.0.0.2")), nullptr);
  // Once freed, the handle is the second device's to take.
  ASSERT_EQ(Open(*second), GC_ERR_SUCCESS);
  EXPECT_EQ(second->Close(), GC_ERR_SUCCESS);
}

TEST(LocalDeviceHandles, TwoDevicesEachWithItsOwnMonitor) {
  ConnectionStandIn sdk;
  CountedPtr<GenTLLocalDeviceOV> a = MakeDevice({"127.0.0.2", "1", "a", false});
  CountedPtr<GenTLLocalDeviceOV> b = MakeDevice({"127.0.0.3", "2", "b", false});
  CountedPtr<GenTLEvent> eventsA = RegisterEvent(*a, EVENT_MODULE);
  CountedPtr<GenTLEvent> eventsB = RegisterEvent(*b, EVENT_MODULE);
  // In even rounds A is dropped before closing, and in odd rounds both devices simply close.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Open(*a), GC_ERR_SUCCESS);
    ASSERT_EQ(Open(*b), GC_ERR_SUCCESS);
    if (round % 2 == 0) {
      sdk.Drop("127.0.0.2");
      ASSERT_TRUE(NextEventId(*eventsA, kFarMs));
    }
    // B keeps working whether or not A was lost in this round.
    EXPECT_EQ(WriteU32(*b, kUpdateAddress, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(Status(*b), 1u);
    EXPECT_NE(b->ConnectionHandle(), nullptr);
    EXPECT_EQ(a->Close(), GC_ERR_SUCCESS);
    EXPECT_EQ(b->Close(), GC_ERR_SUCCESS);
  }
  // B's monitor never raised an event.
  EXPECT_FALSE(NextEventId(*eventsB, 0));
  EXPECT_EQ(sdk.Connects("127.0.0.2"), 20);
  // A gives 10 disconnects from drops plus 10 from closes, 20 in all, because a close after a loss
  // does not disconnect again; B gives 20 from closes.
  EXPECT_EQ(sdk.Disconnects("127.0.0.2"), 20);
  EXPECT_EQ(sdk.Disconnects("127.0.0.3"), 20);
  eventsA->Close();
  eventsB->Close();
}

}  // namespace
}  // namespace QtlLocalDeviceTest
