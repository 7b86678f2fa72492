#pragma once
// The product's one interface module. Its device-list update asks the SDK's
// UDP discovery for the sensors on the local networks, checks each address
// against the host's own cards, probes the sensors that no other application
// uses on TCP port 80 (all at once, 300 ms) and hands the framework one tag
// per discovery record, in the SDK's order. A probe by address ("ip") connects
// to one sensor, reads its identity and keeps the connection in the tag, so
// that opening the device need not connect again.

#include <string>

#include "core/modules/GenTLInterface.h"

namespace GenTLCore::Virel {

class GenTLInterfaceOV : public GenTLInterface {
 public:
  explicit GenTLInterfaceOV(const CountedPtr<InterfaceTag>& tag) : GenTLInterface(tag) {}

 protected:
  // The time-out is not used: an update lasts the SDK's collection window
  // plus at most one probe deadline.
  GC_ERROR DiscoverDevices(DeviceTagList& candidates, uint64_t timeout) override;
  // Key "ip" in any case; on success `tag` holds the probed sensor's tag.
  GC_ERROR ProbeSpecificDevice(const std::string& key, const std::string& value, CountedPtr<DeviceTag>& tag) override;
  CountedPtr<GenTLLocalDevice> CreateDevice(const CountedPtr<DeviceTag>& tag) override;

 private:
  // Connects (5000 ms) and asks the four identity features; on failure the
  // connection is closed and `tag` left as it was.
  GC_ERROR ProbeDeviceByIP(const std::string& address, CountedPtr<DeviceTag>& tag);
};

}  // namespace GenTLCore::Virel
