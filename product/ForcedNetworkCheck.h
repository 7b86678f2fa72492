#pragma once
// The rules a new network configuration must meet before it is sent to a
// sensor: a configuration that cannot work would leave the sensor
// unreachable, and only a visit to the sensor would bring it back.

#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore::Virel {

class network_interface;

// Another listed sensor: its device ID and its address (host value).
struct ListedSensorAddress {
  std::string id;
  uint32_t ip;
};

// Empty when the values (host values) can work; else the rule they break,
// as a sentence for the consumer. In order: the address is unicast (not in
// 0.0.0.0/8, loopback, multicast or above), the mask contiguous, the address
// neither its subnet's network nor broadcast address, the gateway 0.0.0.0 or
// inside the subnet, the address none of the host's cards and none of the
// other listed sensors.
std::string CheckForcedNetworkValues(uint32_t ip, uint32_t mask, uint32_t gateway,
                                     const std::vector<network_interface>& cards,
                                     const std::vector<ListedSensorAddress>& others);

}  // namespace GenTLCore::Virel
