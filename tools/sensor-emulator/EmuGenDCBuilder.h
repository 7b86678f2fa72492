#pragma once
// The emulated sensor's own GenDC container builder. It is written apart from
// the producer's descriptor writer and container views (and shares no header
// with them) so that each side checks the other.
//
// A scan container is one contiguous block: the descriptor, then the data of
// the parts back to back in this order:
//   component 0: Intensity (TypeId 1), Mono12 0x01100005, 2D part, W x H x 2 bytes
//   component 1: Confidence (TypeId 6), Confidence16 0x011000C7, 2D part, W x H x 2 bytes
//   component 2: Range (TypeId 4), Coord3D_ABC32f 0x026000C0, 2D part, W x H x 12 bytes
//   component 3 (chunks on): Metadata (TypeId 0x8001), Data8 0x01080116, chunk part
//     holding the timestamp chunk, the overtrigger-counter chunk and, last, the
//     CRC chunk, each with an 8-byte payload.
// Every part is in flow 1, whose base is the descriptor size, so DataOffset =
// DescriptorSize + FlowOffset. The CRC chunk holds, zero-extended to 64 bits,
// the CRC-32C started at 0xFFFFFFFF without final inversion over every byte
// before its payload.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Emu {

struct EmuScan {
  uint64_t id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t timestampNs = 0;
  uint64_t overtriggerCount = 0;
  bool chunks = true;
  // Store the standard (inverted) CRC-32C instead, as a faulty sensor would.
  bool corruptCrc = false;
  // Pixel data; an empty vector gets a pattern derived from id. When given,
  // intensity and confidence hold width x height values and points
  // 3 x width x height floats (x, y, z per pixel).
  std::vector<uint16_t> intensity;
  std::vector<uint16_t> confidence;
  std::vector<float> points;
};

class EmuGenDCBuilder {
 public:
  static constexpr uint32_t kSignature = 0x43444E47;
  static constexpr uint32_t kMono12 = 0x01100005;
  static constexpr uint32_t kConfidence16 = 0x011000C7;
  static constexpr uint32_t kCoord3D_ABC32f = 0x026000C0;
  static constexpr uint32_t kData8 = 0x01080116;
  static constexpr uint64_t kTypeIntensity = 1;
  static constexpr uint64_t kTypeRange = 4;
  static constexpr uint64_t kTypeConfidence = 6;
  static constexpr uint64_t kTypeMetadata = 0x8001;
  static constexpr uint32_t kChunkTimestamp = 0x4E545054;
  static constexpr uint32_t kChunkOvertrigger = 0x4F565452;
  static constexpr uint32_t kChunkCrc = 0x43523332;
  static constexpr uint64_t kChunkAreaSize = 48;  // three chunks of 8 payload + 8 trailer bytes

  // The whole container of one scan.
  static std::vector<uint8_t> Build(const EmuScan& scan);

  static uint64_t DescriptorSize(bool chunks);
  static uint64_t ContainerSize(uint32_t width, uint32_t height, bool chunks);

  // CRC-32C (reflected polynomial 0x82F63B78), byte-table driven, continued
  // from crc without any inversion.
  static uint32_t Crc32c(const uint8_t* data, size_t size, uint32_t crc);
};

}  // namespace Emu
