// Device discovery through the real QuelmarTL.cti: the consumer's calls run
// in the consumer namespace of a namespace pair, emulated sensors answer
// discovery on the sensor side, and port 80 listeners stand in for the
// sensors' web servers that the reachability probe knocks at.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/api/support/ProducerProcess.h"
#include "tests/product/support/SensorWebPort.h"
#include "tests/support/NetnsGate.h"
#include "tools/sensor-emulator/EmuUdpResponder.h"
#include "tools/sensor-emulator/NetNamespace.h"

namespace QtlProductTest {
namespace {

using Clock = std::chrono::steady_clock;
using QtlTest::Producer;

const char kInterfaceId[] = "QUELMARTL_ITF_Interface";


// The producer, loaded once into this process; every test initialises and
// closes it.
Producer& Cti() {
  static Producer producer;
  static const bool loaded = producer.Load(QTL_CTI_PATH);
  EXPECT_TRUE(loaded);
  return producer;
}

EmuUdpResponder::Sensor Sensor(const std::string& serial, const std::string& ip, const std::string& connectedTo) {
  EmuUdpResponder::Sensor sensor;
  sensor.identity.articleNumber = "kqrt1001";
  sensor.identity.serialNumber = serial;
  sensor.identity.ip = ip;
  sensor.identity.qurappConnectedTo = connectedTo;
  sensor.identity.userDefinedName = "name " + serial;
  return sensor;
}

struct Listed {
  std::string id, vendor, model, serial, userName, version;
  int32_t access = -1;
};

std::string InfoText(Producer& p, IF_HANDLE itf, const std::string& id, DEVICE_INFO_CMD command) {
  INFO_DATATYPE type = 0;
  char text[256] = {};
  size_t size = sizeof text;
  EXPECT_EQ(p.IFGetDeviceInfo(itf, id.c_str(), command, &type, text, &size), GC_ERR_SUCCESS) << id << " " << command;
  return text;
}

std::vector<Listed> ListDevices(Producer& p, IF_HANDLE itf) {
  std::vector<Listed> list;
  uint32_t count = 0;
  EXPECT_EQ(p.IFGetNumDevices(itf, &count), GC_ERR_SUCCESS);
  for (uint32_t i = 0; i < count; ++i) {
    Listed d;
    char id[256] = {};
    size_t size = sizeof id;
    EXPECT_EQ(p.IFGetDeviceID(itf, i, id, &size), GC_ERR_SUCCESS);
    d.id = id;
    d.vendor = InfoText(p, itf, d.id, DEVICE_INFO_VENDOR);
    d.model = InfoText(p, itf, d.id, DEVICE_INFO_MODEL);
    d.serial = InfoText(p, itf, d.id, DEVICE_INFO_SERIAL_NUMBER);
    d.userName = InfoText(p, itf, d.id, DEVICE_INFO_USER_DEFINED_NAME);
    d.version = InfoText(p, itf, d.id, DEVICE_INFO_VERSION);
    INFO_DATATYPE type = 0;
    size = sizeof d.access;
    EXPECT_EQ(p.IFGetDeviceInfo(itf, d.id.c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &d.access, &size),
              GC_ERR_SUCCESS);
    list.push_back(d);
  }
  return list;
}

std::vector<std::string> Ids(const std::vector<Listed>& list) {
  std::vector<std::string> ids;
  for (const Listed& d : list) ids.push_back(d.id);
  return ids;
}

class DeviceDiscovery : public testing::Test {
 protected:
  void SetUp() override {
    QTL_REQUIRE_NETNS();
    NetnsPair::Config config;
    config.consumerAddresses = {"198.51.100.1/24"};
    config.sensorAddresses = {"198.51.100.2/24", "198.51.100.3/24", "198.51.100.6/24"};
    rig_ = std::make_unique<NetnsPair>(config);
    ASSERT_TRUE(rig_->Ok()) << rig_->GetError();
  }

  void StartResponder() {
    bool started = false;
    ASSERT_TRUE(rig_->Sensor().Run([&] { started = responder_.Start(); }));
    ASSERT_TRUE(started) << responder_.GetError();
  }

