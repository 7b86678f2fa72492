// Probing a sensor by address at the product interface, against an
// emulated sensor on a leased loopback address: the probe connects once,
// asks the four identity features on the control port and keeps the
// connection in the tag it hands to the device list.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/TLSControl.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLLocalDevice.h"
#include "product/DeviceTagOV.h"
#include "product/GenTLInterfaceOV.h"
#include "product/InterfaceTagOV.h"
#include "sdk/core/QuelmarSdk.h"
#include "tools/sensor-emulator/EmuDescriptor.h"
#include "tools/sensor-emulator/LoopbackLease.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace QtlProductTest {
namespace {

using Clock = std::chrono::steady_clock;
using GenTLCore::CountedPtr;
using GenTLCore::DeviceTag;
using GenTLCore::GenTLInterface;
using GenTLCore::InterfaceTag;
using GenTLCore::Virel::DeviceTagOV;
using GenTLCore::Virel::GenTLInterfaceOV;
using GenTLCore::Virel::InterfaceTagOV;

// Upper bound for WaitFor in milliseconds (30000 ms, i.e. 30 s), long enough for the emulator to
// notice a closed connection.
constexpr int kPatienceMs = 30000;

// Polls the predicate every 5 ms until it holds or the deadline passes, then calls it once more,
// so a condition that turns true right at the deadline still counts; returns false only if that
// last call fails too.
template <class Pred>
bool WaitFor(Pred pred) {
  const auto end = Clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

struct Identity {
  const char* feature;
  const char* value;
};
// The four features the probe asks for, in the order the GetDevice lines are expected; the model
// and serial together form the tag ID "kqrt1001_70001", and the firmware and version values become
// the tag's firmware and hardware versions.
constexpr Identity kIdentity[] = {
    {"DeviceModelName", "kqrt1001"},
    {"DeviceSerialNumber", "70001"},
    {"DeviceFirmwareVersion", "2.4.1"},
    {"DeviceVersion", "B"},
};

// An emulated sensor whose identity is not part of its descriptor's factory
// values, so that the SDK asks the sensor for it on the control port.
struct IdentitySensor {
  LoopbackLease lease;
  std::unique_ptr<SensorEmulator> emulator;

  // Leaves emulator null when the lease or Start fails, so Ok() covers both failures and the
  // destructor stops only a started emulator.
  IdentitySensor() {
    if (!lease.Ok()) return;
    SensorEmulator::Config config;
    config.address = lease.Address();
    config.acquisition = true;
    emulator = std::make_unique<SensorEmulator>(config);
    // The identity features are added as read-only strings to the default set, so the control port
    // can answer a GetDevice query for each.
    std::vector<EmuDescriptor::Feature> features = EmuDescriptor::DefaultFeatures();
    for (const Identity& i : kIdentity)
      features.push_back({i.feature, EmuDescriptor::Kind::String, i.value, "", "", "RO"});
    emulator->ControlPort().SetFeatures(features);
    std::string text = EmuDescriptor::Build(features);
    // Each factory value element is erased from the built descriptor where found (first occurrence
    // only); with no factory value left, the SDK must read the identity from the control port,
    // which the tests see as GetDevice lines.
    for (const char* factory : {"<DeviceModelName>Kelvo S1 3D</DeviceModelName>",
                                "<DeviceSerialNumber>KS1-20417</DeviceSerialNumber>",
                                "<DeviceFirmwareVersion>1.4.2</DeviceFirmwareVersion>",
                                "<DeviceVersion>2.0.1</DeviceVersion>"}) {
      const auto at = text.find(factory);
      if (at != std::string::npos) text.erase(at, std::string(factory).size());
    }
    emulator->ControlPort().SetDescriptor(text);
    if (!emulator->Start()) emulator.reset();
  }
  ~IdentitySensor() {
    if (emulator) emulator->Stop();
  }
  bool Ok() const { return emulator != nullptr; }
  const std::string& Address() const { return lease.Address(); }

  // Keeps only the control-port lines that start with "GetDevice" (rfind at position 0 is a prefix
  // test); requires a started emulator, since it dereferences emulator.
  std::vector<std::string> IdentityLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : emulator->ControlPort().GetLines())
      if (line.rfind("GetDevice", 0) == 0) lines.push_back(line);
    return lines;
  }
};

// The interface is activated before it is returned, so the tests can probe through it straight
// away.
CountedPtr<GenTLInterfaceOV> NewInterface() {
  CountedPtr<GenTLInterfaceOV> itf(new GenTLInterfaceOV(CountedPtr<InterfaceTag>(new InterfaceTagOV())));
  itf->Activate();
  return itf;
}

std::string LastErrorText() {
  GenTLCore::LastErrorRecord record;
  GenTLCore::GetLastError(record);
  return record.text;
}

// Expects exactly one listed device; otherwise it records a test failure and returns an empty
// pointer, which the callers' ASSERT_TRUE then stops on.
CountedPtr<DeviceTagOV> OnlyTag(GenTLInterface& itf) {
  const GenTLInterface::DeviceList devices = itf.GetDeviceList();
  EXPECT_EQ(devices.size(), 1u);
  if (devices.size() != 1) return CountedPtr<DeviceTagOV>();
  return devices[0]->GetDeviceTag().DynamicCast<DeviceTagOV>();
}

// Seeds status with -7 and maps any nonzero SDK return to -1, so a closed or invalid handle reads
// -1 while a live connection reads 1.
int SensorStatus(SensorHandle_t* handle) {
  int status = -7;
  return Quelmar_GetSensorStatus(handle, &status) == 0 ? status : -1;
}

