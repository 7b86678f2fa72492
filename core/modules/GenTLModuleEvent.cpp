/*
 * Queues module events as packets built from a 32-bit event ID and a payload limited to the size
 * given at construction. It copies queued packets out to the consumer and answers data-info
 * queries on a packet the consumer hands back. Pushing checks the payload, builds the packet and
 * queues it; the base class keeps at most kMaxQueued elements.
 */
#include "core/modules/GenTLModuleEvent.h"

#include <cstring>
#include <new>

#include "core/modules/GenTLEventLog.h"

namespace GenTLCore {

GenTLModuleEvent::GenTLModuleEvent(uint64_t maxDataSize)
    : GenTLEventImpl<EventPacket>(false, kMaxQueued), maxData_(maxDataSize) {}

GenTLModuleEvent::~GenTLModuleEvent() = default;

bool GenTLModuleEvent::PushModuleEvent(uint32_t eventId, const void* data, size_t size) {
  // A null pointer is accepted only together with size 0, so an event with no payload passes,
  // while null with size 4 is refused.
  if (size > maxData_ || (data == nullptr && size != 0)) {
    LogEventError("Rejected invalid module event packet");
    return false;
  }
  // Building the packet allocates; running out of memory becomes false instead of an exception
  // escaping the push.
  try {
    return PushEvent(BuildEventPacket(eventId, data, size));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

GC_ERROR GenTLModuleEvent::CopyOut(const EventPacket& element, void* pBuffer, size_t* piSize) {
  // A buffer too small for the whole packet gets nothing, and *piSize keeps the caller's value.
  if (*piSize < element.size()) return BufferTooSmall();
  std::memcpy(pBuffer, element.data(), element.size());
  *piSize = element.size();
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLModuleEvent::GetEventDataInfo(const void* pInBuffer, size_t iInSize,
                                            EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                            void* pOutBuffer, size_t* piOutSize) {
  if (pInBuffer == nullptr)
    return Fail(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: null event buffer passed");
  // Checking against MaxEventSize keeps the query within what a packet of this event can hold.
  if (!HasEventPacketHeader(pInBuffer, iInSize) || iInSize > MaxEventSize())
    return Fail(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: invalid event buffer passed");
  const auto* packet = static_cast<const uint8_t*>(pInBuffer);
  // The info is answered from the ID onward, so the remaining length excludes the bytes before
  // kEventPacketIdOffset.
  return AnswerPacketDataInfo(ReadPacketU32(packet + kEventPacketIdOffset), 8,
                              packet + kEventPacketIdOffset, iInSize - kEventPacketIdOffset,
                              iInfoCmd, piType, pOutBuffer, piOutSize);
}

}  // namespace GenTLCore
