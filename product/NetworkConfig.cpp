/*
 * Gathers the host's IPv4 cards and the default gateway. Populate walks the getifaddrs list, keeps
 * entries that are up and IPv4, and groups their addresses into one network_interface record per
 * name, asking MTU and hardware address through ioctl once per new card. It then asks the kernel's
 * routing table over rtnetlink and gives the same gateway to every card. QueryDefaultGateway sends
 * one dump request with a fresh sequence number; ReadRouteDump waits with poll, sizes each
 * datagram by peeking and feeds it to RouteDumpParser, whose TakeRoute keeps the best default
 * route. Values stay in network order; only GetHostAddressText does arithmetic, in host order.
 */
#include "product/NetworkConfig.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace GenTLCore::Virel {

namespace {

std::string NetworkValueText(uint32_t value) {
  in_addr address{};
  address.s_addr = value;
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &address, text, sizeof text) != nullptr ? text : "";
}

uint32_t TextNetworkValue(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1 ? address.s_addr : 0;
}

// Copies into a sockaddr_in instead of casting, so the alignment of the system's storage does not
// matter; null or a non-IPv4 family gives 0.
uint32_t SockaddrValue(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return 0;
  sockaddr_in in{};
  std::memcpy(&in, address, sizeof in);
  return in.sin_addr.s_addr;
}

// Rounds up to a multiple of 4, the netlink alignment: 17 gives 20, 20 stays 20.
size_t Align4(size_t length) { return (length + 3) & ~size_t(3); }

// The dump's largest datagram we accept; the kernel's are far smaller.
constexpr size_t kMaxDatagram = 1 << 20;

}  // namespace

// ---------------------------------------------------------------------------
// Records

std::string ipv4_address::GetAddressText() const { return NetworkValueText(address_); }
std::string ipv4_address::GetNetmaskText() const { return NetworkValueText(netmask_); }
std::string ipv4_address::GetBroadcastText() const { return NetworkValueText(broadcast_); }

std::string ipv4_address::GetHostAddressText(uint32_t host) const {
  const uint32_t network = ntohl(address_ & netmask_);
  return NetworkValueText(htonl(network + host));
}

void ipv4_address::SetAddressText(const std::string& text) { address_ = TextNetworkValue(text); }
void ipv4_address::SetNetmaskText(const std::string& text) { netmask_ = TextNetworkValue(text); }
void ipv4_address::SetBroadcastText(const std::string& text) { broadcast_ = TextNetworkValue(text); }

std::string network_interface::GetGatewayText() const { return NetworkValueText(gateway_); }
std::string network_interface::GetMtuText() const { return std::to_string(mtu_); }

void network_interface::SetMacAddress(const uint8_t mac[6]) { std::memcpy(mac_, mac, sizeof mac_); }

std::string network_interface::GetMacAddressText() const {
  char text[18] = {};
  // Two uppercase hex digits per byte: 17 characters plus the terminator fill the 18.
  std::snprintf(text, sizeof text, "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", mac_[0], mac_[1], mac_[2], mac_[3], mac_[4],
                mac_[5]);
  return text;
}

