#pragma once
// Host-side network utilities: IPv4 and MAC texts and numbers, the check of a
// sensor's address against the host's own cards, and the TCP reachability
// probe. Nothing here keeps state or starts a thread; every call opens and
// closes its own sockets.
//
// Two forms of an IPv4 value are used and never mixed in one record: a host
// value has the first dotted part in the most significant byte (IpStringToInt,
// IntToIpString, the registers); a network value is in_addr order
// (ipv4_address, network_interface).

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace GenTLCore::Virel {

class network_interface;

// Exactly four decimal parts of 0 to 255 (digits only); anything else is 0,
// with a Debug line unless the text is empty.
uint32_t IpStringToInt(const std::string& text);
// Exactly six ':'-separated pairs of hexadecimal digits, the first pair in
// bits 47-40; anything else is 0, with a Debug line unless the text is empty.
uint64_t MacStringToInt(const std::string& text);
std::string IntToIpString(uint32_t value);

// The four '.'-separated numbers of a text, each read like strtol (leading
// blanks, a sign and leading zeros allowed, trailing characters ignored);
// false when there are not exactly four parts or a part has no digits or
// leaves the 32-bit range.
bool IpStringToOctets(const std::string& text, std::array<int32_t, 4>& octets);
// True when both texts give the same four numbers; an unreadable text equals
// nothing.
bool IpStringsEqual(const std::string& a, const std::string& b);

// True when the device's address equals an address of one of the cards.
bool FindNicIpConflict(const std::string& deviceIp, const std::vector<network_interface>& cards);

using ReachabilityMap = std::unordered_map<std::string, bool>;

// Non-blocking TCP connects to port of every address at once, all waited for
// against one deadline of timeoutMs. Each distinct text gets one entry: true
// when the connection was established in time. A text that is not a dotted
// IPv4 address is false without a connection attempt.
ReachabilityMap ProbeTcpReachability(const std::vector<std::string>& addresses, uint16_t port, int timeoutMs);
bool IsTcpReachable(const std::string& address, uint16_t port, int timeoutMs);

}  // namespace GenTLCore::Virel
