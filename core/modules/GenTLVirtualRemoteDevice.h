#pragma once

#include <string>
#include <string_view>

#include "core/modules/GenTLRegisterMap.h"
#include "core/modules/GenTLRemoteDevice.h"

namespace GenTLCore {

// A remote device emulated by the producer from a register map of its own.
// Activation publishes the branding's remote-device XML as a read-only string
// register (id 5001) at 0xF0000000, lets the subclass add its registers
// (OnExtendRegMap), finalises the map and sets the one "local:" URL record.
class GenTLVirtualRemoteDevice : public GenTLRemoteDevice, public GenTLRegisterMap {
 public:
  static constexpr uint32_t XmlRegisterId = 5001;

  explicit GenTLVirtualRemoteDevice(const CountedPtr<DeviceTag>& deviceTag);
  ~GenTLVirtualRemoteDevice() override;

  GC_ERROR Read(uint64_t address, void* buffer, size_t* size) override;
  GC_ERROR Write(uint64_t address, const void* buffer, size_t* size) override;
  bool IsLittleEndian() override;
  bool IsWritable() override;
  GC_ERROR ReadString(uint32_t id, std::string& value) override;
  bool PeekString(uint32_t id, std::string_view& value) override;

 protected:
  void OnActivate() override;

 private:
  // The XML text as published at activation; reads of the XML register are
  // served from it so that chunked reads do not copy the whole text each time.
  std::string m_xml;
};

}  // namespace GenTLCore
