/*
 * Carries a module's error texts through the generic event queue. PushError queues a text, and
 * GetEventData hands the oldest one out through CopyOut as a NUL-terminated string.
 * GetEventDataInfo then reads such a delivered string back for the consumer.
 */
#include "core/modules/GenTLErrorEvent.h"

#include <cstring>
#include <new>

namespace GenTLCore {

// Passing false means pushes are dropped until a consumer registers the event. Once 1000 texts
// wait, each further append drops the oldest.
GenTLErrorEvent::GenTLErrorEvent() : GenTLEventImpl<ErrorEventData_>(false, kMaxQueued) {}

GenTLErrorEvent::~GenTLErrorEvent() = default;

bool GenTLErrorEvent::PushError(std::string_view text) {
  try {
    // The constructor cuts the text to 1023 bytes. A std::bad_alloc from that copy or from the
    // queue append becomes false.
    return PushEvent(ErrorEventData_(text));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

GC_ERROR GenTLErrorEvent::CopyOut(const ErrorEventData_& element, void* pBuffer, size_t* piSize) {
  // The NUL is counted, so "abc" needs 4 bytes. A text of at most 1023 bytes always fits the 1024
  // of MaxEventSize.
  const size_t needed = element.text.size() + 1;
  // Nothing is written and *piSize keeps its value. GetEventData returns before popping, so the
  // text stays queued.
  if (*piSize < needed) return BufferTooSmall();
  std::memcpy(pBuffer, element.text.c_str(), needed);
  *piSize = needed;
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLErrorEvent::GetEventDataInfo(const void* pInBuffer, size_t iInSize,
                                           EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                           void* pOutBuffer, size_t* piOutSize) {
  if (pInBuffer == nullptr)
    return Fail(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: null event buffer passed");
  if (iInSize == 0)
    return Fail(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: invalid event buffer passed");
  switch (iInfoCmd) {
    case EVENT_DATA_ID:
      return WriteInfoInt32(piType, pOutBuffer, piOutSize, GC_ERR_ERROR);
    case EVENT_DATA_NUMID:
      // The negative code is sign-extended to 64 bits, so -1001 reads as 18446744073709550615.
      return WriteInfoUInt64(piType, pOutBuffer, piOutSize,
                             static_cast<uint64_t>(int64_t{GC_ERR_ERROR}));
    case EVENT_DATA_VALUE: {
      // Only the bytes the consumer vouches for are read.
      const size_t limit = MaxEventSize();
      // Only iInSize bytes are searched for the NUL, so the string built below never reads past
      // them.
      if (iInSize > limit || std::memchr(pInBuffer, '\0', iInSize) == nullptr)
        return Fail(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: corrupted event buffer passed");
      return WriteInfoString(piType, pOutBuffer, piOutSize,
                             std::string(static_cast<const char*>(pInBuffer)));
    }
    default:
      return Fail(GC_ERR_NOT_IMPLEMENTED,
                  "GetEventDataInfo: unknown event data info command requested");
  }
}

}  // namespace GenTLCore
