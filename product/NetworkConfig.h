#pragma once
// The host's IPv4 network cards with their addresses and the default gateway,
// read afresh for each device-list update. All IPv4 values here are network
// values (in_addr order).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore::Virel {

class ipv4_address {
 public:
  std::string GetAddressText() const;
  std::string GetNetmaskText() const;
  std::string GetBroadcastText() const;
  // (address AND netmask) plus host, added as a host-order number.
  std::string GetHostAddressText(uint32_t host) const;

  // An unreadable text leaves 0.
  void SetAddressText(const std::string& text);
  void SetNetmaskText(const std::string& text);
  void SetBroadcastText(const std::string& text);
  void SetAddress(uint32_t value) { address_ = value; }
  void SetNetmask(uint32_t value) { netmask_ = value; }
  void SetBroadcast(uint32_t value) { broadcast_ = value; }

  uint32_t GetAddress() const { return address_; }
  uint32_t GetNetmask() const { return netmask_; }
  uint32_t GetBroadcast() const { return broadcast_; }

 private:
  uint32_t address_ = 0;
  uint32_t netmask_ = 0;
  uint32_t broadcast_ = 0;
};

class network_interface {
 public:
  std::string GetGatewayText() const;
  std::string GetMtuText() const;
  std::vector<ipv4_address> GetAddresses() const { return addresses_; }
  void AddAddress(const ipv4_address& address) { addresses_.push_back(address); }
  void SetGateway(uint32_t gateway) { gateway_ = gateway; }
  void SetMtu(int32_t mtu) { mtu_ = mtu; }
  void SetName(const std::wstring& name) { name_ = name; }
  void SetMacAddress(const uint8_t mac[6]);
  // "00:1A:2B:3C:4D:5E".
  std::string GetMacAddressText() const;
  // The name as bytes again, at most 64.
  std::string GetNameText() const;

  uint32_t GetGateway() const { return gateway_; }
  int32_t GetMtu() const { return mtu_; }

 private:
  int32_t mtu_ = 0;
  uint32_t gateway_ = 0;
  uint8_t mac_[6] = {};
  std::wstring name_;  // one wide character per byte of the system's name
  std::vector<ipv4_address> addresses_;
};

class inetwork_config {
 public:
  virtual std::vector<network_interface> GetInterfaces() const = 0;
  virtual ~inetwork_config() = default;
};

class network_config : public inetwork_config {
 public:
  std::vector<network_interface> GetInterfaces() const override { return interfaces_; }
  // Fills the list with the host's IPv4 cards that are up, in the system's
  // order, each with its addresses and the default gateway. Failures leave
  // what was gathered (no cards when the card list cannot be read, gateway 0
  // when the routing table cannot be read).
  void Populate();

 private:
  std::vector<network_interface> interfaces_;
};

// Reads a dump of the kernel's IPv4 routing table and keeps the gateway of
// the main table's default route (destination length 0) with the lowest
// priority; routes without a gateway are not candidates. Only messages of
// the one request (port id and sequence number) count.
class RouteDumpParser {
 public:
  enum class Status { More, Done, Failed };

  RouteDumpParser(uint32_t portId, uint32_t sequence) : portId_(portId), sequence_(sequence) {}

  // One received datagram: every message in it is walked. Done at the dump's
  // end message wherever it comes; Failed on an error message or a datagram
  // whose messages do not fit it.
  Status Feed(const uint8_t* data, size_t size);
  // Network value; 0 while no default route with a gateway was seen.
  uint32_t GetGateway() const { return found_ ? gateway_ : 0; }

 private:
  void TakeRoute(const uint8_t* message, size_t length);

  uint32_t portId_;
  uint32_t sequence_;
  bool found_ = false;
  uint32_t priority_ = 0;
  uint32_t gateway_ = 0;
};

// Receives datagrams from fd (of any size) into parser until the dump ends,
// fails or timeoutMs passes without its end; the gateway, or 0 unless the
// dump ended properly.
uint32_t ReadRouteDump(int fd, RouteDumpParser& parser, int timeoutMs);

// Asks the kernel for its IPv4 routes over rtnetlink; 0 on any failure.
uint32_t QueryDefaultGateway(int timeoutMs);

}  // namespace GenTLCore::Virel