  // GCInitLib, TLOpen and the product interface, in the consumer namespace.
  void OpenInterface() {
    Producer& p = Cti();
    ASSERT_TRUE(rig_->Consumer().Run([&] {
      ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
      ASSERT_EQ(p.TLOpen(&tl_), GC_ERR_SUCCESS);
      ASSERT_EQ(p.TLUpdateInterfaceList(tl_, nullptr, 0), GC_ERR_SUCCESS);
      ASSERT_EQ(p.TLOpenInterface(tl_, kInterfaceId, &itf_), GC_ERR_SUCCESS);
    }));
    ASSERT_NE(itf_, nullptr);
  }

  void TearDown() override {
    if (tl_ != nullptr) Cti().GCCloseLib();
  }

  // One IFUpdateDeviceList in the consumer namespace: its code, last error
  // text, change flag and duration.
  struct Update {
    GC_ERROR rc = GC_ERR_ERROR;
    std::string error;
    bool8_t changed = 2;
    int64_t ms = 0;
  };
  Update UpdateList(uint64_t timeout) {
    Update u;
    Producer& p = Cti();
    EXPECT_TRUE(rig_->Consumer().Run([&] {
      const auto start = Clock::now();
      u.rc = p.IFUpdateDeviceList(itf_, &u.changed, timeout);
      u.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      if (u.rc != GC_ERR_SUCCESS) u.error = p.LastError().second;
    }));
    return u;
  }

