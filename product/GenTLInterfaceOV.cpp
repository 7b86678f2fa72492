#include "product/GenTLInterfaceOV.h"

#include "core/TLSControl.h"
#include "core/modules/GenTLLocalDevice.h"

namespace GenTLCore::Virel {

GC_ERROR GenTLInterfaceOV::DiscoverDevices(DeviceTagList& candidates, uint64_t) {
  candidates.clear();
  return GC_ERR_SUCCESS;
}

CountedPtr<GenTLLocalDevice> GenTLInterfaceOV::CreateDevice(const CountedPtr<DeviceTag>&) {
  return CountedPtr<GenTLLocalDevice>();
}

GC_ERROR GenTLInterfaceOV::OnInterfaceOpen() {
  SetLastError(GC_ERR_NOT_IMPLEMENTED,
               "ItfOpen: the interface cannot be opened, sensor discovery is not available in this producer build");
  return GC_ERR_NOT_IMPLEMENTED;
}

}  // namespace GenTLCore::Virel
