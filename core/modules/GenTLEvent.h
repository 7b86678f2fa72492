#pragma once
// Abstract GenTL event object: the handle a consumer gets from GCRegisterEvent.

#include <cstddef>
#include <cstdint>

#include "api/GenTL.h"
#include "core/modules/GenTLHandle.h"

namespace GenTLCore {

class GenTLEvent : public GenTLHandle {
 public:
  ~GenTLEvent() override = default;

  // EventGetData: takes the oldest element, waiting up to iTimeout ms
  // (GENTL_INFINITE waits until data or an abort). A null pBuffer discards it.
  virtual GC_ERROR GetEventData(void* pBuffer, size_t* piSize, uint64_t iTimeout) = 0;
  virtual GC_ERROR GetEventDataInfo(const void* pInBuffer, size_t iInSize,
                                    EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                    void* pOutBuffer, size_t* piOutSize) = 0;
  virtual GC_ERROR GetEventInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                size_t* piSize) = 0;
  virtual GC_ERROR Flush() = 0;
  virtual GC_ERROR Kill() = 0;
  virtual EVENT_TYPE EventType() const = 0;
};

}  // namespace GenTLCore
