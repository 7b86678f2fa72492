// The interface's network registers through the real QuelmarTL.cti: every
// GenTL call runs in the consumer namespace of a namespace pair; emulated
// sensors on the sensor side answer discovery and configuration, own their
// addresses there and serve port 80. A configuration the sensor accepts
// moves it inside its namespace.

#include <arv.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/api/support/ProducerProcess.h"
#include "tests/product/support/ArvPortDevice.h"
#include "tests/support/NetnsGate.h"
#include "tools/sensor-emulator/EmuSensorNetwork.h"
#include "tools/sensor-emulator/NetNamespace.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace QtlProductTest {
namespace {

using QtlTest::Producer;
using Outcome = EmuSensorNetwork::Outcome;

// ID of the single interface the producer lists; StartAndList opens it, and all port accesses
// below go through the handle it yields.
const char kInterfaceId[] = "QUELMARTL_ITF_Interface";
// A dummy credential: the emulator checks that requests carry it.
const char kCredential[] = "bmN1I5VjCWFqv9L=";
// Against a hang only.
constexpr int kFarDeadlineMs = 30000;

// Register addresses of the Interface port.
constexpr uint64_t kIpAddress = 0x5FFFFF04;
constexpr uint64_t kSubnetMask = 0x5FFFFF0C;
constexpr uint64_t kGateway = 0x5FFFFF10;
constexpr uint64_t kMacAddress = 0x5FFFFF14;
constexpr uint64_t kForceIp = 0x5FFFFF1C;
constexpr uint64_t kForceIpAddress = 0x5FFFFF20;
constexpr uint64_t kForceSubnetMask = 0x5FFFFF24;
constexpr uint64_t kForceGateway = 0x5FFFFF28;
constexpr uint64_t kAuthentication = 0x5FFFFF2C;
// The selector chooses which listed device the per-device network registers show. A value past the
// last device is clamped to it: with two devices, writing 7 reads back as 1.
constexpr uint64_t kDeviceSelector = 0x10000008;
constexpr uint64_t kDeviceAccessStatus = 0x1000000C;

// Packs four octets, the most significant first, into the host-order value the registers hold. For
// example, Ip(192, 168, 100, 10) is 0xC0A8640A.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
// 0xFFFFFF00, the /24 mask that MakeSensor gives every sensor.
constexpr uint32_t kMask24 = Ip(255, 255, 255, 0);

// The producer is a function-local static, so the library is loaded once per process and shared by
// every test. Each test still runs its own GCInitLib/GCCloseLib pair on it. The EXPECT repeats on
// every call, so a failed load is reported in each test that uses it.
Producer& Cti() {
  static Producer producer;
  static const bool loaded = producer.Load(QTL_CTI_PATH);
  EXPECT_TRUE(loaded);
  return producer;
}

// Every sensor gets the same article number, a /24 mask and a gateway of 198.51.100.254. Its name
// is "name " plus the serial, which the configuration request must carry back (checked as "name
// 70001").
EmuUdpResponder::Sensor MakeSensor(const std::string& serial, const std::string& ip) {
  EmuUdpResponder::Sensor sensor;
  sensor.identity.articleNumber = "kqrt1001";
  sensor.identity.serialNumber = serial;
  sensor.identity.ip = ip;
  sensor.identity.mask = "255.255.255.0";
  sensor.identity.gateway = "198.51.100.254";
  sensor.identity.qurappConnectedTo = "";
  sensor.identity.userDefinedName = "name " + serial;
  return sensor;
}

// Result of one port access. rc starts as GC_ERR_ERROR, so a lambda that never ran reads as a
// failure. error is filled only when the call fails.
struct Access {
  GC_ERROR rc = GC_ERR_ERROR;
  std::string error;
  uint64_t value = 0;
};

class NetworkRegisters : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before any thread of the suite starts: the SDK reads it at each request.
    setenv("QUELMAR_NETCFG_CREDENTIAL", kCredential, 1);
  }

  void SetUp() override {
    QTL_REQUIRE_NETNS();
    NetnsPair::Config config;
    config.consumerAddresses = {"198.51.100.1/24"};
    config.sensorAddresses = {};
    rig_ = std::make_unique<NetnsPair>(config);
    ASSERT_TRUE(rig_->Ok()) << rig_->GetError();
    // The emulated network lives in the rig's sensor namespace. The emulator checks that each
    // configuration request carries the same credential that SetUpTestSuite exported.
    sensors_ = std::make_unique<EmuSensorNetwork>(rig_->Sensor(), NetnsPair::SensorDevice);
    sensors_->SetCredential(kCredential);
  }

  // The library is closed only if StartAndList got as far as TLOpen. The sensors are destroyed
  // before the rig because they run inside its sensor namespace.
  void TearDown() override {
    if (tl_ != nullptr) Cti().GCCloseLib();
    sensors_.reset();
    rig_.reset();
  }

  // With web false the sensor serves no port 80, so the interface reports it as not accessible. A
  // negative index means the sensor could not be added.
  int Add(const EmuUdpResponder::Sensor& sensor, bool web = true) {
    const int index = sensors_->AddSensor(sensor, web);
    EXPECT_GE(index, 0) << sensors_->GetError();
    return index;
  }

  // Starts the sensors' UDP service, opens the interface and lists them.
  void StartAndList() {
    // The sensors must answer discovery before the device list is updated below. Run executes the
    // lambda in the consumer namespace, where an ASSERT only leaves the lambda; the outer
    // ASSERT_TRUE checks only that Run itself succeeded.
    ASSERT_TRUE(sensors_->Start()) << sensors_->GetError();
    Producer& p = Cti();
    ASSERT_TRUE(rig_->Consumer().Run([&] {
      ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
      ASSERT_EQ(p.TLOpen(&tl_), GC_ERR_SUCCESS);
      // The interface list has to be updated before TLOpenInterface can find the interface ID.
      ASSERT_EQ(p.TLUpdateInterfaceList(tl_, nullptr, 0), GC_ERR_SUCCESS);
      ASSERT_EQ(p.TLOpenInterface(tl_, kInterfaceId, &itf_), GC_ERR_SUCCESS);
    }));
    // A failed inner ASSERT does not stop the test, so a null handle here is the sign that opening
    // failed.
    ASSERT_NE(itf_, nullptr);
    UpdateList();
  }

  void UpdateList() {
    GC_ERROR rc = GC_ERR_ERROR;
    // Discovery waits up to 1000 ms. Each update also overwrites forced values that were written
    // but not applied with what the sensors report.
    ASSERT_TRUE(rig_->Consumer().Run([&] { rc = Cti().IFUpdateDeviceList(itf_, nullptr, 1000); }));
    ASSERT_EQ(rc, GC_ERR_SUCCESS);
  }

  // One port access of the interface, in the consumer namespace.
  Access Read(uint64_t address, size_t length = 4) {
    // The value is zero-initialised, so a 4-byte read leaves the upper half of the 64-bit field at
    // 0. The 8-byte length is used only for the MAC register.
    Access a;
    EXPECT_TRUE(rig_->Consumer().Run([&] {
      size_t size = length;
      a.rc = Cti().GCReadPort(itf_, address, &a.value, &size);
      // The error text is fetched inside the same Run, straight after the failing call, before any
      // other call can replace it.
      if (a.rc != GC_ERR_SUCCESS) a.error = Cti().LastError().second;
    }));
    return a;
  }
  Access Write(uint64_t address, uint64_t value, size_t length = 4) {
    Access a;
    EXPECT_TRUE(rig_->Consumer().Run([&] {
      size_t size = length;
      // Only the first length bytes of the 64-bit value are written, which is 4 bytes for every
      // register except the MAC.
      a.rc = Cti().GCWritePort(itf_, address, &value, &size);
      if (a.rc != GC_ERR_SUCCESS) a.error = Cti().LastError().second;
    }));
    return a;
  }
  // A failed read is reported with its register address in hex, yet still returns the
  // zero-initialised value so that the checks after it can proceed.
  uint64_t Value(uint64_t address, size_t length = 4) {
    const Access a = Read(address, length);
    EXPECT_EQ(a.rc, GC_ERR_SUCCESS) << std::hex << address << ": " << a.error;
    return a.value;
  }
  void Select(uint32_t index) { ASSERT_EQ(Write(kDeviceSelector, index).rc, GC_ERR_SUCCESS); }
  // Only stores the three forced values. Nothing is sent to a sensor until 1 is written to
  // kForceIp.
  void SetForced(uint32_t ip, uint32_t mask, uint32_t gateway) {
    ASSERT_EQ(Write(kForceIpAddress, ip).rc, GC_ERR_SUCCESS);
    ASSERT_EQ(Write(kForceSubnetMask, mask).rc, GC_ERR_SUCCESS);
    ASSERT_EQ(Write(kForceGateway, gateway).rc, GC_ERR_SUCCESS);
  }
  // The forced values equal the current ones, as after a failed DeviceForceIP.
  void ExpectForcedAtCurrent(uint32_t ip, uint32_t mask, uint32_t gateway) {
    // Both the current and the forced triple are compared, so a refused or failed DeviceForceIP
    // must leave the current values unchanged and reset the forced ones to them.
    EXPECT_EQ(Value(kIpAddress), ip);
    EXPECT_EQ(Value(kSubnetMask), mask);
    EXPECT_EQ(Value(kGateway), gateway);
    EXPECT_EQ(Value(kForceIpAddress), ip);
    EXPECT_EQ(Value(kForceSubnetMask), mask);
    EXPECT_EQ(Value(kForceGateway), gateway);
  }

  std::unique_ptr<NetnsPair> rig_;
  std::unique_ptr<EmuSensorNetwork> sensors_;
  TL_HANDLE tl_ = nullptr;
  IF_HANDLE itf_ = nullptr;
};

