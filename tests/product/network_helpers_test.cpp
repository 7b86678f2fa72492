// Address texts and numbers, the host-card conflict check and the TCP
// reachability probe against listeners on leased loopback addresses.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "core/TLLogMessage.h"
#include "product/NetworkConfig.h"
#include "product/NetworkHelpers.h"
#include "tools/sensor-emulator/LoopbackLease.h"

namespace QtlProductTest {
namespace {

using namespace GenTLCore::Virel;
using Clock = std::chrono::steady_clock;

// Raises the global log level to debug and captures stderr for one scope. Stop ends the capture
// once and returns the same text on later calls; the destructor calls it, so capture ends with the
// object and the level is left at 0.
class DebugLog {
 public:
  DebugLog() {
    GenTLCore::CurrentLogLevel = GenTLCore::LogLevelDebug;
    testing::internal::CaptureStderr();
  }
  ~DebugLog() { Stop(); }
  std::string Stop() {
    if (!stopped_) {
      text_ = testing::internal::GetCapturedStderr();
      GenTLCore::CurrentLogLevel = 0;
      stopped_ = true;
    }
    return text_;
  }

 private:
  bool stopped_ = false;
  std::string text_;
};

TEST(NetworkHelpers, Ipv4TextsAreStrictlyFourDecimalPartsUpTo255) {
  struct Case {
    const char* text;
    uint32_t value;
    bool logged;
  };
  const Case cases[] = {
      {"", 0, false},
      {"192.168.0.10", 0xC0A8000Au, false},
      {"255.255.255.255", 0xFFFFFFFFu, false},
      {"0.0.0.0", 0, false},
      {"010.0.0.1", 0x0A000001u, false},  // decimal, not octal
      {"10.0.0.300", 0, true},            // no longer spills into 10.0.1.44
      {"a.b.c.d", 0, true},
      {"1.2.3", 0, true},
      {"1.2.3.4.5", 0, true},
      {"1..3.4", 0, true},
      {" 1.2.3.4", 0, true},
      {"1.2.3.4 ", 0, true},
      {"1.2.3.-4", 0, true},
      {"1.2.3.+4", 0, true},
      {"1.2.3.0004", 0, true},
      {"0x1.2.3.4", 0, true},
  };
  for (const Case& c : cases) {
    // A fresh capture per case, so one case's log cannot satisfy or spoil the next.
    DebugLog log;
    EXPECT_EQ(IpStringToInt(c.text), c.value) << '"' << c.text << '"';
    const std::string line = std::string("IpStringToInt: \"") + c.text +
                             "\" is not a valid IPv4 address, defaulting to 0.0.0.0";
    const std::string out = log.Stop();
    EXPECT_EQ(out.find(line) != std::string::npos, c.logged) << '"' << c.text << "\": " << out;
    if (!c.logged) {
      // Accepted texts must produce no output at all, not merely lack the fallback line.
      EXPECT_EQ(out, "");
    }
  }
}

TEST(NetworkHelpers, MacTextsAreStrictlySixHexPairs) {
  struct Case {
    const char* text;
    uint64_t value;
    bool logged;
  };
  // The first pair lands in the top byte of the 48-bit value and hex digits of either case are
  // read. Pairs of one or three digits, dashes, five or seven pairs, a trailing space and a sign
  // are all rejected.
  const Case cases[] = {
      {"", 0, false},
      {"00:1a:2B:3c:4D:5e", 0x001A2B3C4D5Eull, false},
      {"FF:FF:FF:FF:FF:FF", 0xFFFFFFFFFFFFull, false},
      {"00:1A:2B:3C:4D:GG", 0, true},
      {"0:1A:2B:3C:4D:5E", 0, true},
      {"000:1A:2B:3C:4D:5E", 0, true},
      {"00-1A-2B-3C-4D-5E", 0, true},
      {"00:1A:2B:3C:4D", 0, true},
      {"00:1A:2B:3C:4D:5E:6F", 0, true},
      {"00:1A:2B:3C:4D:5E ", 0, true},
      {"-1:1A:2B:3C:4D:5E", 0, true},
  };
  for (const Case& c : cases) {
    DebugLog log;
    EXPECT_EQ(MacStringToInt(c.text), c.value) << '"' << c.text << '"';
    const std::string line = std::string("MacStringToInt: \"") + c.text +
                             "\" is not a valid MAC address, defaulting to 00:00:00:00:00:00";
    const std::string out = log.Stop();
    EXPECT_EQ(out.find(line) != std::string::npos, c.logged) << '"' << c.text << "\": " << out;
    if (!c.logged) {
      EXPECT_EQ(out, "");
    }
  }
}

TEST(NetworkHelpers, HostValuesBecomeDottedText) {
  EXPECT_EQ(IntToIpString(0xC0A8000Au), "192.168.0.10");
  EXPECT_EQ(IntToIpString(0), "0.0.0.0");
  EXPECT_EQ(IntToIpString(0xFFFFFFFFu), "255.255.255.255");
  EXPECT_EQ(IpStringToInt(IntToIpString(0x7F000102u)), 0x7F000102u);
}

TEST(NetworkHelpers, AddressTextsCompareByTheirFourNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // IpStringsEqual is looser than IpStringToInt: leading zeros, a space inside a part or a
  // trailing letter still compare equal. Texts without four numbers, or with a part too large, are
  // never equal, even to themselves.
  const Case cases[] = {
      {"192.168.000.010", "192.168.0.10", true},
      {"192.168. 0.10", "192.168.0.10", true},
      {"192.168.0.10x", "192.168.0.10", true},
      {"192.168.0.11", "192.168.0.10", false},
      {"192.168.0", "192.168.0", false},
      {"192.168.0.10.1", "192.168.0.10", false},
      {"a.b.c.d", "a.b.c.d", false},
      {"", "", false},
      {"1.2.3.99999999999", "1.2.3.99999999999", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IpStringsEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Both orders are checked, so the answer must not depend on which side a text is on.
    EXPECT_EQ(IpStringsEqual(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

// Every address gets a /24 mask, and no name, MAC or gateway is set.
network_interface Card(const std::vector<std::string>& addresses) {
  network_interface card;
  for (const std::string& text : addresses) {
    ipv4_address address;
    address.SetAddressText(text);
    address.SetNetmaskText("255.255.255.0");
    card.AddAddress(address);
  }
  return card;
}

TEST(NetworkHelpers, ConflictWithAnyAddressOfAnyCard) {
  EXPECT_FALSE(FindNicIpConflict("192.0.2.7", {}));
  const std::vector<network_interface> cards = {Card({"198.51.100.1"}), Card({"192.0.2.1", "192.0.2.7"})};
  for (const char* device : {"198.51.100.1", "192.0.2.1", "192.0.2.7", "192.0.2.007"}) {
    DebugLog log;
    EXPECT_TRUE(FindNicIpConflict(device, cards)) << device;
    // Each conflict logs a line naming the device address exactly as it was passed.
    EXPECT_NE(log.Stop().find(std::string("Device ") + device + " ip conflicts with NIC ip:"), std::string::npos);
  }
  EXPECT_FALSE(FindNicIpConflict("192.0.2.8", cards));
  EXPECT_FALSE(FindNicIpConflict("", cards));
}

TEST(NetworkHelpers, RecordTexts) {
  ipv4_address address;
  address.SetAddressText("192.0.2.77");
  address.SetNetmaskText("255.255.255.192");
  address.SetBroadcastText("192.0.2.127");
  EXPECT_EQ(address.GetAddressText(), "192.0.2.77");
  EXPECT_EQ(address.GetNetmaskText(), "255.255.255.192");
  EXPECT_EQ(address.GetBroadcastText(), "192.0.2.127");
  EXPECT_EQ(address.GetHostAddressText(1), "192.0.2.65");
  // 64 + 300 = 364 = 256 + 108, so the base's third byte rises by one and the last byte is 108.
  EXPECT_EQ(address.GetHostAddressText(300), "192.0.3.108");  // carries into the next byte
  address.SetAddressText("not an address");
  EXPECT_EQ(address.GetAddressText(), "0.0.0.0");

  network_interface card;
  const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  card.SetMacAddress(mac);
  card.SetMtu(1500);
  card.SetName(std::wstring(70, L'e'));
  EXPECT_EQ(card.GetMacAddressText(), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(card.GetMtuText(), "1500");
  // A 70-character name is cut to 64 characters.
  EXPECT_EQ(card.GetNameText(), std::string(64, 'e'));
  EXPECT_EQ(card.GetGatewayText(), "0.0.0.0");
}

// ---------------------------------------------------------------------------
// Reachability

struct Listener {
  // A wanted port of 0 lets the kernel choose one, and getsockname reads back the real port. ok
  // holds only if every step succeeded, but port is read even after a failure.
  Listener(const std::string& address, uint16_t wanted, int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(wanted);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    socklen_t size = sizeof a;
    ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, backlog) == 0 &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
    if (client >= 0) ::close(client);
  }
  // With a backlog of 0, one connection that nobody accepts fills the
  // queue: later connection attempts are dropped without an answer.
  bool FillQueue(const std::string& address) {
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    pollfd queued{fd, POLLIN, 0};
    // The listening socket turns readable once the connection is queued, so the wait of up to 30 s
    // ensures the queue is full before any probe runs.
    return ::poll(&queued, 1, 30000) == 1;
  }
  int fd = -1;
  int client = -1;
  bool ok = false;
  uint16_t port = 0;
};

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Three leased addresses on one port: one listens, one refuses, one lets
// connection attempts go unanswered.
struct ProbeRig {
  // Address 1 gets no listener, so connections to it are refused. The silent listener binds the
  // open listener's port on its own address, so one port number serves all three.
  ProbeRig() : lease(3) {
    if (!lease.Ok()) return;
    open.reset(new Listener(lease.Address(0), 0, 8));
    silent.reset(new Listener(lease.Address(2), open->port, 0));
    // The rig is usable only if both listeners bound and the silent queue is full.
    ok = open->ok && silent->ok && silent->FillQueue(lease.Address(2));
  }
  const std::string& Open() const { return lease.Address(0); }
  const std::string& Refused() const { return lease.Address(1); }
  const std::string& Silent() const { return lease.Address(2); }
  uint16_t Port() const { return open->port; }

  LoopbackLease lease;
  std::unique_ptr<Listener> open;
  std::unique_ptr<Listener> silent;
  bool ok = false;
};

TEST(Reachability, EmptyListGivesEmptyResultAtOnce) {
  EXPECT_TRUE(ProbeTcpReachability({}, 80, 300).empty());
}

TEST(Reachability, AllAddressesAgainstOneDeadline) {
  ProbeRig rig;
  ASSERT_TRUE(rig.ok);
  const auto start = Clock::now();
  const ReachabilityMap result =
      ProbeTcpReachability({rig.Open(), rig.Refused(), rig.Silent(), rig.Open(), "198.51.100"}, rig.Port(), 300);
  // The silent address never answers, so the call cannot return before the 300 ms deadline.
  EXPECT_GE(MsSince(start), 300) << "the silent address is waited for until the deadline";
  EXPECT_EQ(result.size(), 4u);
  EXPECT_TRUE(result.at(rig.Open()));
  EXPECT_FALSE(result.at(rig.Refused()));
  EXPECT_FALSE(result.at(rig.Silent()));
  EXPECT_FALSE(result.at("198.51.100"));  // unreadable: not tried at all
}

TEST(Reachability, RefusedConnectionEndsLongBeforeTheDeadline) {
  ProbeRig rig;
  ASSERT_TRUE(rig.ok);
  const auto start = Clock::now();
  // The deadlines are 60 s, but refused and open addresses answer at once; the 30 s bound below
  // shows that neither waited for its deadline.
  EXPECT_FALSE(IsTcpReachable(rig.Refused(), rig.Port(), 60000));
  EXPECT_TRUE(IsTcpReachable(rig.Open(), rig.Port(), 60000));
  EXPECT_LT(MsSince(start), 30000);
  const auto silentStart = Clock::now();
  EXPECT_FALSE(IsTcpReachable(rig.Silent(), rig.Port(), 300));
  EXPECT_GE(MsSince(silentStart), 300);
}

// Descriptors from 1024 on cannot be watched by select(); the probe must
// still see their connections finish.
TEST(Reachability, SocketsBeyondDescriptor1024) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  // Raise the soft limit to at most 2048 when it is below 1100, and skip when the hard limit does
  // not allow 1100.
  if (limit.rlim_cur < 1100) {
    limit.rlim_cur = limit.rlim_max < 2048 ? limit.rlim_max : 2048;
    if (limit.rlim_cur < 1100 || setrlimit(RLIMIT_NOFILE, &limit) != 0)
      GTEST_SKIP() << "cannot open more than 1100 descriptors here";
  }
  ProbeRig rig;
  ASSERT_TRUE(rig.ok);
  // Occupy every lower descriptor so that the probe's sockets land above 1024.
  const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(base, 0);
  std::vector<int> fillers{base};
  // dup returns the lowest free descriptor, so duplicating until 1030 fills every lower slot and
  // the probe's sockets land at 1031 and above.
  for (;;) {
    const int fd = ::dup(base);
    ASSERT_GE(fd, 0);
    fillers.push_back(fd);
    if (fd >= 1030) break;
  }
  const ReachabilityMap result = ProbeTcpReachability({rig.Open(), rig.Refused(), rig.Silent()}, rig.Port(), 300);
  // If the probe closed all its sockets, the lowest free descriptor is 1031 again.
  const int next = ::dup(base);
  for (int fd : fillers) ::close(fd);
  ::close(next);
  // The limit is restored only after every filler is closed, so no open descriptor sits above a
  // lowered limit.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(next, 1031) << "the probe closes every socket it opened";
  EXPECT_TRUE(result.at(rig.Open()));
  EXPECT_FALSE(result.at(rig.Refused()));
  EXPECT_FALSE(result.at(rig.Silent()));
}

}  // namespace
}  // namespace QtlProductTest
