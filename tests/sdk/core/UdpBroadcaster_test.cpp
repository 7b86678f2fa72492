/*
 * Checks that UdpBroadcaster builds its discovery and network-configuration JSON requests byte for
 * byte. It also checks that caller texts are escaped so they stay string values, and that sending
 * without open sockets fails with no answers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sdk/core/UdpBroadcaster.h"

namespace {

// Used as both the password and the username; the expected request carries it with a trailing
// newline in each.
const std::string kCredential = "ZHRfkVssX4KzPAXouCypfRP=";  // a dummy, 24 characters

} // namespace

TEST(UdpBroadcasterRequest, DiscoveryRequestIsExact)
{
    // The numeric id is written as a JSON string.
    EXPECT_EQ(UdpBroadcaster::BuildDeviceDetailsRequest(123456),
              R"({"action":"GET","id":"123456","parameters":{"deviceDetails":null}})");
}

TEST(UdpBroadcasterRequest, ConfigurationRequestIsExact)
{
    EXPECT_EQ(UdpBroadcaster::BuildNetworkConfigurationRequest(42, "kqrt1001", "70001", "198.51.100.20",
                                                               "255.255.255.0", "198.51.100.254", "cell 4",
                                                               kCredential),
              R"({"action":"SET","articleNumber":"kqrt1001","serialNumber":"70001","id":"42",)"
              R"("parameters":{"configuration":{"network":{"gateway":"198.51.100.254","ip":"198.51.100.20",)"
              R"("mask":"255.255.255.0","method":"PERSISTENT_IP","nic_name":""},"userDefinedName":"cell 4"},)"
              R"("credentials":{"password":"ZHVtbXktY3JlZGVudGlhbDA=\n","username":"ZHVtbXktY3JlZGVudGlhbDA=\n"}}})");
}

// Caller texts stay inside their strings whatever they hold: the request
// parses to exactly the expected members, each text unchanged.
TEST(UdpBroadcasterRequest, CallerTextsCannotAddMembers)
{
    // Quotes, a backslash, newline, tab, a control character and DEL, which would break or extend
    // the JSON if copied raw.
    const std::string hostile = "x\",\"method\":\"DHCP\",\"a\\\":{\"\n\t\x01\x7f";
    const std::string latin1 = "caf\xe9";
    const std::string text = UdpBroadcaster::BuildNetworkConfigurationRequest(
        7, hostile.c_str(), hostile.c_str(), hostile.c_str(), hostile.c_str(), hostile.c_str(), latin1.c_str(),
        hostile);
    nlohmann::json request;
    ASSERT_NO_THROW(request = nlohmann::json::parse(text)) << text;
    // Exactly five top-level members means no key from the inputs was added.
    EXPECT_EQ(request.size(), 5u);
    EXPECT_EQ(request["articleNumber"], hostile);
    EXPECT_EQ(request["serialNumber"], hostile);
    const auto& network = request["parameters"]["configuration"]["network"];
    EXPECT_EQ(network.size(), 5u);
    EXPECT_EQ(network["ip"], hostile);
    EXPECT_EQ(network["mask"], hostile);
    EXPECT_EQ(network["gateway"], hostile);
    // method stays PERSISTENT_IP despite the "DHCP" text in every input.
    EXPECT_EQ(network["method"], "PERSISTENT_IP");
    // Invalid UTF-8 is replaced rather than sent as bytes a JSON reader refuses.
    EXPECT_EQ(request["parameters"]["configuration"]["userDefinedName"], "caf\xef\xbf\xbd");
    EXPECT_EQ(request["parameters"]["credentials"]["password"], hostile + "\n");
    EXPECT_EQ(request["parameters"]["credentials"]["username"], hostile + "\n");
}

TEST(UdpBroadcasterSockets, NothingToSendWithoutSockets)
{
    UdpBroadcaster broadcaster;
    std::vector<std::string> answers;
    // A default-built broadcaster has no sockets, so SendAndCollect returns false and leaves
    // answers empty.
    EXPECT_FALSE(broadcaster.SendAndCollect("x", answers));
    EXPECT_TRUE(answers.empty());
}