// The description as the interface port publishes it.
std::string InterfaceXml(Producer& p, IF_HANDLE itf) {
  // The URL names the description file, its address on the port and its length, both in hex. For
  // "local:f.xml;100;20" the description is read as 0x20 = 32 bytes from address 0x100.
  char url[512] = {};
  size_t size = sizeof url;
  INFO_DATATYPE type = 0;
  EXPECT_EQ(p.GCGetPortURLInfo(itf, 0, URL_INFO_URL, &type, url, &size), GC_ERR_SUCCESS);
  const std::string text = url;  // "local:<file>;<address>;<length>", hexadecimal
  // Searching from the end finds the length after the last ';' and the address after the ';'
  // before it, so a ';' inside the file name does not matter.
  const size_t lengthAt = text.rfind(';');
  const size_t addressAt = text.rfind(';', lengthAt - 1);
  const uint64_t address = std::stoull(text.substr(addressAt + 1, lengthAt - addressAt - 1), nullptr, 16);
  // The buffer is sized from the length in the URL and then filled by reading the port itself.
  std::string xml(std::stoull(text.substr(lengthAt + 1), nullptr, 16), '\0');
  size = xml.size();
  EXPECT_EQ(p.GCReadPort(itf, address, xml.data(), &size), GC_ERR_SUCCESS);
  return xml;
}

