// The product's device tag: identity, sameness, probe keys, refresh and the
// flags behind the access status.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/modules/CountedPtr.h"
#include "product/DeviceTagOV.h"

namespace QtlProductTest {
namespace {

using GenTLCore::CountedPtr;
using GenTLCore::DeviceTag;
using GenTLCore::Virel::DeviceTagOV;

// A tag of another transport with the same identity text.
class ForeignTag : public DeviceTag {
 public:
  std::string GetID() const override { return "kqrt1001_70001"; }
  // Every override returns a fixed value, and CopyFrom does nothing, so any effect seen on a
  // DeviceTagOV comes from that tag's own handling of a tag of another class.
  bool IsSameDevice(const DeviceTag&) const override { return false; }
  std::string GetVendorName() const override { return "other"; }
  std::string GetModelName() const override { return "kqrt1001"; }
  std::string GetVersion() const override { return "9"; }
  std::string GetSerialNumber() const override { return "70001"; }
  bool IsUserDefinedNameAvailable() const override { return false; }
  std::string GetManufacturerInfo() const override { return "other"; }
  uint32_t GetTLVersionMajor() const override { return 9; }
  uint32_t GetTLVersionMinor() const override { return 9; }
  bool IsNoAccess() const override { return false; }
  bool IsAvailable() const override { return true; }
  void CopyFrom(const DeviceTag&) override {}
  bool MatchesProbe(const std::string&, const std::string&) const override { return true; }
};

DeviceTagOV Tag(const std::string& ip, const std::string& model, const std::string& serial) {
  DeviceTagOV tag;
  tag.SetIpAddress(ip);
  tag.SetModel(model);
  tag.SetSerialNumber(serial);
  return tag;
}

TEST(DeviceTag, SameDeviceByModelAndSerialWhateverTheAddress) {
  const DeviceTagOV a = Tag("198.51.100.2", "kqrt1001", "70001");
  // The ID joins model and serial with an underscore: "kqrt1001" and "70001" give
  // "kqrt1001_70001", with no part of the address.
  EXPECT_EQ(a.GetID(), "kqrt1001_70001");
  EXPECT_TRUE(a.IsSameDevice(Tag("198.51.100.9", "kqrt1001", "70001")));
  EXPECT_FALSE(a.IsSameDevice(Tag("198.51.100.2", "kqrt1001", "70002")));
  EXPECT_FALSE(a.IsSameDevice(Tag("198.51.100.2", "kqrt1002", "70001")));
  EXPECT_FALSE(a.IsSameDevice(ForeignTag()));
}

TEST(DeviceTag, ProbeKeyIpInAnyCaseWithTheExactAddressText) {
  const DeviceTagOV tag = Tag("192.0.2.10", "m", "s");
  struct Case {
    const char* key;
    const char* value;
    bool match;
  };
  const Case cases[] = {
      {"ip", "192.0.2.10", true},  {"Ip", "192.0.2.10", true},   {"IP", "192.0.2.10", true},
      {"ip", "192.0.2.010", false}, {"ip", "192.0.2.10 ", false}, {"mac", "192.0.2.10", false},
      {"", "192.0.2.10", false},    {"ip", "", false},
  };
  // The key and value are streamed so that a failure names its row.
  for (const Case& c : cases) EXPECT_EQ(tag.MatchesProbe(c.key, c.value), c.match) << c.key << "/" << c.value;
}

TEST(DeviceTag, CopyFromTakesTextsAndFlagsOfOwnTagsOnly) {
  DeviceTagOV source = Tag("198.51.100.3", "kqrt1001", "70001");
  source.SetFirmwareVersion("2.4.1");
  source.SetHardwareVersion("B");
  source.SetMacAddress("02:00:00:00:00:01");
  source.SetSubnetMask("255.255.255.0");
  source.SetGateway("198.51.100.254");
  source.SetUserDefinedName("left");
  source.SetReachable(true);
  source.SetIpConflict(true);
  source.SetInUse(true);
  source.SetAuthentication(true);

  DeviceTagOV target = Tag("198.51.100.2", "kqrt1001", "70001");
  // Copying from a tag of another class is expected to leave the target as it was: its own
  // address, an empty name and the reachable flag still false.
  target.CopyFrom(ForeignTag());
  EXPECT_EQ(target.GetIpAddress(), "198.51.100.2");
  EXPECT_EQ(target.GetUserDefinedName(), "");
  EXPECT_FALSE(target.IsReachable());

  target.CopyFrom(source);
  // The copy constructor is checked against the same expectations as CopyFrom.
  const DeviceTagOV copy(source);
  // The cast gives both list elements the same type, const DeviceTagOV*, which the braced list
  // needs to deduce one element type.
  for (const DeviceTagOV* t : {static_cast<const DeviceTagOV*>(&target), &copy}) {
    EXPECT_EQ(t->GetIpAddress(), "198.51.100.3");
    EXPECT_EQ(t->GetID(), "kqrt1001_70001");
    EXPECT_EQ(t->GetFirmwareVersion(), "2.4.1");
    EXPECT_EQ(t->GetHardwareVersion(), "B");
    EXPECT_EQ(t->GetMacAddress(), "02:00:00:00:00:01");
    EXPECT_EQ(t->GetSubnetMask(), "255.255.255.0");
    EXPECT_EQ(t->GetGateway(), "198.51.100.254");
    EXPECT_EQ(t->GetUserDefinedName(), "left");
    // All four flags set on the source, including authentication, must come across.
    EXPECT_TRUE(t->IsReachable() && t->HasIpConflict() && t->IsInUse() && t->RequiresAuthentication());
  }
}

TEST(DeviceTag, FlagsGiveTheAccessQuestions) {
  struct Case {
    bool reachable, conflict, inUse;
    bool noAccess, available;
  };
  // In these rows noAccess is true when the tag is unreachable or has an IP conflict, and
  // available is false exactly when it is in use. For example, row four (reachable, conflict, not
  // in use) gives no access but still available.
  const Case cases[] = {
      {true, false, false, false, true},   // read/write
      {true, false, true, false, false},   // busy
      {false, false, false, true, true},   // did not answer the probe
      {true, true, false, true, true},     // uses one of our addresses
      {true, true, true, true, false},     // in use with a conflict
  };
  for (const Case& c : cases) {
    DeviceTagOV tag;
    tag.SetReachable(c.reachable);
    tag.SetIpConflict(c.conflict);
    tag.SetInUse(c.inUse);
    EXPECT_EQ(tag.IsNoAccess(), c.noAccess) << c.reachable << c.conflict << c.inUse;
    EXPECT_EQ(tag.IsAvailable(), c.available) << c.reachable << c.conflict << c.inUse;
    // IsNotInUse is expected to be the negation of the in-use flag in every row.
    EXPECT_EQ(tag.IsNotInUse(), !c.inUse);
  }
}

TEST(DeviceTag, DiscoveryRecordTextsStopAtTheirField) {
  // The braces zero every field before some are filled.
  SensorInfo record{};
  std::memset(record.serialNumber, 'S', sizeof record.serialNumber);  // no NUL at all
  std::memset(record.userDefinedName, 'N', sizeof record.userDefinedName);
  std::strcpy(record.articleNumber, "kqrt1001");
  std::strcpy(record.ip, "198.51.100.2");
  std::strcpy(record.mac, "02:00:00:00:00:01");
  std::strcpy(record.mask, "255.255.255.0");
  std::strcpy(record.gateway, "198.51.100.254");
  std::strcpy(record.firmwareVersion, "2.4.1");
  std::strcpy(record.hardwareVersion, "B");
  std::strcpy(record.qurappConnectedTo, "x");
  // Any nonzero value, here 7, is expected to make RequiresAuthentication true.
  record.authentication = 7;
  const DeviceTagOV tag(record);
  EXPECT_EQ(tag.GetSerialNumber(), std::string(64, 'S'));
  EXPECT_EQ(tag.GetUserDefinedName(), std::string(128, 'N'));
  EXPECT_EQ(tag.GetModelName(), "kqrt1001");
  EXPECT_EQ(tag.GetIpAddress(), "198.51.100.2");
  EXPECT_EQ(tag.GetMacAddress(), "02:00:00:00:00:01");
  EXPECT_EQ(tag.GetSubnetMask(), "255.255.255.0");
  EXPECT_EQ(tag.GetGateway(), "198.51.100.254");
  EXPECT_EQ(tag.GetFirmwareVersion(), "2.4.1");
  EXPECT_EQ(tag.GetHardwareVersion(), "B");
  EXPECT_TRUE(tag.RequiresAuthentication());
  // Discovery decides the flags; the record alone sets none of them.
  EXPECT_FALSE(tag.IsInUse() || tag.IsReachable() || tag.HasIpConflict());
  // The version and the manufacturer text are fixed values that the tag supplies, not values read
  // from the record.
  EXPECT_EQ(tag.GetVersion(), "1.0");
  EXPECT_EQ(tag.GetManufacturerInfo(), "bruvik Qur GmbH");
  EXPECT_TRUE(tag.IsUserDefinedNameAvailable());
}

}  // namespace
}  // namespace QtlProductTest