TEST(DeviceProbe, KeepsTheConnectionAndReadsTheIdentity) {
  IdentitySensor sensor;
  ASSERT_TRUE(sensor.Ok());
  CountedPtr<GenTLInterfaceOV> itf = NewInterface();

  ASSERT_EQ(itf->ProbeDevice("ip", sensor.Address()), GC_ERR_SUCCESS) << LastErrorText();
  // A single accept shows the probe connected once for all four queries.
  EXPECT_EQ(sensor.emulator->Control().GetAcceptCount(), 1u);
  EXPECT_EQ(sensor.IdentityLines(), (std::vector<std::string>{"GetDeviceModelName", "GetDeviceSerialNumber",
                                                              "GetDeviceFirmwareVersion", "GetDeviceVersion"}));
  CountedPtr<DeviceTagOV> tag = OnlyTag(*itf);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->GetID(), "kqrt1001_70001");
  EXPECT_EQ(tag->GetFirmwareVersion(), "2.4.1");
  EXPECT_EQ(tag->GetHardwareVersion(), "B");
  EXPECT_EQ(tag->GetIpAddress(), sensor.Address());
  EXPECT_TRUE(tag->IsReachable());
  EXPECT_FALSE(tag->HasIpConflict() || tag->IsInUse() || tag->RequiresAuthentication());
  // The concatenation is empty only if all four strings are empty: a probe learns none of these
  // values.
  EXPECT_EQ(tag->GetMacAddress() + tag->GetSubnetMask() + tag->GetGateway() + tag->GetUserDefinedName(), "");
  SensorHandle_t* kept = tag->GetKeptConnection();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(SensorStatus(kept), 1);

  // The key in another case probes too. The SDK hands out the same
  // connection again; the listed tag keeps it although the newer probe's
  // tag is dropped as the same device.
  ASSERT_EQ(itf->ProbeDevice("IP", sensor.Address()), GC_ERR_SUCCESS) << LastErrorText();
  // The accept count stays at 1: the second probe, with the key in upper case, got the existing
  // connection instead of a new one.
  EXPECT_EQ(sensor.emulator->Control().GetAcceptCount(), 1u);
  EXPECT_EQ(OnlyTag(*itf).get(), tag.get());
  EXPECT_EQ(tag->GetKeptConnection(), kept);
  EXPECT_EQ(SensorStatus(kept), 1);

  // Destroying the last reference to the tag closes the connection.
  itf = CountedPtr<GenTLInterfaceOV>();
  // With both the interface and the test's tag reference released, nothing holds the tag any more,
  // so its kept connection is closed.
  tag = CountedPtr<DeviceTagOV>();
  EXPECT_TRUE(WaitFor([&] { return !sensor.emulator->Control().HasClient(); }));
  EXPECT_EQ(SensorStatus(kept), -1);
}

TEST(DeviceProbe, FailuresLeaveNoConnectionAndNoDevice) {
  IdentitySensor sensor;
  ASSERT_TRUE(sensor.Ok());
  // Each pass makes a different identity query return "-1" and checks that the probe fails with no
  // device listed.
  for (const Identity& failing : kIdentity) {
    SCOPED_TRACE(failing.feature);
    EmuControlPort::Fault fault;
    fault.replaceReturn = true;
    fault.returnText = "-1";
    // Faults and lines are cleared first, so only the current feature fails and IdentityLines
    // reflects this probe alone.
    sensor.emulator->ControlPort().ClearFaults();
    sensor.emulator->ControlPort().SetFault(std::string("Get") + failing.feature, fault);
    sensor.emulator->ControlPort().ClearLines();
    // The accept count is taken before the probe, so each failing probe must connect exactly once.
    const uint64_t accepts = sensor.emulator->Control().GetAcceptCount();
    CountedPtr<GenTLInterfaceOV> itf = NewInterface();
    EXPECT_EQ(itf->ProbeDevice("ip", sensor.Address()), GC_ERR_ERROR);
    EXPECT_EQ(LastErrorText(), "Failed to read info from device at IP " + sensor.Address());
    EXPECT_TRUE(itf->GetDeviceList().empty());
    EXPECT_EQ(sensor.emulator->Control().GetAcceptCount(), accepts + 1);
    // The queries stop at the failing one, and the connection is closed.
    const std::vector<std::string> lines = sensor.IdentityLines();
    ASSERT_FALSE(lines.empty());
    // The last query seen is the faulted one: no query follows a failure.
    EXPECT_EQ(lines.back(), std::string("Get") + failing.feature);
    EXPECT_TRUE(WaitFor([&] { return !sensor.emulator->Control().HasClient(); }));
  }

  // Nobody listens at the address: the connect fails.
  LoopbackLease empty;
  // This lease has no emulator behind it, so nothing accepts the connection.
  ASSERT_TRUE(empty.Ok());
  CountedPtr<GenTLInterfaceOV> itf = NewInterface();
  EXPECT_EQ(itf->ProbeDevice("ip", empty.Address()), GC_ERR_ERROR);
  EXPECT_EQ(LastErrorText(), "Failed to read info from device at IP " + empty.Address());
  EXPECT_TRUE(itf->GetDeviceList().empty());

  // Only the key "ip" probes.
  sensor.emulator->ControlPort().ClearFaults();
  const uint64_t accepts = sensor.emulator->Control().GetAcceptCount();
  // Any key other than "ip" (in any case) is refused before connecting, so the accept count taken
  // just above stays the same.
  EXPECT_EQ(itf->ProbeDevice("mac", sensor.Address()), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(LastErrorText(), "Unsupported probe key: mac");
  EXPECT_EQ(sensor.emulator->Control().GetAcceptCount(), accepts);
  EXPECT_TRUE(itf->GetDeviceList().empty());
}

}  // namespace
}  // namespace QtlProductTest