  std::unique_ptr<NetnsPair> rig_;
  EmuUdpResponder responder_;
  TL_HANDLE tl_ = nullptr;
  IF_HANDLE itf_ = nullptr;
};

TEST_F(DeviceDiscovery, ListsEverySensorWithItsAccessStatus) {
  // Free sensors answer on port 80 unless said otherwise; sensors in use
  // are not probed at all (no listener on their addresses).
  Port80 web2(rig_->Sensor(), "198.51.100.2");
  Port80 web3(rig_->Sensor(), "198.51.100.3");
  Port80 ownWeb(rig_->Consumer(), "198.51.100.1");
  ASSERT_TRUE(web2.Ok() && web3.Ok() && ownWeb.Ok());
  struct Expected {
    const char* serial;
    const char* ip;
    const char* connectedTo;
    int32_t access;
  };
  const Expected sensors[] = {
      {"70001", "198.51.100.2", "", DEVICE_ACCESS_STATUS_READWRITE},
      {"70002", "198.51.100.3", "none", DEVICE_ACCESS_STATUS_READWRITE},
      {"70003", "198.51.100.4", "x", DEVICE_ACCESS_STATUS_BUSY},
      {"70004", "198.51.100.5", "None", DEVICE_ACCESS_STATUS_BUSY},
      {"70005", "198.51.100.6", "", DEVICE_ACCESS_STATUS_NOACCESS},   // port 80 closed
      {"70006", "198.51.100.77", "", DEVICE_ACCESS_STATUS_NOACCESS},  // nobody owns it: silent
      {"70007", "198.51.100.1", "", DEVICE_ACCESS_STATUS_NOACCESS},   // the consumer's own address
      {"70008", "198.51.100.2", "", DEVICE_ACCESS_STATUS_READWRITE},  // same address as 70001
  };
  for (const Expected& e : sensors) responder_.AddSensor(Sensor(e.serial, e.ip, e.connectedTo));
  StartResponder();
  OpenInterface();

  // The time-out passed does not shorten the update: the SDK's collection
  // window and the silent address's probe deadline are waited for.
  const Update first = UpdateList(100);
  ASSERT_EQ(first.rc, GC_ERR_SUCCESS) << first.error;
  EXPECT_EQ(first.changed, 1);
  EXPECT_GE(first.ms, 1290);

  Producer& p = Cti();
  std::vector<Listed> list;
  ASSERT_TRUE(rig_->Consumer().Run([&] { list = ListDevices(p, itf_); }));
  ASSERT_EQ(list.size(), std::size(sensors));
  for (size_t i = 0; i < list.size(); ++i) {
    const Expected& e = sensors[i];
    EXPECT_EQ(list[i].id, std::string("kqrt1001_") + e.serial);
    EXPECT_EQ(list[i].vendor, "bruvik Qur GmbH");
    EXPECT_EQ(list[i].model, "kqrt1001");
    EXPECT_EQ(list[i].serial, e.serial);
    EXPECT_EQ(list[i].userName, std::string("name ") + e.serial);
    EXPECT_EQ(list[i].version, "1.0");
    EXPECT_EQ(list[i].access, e.access) << e.serial << " at " << e.ip << " connected to \"" << e.connectedTo << '"';
  }

  ASSERT_TRUE(rig_->Consumer().Run([&] {
    INFO_DATATYPE type = 0;
    uint64_t frequency = 0;
    size_t size = sizeof frequency;
    EXPECT_EQ(p.IFGetDeviceInfo(itf_, "kqrt1001_70001", DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size),
              GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(p.LastError().second, "Timestamp not handled in this example.");
    // These sensors answer discovery only: opening tries to connect and
    // fails with its reason; a device without access is refused before that.
    DEV_HANDLE dev = nullptr;
    EXPECT_EQ(p.IFOpenDevice(itf_, "kqrt1001_70001", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(p.LastError().second, "Connection attempt failed");
    EXPECT_EQ(p.IFOpenDevice(itf_, "kqrt1001_70005", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(dev, nullptr);
  }));
  web2.Drain();
  web3.Drain();
  ownWeb.Drain();

  // A second update keeps the list as it is.
  const Update second = UpdateList(0xFFFFFFFF);
  ASSERT_EQ(second.rc, GC_ERR_SUCCESS) << second.error;
  EXPECT_EQ(second.changed, 0);
  std::vector<Listed> again;
  ASSERT_TRUE(rig_->Consumer().Run([&] { again = ListDevices(p, itf_); }));
  EXPECT_EQ(Ids(again), Ids(list));
}

TEST_F(DeviceDiscovery, VanishedSensorsLeaveAndFailedDiscoveryKeepsTheList) {
  Port80 web2(rig_->Sensor(), "198.51.100.2");
  Port80 web3(rig_->Sensor(), "198.51.100.3");
  ASSERT_TRUE(web2.Ok() && web3.Ok());
  const EmuUdpResponder::Sensor first = Sensor("70001", "198.51.100.2", "");
  const EmuUdpResponder::Sensor second = Sensor("70002", "198.51.100.3", "");
  EmuUdpResponder::Sensor silentFirst = first, silentSecond = second;
  silentFirst.discovery = silentSecond.discovery = EmuUdpResponder::Discovery::Silent;
  responder_.AddSensor(silentFirst);
  responder_.AddSensor(silentSecond);
  StartResponder();
  OpenInterface();
  Producer& p = Cti();

  // No sensor answers: an empty list, no error.
  Update u = UpdateList(1000);
  ASSERT_EQ(u.rc, GC_ERR_SUCCESS) << u.error;
  std::vector<Listed> list;
  ASSERT_TRUE(rig_->Consumer().Run([&] { list = ListDevices(p, itf_); }));
  EXPECT_TRUE(list.empty());

  responder_.SetSensor(0, first);
  responder_.SetSensor(1, second);
  u = UpdateList(1000);
  ASSERT_EQ(u.rc, GC_ERR_SUCCESS) << u.error;
  ASSERT_TRUE(rig_->Consumer().Run([&] { list = ListDevices(p, itf_); }));
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"kqrt1001_70001", "kqrt1001_70002"}));
  web2.Drain();
  web3.Drain();

  // A sensor that no longer answers (and is not open) leaves the list.
  responder_.SetSensor(1, silentSecond);
  u = UpdateList(1000);
  ASSERT_EQ(u.rc, GC_ERR_SUCCESS) << u.error;
  EXPECT_EQ(u.changed, 1);
  ASSERT_TRUE(rig_->Consumer().Run([&] { list = ListDevices(p, itf_); }));
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"kqrt1001_70001"}));

  // Without a network card besides loopback the SDK's discovery fails: the
  // update answers -1001 and the published list stays as it was.
  ASSERT_TRUE(rig_->Consumer().Ip({"addr", "flush", "dev", NetnsPair::ConsumerDevice}))
      << rig_->Consumer().GetError();
  u = UpdateList(1000);
  EXPECT_EQ(u.rc, GC_ERR_ERROR);
  EXPECT_EQ(u.error, "No devices found");
  ASSERT_TRUE(rig_->Consumer().Run([&] { list = ListDevices(p, itf_); }));
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"kqrt1001_70001"}));
}

}  // namespace
}  // namespace QtlProductTest
