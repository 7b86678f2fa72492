/*
 * Describes the framework-format event packets of an emulated remote device to the event
 * machinery. Each packet carries exactly one event, whose 16-bit ID sits in a 32-bit field.
 * MakePacket builds such packets and turns bad input or allocation failure into an empty packet.
 */
#include "core/modules/GenTLVirtualRemoteDeviceEvent.h"

#include <new>
#include <stdexcept>

#include "core/modules/GenTLEventLog.h"

namespace GenTLCore {

GenTLVirtualRemoteDeviceEvent::GenTLVirtualRemoteDeviceEvent(uint64_t maxPayloadSize)
    : maxPayload_(maxPayloadSize) {}

GenTLVirtualRemoteDeviceEvent::~GenTLVirtualRemoteDeviceEvent() = default;

// The ID field is 32 bits wide but must fit in 16 bits, so the cast in PacketEventID never
// truncates. singleEvent is ignored because packets are never split.
bool GenTLVirtualRemoteDeviceEvent::CheckPacket(const uint8_t* packet, size_t size, bool) const {
  return HasEventPacketHeader(packet, size) && size <= MaxEventSize() &&
         ReadPacketU32(packet + kEventPacketIdOffset) <= 0xFFFFu;
}

bool GenTLVirtualRemoteDeviceEvent::SplitPacket(const uint8_t*, size_t,
                                                std::vector<EventPacket>&) const {
  return false;  // a packet always holds one event
}

uint16_t GenTLVirtualRemoteDeviceEvent::PacketEventID(const uint8_t* packet, size_t) const {
  return static_cast<uint16_t>(ReadPacketU32(packet + kEventPacketIdOffset));
}

// The span starts at the ID field and runs to the packet's end, which matches MaxInfoDataSize.
// size must be at least kEventPacketIdOffset, or the unsigned subtraction wraps.
GenTLRemoteDeviceEvent::PacketSpan GenTLVirtualRemoteDeviceEvent::PacketData(const uint8_t*,
                                                                             size_t size) const {
  return PacketSpan{kEventPacketIdOffset, size - kEventPacketIdOffset};
}

EventPacket GenTLVirtualRemoteDeviceEvent::MakePacket(uint16_t eventId, const void* payload,
                                                      size_t payloadSize) {
  // A null payload with zero size is accepted and builds a packet with no payload.
  if (payload == nullptr && payloadSize != 0) {
    LogEventError("Rejected invalid virtual remote device event packet");
    return {};
  }
  // Allocation and length failures yield an empty packet without a log line, unlike the
  // null-payload case.
  try {
    return BuildEventPacket(eventId, payload, payloadSize);
  } catch (const std::bad_alloc&) {
    return {};
  } catch (const std::length_error&) {
    return {};
  }
}

}  // namespace GenTLCore
