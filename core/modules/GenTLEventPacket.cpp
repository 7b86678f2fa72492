/*
 * Builds and reads event packets: an 8-byte little-endian header holding the magic constant and
 * the event ID, followed by the payload. It also answers GetEventDataInfo queries from a packet's
 * fields.
 */
#include "core/modules/GenTLEventPacket.h"

#include <cstdio>
#include <cstring>

#include "core/InfoWriters.h"
#include "core/TLSControl.h"

namespace GenTLCore {

namespace {
void PutU32(uint8_t* p, uint32_t v) {
  // Byte i takes bits 8i to 8i+7, so 0x12345678 is stored as 78 56 34 12 whatever the host byte
  // order.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

EventPacket BuildEventPacket(uint32_t eventId, const void* payload, size_t payloadSize) {
  // The vector starts zero-filled. A 5-byte payload gives 13 bytes, and both header words are
  // overwritten next.
  EventPacket packet(kEventPacketHeaderSize + payloadSize);
  PutU32(packet.data(), kEventPacketMagic);
  PutU32(packet.data() + kEventPacketIdOffset, eventId);
  // Skipping the copy for an empty payload lets payload be null then.
  if (payloadSize != 0) std::memcpy(packet.data() + kEventPacketHeaderSize, payload, payloadSize);
  return packet;
}

uint32_t ReadPacketU32(const uint8_t* p) {
  // Each byte is widened to 32 bits before shifting, so p needs no alignment.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool HasEventPacketHeader(const void* packet, size_t size) {
  return packet != nullptr && size >= kEventPacketHeaderSize &&
         ReadPacketU32(static_cast<const uint8_t*>(packet)) == kEventPacketMagic;
}

std::string FormatEventId(uint32_t eventId, int digits) {
  char text[16];
  // Zero-padded to `digits` places, so ID 0x1a with 4 digits gives "001a". snprintf cuts output
  // longer than 15 characters.
  std::snprintf(text, sizeof(text), "%0*x", digits, static_cast<unsigned>(eventId));
  return text;
}

GC_ERROR AnswerPacketDataInfo(uint32_t eventId, int idDigits, const uint8_t* value,
                              size_t valueSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                              void* pOutBuffer, size_t* piOutSize) {
  switch (iInfoCmd) {
    case EVENT_DATA_ID:
      return WriteInfoString(piType, pOutBuffer, piOutSize, FormatEventId(eventId, idDigits));
    case EVENT_DATA_VALUE:
      return WriteInfoBuffer(piType, pOutBuffer, piOutSize, value, valueSize);
    case EVENT_DATA_NUMID:
      // The ID is widened without sign, so 0xFFFF stays 65535.
      return WriteInfoUInt64(piType, pOutBuffer, piOutSize, eventId);
    default:
      SetLastError(GC_ERR_NOT_IMPLEMENTED,
                   "GetEventDataInfo: unknown event data info command requested");
      return GC_ERR_NOT_IMPLEMENTED;
  }
}

}  // namespace GenTLCore
