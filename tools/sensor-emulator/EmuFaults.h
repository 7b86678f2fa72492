#pragma once
// Faults a misbehaving sensor could put into a scan container, applied to a
// container of EmuGenDCBuilder (built with chunks). Faults of the header and
// the pixel data keep a matching CRC chunk, so only the fault itself is
// wrong; the CRC faults leave everything else right.

#include <cstdint>
#include <vector>

namespace Emu {

enum class EmuFault {
  None,
  NoCrcChunk,           // the CRC chunk's id is replaced: no CRC chunk at all
  StandardCrc,          // the standard CRC-32C (with the final inversion)
  CrcChunk12,           // a 12-byte CRC chunk whose first 8 bytes hold the right value
  CrcUpperHalf,         // the right value with a non-zero upper 32-bit half
  BadComponentHeader,   // the second component's header type is not a component's
  SizeMismatch,         // the range part's SizeX x SizeY disagrees with its DataSize
  HugeSize,             // the range part's SizeX is 2^31
  HugeSizeY,            // the range part's SizeY is 2^31 + 1
};

const char* EmuFaultName(EmuFault fault);

// Applies the fault in place.
void ApplyFault(std::vector<uint8_t>& container, EmuFault fault);

// Rewrites the CRC chunk value (the last chunk, 8 or more bytes) for the
// container's current bytes.
void SealCrc(std::vector<uint8_t>& container);

}  // namespace Emu
