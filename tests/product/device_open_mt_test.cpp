// Opening sensors by address through the exported functions of the real
// QuelmarTL.cti, against emulated sensors on leased loopback addresses: the
// probe's connection carries the first open, refusals connect nothing, the
// connection monitor raises one connection-lost event per loss, and devices
// of different sensors never disturb each other, also while the sensor keeps
// dropping connections during opens and closes.

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/product/support/OpenedDevice.h"
#include "tools/sensor-emulator/EmuPower.h"
#include "tools/sensor-emulator/LoopbackLease.h"

namespace QtlProductTest {
namespace {

using QtlTest::Producer;

constexpr char kModel[] = "kqrt1001";

// The producer with its interface open, and emulated sensors on leased
// loopback addresses.
class DeviceOpen : public testing::Test {
 protected:
  void SetUp() override {
    Producer& p = LoadedCti();
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    initialised_ = true;
    ASSERT_EQ(p.TLOpen(&tl_), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLUpdateInterfaceList(tl_, nullptr, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLOpenInterface(tl_, kProductInterfaceId, &itf_), GC_ERR_SUCCESS);
  }

  void TearDown() override {
    if (initialised_) LoadedCti().GCCloseLib();
  }

  // Sensors with serial numbers 70001, 70002, ... on leased addresses.
  void StartSensors(int count) {
    lease_ = std::make_unique<LoopbackLease>(count);
    ASSERT_TRUE(lease_->Ok());
    for (int i = 0; i < count; ++i) {
      sensors_.push_back(StartSensor(lease_->Address(i), kModel, std::to_string(70001 + i)));
      ASSERT_TRUE(sensors_.back());
    }
  }

  SensorEmulator& Sensor(int i = 0) { return *sensors_.at(i); }
  std::string Address(int i = 0) const { return lease_->Address(i); }
  static std::string IdOf(int i) { return std::string(kModel) + "_" + std::to_string(70001 + i); }

  // Opens the i-th sensor by its address; the device handle, or null with a
  // test failure.
  DEV_HANDLE OpenByAddress(int i) {
    DEV_HANDLE dev = nullptr;
    Producer& p = LoadedCti();
    EXPECT_EQ(p.IFOpenDevice(itf_, ("#ip#" + Address(i)).c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS)
        << p.LastError().second;
    return dev;
  }

  DEV_HANDLE OpenById(int i) {
    DEV_HANDLE dev = nullptr;
    Producer& p = LoadedCti();
    EXPECT_EQ(p.IFOpenDevice(itf_, IdOf(i).c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS)
        << p.LastError().second;
    return dev;
  }

  static bool Disconnected(SensorEmulator& s) { return !s.Control().HasClient() && !s.Stream().HasClient(); }

  bool initialised_ = false;
  TL_HANDLE tl_ = nullptr;
  IF_HANDLE itf_ = nullptr;
  std::unique_ptr<LoopbackLease> lease_;
  std::vector<std::unique_ptr<SensorEmulator>> sensors_;
};

TEST_F(DeviceOpen, ProbedDeviceOpensOnTheProbesConnection) {
  StartSensors(1);
  Producer& p = LoadedCti();
  DEV_HANDLE dev = OpenByAddress(0);
  ASSERT_NE(dev, nullptr);
  // The probe connected once; the open took its connection over.
  EXPECT_EQ(Sensor().Control().GetAcceptCount(), 1u);
  EXPECT_EQ(Sensor().Stream().GetAcceptCount(), 1u);
  uint32_t listed = 7;
  ASSERT_EQ(p.IFGetNumDevices(itf_, &listed), GC_ERR_SUCCESS);
  EXPECT_EQ(listed, 0u);
  EXPECT_EQ(DeviceInfoText(p, dev, DEVICE_INFO_ID).find(IdOf(0)), 0u);

  INFO_DATATYPE type = 0;
  uint64_t frequency = 0;
  size_t size = sizeof frequency;
  EXPECT_EQ(p.DevGetInfo(dev, DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(p.LastError().second, "Timestamp not handled in this example.");

  // The module event holds up to 256 bytes after its header.
  EVENT_HANDLE moduleEvent = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(dev, EVENT_MODULE, &moduleEvent), GC_ERR_SUCCESS);
  size_t maxSize = 0;
  size = sizeof maxSize;
  ASSERT_EQ(p.EventGetInfo(moduleEvent, EVENT_SIZE_MAX, &type, &maxSize, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(maxSize, 8u + 256u);
  // Device events can be switched on and off; none arrives.
  EVENT_HANDLE deviceEvent = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(dev, EVENT_REMOTE_DEVICE, &deviceEvent), GC_ERR_SUCCESS);
  EXPECT_EQ(NextModuleEvent(p, deviceEvent, 0).rc, GC_ERR_TIMEOUT);
  EXPECT_EQ(p.GCUnregisterEvent(dev, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);

  // Registers while connected: a status refresh changes nothing.
  EXPECT_EQ(ReadReg(p, dev, kConnectionStatusAddress).value, 1u);
  EXPECT_EQ(WriteReg(p, dev, kUpdateConnectionStatusAddress, 7), GC_ERR_SUCCESS);
  const Reg status = ReadReg(p, dev, kConnectionStatusAddress);
  EXPECT_EQ(status.rc, GC_ERR_SUCCESS);
  EXPECT_EQ(status.value, 1u);
  EXPECT_EQ(NextModuleEvent(p, moduleEvent, 0).rc, GC_ERR_TIMEOUT);
  const std::pair<uint32_t, uint32_t> notifications[] = {{5, 1}, {0, 0}, {1, 1}};
  for (const auto& [written, read] : notifications) {
    EXPECT_EQ(WriteReg(p, dev, kEventNotificationAddress, written), GC_ERR_SUCCESS);
    const Reg flag = ReadReg(p, dev, kEventNotificationAddress);
    EXPECT_EQ(flag.rc, GC_ERR_SUCCESS);
    EXPECT_EQ(flag.value, read) << "written " << written;
  }

  // Close ends the connection; the next open connects anew, and its monitor
  // watches the new connection.
  ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
  EXPECT_TRUE(WaitUntil([&] { return Disconnected(Sensor()); }));
  dev = OpenById(0);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(Sensor().Control().GetAcceptCount(), 2u);
  EXPECT_EQ(ReadReg(p, dev, kConnectionStatusAddress).value, 1u);
  ASSERT_EQ(p.GCRegisterEvent(dev, EVENT_MODULE, &moduleEvent), GC_ERR_SUCCESS);
  Sensor().Control().CloseClient();
  const ModuleEvent lost = NextModuleEvent(p, moduleEvent, kPatienceMs);
  ASSERT_EQ(lost.rc, GC_ERR_SUCCESS);
  EXPECT_EQ(lost.id, kConnectionLostEvent);
  EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
}

TEST_F(DeviceOpen, RefusalsConnectNothing) {
  StartSensors(1);
  Producer& p = LoadedCti();
  // The probe connects before the open is refused; the device stays listed
  // beyond the published list and keeps the probe's connection.
  DEV_HANDLE dev = nullptr;
  EXPECT_EQ(p.IFOpenDevice(itf_, ("#ip#" + Address()).c_str(), DEVICE_ACCESS_READONLY, &dev),
            GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.LastError().second, "Read-only device access not implemented by this example");
  EXPECT_EQ(dev, nullptr);
  EXPECT_EQ(Sensor().Control().GetAcceptCount(), 1u);

  struct Refusal {
    DEVICE_ACCESS_FLAGS flags;
    GC_ERROR rc;
    const char* text;
  };
  // The exported function refuses flags outside read-only, control and
  // exclusive with its own text before the device is asked.
  const char* const badFlags =
      "DevOpen: invalid open flags, not one of DEVICE_ACCESS_READONLY, DEVICE_ACCESS_CONTROL and "
      "DEVICE_ACCESS_EXCLUSIVE";
  const Refusal refusals[] = {
      {DEVICE_ACCESS_READONLY, GC_ERR_NOT_IMPLEMENTED, "Read-only device access not implemented by this example"},
      {DEVICE_ACCESS_NONE, GC_ERR_INVALID_PARAMETER, badFlags},
      {DEVICE_ACCESS_UNKNOWN, GC_ERR_INVALID_PARAMETER, badFlags},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(p.IFOpenDevice(itf_, IdOf(0).c_str(), r.flags, &dev), r.rc) << r.flags;
    EXPECT_EQ(p.LastError().second, r.text);
    EXPECT_EQ(dev, nullptr);
  }
  EXPECT_EQ(Sensor().Control().GetAcceptCount(), 1u);

  // Exclusive access opens on the connection the probe left.
  ASSERT_EQ(p.IFOpenDevice(itf_, IdOf(0).c_str(), DEVICE_ACCESS_EXCLUSIVE, &dev), GC_ERR_SUCCESS)
      << p.LastError().second;
  EXPECT_EQ(Sensor().Control().GetAcceptCount(), 1u);
  ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);

  // A sensor switched off cannot be connected to (the SDK tries for its
  // five-second time-out); switched on again, it can.
  EmuPower::SwitchOff(Sensor());
  dev = nullptr;
  EXPECT_EQ(p.IFOpenDevice(itf_, IdOf(0).c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(p.LastError().second, "Connection attempt failed");
  EXPECT_EQ(dev, nullptr);
  ASSERT_TRUE(EmuPower::SwitchOn(Sensor())) << Sensor().GetError();
  dev = OpenById(0);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(ReadReg(p, dev, kConnectionStatusAddress).value, 1u);
  EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
}

TEST_F(DeviceOpen, SlowOrRefusedConnectionsWithinTheTimeOutStillOpen) {
  StartSensors(1);
  Producer& p = LoadedCti();
  DEV_HANDLE dev = OpenByAddress(0);
  ASSERT_NE(dev, nullptr);
  // The SDK retries a refused connection once a second and waits for a late
  // accept, within its five-second time-out. A delay applies from the
  // connection after the current one.
  for (const EmuTcpServer::DelayKind kind : {EmuTcpServer::DelayKind::Backlog, EmuTcpServer::DelayKind::Refuse}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Sensor().Control().SetAcceptDelay(1500, kind);
    ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return Disconnected(Sensor()); }));
    const uint64_t accepts = Sensor().Control().GetAcceptCount();
    const auto start = std::chrono::steady_clock::now();
    dev = OpenById(0);
    ASSERT_NE(dev, nullptr);
    // The open waited for the emulator: the delay really applied.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(Sensor().Control().GetAcceptCount(), accepts + 1);
    EXPECT_EQ(ReadReg(p, dev, kConnectionStatusAddress).value, 1u);
    Sensor().Control().SetAcceptDelay(0, kind);
  }
  EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
}

// How a connection is lost.
struct Loss {
  const char* label;
  void (*cause)(SensorEmulator&);
};
// Switching off comes last: the sensor stays off.
const Loss kLosses[] = {
    {"ControlClosed", [](SensorEmulator& s) { s.Control().CloseClient(); }},
    {"StreamReset", [](SensorEmulator& s) { s.Stream().CloseClient(true); }},
    {"SwitchedOff", [](SensorEmulator& s) { EmuPower::SwitchOff(s); }},
};

TEST_F(DeviceOpen, EachLossRaisesOneConnectionLostEvent) {
  StartSensors(1);
  Producer& p = LoadedCti();
  for (const Loss& loss : kLosses) {
    SCOPED_TRACE(loss.label);
    DEV_HANDLE dev = OpenByAddress(0);
    ASSERT_NE(dev, nullptr);
    EVENT_HANDLE moduleEvent = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(dev, EVENT_MODULE, &moduleEvent), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadReg(p, dev, kConnectionStatusAddress).value, 1u);
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(p.DevGetPort(dev, &remote), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadFrameRate(p, remote), GC_ERR_SUCCESS) << p.LastError().second;

    loss.cause(Sensor());
    const ModuleEvent lost = NextModuleEvent(p, moduleEvent, kPatienceMs);
    ASSERT_EQ(lost.rc, GC_ERR_SUCCESS);
    EXPECT_EQ(lost.id, kConnectionLostEvent);
    EXPECT_EQ(lost.size, 8u);  // no payload
    // The device closed its side: no connection of it is left.
    EXPECT_TRUE(WaitUntil([&] { return Disconnected(Sensor()); }));
    const Reg status = ReadReg(p, dev, kConnectionStatusAddress);
    EXPECT_EQ(status.rc, GC_ERR_SUCCESS);
    EXPECT_EQ(status.value, 0u);
    // Refreshing the status raises nothing more.
    EXPECT_EQ(WriteReg(p, dev, kUpdateConnectionStatusAddress, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(NextModuleEvent(p, moduleEvent, 0).rc, GC_ERR_TIMEOUT);
    EXPECT_EQ(ReadReg(p, dev, kConnectionStatusAddress).value, 0u);
    // The sensor's registers answer errors from now on.
    EXPECT_NE(ReadFrameRate(p, remote), GC_ERR_SUCCESS);
    float rate = 20;
    size_t size = sizeof rate;
    EXPECT_NE(p.GCWritePort(remote, kFrameRateAddress, &rate, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
  }
}

TEST_F(DeviceOpen, TwoDevicesEachWithItsOwnMonitor) {
  StartSensors(2);
  Producer& p = LoadedCti();
  DEV_HANDLE a = OpenByAddress(0);
  DEV_HANDLE b = OpenByAddress(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EVENT_HANDLE eventA = nullptr, eventB = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(a, EVENT_MODULE, &eventA), GC_ERR_SUCCESS);
  ASSERT_EQ(p.GCRegisterEvent(b, EVENT_MODULE, &eventB), GC_ERR_SUCCESS);

  Sensor(0).Control().CloseClient();
  const ModuleEvent lost = NextModuleEvent(p, eventA, kPatienceMs);
  ASSERT_EQ(lost.rc, GC_ERR_SUCCESS);
  EXPECT_EQ(lost.id, kConnectionLostEvent);
  EXPECT_EQ(ReadReg(p, a, kConnectionStatusAddress).value, 0u);
  // B is untouched by A's loss and A's close.
  ASSERT_EQ(p.DevClose(a), GC_ERR_SUCCESS);
  EXPECT_EQ(WriteReg(p, b, kUpdateConnectionStatusAddress, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadReg(p, b, kConnectionStatusAddress).value, 1u);
  EXPECT_EQ(NextModuleEvent(p, eventB, 0).rc, GC_ERR_TIMEOUT);
  EXPECT_TRUE(Sensor(1).Control().HasClient());
  EXPECT_EQ(Sensor(1).Control().GetAcceptCount(), 1u);

  // B's own loss reaches B only.
  Sensor(1).Stream().CloseClient();
  const ModuleEvent lostB = NextModuleEvent(p, eventB, kPatienceMs);
  ASSERT_EQ(lostB.rc, GC_ERR_SUCCESS);
  EXPECT_EQ(lostB.id, kConnectionLostEvent);
  EXPECT_EQ(p.DevClose(b), GC_ERR_SUCCESS);
}

// A lost device's handle value may come back for the next sensor the SDK
// connects: the lost device must never reach that connection.
TEST_F(DeviceOpen, ALostDeviceLeavesTheNextSensorsConnectionAlone) {
  StartSensors(2);
  Producer& p = LoadedCti();
  DEV_HANDLE a = OpenByAddress(0);
  ASSERT_NE(a, nullptr);
  EVENT_HANDLE eventA = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(a, EVENT_MODULE, &eventA), GC_ERR_SUCCESS);
  PORT_HANDLE remoteA = nullptr;
  ASSERT_EQ(p.DevGetPort(a, &remoteA), GC_ERR_SUCCESS);
  Sensor(0).Control().CloseClient();
  ASSERT_EQ(NextModuleEvent(p, eventA, kPatienceMs).rc, GC_ERR_SUCCESS);

  DEV_HANDLE b = OpenByAddress(1);
  ASSERT_NE(b, nullptr);
  EVENT_HANDLE eventB = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(b, EVENT_MODULE, &eventB), GC_ERR_SUCCESS);
  PORT_HANDLE remoteB = nullptr;
  ASSERT_EQ(p.DevGetPort(b, &remoteB), GC_ERR_SUCCESS);
  // A's remote device answers errors only, B's works; no command of A's
  // reaches B's sensor.
  const size_t linesB = Sensor(1).ControlPort().GetLines().size();
  EXPECT_NE(ReadFrameRate(p, remoteA), GC_ERR_SUCCESS);
  EXPECT_EQ(Sensor(1).ControlPort().GetLines().size(), linesB);
  EXPECT_EQ(ReadFrameRate(p, remoteB), GC_ERR_SUCCESS) << p.LastError().second;
  // A refreshed and closed after B opened: B keeps its connection.
  EXPECT_EQ(WriteReg(p, a, kUpdateConnectionStatusAddress, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadReg(p, a, kConnectionStatusAddress).value, 0u);
  ASSERT_EQ(p.DevClose(a), GC_ERR_SUCCESS);
  EXPECT_EQ(WriteReg(p, b, kUpdateConnectionStatusAddress, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadReg(p, b, kConnectionStatusAddress).value, 1u);
  EXPECT_EQ(NextModuleEvent(p, eventB, 0).rc, GC_ERR_TIMEOUT);
  EXPECT_TRUE(Sensor(1).Control().HasClient() && Sensor(1).Stream().HasClient());
  EXPECT_EQ(Sensor(1).Control().GetAcceptCount(), 1u);
  EXPECT_EQ(ReadFrameRate(p, remoteB), GC_ERR_SUCCESS) << p.LastError().second;
  EXPECT_EQ(p.DevClose(b), GC_ERR_SUCCESS);
}

// A sensor that closes its control connection at any step of an open, by
// listed ID or by address: the sensor leaves the command of that step
// unanswered and closes once it arrives. The open fails with a text that
// names the device (a close during the SDK's descriptor read is a failed
// connect), nothing stays connected, and the device opens once the sensor is
// back. The probe's identity reads reach the sensor only for values that its
// descriptor does not hold: the serial-number row leaves it out.
TEST_F(DeviceOpen, ASensorThatClosesDuringTheOpenFailsIt) {
  // {id} and {ip} stand for the sensor's device ID and address.
  const std::string named = "DevOpen: {id} at {ip}: the sensor closed the connection during the open";
  const std::string probed = "Failed to read info from device at IP {ip}: the sensor closed the connection during the open";
  const struct {
    const char* line;  // the step's command, as the sensor receives it
    bool byAddress;
    GC_ERROR code;
    std::string text;
  } cases[] = {
      {"GetXmlDescriptor", false, GC_ERR_INVALID_PARAMETER, "Connection attempt failed"},
      {"GetUserSetDefault", false, GC_ERR_IO, named},
      {"GetHeight", false, GC_ERR_IO, named},
      {"GetXmlDescriptor", true, GC_ERR_ERROR, "Failed to read info from device at IP {ip}"},
      {"GetUserSetDefault", true, GC_ERR_IO, named},
      {"GetDeviceSerialNumber", true, GC_ERR_IO, probed},
      {"GetHeight", true, GC_ERR_IO, named},
  };
  StartSensors(static_cast<int>(std::size(cases)));
  Producer& p = LoadedCti();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.line) + (c.byAddress ? " by address" : " by ID"));
    const int n = static_cast<int>(i);
    SensorEmulator& sensor = Sensor(n);
    if (!c.byAddress) {
      // Listed once by a probe and closed again.
      DEV_HANDLE dev = OpenByAddress(n);
      ASSERT_NE(dev, nullptr);
      ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
      ASSERT_TRUE(WaitUntil([&] { return Disconnected(sensor); }));
    }
    if (std::string(c.line) == "GetDeviceSerialNumber") {
      const std::string serial = std::to_string(70001 + n);
      std::string descriptor = EmuDescriptor::Build(EmuDescriptor::DefaultFeatures(), EmuDescriptor::Variant::Default,
                                                    {kModel, serial});
      const std::string element = "<DeviceSerialNumber>" + serial + "</DeviceSerialNumber>";
      ASSERT_NE(descriptor.find(element), std::string::npos);
      descriptor.erase(descriptor.find(element), element.size());
      sensor.ControlPort().SetDescriptor(descriptor);
      sensor.ControlPort().SetFeature({"DeviceSerialNumber", EmuDescriptor::Kind::String, serial, "", "", "RO"});
    }
    EmuControlPort::Fault silent;
    silent.drop = true;
    silent.times = 1;
    sensor.ControlPort().SetFault(c.line, silent);
    sensor.ControlPort().ClearLines();
    std::thread closer([&] {
      if (sensor.ControlPort().WaitForLine(c.line, kPatienceMs)) sensor.Control().CloseClient();
    });
    const std::string id = c.byAddress ? "#ip#" + Address(n) : IdOf(n);
    DEV_HANDLE dev = nullptr;
    const GC_ERROR rc = p.IFOpenDevice(itf_, id.c_str(), DEVICE_ACCESS_CONTROL, &dev);
    const std::string text = p.LastError().second;
    closer.join();
    EXPECT_EQ(rc, c.code);
    std::string expected = c.text;
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{id}", IdOf(n)}, {"{ip}", Address(n)}}) {
      const size_t at = expected.find(mark);
      if (at != std::string::npos) expected.replace(at, mark.size(), value);
    }
    EXPECT_EQ(text, expected);
    if (rc == GC_ERR_SUCCESS) {
      EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
    EXPECT_TRUE(WaitUntil([&] { return Disconnected(sensor); }));

    // The sensor is back: the device opens as ever.
    sensor.ControlPort().ClearFaults();
    dev = nullptr;
    ASSERT_EQ(p.IFOpenDevice(itf_, id.c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS) << p.LastError().second;
    EXPECT_EQ(ReadReg(p, dev, kConnectionStatusAddress).value, 1u);
    EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
  }
}

// Opens and closes while the sensor drops connections: each open is
// followed by a drop of either connection and a close, each after a random
// pause, so that loss, monitor step, status refresh and close meet in every
// order. Every open works or fails with its reason, and nothing crashes,
// leaks or races.
TEST_F(DeviceOpen, OpenAndCloseWhileTheSensorDropsConnections) {
  StartSensors(1);
  Producer& p = LoadedCti();
  DEV_HANDLE dev = OpenByAddress(0);
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);

  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::thread dropper([&] {
    std::minstd_rand random(28);
    int seen = 0;
    while (WaitUntil([&] { return stop.load() || opened.load() != seen; }) && !stop.load()) {
      seen = opened.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
      EmuTcpServer& server = random() % 2 == 0 ? Sensor().Control() : Sensor().Stream();
      server.CloseClient(random() % 2 == 0);
    }
  });
  std::minstd_rand random(13);
  for (int i = 0; i < 16; ++i) {
    dev = nullptr;
    const GC_ERROR rc = p.IFOpenDevice(itf_, IdOf(0).c_str(), DEVICE_ACCESS_CONTROL, &dev);
    if (rc != GC_ERR_SUCCESS) {
      // A drop meant for the previous round met this connection attempt, or
      // the open after it.
      const std::string text = p.LastError().second;
      if (rc == GC_ERR_INVALID_PARAMETER) {
        EXPECT_EQ(text, "Connection attempt failed");
      } else {
        EXPECT_EQ(rc, GC_ERR_IO);
        EXPECT_EQ(text, "DevOpen: " + IdOf(0) + " at " + Address(0) +
                            ": the sensor closed the connection during the open");
      }
      continue;
    }
    opened.fetch_add(1);
    EVENT_HANDLE moduleEvent = nullptr;
    EXPECT_EQ(p.GCRegisterEvent(dev, EVENT_MODULE, &moduleEvent), GC_ERR_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    EXPECT_EQ(ReadReg(p, dev, kConnectionStatusAddress).rc, GC_ERR_SUCCESS);
    EXPECT_EQ(WriteReg(p, dev, kUpdateConnectionStatusAddress, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
  }
  stop.store(true);
  dropper.join();
  EXPECT_GT(opened.load(), 8);

  // Afterwards the sensor opens and is watched as ever.
  ASSERT_TRUE(WaitUntil([&] { return Disconnected(Sensor()); }));
  dev = OpenById(0);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(ReadReg(p, dev, kConnectionStatusAddress).value, 1u);
  EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
  EXPECT_TRUE(WaitUntil([&] { return Disconnected(Sensor()); }));
}

}  // namespace
}  // namespace QtlProductTest
