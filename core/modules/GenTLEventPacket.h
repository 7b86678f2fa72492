#pragma once
// The packet format of module and virtual remote-device events, little endian:
//   offset 0  u32 magic (bytes 's' 'm' 'a' 't')
//   offset 4  u32 event ID (16 bits for remote-device events)
//   offset 8  payload
// EVENT_DATA_VALUE of a packet is everything from offset 4 on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/GenTL.h"

namespace GenTLCore {

using EventPacket = std::vector<uint8_t>;

constexpr uint32_t kEventPacketMagic = 0x74616D73u;  // "tams", most significant byte first
constexpr size_t kEventPacketHeaderSize = 8;
constexpr size_t kEventPacketIdOffset = 4;

// Header and payload in one vector; throws std::bad_alloc.
EventPacket BuildEventPacket(uint32_t eventId, const void* payload, size_t payloadSize);

// Little-endian u32 at `p` (no alignment needed).
uint32_t ReadPacketU32(const uint8_t* p);

// At least a header and the magic in front.
bool HasEventPacketHeader(const void* packet, size_t size);

// The event ID as lowercase hexadecimal with `digits` digits.
std::string FormatEventId(uint32_t eventId, int digits);

// The EVENT_DATA_ID (ID as `idDigits` hexadecimal digits), EVENT_DATA_VALUE
// (the value bytes) and EVENT_DATA_NUMID answers of a checked packet.
GC_ERROR AnswerPacketDataInfo(uint32_t eventId, int idDigits, const uint8_t* value,
                              size_t valueSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                              void* pOutBuffer, size_t* piOutSize);

// EVENT_SIZE_MAX of a packet event with a payload of at most n bytes.
constexpr size_t PacketEventSizeMax(uint64_t n) {
  return n > SIZE_MAX - kEventPacketHeaderSize ? SIZE_MAX
                                               : static_cast<size_t>(n) + kEventPacketHeaderSize;
}

}  // namespace GenTLCore
