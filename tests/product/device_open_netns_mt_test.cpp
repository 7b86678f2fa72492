// Opening discovered sensors through the real QuelmarTL.cti: the consumer's
// calls run in the consumer namespace of a namespace pair, emulated sensors
// answer discovery and connections on the sensor side.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/product/support/OpenedDevice.h"
#include "tests/product/support/SensorWebPort.h"
#include "tests/support/NetnsGate.h"
#include "tools/sensor-emulator/EmuUdpResponder.h"
#include "tools/sensor-emulator/NetNamespace.h"

namespace QtlProductTest {
namespace {

using QtlTest::Producer;

constexpr char kFree[] = "198.51.100.2";
constexpr char kBusy[] = "198.51.100.3";
constexpr char kInUseText[] =
    "kqrt1001_70003 is being used by others. Device connecting will not be carried out.";

EmuUdpResponder::Sensor Discovered(const std::string& serial, const std::string& ip, const std::string& connectedTo) {
  EmuUdpResponder::Sensor sensor;
  sensor.identity.articleNumber = "kqrt1001";
  sensor.identity.serialNumber = serial;
  sensor.identity.ip = ip;
  sensor.identity.qurappConnectedTo = connectedTo;
  sensor.identity.userDefinedName = "name " + serial;
  return sensor;
}

// Two sensors on the sensor side: 70001 free, 70003 in use by another
// application. Both accept connections, so that a connection made to the
// busy one would show.
struct SensorSide {
  EmuUdpResponder responder;
  std::unique_ptr<Port80> web;
  std::unique_ptr<SensorEmulator> free;
  std::unique_ptr<SensorEmulator> busy;

  explicit SensorSide(NetnsPair& rig) {
    responder.AddSensor(Discovered("70001", kFree, ""));
    responder.AddSensor(Discovered("70003", kBusy, "x"));
    web = std::make_unique<Port80>(rig.Sensor(), kFree);
    EXPECT_TRUE(web->Ok());
    EXPECT_TRUE(rig.Sensor().Run([&] {
      EXPECT_TRUE(responder.Start()) << responder.GetError();
      free = StartSensor(kFree, "kqrt1001", "70001");
      busy = StartSensor(kBusy, "kqrt1001", "70003");
    }));
  }
  bool Ok() const { return web->Ok() && free && busy; }
};

class DeviceOpenNetns : public testing::Test {
 protected:
  void SetUp() override {
    QTL_REQUIRE_NETNS();
    NetnsPair::Config config;
    config.consumerAddresses = {"198.51.100.1/24"};
    config.sensorAddresses = {std::string(kFree) + "/24", std::string(kBusy) + "/24"};
    rig_ = std::make_unique<NetnsPair>(config);
    ASSERT_TRUE(rig_->Ok()) << rig_->GetError();
  }

  // GCInitLib, TLOpen, the product interface and a device-list update, in
  // the consumer namespace.
  static void OpenInterface(Producer& p, TL_HANDLE& tl, IF_HANDLE& itf) {
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLUpdateInterfaceList(tl, nullptr, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLOpenInterface(tl, kProductInterfaceId, &itf), GC_ERR_SUCCESS);
  }

