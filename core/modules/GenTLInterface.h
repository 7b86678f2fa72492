#pragma once
// The interface module: the object behind an IF handle. This declares the
// operations the producer front calls; the transport layer implements them.

#include <cstddef>
#include <cstdint>

#include "api/GenTL.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLModule.h"

namespace GenTLCore {

class GenTLLocalDevice;

class GenTLInterface : public GenTLModule {
public:
  ~GenTLInterface() override = default;

  // IFGetInfo, and TLGetInterfaceInfo through the system.
  virtual GC_ERROR GetInterfaceInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                           void* pBuffer, size_t* piSize) = 0;
  virtual GC_ERROR GetNumDevices(uint32_t* piNumDevices) = 0;
  virtual GC_ERROR GetDeviceID(uint32_t iIndex, char* sIDeviceID, size_t* piSize) = 0;
  virtual GC_ERROR UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) = 0;
  virtual GC_ERROR GetDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                        INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
  // On 0 `device` holds the local device module, not yet opened; the
  // caller enters it into the handle pool, which opens it. Called with the
  // library lock and the interface's handle lock held.
  virtual GC_ERROR DevOpen(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                                  CountedPtr<GenTLLocalDevice>& device) = 0;
};

}  // namespace GenTLCore
