/*
 * Checks a proposed sensor address, mask and gateway, all in host byte order, and returns the
 * first broken rule as a sentence, or an empty string when every rule holds. The value-only rules
 * run first; the scans over the host's cards and the other listed sensors run last.
 */
#include "product/ForcedNetworkCheck.h"

#include <arpa/inet.h>

#include "product/NetworkConfig.h"
#include "product/NetworkHelpers.h"

namespace GenTLCore::Virel {

namespace {

// Counts the leading one bits, e.g. 0xFFFFFF00 gives 24. The bound of 32 keeps the shift below 32
// and makes 0xFFFFFFFF give 32. The mask has already passed the contiguity check, so this count is
// its prefix.
int PrefixLength(uint32_t mask) {
  int length = 0;
  while (length < 32 && (mask & (0x80000000u >> length)) != 0) ++length;
  return length;
}

}  // namespace

std::string CheckForcedNetworkValues(uint32_t ip, uint32_t mask, uint32_t gateway,
                                     const std::vector<network_interface>& cards,
                                     const std::vector<ListedSensorAddress>& others) {
  const std::string ipText = IntToIpString(ip);
  const uint32_t top = ip >> 24;
  if (top == 0 || top == 127 || top >= 224)
    return "the IP address " + ipText + " is not a unicast address (this-network, loopback, multicast, reserved "
           "and broadcast addresses cannot be given to a sensor)";
  const uint32_t hostBits = ~mask;
  if ((hostBits & (hostBits + 1)) != 0)
    return "the subnet mask " + IntToIpString(mask) + " is not contiguous";
  const uint32_t network = ip & mask;
  const std::string subnet = IntToIpString(network) + "/" + std::to_string(PrefixLength(mask));
  // A /32 mask always stops here, and on a /31 both addresses fail here or on the broadcast check.
  if (ip == network) return "the IP address " + ipText + " is the network address of its subnet " + subnet;
  if (ip == (network | hostBits)) return "the IP address " + ipText + " is the broadcast address of its subnet " + subnet;
  // A gateway of 0 means none and skips the subnet test.
  if (gateway != 0 && (gateway & mask) != network)
    return "the gateway " + IntToIpString(gateway) + " lies outside the subnet " + subnet + " of the IP address";
  for (const network_interface& card : cards) {
    for (const ipv4_address& address : card.GetAddresses()) {
      // The card address is converted from network order before it is compared with the host-order
      // value.
      if (ntohl(address.GetAddress()) == ip)
        return "the IP address " + ipText + " belongs to this host's network card " + card.GetNameText();
    }
  }
  for (const ListedSensorAddress& other : others) {
    if (other.ip == ip) return "the IP address " + ipText + " is used by the listed device " + other.id;
  }
  return std::string();
}

}  // namespace GenTLCore::Virel
