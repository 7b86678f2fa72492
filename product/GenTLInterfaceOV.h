#pragma once
// The product's interface module. Sensor discovery is not part of this
// build yet: the interface is listed, but opening it is refused with a
// recorded reason, and it reports no devices.

#include "core/modules/GenTLInterface.h"

namespace GenTLCore::Virel {

class GenTLInterfaceOV : public GenTLInterface {
 public:
  explicit GenTLInterfaceOV(const CountedPtr<InterfaceTag>& tag) : GenTLInterface(tag) {}

 protected:
  GC_ERROR DiscoverDevices(DeviceTagList& candidates, uint64_t timeout) override;
  CountedPtr<GenTLLocalDevice> CreateDevice(const CountedPtr<DeviceTag>& tag) override;
  GC_ERROR OnInterfaceOpen() override;
};

}  // namespace GenTLCore::Virel
