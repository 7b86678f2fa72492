#pragma once
// The product's one interface module. Its device-list update asks the SDK's
// UDP discovery for the sensors on the local networks, checks each address
// against the host's own cards, probes the sensors that no other application
// uses on TCP port 80 (all at once, 300 ms) and hands the framework one tag
// per discovery record, in the SDK's order.

#include "core/modules/GenTLInterface.h"

namespace GenTLCore::Virel {

class GenTLInterfaceOV : public GenTLInterface {
 public:
  explicit GenTLInterfaceOV(const CountedPtr<InterfaceTag>& tag) : GenTLInterface(tag) {}

 protected:
  // The time-out is not used: an update lasts the SDK's collection window
  // plus at most one probe deadline.
  GC_ERROR DiscoverDevices(DeviceTagList& candidates, uint64_t timeout) override;
  CountedPtr<GenTLLocalDevice> CreateDevice(const CountedPtr<DeviceTag>& tag) override;
};

}  // namespace GenTLCore::Virel
