#pragma once
// The product's one interface module. Its device-list update asks the SDK's
// UDP discovery for the sensors on the local networks, checks each address
// against the host's own cards, probes the sensors that no other application
// uses on TCP port 80 (all at once, 300 ms) and hands the framework one tag
// per discovery record, in the SDK's order. A probe by address ("ip") connects
// to one sensor, reads its identity and keeps the connection in the tag, so
// that opening the device need not connect again. Its custom registers show
// the selected device's network configuration and apply a new one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/modules/GenTLInterface.h"
#include "product/ForcedNetworkCheck.h"

namespace GenTLCore::Virel {

class GenTLLocalDeviceOV;

class GenTLInterfaceOV : public GenTLInterface {
 public:
  static constexpr size_t kModuleEventDataSize = 256;

  // The selected device's network configuration and its forced values.
  enum CustomRegisterId : uint32_t {
    RegDeviceIPAddress = 12001,
    RegDeviceSubnetMask = 12002,
    RegDeviceGateway = 12003,
    RegDeviceMACAddress = 12004,
    RegDeviceForceIP = 12005,
    RegDeviceForceIPAddress = 12006,
    RegDeviceForceSubnetMask = 12007,
    RegDeviceForceGateway = 12008,
    RegAuthentication = 12009,
  };

  explicit GenTLInterfaceOV(const CountedPtr<InterfaceTag>& tag) : GenTLInterface(tag) {}

 protected:
  // The time-out is not used: an update lasts the SDK's collection window
  // plus at most one probe deadline.
  GC_ERROR DiscoverDevices(DeviceTagList& candidates, uint64_t timeout) override;
  // Key "ip" in any case; on success `tag` holds the probed sensor's tag.
  GC_ERROR ProbeSpecificDevice(const std::string& key, const std::string& value, CountedPtr<DeviceTag>& tag) override;
  CountedPtr<GenTLLocalDevice> CreateDevice(const CountedPtr<DeviceTag>& tag) override;

  void OnExtendRegMap() override;
  GC_ERROR ReadCustomUInt32(uint32_t id, uint32_t& value) override;
  GC_ERROR ReadCustomUInt64(uint32_t id, uint64_t& value) override;
  GC_ERROR WriteCustomUInt32(uint32_t id, uint32_t value) override;
  bool WantsModuleEvent(size_t* dataSize) override;

 private:
  // The selected device when it is one of ours; null otherwise.
  CountedPtr<GenTLLocalDeviceOV> SelectedProductDevice();
  // DeviceForceIP: refuses what cannot or must not be sent, else applies.
  // Either way a failure leaves the forced values at the current ones.
  GC_ERROR ApplyForcedNetworkConfig();
  GC_ERROR RefuseForcedNetworkConfig(GenTLLocalDeviceOV& device, const std::vector<ListedSensorAddress>& others,
                                     std::string& why);

  // Connects (5000 ms) and asks the four identity features, all within the
  // device open's bound; on failure the connection is closed and `tag` left
  // as it was. -1011 (no last error) when the bound cut it short.
  GC_ERROR ProbeDeviceByIP(const std::string& address, CountedPtr<DeviceTag>& tag);
};

}  // namespace GenTLCore::Virel
