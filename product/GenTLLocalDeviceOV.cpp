#include "product/GenTLLocalDeviceOV.h"

#include "core/TLSControl.h"
#include "core/modules/GenTLDataStream.h"
#include "core/modules/GenTLRemoteDevice.h"

namespace GenTLCore::Virel {

GenTLLocalDeviceOV::GenTLLocalDeviceOV(const CountedPtr<DeviceTag>& tag)
    : GenTLLocalDevice(tag), deviceTag_(tag.DynamicCast<DeviceTagOV>()) {}

CountedPtr<GenTLRemoteDeviceEvent> GenTLLocalDeviceOV::CreateRemoteDeviceEvent() {
  return CountedPtr<GenTLRemoteDeviceEvent>();
}

CountedPtr<GenTLRemoteDevice> GenTLLocalDeviceOV::CreateRemoteDevice() { return CountedPtr<GenTLRemoteDevice>(); }

std::vector<CountedPtr<GenTLDataStream>> GenTLLocalDeviceOV::CreateDataStreams() { return {}; }

GC_ERROR GenTLLocalDeviceOV::OnDeviceOpen(uint32_t) {
  SetLastError(GC_ERR_NOT_IMPLEMENTED,
               "DevOpen: the device cannot be opened, connecting to sensors is not available in this producer build");
  return GC_ERR_NOT_IMPLEMENTED;
}

void GenTLLocalDeviceOV::OnDeviceClose(DeviceTag*) {}

GC_ERROR GenTLLocalDeviceOV::GetTimestampFrequency(uint64_t&) {
  SetLastError(GC_ERR_NOT_AVAILABLE, "Timestamp not handled in this example.");
  return GC_ERR_NOT_AVAILABLE;
}

std::string GenTLLocalDeviceOV::GetUserDefinedName() {
  return deviceTag_ ? deviceTag_->GetUserDefinedName() : std::string();
}

GC_ERROR GenTLLocalDeviceOV::EnableMessageChannel(const CountedPtr<GenTLRemoteDeviceEvent>&) {
  SetLastError(GC_ERR_NOT_IMPLEMENTED, "Device events are not available in this producer build");
  return GC_ERR_NOT_IMPLEMENTED;
}

}  // namespace GenTLCore::Virel
