#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/GenTL.h"
#include "core/modules/GenTLHandle.h"
#include "core/modules/PortURLInfo.h"

namespace GenTLCore {

// A handle with GenApi port access: the eight GenTL port functions. Register
// access and port information are the subclass's hooks; the port owns the URL
// records. Every entry holds the handle lock for its whole run.
class GenTLPort : public GenTLHandle {
 public:
  GenTLPort();
  ~GenTLPort() override = 0;

  // Hooks, called with the handle lock held. size: in bytes wanted, out bytes
  // transferred.
  virtual GC_ERROR Read(uint64_t address, void* buffer, size_t* size) = 0;
  virtual GC_ERROR Write(uint64_t address, const void* buffer, size_t* size) = 0;
  virtual GC_ERROR GetInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) = 0;

  GC_ERROR ReadPort(uint64_t address, void* buffer, size_t* size);
  GC_ERROR WritePort(uint64_t address, const void* buffer, size_t* size);
  GC_ERROR GetPortInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size);
  GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY* entries, size_t* count);
  GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY* entries, size_t* count);
  GC_ERROR GetNumPortURLs(uint32_t* number);
  GC_ERROR GetPortURLInfo(uint32_t index, int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size);
  GC_ERROR GetPortURL(char* buffer, size_t* size);

  // Replaces the records and marks the port as having a URL table (also for an
  // empty list). Called from activation, under the handle lock.
  void SetPortURLs(const std::vector<PortURLInfo>& records);

 private:
  std::vector<PortURLInfo> m_urls;
  bool m_hasUrlTable = false;
};

}  // namespace GenTLCore
