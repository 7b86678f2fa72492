/*
 * Queues a device's event packets and answers queries about one packet, leaving the packet format
 * to the subclass hooks. FirePacket checks the whole packet and lets the subclass split it. It
 * then queues each part only after a second, single-event check. GetEventDataInfo repeats the
 * single-event check on the buffer the caller hands back before it reads the event id and value
 * span.
 */
#include "core/modules/GenTLRemoteDeviceEvent.h"

#include <cstring>
#include <new>

#include "core/modules/GenTLEventLog.h"

namespace GenTLCore {

GenTLRemoteDeviceEvent::GenTLRemoteDeviceEvent() : GenTLEventImpl<EventPacket>(false) {}

GenTLRemoteDeviceEvent::~GenTLRemoteDeviceEvent() = default;

GC_ERROR GenTLRemoteDeviceEvent::CopyOut(const EventPacket& element, void* pBuffer,
                                         size_t* piSize) {
  // The size is checked first, so a buffer that is too small gets no bytes and *piSize keeps its
  // value. An empty packet copies nothing and reports size 0.
  if (*piSize < element.size()) return BufferTooSmall();
  if (!element.empty()) std::memcpy(pBuffer, element.data(), element.size());
  *piSize = element.size();
  return GC_ERR_SUCCESS;
}

bool GenTLRemoteDeviceEvent::FirePacket(const void* packet, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(packet);
  // A std::bad_alloc while splitting or queuing ends the call with false instead of leaving the
  // function.
  try {
    if (!CheckPacket(bytes, size, false)) {
      LogEventError("Rejected invalid device event packet");
      return false;
    }
    std::vector<EventPacket> parts;
    // When the subclass does not split the packet, the packet as a whole is queued and must pass
    // the single-event check.
    if (!SplitPacket(bytes, size, parts)) return PushSingle(bytes, size);
    bool result = true;
    for (const EventPacket& part : parts) {
      // Stops at the first part that is refused; parts queued before it stay queued, and the call
      // answers false.
      result = PushSingle(part.data(), part.size());
      if (!result) break;
    }
    return result;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool GenTLRemoteDeviceEvent::PushSingle(const uint8_t* packet, size_t size) {
  if (!CheckPacket(packet, size, true)) {
    LogEventError("Rejected invalid device single-event packet");
    return false;
  }
  return PushEvent(EventPacket(packet, packet + size));
}

GC_ERROR GenTLRemoteDeviceEvent::GetEventDataInfo(const void* pInBuffer, size_t iInSize,
                                                  EVENT_DATA_INFO_CMD iInfoCmd,
                                                  INFO_DATATYPE* piType, void* pOutBuffer,
                                                  size_t* piOutSize) {
  if (pInBuffer == nullptr)
    return Fail(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: null event buffer passed");
  const auto* packet = static_cast<const uint8_t*>(pInBuffer);
  if (!CheckPacket(packet, iInSize, true))
    return Fail(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: invalid event buffer passed");
  // The span's offset counts from the start of the packet, so the value bytes begin at packet +
  // offset.
  const PacketSpan value = PacketData(packet, iInSize);
  return AnswerPacketDataInfo(PacketEventID(packet, iInSize), 4, packet + value.offset, value.size,
                              iInfoCmd, piType, pOutBuffer, piOutSize);
}

}  // namespace GenTLCore
