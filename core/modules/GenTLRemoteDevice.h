#pragma once

#include <string>

#include "core/modules/CountedPtr.h"
#include "core/modules/DeviceTag.h"
#include "core/modules/GenTLPort.h"

namespace GenTLCore {

// The port of the device itself (what DevGetPort hands out). It belongs to one
// device, whose tag gives its identity; without a tag it is unusable and
// answers empty texts.
class GenTLRemoteDevice : public GenTLPort {
 public:
  explicit GenTLRemoteDevice(const CountedPtr<DeviceTag>& deviceTag);
  ~GenTLRemoteDevice() override = 0;

  std::string GetID() override;
  std::string GetLogID() override;
  GC_ERROR GetInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) override;

  virtual bool IsLittleEndian() = 0;  // byte order of the register data
  virtual bool IsWritable() = 0;      // whether the port takes writes at all

  const CountedPtr<DeviceTag>& GetDeviceTag() const { return m_deviceTag; }

 private:
  CountedPtr<DeviceTag> m_deviceTag;
  std::string m_portId;
};

}  // namespace GenTLCore