// A missing feature fails the test and counts as unlocked. The error is cleared so the next call
// starts with a null GError.
bool Locked(ArvDevice* device, const char* feature) {
  ArvGcNode* node = arv_device_get_feature(device, feature);
  EXPECT_NE(node, nullptr) << feature;
  if (node == nullptr) return false;
  GError* error = nullptr;
  const bool locked = arv_gc_feature_node_is_locked(ARV_GC_FEATURE_NODE(node), &error);
  EXPECT_EQ(error, nullptr) << feature;
  g_clear_error(&error);
  return locked;
}

// The first sensor has no web server and a mixed-case MAC text; the second requires
// authentication. This lets the selector be seen switching every per-device value.
TEST_F(NetworkRegisters, ShowTheSelectedDevicesConfigurationAndKeepForcedValuesPerDevice) {
  EmuUdpResponder::Sensor first = MakeSensor("70001", "192.168.100.10");
  first.identity.gateway = "192.168.100.1";
  first.identity.mac = "00:1a:2B:3c:4D:5e";
  EmuUdpResponder::Sensor second = MakeSensor("70002", "198.51.100.2");
  second.identity.mac = "02:00:00:00:00:02";
  second.identity.authentication = true;
  Add(first, false);
  Add(second);
  StartAndList();

  Select(0);
  EXPECT_EQ(Value(kIpAddress), Ip(192, 168, 100, 10));
  EXPECT_EQ(Value(kSubnetMask), kMask24);
  EXPECT_EQ(Value(kGateway), Ip(192, 168, 100, 1));
  // The MAC is a 48-bit value read through an 8-byte access. The mixed-case text still gives
  // 0x001A2B3C4D5E.
  EXPECT_EQ(Value(kMacAddress, 8), 0x001A2B3C4D5Eu);
  EXPECT_EQ(Value(kAuthentication), 0u);
  // Right after discovery, the forced registers start out equal to the current configuration.
  ExpectForcedAtCurrent(Ip(192, 168, 100, 10), kMask24, Ip(192, 168, 100, 1));

  // Forced values are stored until applied; the current ones cannot be written.
  ASSERT_EQ(Write(kForceIpAddress, Ip(192, 168, 100, 11)).rc, GC_ERR_SUCCESS);
  EXPECT_EQ(Value(kForceIpAddress), Ip(192, 168, 100, 11));
  const Access refused = Write(kIpAddress, Ip(10, 0, 0, 1));
  EXPECT_EQ(refused.rc, GC_ERR_ERROR);
  // Writes to the current-value registers fail with this generic internal error rather than an
  // access-denied code.
  EXPECT_EQ(refused.error, "Internal error: cannot identify the interface custom uint32 register to be written");
  EXPECT_EQ(Value(kIpAddress), Ip(192, 168, 100, 10));
  // The authentication flag is read-only, so writing it is refused with access denied.
  EXPECT_EQ(Write(kAuthentication, 0).rc, GC_ERR_ACCESS_DENIED);

  // A selector beyond the last device selects the last.
  Select(7);
  EXPECT_EQ(Value(kDeviceSelector), 1u);
  EXPECT_EQ(Value(kIpAddress), Ip(198, 51, 100, 2));
  EXPECT_EQ(Value(kMacAddress, 8), 0x020000000002u);
  EXPECT_EQ(Value(kAuthentication), 1u);
  EXPECT_EQ(Value(kForceIpAddress), Ip(198, 51, 100, 2));

  // The description locks the forced values and the command of a sensor that
  // needs authentication; the current values stay readable.
  ArvDevice* device = CreateArvPortDevice({itf_, Cti().GCReadPort, Cti().GCWritePort}, InterfaceXml(Cti(), itf_));
  ASSERT_NE(device, nullptr);
  for (const char* feature : {"DeviceForceIP", "DeviceForceIPAddress", "DeviceForceSubnetMask", "DeviceForceGateway"})
    EXPECT_TRUE(Locked(device, feature)) << feature;
  GError* error = nullptr;
  // These four reads share one GError, and the single check afterwards covers all of them.
  EXPECT_EQ(arv_device_get_integer_feature_value(device, "DeviceIPAddress", &error), Ip(198, 51, 100, 2));
  EXPECT_EQ(arv_device_get_integer_feature_value(device, "DeviceSubnetMask", &error), kMask24);
  EXPECT_EQ(arv_device_get_integer_feature_value(device, "DeviceGateway", &error), Ip(198, 51, 100, 254));
  EXPECT_EQ(arv_device_get_integer_feature_value(device, "DeviceMACAddress", &error), 0x020000000002);
  EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  // Changing the selector through the description to the first device, which needs no
  // authentication, unlocks the force features again.
  arv_device_set_integer_feature_value(device, "DeviceSelector", 0, &error);
  EXPECT_EQ(error, nullptr);
  g_clear_error(&error);
  EXPECT_FALSE(Locked(device, "DeviceForceIP"));
  EXPECT_FALSE(Locked(device, "DeviceForceIPAddress"));
  g_object_unref(device);

  // The first device kept its forced value; the next discovery replaces
  // what was written but not applied with what the sensor reports.
  Select(0);
  // Forced values are kept per device: switching away and back keeps 192.168.100.11.
  EXPECT_EQ(Value(kForceIpAddress), Ip(192, 168, 100, 11));
  UpdateList();
  EXPECT_EQ(Value(kForceIpAddress), Ip(192, 168, 100, 10));
}

