// The rules a forced network configuration must meet before it is sent
// (one row per rule, with the edge on either side where it matters), and the
// local device's refusal of a sensor named with the placeholder.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/TLLogMessage.h"
#include "core/modules/CountedPtr.h"
#include "product/DeviceTagOV.h"
#include "product/ForcedNetworkCheck.h"
#include "product/GenTLLocalDeviceOV.h"
#include "product/NetworkConfig.h"
#include "product/NetworkHelpers.h"

namespace QtlProductTest {
namespace {

using GenTLCore::CountedPtr;
using GenTLCore::DeviceTag;
using GenTLCore::Virel::CheckForcedNetworkValues;
using GenTLCore::Virel::DeviceTagOV;
using GenTLCore::Virel::GenTLLocalDeviceOV;
using GenTLCore::Virel::IpStringToInt;
using GenTLCore::Virel::ipv4_address;
using GenTLCore::Virel::ListedSensorAddress;
using GenTLCore::Virel::network_interface;

// The refusal text is searched for as a substring of the returned reason, so a row can give only
// the part that matters.
struct Case {
  const char* ip;
  const char* mask;
  const char* gateway;
  const char* refusal;  // a part of the text; empty: accepted
};

TEST(ForcedNetworkCheck, EachRuleRefusesWithItsReason) {
  network_interface card;
  card.SetName(L"eth7");
  ipv4_address own;
  // The card's address and mask go through htonl into ipv4_address, while CheckForcedNetworkValues
  // and the listed addresses take the IpStringToInt values as they are.
  own.SetAddress(htonl(IpStringToInt("192.0.2.1")));
  own.SetNetmask(htonl(IpStringToInt("255.255.255.0")));
  card.AddAddress(own);
  const std::vector<network_interface> cards{card};
  const std::vector<ListedSensorAddress> others{{"kqrt1001_70002", IpStringToInt("192.0.2.20")}};

  const Case cases[] = {
      {"192.0.2.10", "255.255.255.0", "192.0.2.254", ""},
      {"192.0.2.10", "255.255.255.0", "0.0.0.0", ""},      // no gateway
      {"10.1.2.3", "255.0.0.0", "10.0.0.1", ""},
      {"192.0.2.10", "255.255.255.252", "0.0.0.0", ""},  // a /30 holds two hosts
      {"0.0.0.0", "255.255.255.0", "0.0.0.0", "the IP address 0.0.0.0 is not a unicast address"},
      {"0.1.2.3", "255.0.0.0", "0.0.0.0", "the IP address 0.1.2.3 is not a unicast address"},
      {"127.0.0.5", "255.0.0.0", "0.0.0.0", "the IP address 127.0.0.5 is not a unicast address"},
      {"224.0.0.1", "255.255.255.0", "0.0.0.0", "the IP address 224.0.0.1 is not a unicast address"},
      {"239.255.255.250", "255.255.255.0", "0.0.0.0", "is not a unicast address"},
      {"240.0.0.1", "255.255.255.0", "0.0.0.0", "is not a unicast address"},
      {"255.255.255.255", "255.255.255.0", "0.0.0.0", "is not a unicast address"},
      {"223.255.255.1", "255.255.255.0", "0.0.0.0", ""},  // last unicast block
      {"192.0.2.10", "255.0.255.0", "0.0.0.0", "the subnet mask 255.0.255.0 is not contiguous"},
      {"192.0.2.10", "255.255.255.1", "0.0.0.0", "the subnet mask 255.255.255.1 is not contiguous"},
      {"192.0.2.0", "255.255.255.0", "0.0.0.0", "the IP address 192.0.2.0 is the network address of its subnet 192.0.2.0/24"},
      {"192.0.2.255", "255.255.255.0", "0.0.0.0",
       "the IP address 192.0.2.255 is the broadcast address of its subnet 192.0.2.0/24"},
      {"192.0.2.7", "255.255.255.248", "0.0.0.0", "broadcast address of its subnet 192.0.2.0/29"},
      {"192.0.2.10", "255.255.255.255", "0.0.0.0", "network address of its subnet 192.0.2.10/32"},
      {"192.0.2.10", "255.255.255.0", "192.0.3.1",
       "the gateway 192.0.3.1 lies outside the subnet 192.0.2.0/24 of the IP address"},
      {"192.0.2.10", "255.255.255.0", "192.0.2.1", ""},  // the host as gateway is fine
      {"192.0.2.1", "255.255.255.0", "0.0.0.0", "the IP address 192.0.2.1 belongs to this host's network card eth7"},
      {"192.0.2.20", "255.255.255.0", "0.0.0.0", "the IP address 192.0.2.20 is used by the listed device kqrt1001_70002"},
  };
  for (const Case& c : cases) {
    // An empty string means accepted; any other text is the reason for the refusal.
    const std::string why =
        CheckForcedNetworkValues(IpStringToInt(c.ip), IpStringToInt(c.mask), IpStringToInt(c.gateway), cards, others);
    // A first character of NUL marks a row that must be accepted.
    if (*c.refusal == '\0') {
      EXPECT_EQ(why, "") << c.ip << " " << c.mask << " " << c.gateway;
    } else {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.ip << " " << c.mask << " " << c.gateway << ": " << why;
    }
  }
}

TEST(ForcedNetworkConfig, PlaceholderNameIsRefusedWithItsLogLine) {
  // The tag carries only an address, a mask and the user-defined name "unknown", which the device
  // is expected to refuse to overwrite.
  CountedPtr<DeviceTagOV> tag(new DeviceTagOV());
  tag->SetIpAddress("198.51.100.2");
  tag->SetSubnetMask("255.255.255.0");
  tag->SetUserDefinedName("unknown");
  GenTLLocalDeviceOV device{CountedPtr<DeviceTag>(tag)};
  // The force values start from the tag's address and mask, and the gateway starts at 0 because
  // the tag has none.
  EXPECT_EQ(device.GetForceIPAddress(), IpStringToInt("198.51.100.2"));
  EXPECT_EQ(device.GetForceSubnetMask(), IpStringToInt("255.255.255.0"));
  EXPECT_EQ(device.GetForceGateway(), 0u);
  device.SetForceIPAddress(IpStringToInt("198.51.100.77"));

  const uint64_t level = GenTLCore::CurrentLogLevel.exchange(GenTLCore::LogLevelAlways);
  testing::internal::CaptureStderr();
  const int32_t rc = device.ForceNetworkConfig();
  const std::string log = testing::internal::GetCapturedStderr();
  GenTLCore::CurrentLogLevel.store(level);
  // -1 is the refusal; the exact log line, including its newline, is checked next.
  EXPECT_EQ(rc, -1);
  EXPECT_NE(log.find("Locdev"), std::string::npos) << log;
  EXPECT_NE(log.find("198.51.100.2: refusing to apply forced network config - the device's user-defined name is "
                     "unknown and would be overwritten with the placeholder \"unknown\"\n"),
            std::string::npos)
      << log;
  // Nothing was applied: the tag keeps its address.
  EXPECT_EQ(device.GetIPAddressText(), "198.51.100.2");
}

}  // namespace
}  // namespace QtlProductTest