  std::unique_ptr<NetnsPair> rig_;
};

TEST_F(DeviceOpenNetns, DiscoveredDeviceOpensAndAProbeOfItsAddressLeavesItAlone) {
  SensorSide sensors(*rig_);
  ASSERT_TRUE(sensors.Ok());
  Producer& p = LoadedCti();
  TL_HANDLE tl = nullptr;
  IF_HANDLE itf = nullptr;
  DEV_HANDLE dev = nullptr;
  EVENT_HANDLE moduleEvent = nullptr;
  ASSERT_TRUE(rig_->Consumer().Run([&] {
    OpenInterface(p, tl, itf);
    ASSERT_EQ(p.IFUpdateDeviceList(itf, nullptr, 1000), GC_ERR_SUCCESS);
    DEV_HANDLE refused = nullptr;
    EXPECT_EQ(p.IFOpenDevice(itf, "kqrt1001_70003", DEVICE_ACCESS_CONTROL, &refused), GC_ERR_TIMEOUT);
    EXPECT_EQ(p.LastError().second, kInUseText);
    EXPECT_EQ(refused, nullptr);

    ASSERT_EQ(p.IFOpenDevice(itf, "kqrt1001_70001", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS)
        << p.LastError().second;
    EXPECT_EQ(DeviceInfoText(p, dev, DEVICE_INFO_USER_DEFINED_NAME), "name 70001");
    ASSERT_EQ(p.GCRegisterEvent(dev, EVENT_MODULE, &moduleEvent), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadReg(p, dev, kConnectionStatusAddress).value, 1u);
    // The address names the listed device, which is open already.
    DEV_HANDLE second = nullptr;
    EXPECT_EQ(p.IFOpenDevice(itf, ("#ip#" + std::string(kFree)).c_str(), DEVICE_ACCESS_CONTROL, &second),
              GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(second, nullptr);
  }));
  EXPECT_EQ(sensors.busy->Control().GetAcceptCount(), 0u);
  EXPECT_EQ(sensors.free->Control().GetAcceptCount(), 1u);

  // Discovery now reports the sensor at another address: probing the old one
  // meets the SDK's connection that the open device holds. The probe asks
  // the sensor over it, but neither keeps nor closes it.
  sensors.responder.SetSensor(0, Discovered("70001", "198.51.100.9", ""));
  ASSERT_TRUE(rig_->Consumer().Run([&] {
    ASSERT_EQ(p.IFUpdateDeviceList(itf, nullptr, 1000), GC_ERR_SUCCESS);
    DEV_HANDLE second = nullptr;
    EXPECT_EQ(p.IFOpenDevice(itf, ("#ip#" + std::string(kFree)).c_str(), DEVICE_ACCESS_CONTROL, &second),
              GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(WriteReg(p, dev, kUpdateConnectionStatusAddress, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadReg(p, dev, kConnectionStatusAddress).value, 1u);
    EXPECT_EQ(NextModuleEvent(p, moduleEvent, 0).rc, GC_ERR_TIMEOUT);
  }));
  EXPECT_EQ(sensors.free->Control().GetAcceptCount(), 1u);
  EXPECT_TRUE(sensors.free->Control().HasClient());

  ASSERT_TRUE(rig_->Consumer().Run([&] {
    EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
  }));
  EXPECT_TRUE(WaitUntil([&] { return !sensors.free->Control().HasClient(); }));
}

// The "Locdev" lines need the log level set when the producer loads, so the
// scenario runs in a child process with a fresh producer. The sensors run in
// the child too: threads started before a fork do not survive it.
TEST_F(DeviceOpenNetns, LogsTheProbeTakeoverAndTheInUseRefusal) {
  if (void* loaded = dlopen(QTL_CTI_PATH, RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(loaded);
    GTEST_SKIP() << "the producer is loaded in this process already; run this test alone (as ctest does)";
  }
  const std::string log = QtlTest::TempPath("qtl_locdev_log");
  const int status = QtlTest::RunInChild(QTL_CTI_PATH, {{"QUELMARTL_LOG_LEVEL", "1"}}, [&](Producer& p) {
    ASSERT_TRUE(QtlTest::RedirectStderr(log));
    SensorSide sensors(*rig_);
    ASSERT_TRUE(sensors.Ok());
    ASSERT_TRUE(rig_->Consumer().Run([&] {
      TL_HANDLE tl = nullptr;
      IF_HANDLE itf = nullptr;
      OpenInterface(p, tl, itf);
      // Probed first: the open takes over the probe's connection. Closed and
      // opened again: it connects.
      DEV_HANDLE dev = nullptr;
      ASSERT_EQ(p.IFOpenDevice(itf, ("#ip#" + std::string(kFree)).c_str(), DEVICE_ACCESS_CONTROL, &dev),
                GC_ERR_SUCCESS);
      ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
      ASSERT_EQ(p.IFOpenDevice(itf, "kqrt1001_70001", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
      ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
      ASSERT_EQ(p.IFUpdateDeviceList(itf, nullptr, 1000), GC_ERR_SUCCESS);
      EXPECT_EQ(p.IFOpenDevice(itf, "kqrt1001_70003", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_TIMEOUT);
      EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    }));
    // One connection for the probe and the first open, one for the second.
    EXPECT_EQ(sensors.free->Control().GetAcceptCount(), 2u);
    EXPECT_EQ(sensors.busy->Control().GetAcceptCount(), 0u);
  });
  const std::string text = QtlTest::ReadFile(log);
  std::remove(log.c_str());
  ASSERT_TRUE(QtlTest::ExitedCleanly(status)) << text;

  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Locdev ", 0) == 0) lines.push_back(line);
  const std::vector<std::string> expected = {
      std::string("Reusing already-established probe connection: ") + kFree,
      std::string("Connecting to: ") + kFree,
      std::string(kFree) + " Connected succesfully",
      kInUseText,
  };
  ASSERT_EQ(lines.size(), expected.size()) << text;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_TRUE(line.size() >= expected[i].size() &&
                line.compare(line.size() - expected[i].size(), expected[i].size(), expected[i]) == 0)
        << line << "\n  should end with: " << expected[i];
  }
}

// While this consumer holds a sensor, the sensor names it as the application
// connected to it: a list update meanwhile leaves the device free to open
// again once this consumer closed it. Another application's hold still
// refuses the open.
TEST_F(DeviceOpenNetns, ADeviceListedWhileThisConsumerHoldsItOpensAgainAfterTheClose) {
  SensorSide sensors(*rig_);
  ASSERT_TRUE(sensors.Ok());
  Producer& p = LoadedCti();
  TL_HANDLE tl = nullptr;
  IF_HANDLE itf = nullptr;
  ASSERT_TRUE(rig_->Consumer().Run([&] {
    OpenInterface(p, tl, itf);
    ASSERT_EQ(p.IFUpdateDeviceList(itf, nullptr, 1000), GC_ERR_SUCCESS);
    DEV_HANDLE dev = nullptr;
    ASSERT_EQ(p.IFOpenDevice(itf, "kqrt1001_70001", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS)
        << p.LastError().second;
    sensors.responder.SetSensor(0, Discovered("70001", kFree, "198.51.100.1"));
    ASSERT_EQ(p.IFUpdateDeviceList(itf, nullptr, 1000), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    ASSERT_EQ(p.IFOpenDevice(itf, "kqrt1001_70001", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS)
        << p.LastError().second;
    ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);

    sensors.responder.SetSensor(0, Discovered("70001", kFree, "another host"));
    ASSERT_EQ(p.IFUpdateDeviceList(itf, nullptr, 1000), GC_ERR_SUCCESS);
    EXPECT_EQ(p.IFOpenDevice(itf, "kqrt1001_70001", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_TIMEOUT);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
  }));
}

// A sensor whose probe answers another model name than its discovery record
// is listed twice: the probed device and the discovered one. Opening the
// discovered device gets the very SDK connection the probe's tag still
// keeps; from then on the device owns it, and once it closed it, the probed
// device must not open on the stale handle but connect anew.
TEST_F(DeviceOpenNetns, AConnectionADeviceOwnedIsNeverHandedOutByAProbesTag) {
  SensorSide sensors(*rig_);
  ASSERT_TRUE(sensors.Ok());
  EmuUdpResponder::Sensor renamed = Discovered("70001", kFree, "");
  renamed.identity.articleNumber = "Q-1001";
  sensors.responder.SetSensor(0, renamed);
  Producer& p = LoadedCti();
  TL_HANDLE tl = nullptr;
  IF_HANDLE itf = nullptr;
  const std::string byAddress = "#ip#" + std::string(kFree);
  ASSERT_TRUE(rig_->Consumer().Run([&] {
    OpenInterface(p, tl, itf);
    // The probe's tag keeps its connection; the open is refused.
    DEV_HANDLE dev = nullptr;
    ASSERT_EQ(p.IFOpenDevice(itf, byAddress.c_str(), DEVICE_ACCESS_READONLY, &dev), GC_ERR_NOT_IMPLEMENTED);
    // The discovered device connects to the same address: the SDK hands it
    // the probe's connection.
    ASSERT_EQ(p.IFOpenDevice(itf, "Q-1001_70001", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS)
        << p.LastError().second;
    EXPECT_EQ(sensors.free->Control().GetAcceptCount(), 1u);
    ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
  }));
  ASSERT_TRUE(WaitUntil([&] { return !sensors.free->Control().HasClient(); }));

  ASSERT_TRUE(rig_->Consumer().Run([&] {
    // The probed device, no longer rediscovered, is found by probing again;
    // it opens on a connection of its own and keeps it.
    DEV_HANDLE dev = nullptr;
    ASSERT_EQ(p.IFOpenDevice(itf, byAddress.c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS)
        << p.LastError().second;
    EXPECT_EQ(DeviceInfoText(p, dev, DEVICE_INFO_MODEL), "kqrt1001");
    EVENT_HANDLE moduleEvent = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(dev, EVENT_MODULE, &moduleEvent), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteReg(p, dev, kUpdateConnectionStatusAddress, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadReg(p, dev, kConnectionStatusAddress).value, 1u);
    EXPECT_EQ(NextModuleEvent(p, moduleEvent, 0).rc, GC_ERR_TIMEOUT);
    EXPECT_TRUE(sensors.free->Control().HasClient() && sensors.free->Stream().HasClient());
    EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
  }));
}

}  // namespace
}  // namespace QtlProductTest