// The first sensor can be reached through its web server and the second cannot. This shows that
// the access status after a move depends on whether the port 80 probe succeeds at the new address.
TEST_F(NetworkRegisters, DeviceForceIPMovesTheSensorAndTheNextDiscoveryFindsItThere) {
  Add(MakeSensor("70001", "198.51.100.2"));
  Add(MakeSensor("70002", "198.51.100.3"), false);  // no web server: not reachable
  StartAndList();

  Select(0);
  // READWRITE here comes from the sensor's web server answering at its discovered address.
  EXPECT_EQ(Value(kDeviceAccessStatus), uint64_t{DEVICE_ACCESS_STATUS_READWRITE});
  SetForced(Ip(198, 51, 100, 77), Ip(255, 255, 255, 128), Ip(198, 51, 100, 126));
  const Access applied = Write(kForceIp, 1);
  ASSERT_EQ(applied.rc, GC_ERR_SUCCESS) << applied.error;

  // One request with the tag's identity and name, the forced values and the
  // configured credential.
  ASSERT_TRUE(sensors_->WaitForConfigurationRequests(1, kFarDeadlineMs));
  const std::vector<std::string> requests = sensors_->ConfigurationRequests();
  ASSERT_EQ(requests.size(), 1u);
  const nlohmann::json request = nlohmann::json::parse(requests[0]);
  EXPECT_EQ(request["articleNumber"], "kqrt1001");
  EXPECT_EQ(request["serialNumber"], "70001");
  const nlohmann::json& configuration = request["parameters"]["configuration"];
  EXPECT_EQ(configuration["network"]["ip"], "198.51.100.77");
  EXPECT_EQ(configuration["network"]["mask"], "255.255.255.128");
  EXPECT_EQ(configuration["network"]["gateway"], "198.51.100.126");
  EXPECT_EQ(configuration["userDefinedName"], "name 70001");
  // The credential is checked as the request's username with a trailing newline.
  EXPECT_EQ(request["parameters"]["credentials"]["username"], std::string(kCredential) + "\n");

  // The registers show the new values at once; the sensor moved with its web
  // server, so the probe at the new address found it.
  EXPECT_EQ(Value(kIpAddress), Ip(198, 51, 100, 77));
  EXPECT_EQ(Value(kSubnetMask), Ip(255, 255, 255, 128));
  EXPECT_EQ(Value(kGateway), Ip(198, 51, 100, 126));
  EXPECT_EQ(Value(kDeviceAccessStatus), uint64_t{DEVICE_ACCESS_STATUS_READWRITE});
  EXPECT_TRUE(sensors_->HasAddress("198.51.100.77"));
  EXPECT_FALSE(sensors_->HasAddress("198.51.100.2"));
  EXPECT_TRUE(sensors_->HasAddress("198.51.100.3"));  // the other sensor stays where it was
  EXPECT_TRUE(sensors_->HasWebServer("198.51.100.77"));

  // A sensor without a web server is not reachable at its new address.
  Select(1);
  // A gateway of 0 is accepted as the forced gateway.
  SetForced(Ip(198, 51, 100, 78), kMask24, 0);
  ASSERT_EQ(Write(kForceIp, 1).rc, GC_ERR_SUCCESS);
  EXPECT_EQ(Value(kIpAddress), Ip(198, 51, 100, 78));
  EXPECT_EQ(Value(kGateway), 0u);
  // The move succeeded, but without a web server the probe at .78 fails, so the device becomes not
  // accessible.
  EXPECT_EQ(Value(kDeviceAccessStatus), uint64_t{DEVICE_ACCESS_STATUS_NOACCESS});

  // After rediscovery both sensors are still listed. The moved sensor is found at .77, and its
  // forced values are seeded from that new address.
  UpdateList();
  uint32_t count = 0;
  ASSERT_TRUE(rig_->Consumer().Run([&] { EXPECT_EQ(Cti().IFGetNumDevices(itf_, &count), GC_ERR_SUCCESS); }));
  EXPECT_EQ(count, 2u);
  Select(0);
  EXPECT_EQ(Value(kIpAddress), Ip(198, 51, 100, 77));
  EXPECT_EQ(Value(kForceIpAddress), Ip(198, 51, 100, 77));
  EXPECT_EQ(Value(kDeviceAccessStatus), uint64_t{DEVICE_ACCESS_STATUS_READWRITE});
  Select(1);
  EXPECT_EQ(Value(kIpAddress), Ip(198, 51, 100, 78));
}

