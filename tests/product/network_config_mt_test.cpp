// The host's cards as network_config reads them, inside a network namespace
// that the test builds: two addresses with different masks on one card,
// with and without default routes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "product/NetworkConfig.h"
#include "tests/support/NetnsGate.h"
#include "tools/sensor-emulator/NetNamespace.h"

namespace QtlProductTest {
namespace {

using GenTLCore::Virel::ipv4_address;
using GenTLCore::Virel::network_config;
using GenTLCore::Virel::network_interface;

std::vector<network_interface> CardsIn(const NetNamespace& ns) {
  std::vector<network_interface> cards;
  EXPECT_TRUE(ns.Run([&] {
    network_config config;
    config.Populate();
    cards = config.GetInterfaces();
  }));
  return cards;
}

const network_interface* Find(const std::vector<network_interface>& cards, const std::string& name) {
  for (const network_interface& card : cards)
    if (card.GetNameText() == name) return &card;
  return nullptr;
}

TEST(NetworkConfig, TwoAddressesOnOneCardEachWithItsOwnMask) {
  QTL_REQUIRE_NETNS();
  NetnsPair rig;
  ASSERT_TRUE(rig.Ok()) << rig.GetError();
  NetNamespace& ns = rig.Consumer();
  ASSERT_TRUE(ns.Ip({"addr", "flush", "dev", NetnsPair::ConsumerDevice})) << ns.GetError();
  ASSERT_TRUE(ns.Ip({"addr", "add", "192.0.2.1/24", "brd", "+", "dev", NetnsPair::ConsumerDevice})) << ns.GetError();
  ASSERT_TRUE(ns.Ip({"addr", "add", "198.51.100.7/28", "brd", "+", "dev", NetnsPair::ConsumerDevice}))
      << ns.GetError();

  // Without any default route: no gateway.
  std::vector<network_interface> cards = CardsIn(ns);
  const network_interface* card = Find(cards, NetnsPair::ConsumerDevice);
  ASSERT_NE(card, nullptr);
  const std::vector<ipv4_address> addresses = card->GetAddresses();
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(addresses[0].GetAddressText(), "192.0.2.1");
  EXPECT_EQ(addresses[0].GetNetmaskText(), "255.255.255.0");
  EXPECT_EQ(addresses[0].GetBroadcastText(), "192.0.2.255");
  EXPECT_EQ(addresses[1].GetAddressText(), "198.51.100.7");
  EXPECT_EQ(addresses[1].GetNetmaskText(), "255.255.255.240");
  EXPECT_EQ(addresses[1].GetBroadcastText(), "198.51.100.15");
  EXPECT_EQ(card->GetGatewayText(), "0.0.0.0");
  EXPECT_GT(card->GetMtu(), 0);
  EXPECT_NE(card->GetMacAddressText(), "00:00:00:00:00:00");
  for (const network_interface& c : cards) EXPECT_NE(c.GetNameText(), NetnsPair::SensorDevice);

  // Two default routes and a route with a gateway after them: the default
  // route with the lowest metric gives every card its gateway.
  ASSERT_TRUE(ns.Ip({"route", "add", "default", "via", "192.0.2.254", "metric", "200"})) << ns.GetError();
  ASSERT_TRUE(ns.Ip({"route", "add", "default", "via", "198.51.100.1", "metric", "100"})) << ns.GetError();
  ASSERT_TRUE(ns.Ip({"route", "add", "203.0.113.0/24", "via", "192.0.2.253"})) << ns.GetError();
  cards = CardsIn(ns);
  ASSERT_FALSE(cards.empty());
  for (const network_interface& c : cards) EXPECT_EQ(c.GetGatewayText(), "198.51.100.1") << c.GetNameText();
}

}  // namespace
}  // namespace QtlProductTest
