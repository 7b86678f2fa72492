#pragma once
// The system module: the object behind a TL handle and the root of the
// module tree. This declares the operations the producer front calls;
// the transport layer implements them.

#include <cstddef>
#include <cstdint>

#include "api/GenTL.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLModule.h"

namespace GenTLCore {

class GenTLInterface;

class GenTLSystem : public GenTLModule {
public:
  ~GenTLSystem() override = default;

  // TLGetInfo, and GCGetInfo through the library; under the system's lock.
  virtual GC_ERROR GetTLInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                    size_t* piSize) = 0;
  virtual GC_ERROR GetNumInterfaces(uint32_t* piNumIfaces) = 0;
  virtual GC_ERROR GetInterfaceID(uint32_t iIndex, char* sInterfaceID, size_t* piSize) = 0;
  virtual GC_ERROR GetInterfaceInfo(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                           INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
  virtual GC_ERROR UpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout) = 0;
  // On 0 `interface` holds the interface module, not yet opened; the caller
  // enters it into the handle pool. Called with the library lock and the
  // system's handle lock held.
  virtual GC_ERROR ItfOpen(const char* sIfaceID, CountedPtr<GenTLInterface>& interface) = 0;
};

}  // namespace GenTLCore