std::string network_interface::GetNameText() const {
  std::string text;
  // Each wide character is cut back to one byte, reversing the widening in Populate; at most 64
  // bytes come back.
  for (wchar_t c : name_) {
    if (text.size() == 64) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

// ---------------------------------------------------------------------------
// Cards

void network_config::Populate() {
  // The list is rebuilt each call; if getifaddrs fails it stays empty.
  interfaces_.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    std::perror("getifaddrs");
    return;
  }
  // One socket serves every ioctl; if it cannot be made, cards keep MTU 0 and an all-zero MAC.
  const int query = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    // Mask and broadcast of this very address: a secondary address may
    // have another mask than the card's primary one.
    ipv4_address address;
    address.SetAddress(SockaddrValue(entry->ifa_addr));
    address.SetNetmask(SockaddrValue(entry->ifa_netmask));
    if ((entry->ifa_flags & IFF_BROADCAST) != 0) address.SetBroadcast(SockaddrValue(entry->ifa_broadaddr));

    const std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    network_interface* card = nullptr;
    // Entries sharing a name join the record made by the first such entry.
    for (network_interface& known : interfaces_)
      if (known.GetNameText() == name) card = &known;
    if (card != nullptr) {
      card->AddAddress(address);
      continue;
    }
    network_interface fresh;
    fresh.AddAddress(address);
    std::wstring wide;
    // Through signed char, so a byte above 127 becomes a negative wide value that GetNameText
    // casts back to the same byte.
    for (char c : name) wide.push_back(static_cast<wchar_t>(static_cast<signed char>(c)));
    fresh.SetName(wide);
    ifreq request{};
    // Copying at most IFNAMSIZ - 1 keeps the zero-initialised last byte as the terminator.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (query >= 0 && ::ioctl(query, SIOCGIFMTU, &request) == 0) fresh.SetMtu(request.ifr_mtu);
    // The MTU answer shares this union, so it is cleared before the same request asks for the
    // hardware address.
    std::memset(&request.ifr_ifru, 0, sizeof request.ifr_ifru);
    if (query >= 0 && ::ioctl(query, SIOCGIFHWADDR, &request) == 0)
      fresh.SetMacAddress(reinterpret_cast<const uint8_t*>(request.ifr_hwaddr.sa_data));
    interfaces_.push_back(fresh);
  }
  if (query >= 0) ::close(query);
  freeifaddrs(list);

  // The gateway is host-wide, so every card gets the same value, 0 when the routing table cannot
  // be read within 2000 ms.
  const uint32_t gateway = QueryDefaultGateway(2000);
  for (network_interface& card : interfaces_) card.SetGateway(gateway);
}

// ---------------------------------------------------------------------------
// Default gateway

RouteDumpParser::Status RouteDumpParser::Feed(const uint8_t* data, size_t size) {
  if (data == nullptr || size < sizeof(nlmsghdr)) return Status::Failed;
  size_t offset = 0;
  while (size - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header{};
    std::memcpy(&header, data + offset, sizeof header);
    // Each message's length must cover its header and fit in what remains; otherwise the whole
    // datagram fails.
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - offset) return Status::Failed;
    // Messages of other requests on the socket are skipped.
    const bool ours = header.nlmsg_pid == portId_ && header.nlmsg_seq == sequence_;
    if (ours) {
      if (header.nlmsg_type == NLMSG_DONE) return Status::Done;
      if (header.nlmsg_type == NLMSG_ERROR || header.nlmsg_type == NLMSG_OVERRUN) return Status::Failed;
      if (header.nlmsg_type == RTM_NEWROUTE) TakeRoute(data + offset, header.nlmsg_len);
    }
    offset += Align4(header.nlmsg_len);
    // Stops once the padded offset reaches the end, so size - offset in the loop test can never
    // wrap below zero.
    if (offset >= size) break;
  }
  // The dump continues in a later datagram.
  return Status::More;
}

