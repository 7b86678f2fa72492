#pragma once
// The local device module: the object behind a DEV handle. This declares
// the operations the producer front calls; the transport layer implements
// them.

#include <cstddef>
#include <cstdint>

#include "api/GenTL.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLModule.h"

namespace GenTLCore {

class GenTLDataStream;
class GenTLRemoteDevice;

class GenTLLocalDevice : public GenTLModule {
public:
  ~GenTLLocalDevice() override = default;

  virtual GC_ERROR GetNumDataStreams(uint32_t* piNumDataStreams) = 0;
  virtual GC_ERROR GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) = 0;
  // DevGetInfo, and IFGetDeviceInfo through the interface.
  virtual GC_ERROR GetDeviceInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                        void* pBuffer, size_t* piSize) = 0;
  // On 0 `remoteDevice` holds the device's remote device, already
  // activated; the caller enters it into the pool under the device handle.
  virtual GC_ERROR DevGetPort(CountedPtr<GenTLRemoteDevice>& remoteDevice) = 0;
  // On 0 `stream` holds the data stream module; the caller enters it into
  // the pool under the device handle, which opens it.
  virtual GC_ERROR StmOpen(const char* sDataStreamID, CountedPtr<GenTLDataStream>& stream) = 0;
  // Hands one device event packet to the remote-device event; true whatever
  // the event made of it.
  virtual bool PushRemoteDeviceEventPacket(const void* packet, size_t size) = 0;
};

}  // namespace GenTLCore