TEST_F(NetworkRegisters, FailedConfigurationLeavesTheSensorAndResetsTheForcedValues) {
  Add(MakeSensor("70001", "198.51.100.2"));
  StartAndList();
  Select(0);
  const uint32_t ip = Ip(198, 51, 100, 2);
  const uint32_t gateway = Ip(198, 51, 100, 254);

  // Each outcome is a different way for the sensor to refuse or ignore the request. All of them
  // must end in the same error and leave the sensor where it was.
  const struct {
    const char* name;
    Outcome outcome;
  } refusals[] = {{"BUSY", Outcome::Busy},
                  {"ERROR", Outcome::Error},
                  {"NOT_AUTHORIZED", Outcome::NotAuthorized},
                  {"no answer", Outcome::NoAnswer}};
  // Every refusal still sends one request, so the expected count rises by one each round. It is
  // incremented before the wait so that the wait targets the new total.
  size_t sent = 0;
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    sensors_->SetConfigOutcome(0, refusal.outcome);
    SetForced(Ip(198, 51, 100, 77), kMask24, gateway);
    const Access a = Write(kForceIp, 1);
    EXPECT_EQ(a.rc, GC_ERR_ERROR);
    EXPECT_EQ(a.error, "Setting Network Config failed");
    EXPECT_TRUE(sensors_->WaitForConfigurationRequests(++sent, kFarDeadlineMs));
    EXPECT_EQ(sensors_->ConfigurationRequests().size(), sent);
    ExpectForcedAtCurrent(ip, kMask24, gateway);
    EXPECT_TRUE(sensors_->HasAddress("198.51.100.2"));
  }

  // A sensor whose name is the placeholder "unknown" is not asked at all:
  // the request would store the placeholder as its name. Only that exact
  // text is refused.
  sensors_->SetConfigOutcome(0, Outcome::Ok);
  EmuUdpResponder::Identity identity = sensors_->GetIdentity(0);
  identity.userDefinedName = "unknown";
  sensors_->SetIdentity(0, identity);
  UpdateList();
  SetForced(Ip(198, 51, 100, 77), kMask24, gateway);
  const Access placeholder = Write(kForceIp, 1);
  EXPECT_EQ(placeholder.rc, GC_ERR_ERROR);
  EXPECT_EQ(placeholder.error, "Setting Network Config failed");
  // The count is unchanged because the placeholder name is refused before any request is sent.
  EXPECT_EQ(sensors_->ConfigurationRequests().size(), sent);
  ExpectForcedAtCurrent(ip, kMask24, gateway);

  // The check is case-sensitive: "Unknown" is accepted and produces exactly one more request.
  identity.userDefinedName = "Unknown";
  sensors_->SetIdentity(0, identity);
  UpdateList();
  SetForced(Ip(198, 51, 100, 77), kMask24, gateway);
  EXPECT_EQ(Write(kForceIp, 1).rc, GC_ERR_SUCCESS);
  EXPECT_TRUE(sensors_->WaitForConfigurationRequests(sent + 1, kFarDeadlineMs));
  EXPECT_EQ(sensors_->ConfigurationRequests().size(), sent + 1);
  EXPECT_EQ(Value(kIpAddress), Ip(198, 51, 100, 77));
}