void RouteDumpParser::TakeRoute(const uint8_t* message, size_t length) {
  // Attributes begin after the netlink header and the rtmsg.
  const size_t start = NLMSG_LENGTH(sizeof(rtmsg));
  if (length < start) return;
  rtmsg route{};
  std::memcpy(&route, message + NLMSG_HDRLEN, sizeof route);
  // Only IPv4 routes with destination length 0 are default routes.
  if (route.rtm_family != AF_INET || route.rtm_dst_len != 0) return;
  // rtm_table holds 8 bits; an RTA_TABLE attribute overrides it, as read below.
  uint32_t table = route.rtm_table;
  uint32_t priority = 0;
  uint32_t gateway = 0;
  size_t offset = Align4(start);
  while (offset + sizeof(rtattr) <= length) {
    rtattr attribute{};
    std::memcpy(&attribute, message + offset, sizeof attribute);
    if (attribute.rta_len < sizeof attribute || attribute.rta_len > length - offset) break;
    const size_t payload = attribute.rta_len - sizeof attribute;
    const uint8_t* value = message + offset + RTA_LENGTH(0);
    // Gateway, priority and table are 4-byte values; shorter attributes are skipped.
    if (payload >= 4) {
      uint32_t word = 0;
      std::memcpy(&word, value, 4);
      if (attribute.rta_type == RTA_GATEWAY) gateway = word;
      if (attribute.rta_type == RTA_PRIORITY) priority = word;
      if (attribute.rta_type == RTA_TABLE) table = word;
    }
    offset += Align4(attribute.rta_len);
  }
  if (table != RT_TABLE_MAIN || gateway == 0) return;
  // Lower priority wins and ties keep the first: priority 100 via A then 50 via B keeps B. A route
  // without RTA_PRIORITY counts as 0.
  if (found_ && priority >= priority_) return;
  found_ = true;
  priority_ = priority;
  gateway_ = gateway;
}

uint32_t ReadRouteDump(int fd, RouteDumpParser& parser, int timeoutMs) {
  // A negative timeout counts as 0, so the first check already times out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  // Starting size; it grows to the largest datagram peeked.
  std::vector<uint8_t> buffer(8192);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      errno = ETIMEDOUT;
      std::perror("SOCK READ: ");
      return 0;
    }
    pollfd wait{fd, POLLIN, 0};
    // The extra millisecond keeps poll from waking just before the deadline and spinning.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    const int ready = ::poll(&wait, 1, static_cast<int>(remaining));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      std::perror("SOCK READ: ");
      return 0;
    }
    // No data yet: the deadline check at the top decides.
    if (ready == 0) continue;
    // A dump datagram may be larger than any fixed buffer: ask its size.
    const ssize_t size = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    // Nothing there after all, or interrupted: wait again.
    if (size < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (size <= 0 || static_cast<size_t>(size) > kMaxDatagram) {
      std::perror("SOCK READ: ");
      return 0;
    }
    if (buffer.size() < static_cast<size_t>(size)) buffer.resize(static_cast<size_t>(size));
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) {
      std::perror("SOCK READ: ");
      return 0;
    }
    switch (parser.Feed(buffer.data(), static_cast<size_t>(got))) {
      // Done with no default route seen gives 0.
      case RouteDumpParser::Status::Done: return parser.GetGateway();
      case RouteDumpParser::Status::Failed: std::perror("Error in recieved packet"); return 0;
      case RouteDumpParser::Status::More: break;
    }
  }
}

uint32_t QueryDefaultGateway(int timeoutMs) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    std::perror("Socket Creation: ");
    return 0;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  socklen_t localSize = sizeof local;
  // Binding with port id 0 lets the kernel choose one; getsockname reads it back so replies can be
  // matched.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) {
    std::perror("Socket Creation: ");
    ::close(fd);
    return 0;
  }
  // Seeded from the clock and bumped atomically, so concurrent queries use distinct sequence
  // numbers.
  static std::atomic<uint32_t> nextSequence{static_cast<uint32_t>(std::time(nullptr))};
  const uint32_t sequence = nextSequence.fetch_add(1);

  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  // Header plus an rtmsg with only the family set asks for a dump of every IPv4 route.
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.header.nlmsg_pid = local.nl_pid;
  request.route.rtm_family = AF_INET;
  // Port id 0 addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(request.header.nlmsg_len)) {
    std::puts("Write to Socket Failed...");
    ::close(fd);
    return 0;
  }
  RouteDumpParser parser(local.nl_pid, sequence);
  const uint32_t gateway = ReadRouteDump(fd, parser, timeoutMs);
  ::close(fd);
  return gateway;
}

}  // namespace GenTLCore::Virel
