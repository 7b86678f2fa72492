#include "product/GenTLRemoteDeviceOV.h"

#include "product/SensorInterface.h"

// The sensor's feature registers are not published yet: the map holds the
// XML register only, and every custom hook answers the framework's own
// "cannot identify" failure.

namespace GenTLCore::Virel {

GenTLRemoteDeviceOV::GenTLRemoteDeviceOV(const CountedPtr<DeviceTag>& deviceTag,
                                         const CountedPtr<SensorInterface>& sensor)
    : GenTLVirtualRemoteDevice(deviceTag), m_sensor(sensor) {}

GenTLRemoteDeviceOV::~GenTLRemoteDeviceOV() = default;

void GenTLRemoteDeviceOV::OnExtendRegMap() {}

GC_ERROR GenTLRemoteDeviceOV::GetCustomVariableSize(uint32_t id, uint64_t& size) {
  return GenTLRegisterMap::GetCustomVariableSize(id, size);
}
GC_ERROR GenTLRemoteDeviceOV::ReadCustomRaw(uint32_t id, std::vector<uint8_t>& value) {
  return GenTLRegisterMap::ReadCustomRaw(id, value);
}
GC_ERROR GenTLRemoteDeviceOV::ReadCustomUInt32(uint32_t id, uint32_t& value) {
  return GenTLRegisterMap::ReadCustomUInt32(id, value);
}
GC_ERROR GenTLRemoteDeviceOV::WriteCustomUInt32(uint32_t id, uint32_t value) {
  return GenTLRegisterMap::WriteCustomUInt32(id, value);
}
GC_ERROR GenTLRemoteDeviceOV::ReadCustomFloat32(uint32_t id, float& value) {
  return GenTLRegisterMap::ReadCustomFloat32(id, value);
}
GC_ERROR GenTLRemoteDeviceOV::WriteCustomFloat32(uint32_t id, float value) {
  return GenTLRegisterMap::WriteCustomFloat32(id, value);
}
GC_ERROR GenTLRemoteDeviceOV::ReadCustomString(uint32_t id, std::string& value) {
  return GenTLRegisterMap::ReadCustomString(id, value);
}
GC_ERROR GenTLRemoteDeviceOV::WriteCustomString(uint32_t id, const std::string& value) {
  return GenTLRegisterMap::WriteCustomString(id, value);
}

}  // namespace GenTLCore::Virel