TEST_F(NetworkRegisters, RefusalsSendNothingAndResetTheForcedValues) {
  Add(MakeSensor("70001", "198.51.100.2"));
  EmuUdpResponder::Sensor locked = MakeSensor("70002", "198.51.100.3");
  locked.identity.authentication = true;
  Add(locked);
  StartAndList();
  const uint32_t gateway = Ip(198, 51, 100, 254);

  const struct {
    uint32_t device;
    uint32_t ip, mask, gateway;
    GC_ERROR rc;
    const char* text;
  } cases[] = {
      {1, Ip(198, 51, 100, 77), kMask24, gateway, GC_ERR_ACCESS_DENIED,
       "DeviceForceIP: the device requires authentication; its network configuration cannot be changed here"},
      {0, Ip(224, 0, 0, 9), kMask24, 0, GC_ERR_INVALID_PARAMETER,
       "DeviceForceIP: the IP address 224.0.0.9 is not a unicast address"},
      {0, Ip(198, 51, 100, 77), Ip(255, 0, 255, 0), 0, GC_ERR_INVALID_PARAMETER,
       "DeviceForceIP: the subnet mask 255.0.255.0 is not contiguous"},
      {0, Ip(198, 51, 100, 255), kMask24, 0, GC_ERR_INVALID_PARAMETER,
       "DeviceForceIP: the IP address 198.51.100.255 is the broadcast address of its subnet 198.51.100.0/24"},
      {0, Ip(198, 51, 100, 77), kMask24, Ip(192, 0, 2, 1), GC_ERR_INVALID_PARAMETER,
       "DeviceForceIP: the gateway 192.0.2.1 lies outside the subnet 198.51.100.0/24 of the IP address"},
      {0, Ip(198, 51, 100, 1), kMask24, 0, GC_ERR_INVALID_PARAMETER,
       "DeviceForceIP: the IP address 198.51.100.1 belongs to this host's network card qc0"},
      {0, Ip(198, 51, 100, 3), kMask24, 0, GC_ERR_INVALID_PARAMETER,
       "DeviceForceIP: the IP address 198.51.100.3 is used by the listed device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Select(c.device);
    // The current address is read before forcing, because a refusal must reset the forced values
    // to it. Both sensors share the mask and gateway that MakeSensor set.
    const uint32_t current = static_cast<uint32_t>(Value(kIpAddress));
    SetForced(c.ip, c.mask, c.gateway);
    const Access a = Write(kForceIp, 1);
    EXPECT_EQ(a.rc, c.rc);
    // rfind with position 0 succeeds only when the error starts with the expected text, so any
    // details after it are ignored.
    EXPECT_EQ(a.error.rfind(c.text, 0), 0u) << a.error;
    ExpectForcedAtCurrent(current, kMask24, gateway);
  }

  // Without the credential nothing can be sent; the consumer is told which
  // variable to set (the SDK's own log is off by default).
  Select(0);
  // The SDK reads the variable on each request. It is restored right after the write so that the
  // rest of the process sees it again, whatever the checks below report.
  unsetenv("QUELMAR_NETCFG_CREDENTIAL");
  SetForced(Ip(198, 51, 100, 77), kMask24, gateway);
  const Access a = Write(kForceIp, 1);
  setenv("QUELMAR_NETCFG_CREDENTIAL", kCredential, 1);
  EXPECT_EQ(a.rc, GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(a.error,
            "DeviceForceIP: no network-configuration credential: set the environment variable "
            "QUELMAR_NETCFG_CREDENTIAL to the sensors' credential");
  ExpectForcedAtCurrent(Ip(198, 51, 100, 2), kMask24, gateway);
  // No case in this test ever reached a sensor, so the emulator received no configuration request
  // at all.
  EXPECT_TRUE(sensors_->ConfigurationRequests().empty());
}

TEST_F(NetworkRegisters, OpenDevicesAndDevicesKnownFromAProbeOnlyAreRefused) {
  // The sensor also serves its control and stream ports, with the identity
  // of the emulator's descriptor, so that it can be opened and probed.
  EmuUdpResponder::Sensor sensor = MakeSensor("KS1-20417", "198.51.100.2");
  // The article number is replaced so that the listed ID, the article number, an underscore and
  // the serial, matches the descriptor that the emulator serves on its control and stream ports.
  sensor.identity.articleNumber = "Kelvo S1 3D";
  Add(sensor);
  SensorEmulator::Config config;
  config.address = "198.51.100.2";
  config.acquisition = true;
  SensorEmulator emulator(config);
  bool started = false;
  ASSERT_TRUE(rig_->Sensor().Run([&] { started = emulator.Start(); }));
  ASSERT_TRUE(started) << emulator.GetError();
  StartAndList();
  Producer& p = Cti();
  const std::string id = "Kelvo S1 3D_KS1-20417";

  Select(0);
  DEV_HANDLE dev = nullptr;
  ASSERT_TRUE(rig_->Consumer().Run([&] {
    ASSERT_EQ(p.IFOpenDevice(itf_, id.c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS) << p.LastError().second;
  }));
  SetForced(Ip(198, 51, 100, 77), kMask24, 0);
  Access a = Write(kForceIp, 1);
  // While the device is open, DeviceForceIP is refused with RESOURCE_IN_USE, and the forced values
  // go back to the discovered ones, including the .254 gateway.
  EXPECT_EQ(a.rc, GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(a.error, "DeviceForceIP: the device is open; a new network configuration would cut its connection");
  ExpectForcedAtCurrent(Ip(198, 51, 100, 2), kMask24, Ip(198, 51, 100, 254));
  ASSERT_TRUE(rig_->Consumer().Run([&] { EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS); }));

  // The sensor stops answering discovery; a look-up of another device marks
  // it unusable, and a probe by its address brings it back with what the
  // probe knows: no mask, gateway, MAC or name.
  EmuUdpResponder::Sensor silent = sensors_->Responder().GetSensor(0);
  silent.discovery = EmuUdpResponder::Discovery::Silent;
  sensors_->Responder().SetSensor(0, silent);
  ASSERT_TRUE(rig_->Consumer().Run([&] {
    DEV_HANDLE none = nullptr;
    // Opening an ID that is not listed triggers a discovery. The silent sensor is missing from it,
    // and the open fails with INVALID_ID.
    EXPECT_EQ(p.IFOpenDevice(itf_, "kqrt1001_00000", DEVICE_ACCESS_CONTROL, &none), GC_ERR_INVALID_ID);
    // The "#ip#" form opens the device by probing its address directly, which puts it back in the
    // list with only the address the probe learned.
    ASSERT_EQ(p.IFOpenDevice(itf_, "#ip#198.51.100.2", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS)
        << p.LastError().second;
    EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
  }));
  EXPECT_EQ(Value(kIpAddress), Ip(198, 51, 100, 2));
  EXPECT_EQ(Value(kSubnetMask), 0u);
  EXPECT_EQ(Value(kGateway), 0u);
  EXPECT_EQ(Value(kMacAddress, 8), 0u);
  SetForced(Ip(198, 51, 100, 77), kMask24, 0);
  a = Write(kForceIp, 1);
  EXPECT_EQ(a.rc, GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(a.error,
            "DeviceForceIP: the device is known from a probe by address only; update the device list to find it by "
            "discovery first");
  // The refusal resets the forced values to what the probe knows: the address, with a mask of 0.
  EXPECT_EQ(Value(kForceIpAddress), Ip(198, 51, 100, 2));
  EXPECT_EQ(Value(kForceSubnetMask), 0u);
  EXPECT_TRUE(sensors_->ConfigurationRequests().empty());
  emulator.Stop();
}

}  // namespace
}  // namespace QtlProductTest
