/*
 * Spoils a finished container from EmuGenDCBuilder in one chosen way. Unless the fault is the
 * checksum itself, it then writes a fresh checksum, so only the intended defect remains. All edits
 * go through little-endian helpers at fixed offsets of that layout. The checksum sits in the
 * payload of the last chunk, which is located from the length stored in that chunk's trailer.
 */
#include "tools/sensor-emulator/EmuFaults.h"

#include "tools/sensor-emulator/EmuGenDCBuilder.h"

namespace Emu {

namespace {

void Put16(std::vector<uint8_t>& b, uint64_t at, uint16_t v) {
  // Bytes are written least significant first; at() throws std::out_of_range on a buffer too short
  // for the offset instead of writing past it.
  for (int i = 0; i < 2; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void Put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, uint64_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t>& b, uint64_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}
uint64_t Get64(const std::vector<uint8_t>& b, uint64_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}

// The builder's layout with chunks: four components of one part each.
constexpr uint64_t kComponent1 = 200;
constexpr uint64_t kRangePart = 368;
constexpr uint64_t kChunkPart = 480;

// The last chunk's trailer ends the container; its payload lies before it.
uint64_t LastChunkPayload(const std::vector<uint8_t>& b) {
  // Example: a 600-byte buffer whose last four bytes hold 8 puts the payload at 600 - 8 - 8 = 584.
  const uint32_t length = Get32(b, b.size() - 4);
  return b.size() - 8 - length;
}

}  // namespace

const char* EmuFaultName(EmuFault fault) {
  switch (fault) {
    case EmuFault::None: return "none";
    case EmuFault::NoCrcChunk: return "no CRC chunk";
    case EmuFault::StandardCrc: return "standard CRC";
    case EmuFault::CrcChunk12: return "12-byte CRC chunk";
    case EmuFault::CrcUpperHalf: return "non-zero upper half";
    case EmuFault::BadComponentHeader: return "bad component header";
    case EmuFault::SizeMismatch: return "SizeX x SizeY inconsistent with DataSize";
    case EmuFault::HugeSize: return "SizeX of 2^31";
    case EmuFault::HugeSizeY: return "SizeY above 2^31";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

void SealCrc(std::vector<uint8_t>& b) {
  const uint64_t payload = LastChunkPayload(b);
  // The CRC covers every byte before the payload and is stored as 64 bits, so its upper half is
  // zero.
  const uint32_t crc = EmuGenDCBuilder::Crc32c(b.data(), payload, 0xFFFFFFFFu);
  Put64(b, payload, crc);
}

void ApplyFault(std::vector<uint8_t>& b, EmuFault fault) {
  switch (fault) {
    case EmuFault::None: return;
    case EmuFault::NoCrcChunk: Put32(b, b.size() - 8, 0x44415450); return;  // "PTAD"
    case EmuFault::StandardCrc: {
      const uint64_t payload = LastChunkPayload(b);
      // The complement is taken on the 32-bit result, so the upper half of the stored value stays
      // zero.
      Put64(b, payload, ~EmuGenDCBuilder::Crc32c(b.data(), payload, 0xFFFFFFFFu));
      return;
    }
    case EmuFault::CrcChunk12: {
      // Four more payload bytes at the end of the chunk area; every size
      // that covers the area grows by four.
      b.resize(b.size() + 4, 0);
      // After the buffer grows by four, the last chunk's payload starts 20 bytes from the end: 12
      // payload bytes, then the 8-byte trailer, whose two fields are rewritten at +12 and +16.
      const uint64_t payload = b.size() - 8 - 12;
      Put32(b, payload + 8, 0);
      Put32(b, payload + 12, EmuGenDCBuilder::kChunkCrc);
      Put32(b, payload + 16, 12);
      Put64(b, 32, Get64(b, 32) + 4);                  // container DataSize
      Put64(b, kChunkPart + 24, Get64(b, kChunkPart + 24) + 4);  // part DataSize
      Put64(b, kChunkPart + 40, Get64(b, kChunkPart + 40) + 4);  // chunk area Size
      // Sealed after the size changes, because those bytes lie before the payload and are covered
      // by the CRC.
      SealCrc(b);
      return;
    }
    case EmuFault::CrcUpperHalf: {
      const uint64_t payload = LastChunkPayload(b);
      // Left unsealed: the low half still holds a valid CRC, and only the upper half differs from
      // zero.
      Put32(b, payload + 4, 1);
      return;
    }
    case EmuFault::BadComponentHeader:
      Put16(b, kComponent1, 0x2F00);
      SealCrc(b);
      return;
    case EmuFault::SizeMismatch:
      // Adds one to the 32-bit value at that offset, then reseals.
      Put32(b, kRangePart + 40, Get32(b, kRangePart + 40) + 1);
      SealCrc(b);
      return;
    case EmuFault::HugeSize:
      Put32(b, kRangePart + 40, 0x80000000u);
      SealCrc(b);
      return;
    case EmuFault::HugeSizeY:
      Put32(b, kRangePart + 44, 0x80000001u);
      SealCrc(b);
      return;
  }
}

}  // namespace Emu
