#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLVirtualRemoteDevice.h"

namespace GenTLCore::Virel {

class SensorInterface;

// The product's remote device: the sensor's features as custom registers
// (ids 15001 to 15110) of the virtual remote device's map, every access
// served through the device's SensorInterface. The framework relies on:
// construction with the device's tag; OnExtendRegMap adding the register
// table while the base builds its map (nothing at 0xF0000000); the two raw
// registers below being read-only and variable-size, with
// GetCustomVariableSize answering their current byte counts and failing with
// -1001 "Internal error: unexpected variable sized custom register size
// query" for any other id.
class GenTLRemoteDeviceOV : public GenTLVirtualRemoteDevice {
 public:
  static constexpr uint32_t FlowMappingTableId = 15100;  // raw, 256 bytes at 0x50001000
  static constexpr uint32_t DescriptorId = 15101;        // raw, 4096 bytes at 0x50002000

  GenTLRemoteDeviceOV(const CountedPtr<DeviceTag>& deviceTag, const CountedPtr<SensorInterface>& sensor);
  ~GenTLRemoteDeviceOV() override;

  void OnExtendRegMap() override;
  GC_ERROR GetCustomVariableSize(uint32_t id, uint64_t& size) override;
  GC_ERROR ReadCustomRaw(uint32_t id, std::vector<uint8_t>& value) override;
  GC_ERROR ReadCustomUInt32(uint32_t id, uint32_t& value) override;
  GC_ERROR WriteCustomUInt32(uint32_t id, uint32_t value) override;
  GC_ERROR ReadCustomFloat32(uint32_t id, float& value) override;
  GC_ERROR WriteCustomFloat32(uint32_t id, float value) override;
  GC_ERROR ReadCustomString(uint32_t id, std::string& value) override;
  GC_ERROR WriteCustomString(uint32_t id, const std::string& value) override;

 private:
  CountedPtr<SensorInterface> m_sensor;
};

}  // namespace GenTLCore::Virel
