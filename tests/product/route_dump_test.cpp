// The routing-table dump reader on crafted datagrams: fed directly, and
// received from a local datagram socket pair that stands in for rtnetlink.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "product/NetworkConfig.h"

namespace QtlProductTest {
namespace {

using GenTLCore::Virel::ReadRouteDump;
using GenTLCore::Virel::RouteDumpParser;
using Bytes = std::vector<uint8_t>;
using Status = RouteDumpParser::Status;

// Every message of the request under test carries this pid and sequence, and the parser is built
// with the same pair. A message with any other pid or sequence belongs to another request and is
// skipped, as the "another request" case checks.
constexpr uint32_t kPort = 4242;
constexpr uint32_t kSequence = 77;

// Returns the address in the network byte order that inet_pton writes, which is the order
// RTA_GATEWAY carries, so the parser's result compares with it directly.
uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// The defaults describe a main-table IPv4 default route (dstLen 0) of the request under test, with
// no gateway and no priority. Each case changes only the field it is about.
struct Route {
  uint32_t gateway = 0;
  uint8_t dstLen = 0;
  uint8_t table = RT_TABLE_MAIN;
  uint8_t family = AF_INET;
  int64_t priority = -1;  // -1: no priority attribute
  uint32_t port = kPort;
  uint32_t sequence = kSequence;
};

// Pads with zeros to a multiple of 4, the alignment netlink headers and attributes keep, so the
// next header or attribute starts where the previous length says it ends.
void Append(Bytes& out, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
  while (out.size() % 4 != 0) out.push_back(0);
}

// Writes an 8-byte attribute: a 4-byte rtattr whose rta_len is RTA_LENGTH(4) = 8, then the value
// in host byte order.
void Attribute(Bytes& out, uint16_t type, uint32_t value) {
  rtattr a{};
  a.rta_len = RTA_LENGTH(4);
  a.rta_type = type;
  Append(out, &a, sizeof a);
  Append(out, &value, 4);
}

// The body is built first so that nlmsg_len can be taken from its final size: 16 header bytes, 12
// for rtmsg and 8 per attribute. For example, a route with a priority and a gateway has OIF,
// PRIORITY and GATEWAY attributes, giving 16 + 12 + 24 = 52 bytes.
Bytes RouteMessage(const Route& r) {
  Bytes body;
  rtmsg m{};
  m.rtm_family = r.family;
  m.rtm_dst_len = r.dstLen;
  m.rtm_table = r.table;
  m.rtm_type = RTN_UNICAST;
  Append(body, &m, sizeof m);
  // Only a route with a prefix length carries RTA_DST, so a nonzero dstLen turns the message into
  // a non-default route.
  if (r.dstLen != 0) Attribute(body, RTA_DST, Ip("203.0.113.0"));
  Attribute(body, RTA_OIF, 2);
  // A priority of -1 leaves the attribute out, so the message has no priority at all rather than
  // priority 0.
  if (r.priority >= 0) Attribute(body, RTA_PRIORITY, static_cast<uint32_t>(r.priority));
  // A zero gateway omits RTA_GATEWAY, which is how the point-to-point default route in the cases
  // is built.
  if (r.gateway != 0) Attribute(body, RTA_GATEWAY, r.gateway);
  nlmsghdr h{};
  h.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + body.size());
  h.nlmsg_type = RTM_NEWROUTE;
  h.nlmsg_flags = NLM_F_MULTI;
  h.nlmsg_seq = r.sequence;
  h.nlmsg_pid = r.port;
  Bytes out;
  Append(out, &h, sizeof h);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The end of a dump carries a 4-byte status.
Bytes Control(uint16_t type, uint32_t port = kPort, uint32_t sequence = kSequence) {
  // NLMSG_LENGTH(4) gives 20 bytes: the 16-byte header plus the status that follows it.
  nlmsghdr h{};
  h.nlmsg_len = NLMSG_LENGTH(4);
  h.nlmsg_type = type;
  h.nlmsg_flags = NLM_F_MULTI;
  h.nlmsg_seq = sequence;
  h.nlmsg_pid = port;
  Bytes out;
  Append(out, &h, sizeof h);
  // The status is 0 even for NLMSG_ERROR, and the error cases still expect Failed, so the parser
  // is checked on the message type alone.
  const int32_t status = 0;
  Append(out, &status, 4);
  return out;
}

// Each part is already 4-aligned, so concatenating them yields a datagram in which each header
// follows the previous message directly.
Bytes Join(const std::vector<Bytes>& messages) {
  Bytes out;
  for (const Bytes& m : messages) out.insert(out.end(), m.begin(), m.end());
  return out;
}

struct Outcome {
  Status status;
  uint32_t gateway;
};

// Uses a fresh parser for each call and stops feeding at the first status other than More, so
// datagrams after Done or Failed are never read. The gateway is whatever the parser held at that
// point.
Outcome FeedAll(const std::vector<Bytes>& datagrams) {
  RouteDumpParser parser(kPort, kSequence);
  Status status = Status::More;
  for (const Bytes& d : datagrams) {
    status = parser.Feed(d.data(), d.size());
    if (status != Status::More) break;
  }
  return {status, parser.GetGateway()};
}

TEST(RouteDump, TakesTheMainTablesDefaultRouteWithTheLowestPriority) {
  const uint32_t gw = Ip("192.0.2.254");
  Route other;
  other.dstLen = 24;
  other.gateway = Ip("192.0.2.253");
  Route slow;
  slow.gateway = Ip("192.0.2.252");
  slow.priority = 200;
  Route fast;
  fast.gateway = gw;
  fast.priority = 100;
  Route local;
  local.table = RT_TABLE_LOCAL;
  local.gateway = Ip("192.0.2.251");
  Route v6;
  v6.family = AF_INET6;
  v6.gateway = Ip("192.0.2.250");
  Route noGateway;  // a default route over a point-to-point link
  Route foreign;
  foreign.gateway = Ip("192.0.2.249");
  foreign.port = kPort + 1;
  Route stale;
  stale.gateway = Ip("192.0.2.248");
  stale.sequence = kSequence - 1;

  struct Case {
    const char* name;
    std::vector<Bytes> datagrams;
    Status status;
    uint32_t gateway;
  };
  // Reading the last two cases: a default route after NLMSG_DONE leaves the gateway at 0, while a
  // route before NLMSG_ERROR is still reported by the parser, even though the dump fails.
  const Case cases[] = {
      {"several messages per datagram, end message with data after them",
       {Join({RouteMessage(fast), RouteMessage(other), Control(NLMSG_DONE)})},
       Status::Done,
       gw},
      {"a non-default route with a gateway after the default route",
       {Join({RouteMessage(fast)}), Join({RouteMessage(other), RouteMessage(other)}), Control(NLMSG_DONE)},
       Status::Done,
       gw},
      {"lowest priority wins, whatever the order",
       {Join({RouteMessage(slow), RouteMessage(fast), RouteMessage(slow), Control(NLMSG_DONE)})},
       Status::Done,
       gw},
      {"other tables, other families and routes without gateway do not count",
       {Join({RouteMessage(local), RouteMessage(v6), RouteMessage(noGateway), RouteMessage(other)}),
        Control(NLMSG_DONE)},
       Status::Done,
       0},
      {"messages of another request are skipped, their end too",
       {Join({RouteMessage(foreign), RouteMessage(stale), Control(NLMSG_DONE, kPort + 1),
              Control(NLMSG_DONE, kPort, kSequence + 1)})},
       Status::More,
       0},
      {"nothing after the end message is read",
       {Join({Control(NLMSG_DONE), RouteMessage(fast)})},
       Status::Done,
       0},
      {"an error message fails the dump", {Join({RouteMessage(fast), Control(NLMSG_ERROR)})}, Status::Failed, gw},
  };
  // FeedAll builds a new parser for every case, so no state carries over between them; the case
  // name is streamed into each failure message.
  for (const Case& c : cases) {
    const Outcome o = FeedAll(c.datagrams);
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.gateway, c.gateway) << c.name;
  }
}

TEST(RouteDump, MalformedDatagramsFail) {
  Route fast;
  fast.gateway = Ip("192.0.2.254");
  const Bytes good = RouteMessage(fast);

  // Sets nlmsg_len 4 bytes past the end of the datagram: 56 bytes claimed for a 52-byte message.
  Bytes tooLong = good;
  const uint32_t claimed = static_cast<uint32_t>(good.size() + 4);
  std::memcpy(tooLong.data(), &claimed, 4);
  // 8 is smaller than the 16-byte header itself, so the message cannot even hold its own header.
  Bytes tooShort = good;
  const uint32_t tiny = 8;
  std::memcpy(tooShort.data(), &tiny, 4);
  // Only 10 bytes, not even a complete header. The empty datagram in the loop below must also
  // fail.
  const Bytes cut(good.begin(), good.begin() + 10);

  for (const Bytes& d : {tooLong, tooShort, cut, Bytes()}) {
    RouteDumpParser parser(kPort, kSequence);
    EXPECT_EQ(parser.Feed(d.data(), d.size()), Status::Failed) << d.size();
    EXPECT_EQ(parser.GetGateway(), 0u);
  }
  // An attribute that claims more than its message is not read past it.
  Bytes badAttribute = good;
  const uint16_t huge = 0x7FFF;
  // good.size() - 8 is where the gateway attribute, the last one, starts; its first two bytes are
  // rta_len. The parser must ignore that attribute and keep the datagram: More, with no gateway.
  std::memcpy(badAttribute.data() + good.size() - 8, &huge, 2);
  RouteDumpParser parser(kPort, kSequence);
  EXPECT_EQ(parser.Feed(badAttribute.data(), badAttribute.size()), Status::More);
  EXPECT_EQ(parser.GetGateway(), 0u);
}

// An AF_UNIX datagram pair keeps message boundaries as netlink does, so each Send arrives at
// Reader() as exactly one datagram. Sends go out on fds_[1], and fds_[0] is read.
class DatagramPair : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void Send(const Bytes& datagram) {
    // The whole datagram must leave in a single send, otherwise the reader would see a different
    // message split.
    ASSERT_EQ(::send(fds_[1], datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
  }
  int Reader() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

TEST_F(DatagramPair, DumpBeyond8192BytesInLargeDatagrams) {
  Route other;
  other.dstLen = 24;
  other.gateway = Ip("192.0.2.253");
  Route fast;
  fast.gateway = Ip("192.0.2.254");
  // A first datagram of about 20 kB of other routes, then the default route.
  std::vector<Bytes> first;
  // Each of these routes is 52 bytes (DST, OIF and GATEWAY attributes), so 400 of them come to
  // 20800 bytes in one datagram. The reader must receive it whole to reach the routes that follow.
  for (int i = 0; i < 400; ++i) first.push_back(RouteMessage(other));
  const Bytes big = Join(first);
  ASSERT_GT(big.size(), 16384u);
  Send(big);
  Send(Join({RouteMessage(other), RouteMessage(fast), RouteMessage(other)}));
  Send(Control(NLMSG_DONE));
  RouteDumpParser parser(kPort, kSequence);
  // The third argument is the time-out: the test below passes 200 to make the read give up.
  EXPECT_EQ(ReadRouteDump(Reader(), parser, 30000), Ip("192.0.2.254"));
}

TEST_F(DatagramPair, DumpWithoutEndGivesUpAtTheTimeOut) {
  Route fast;
  fast.gateway = Ip("192.0.2.254");
  // No NLMSG_DONE is ever sent, so only the time-out can end the read. CaptureStderr must start
  // before the call for its message to be caught.
  Send(RouteMessage(fast));
  testing::internal::CaptureStderr();
  RouteDumpParser parser(kPort, kSequence);
  EXPECT_EQ(ReadRouteDump(Reader(), parser, 200), 0u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("SOCK READ: "), std::string::npos);
}

TEST_F(DatagramPair, ErrorMessageGivesNoGateway) {
  Route fast;
  fast.gateway = Ip("192.0.2.254");
  // The parser would still hold the gateway it read before the error, yet ReadRouteDump returns 0
  // when the dump fails.
  Send(Join({RouteMessage(fast), Control(NLMSG_ERROR)}));
  testing::internal::CaptureStderr();
  RouteDumpParser parser(kPort, kSequence);
  EXPECT_EQ(ReadRouteDump(Reader(), parser, 30000), 0u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error in recieved packet"), std::string::npos);
}

}  // namespace
}  // namespace QtlProductTest
