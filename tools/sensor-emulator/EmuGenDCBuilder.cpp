/*
 * Builds one GenDC scan container in a single zero-filled vector sized up front. The vector holds
 * the descriptor first: the container header, the component offset table, then each component
 * header followed directly by its part header. The parts' data follow back to back in flow 1.
 * Build plans the three image parts and the optional chunk part, then writes the headers while
 * tracking each part's data offset. It fills pixels from the scan or from an id-derived pattern,
 * and finally seals the chunk area with a CRC from Crc32c over every byte before the CRC payload.
 * DescriptorSize and ContainerSize give the same sizes Build allocates.
 */
#include "tools/sensor-emulator/EmuGenDCBuilder.h"

#include <array>
#include <cstring>

namespace Emu {

namespace {

// Little-endian stores, byte by byte, so the emulator does not depend on the
// host's byte order.
void Put16(std::vector<uint8_t>& b, uint64_t at, uint16_t v) {
  // There is no bounds check on b[at] to b[at + 1]; every caller writes into a vector already
  // sized to the whole container.
  for (int i = 0; i < 2; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, uint64_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint64_t kContainerFixed = 56;
constexpr uint64_t kComponentHeader = 56;  // 48 fixed bytes and one part offset
constexpr uint64_t kImagePartHeader = 56;
// The chunk part header is 8 bytes longer than an image part header: it holds the chunk area
// length at offset 40, where an image part holds SizeX and SizeY.
constexpr uint64_t kChunkPartHeader = 64;

// One part to write: its component's type id and pixel format, the part header type (0x4200 for
// the 2D parts here, 0x4000 for the chunk part) and the number of data bytes it holds.
struct PartPlan {
  uint64_t typeId;
  uint32_t format;
  uint16_t headerType;
  uint64_t dataSize;
};

// Writes the header's own size, the scan timestamp, type id and format, and a part count of 1. The
// single part's header offset goes at offset 48, and Build places that part header right after
// this component header.
void WriteComponent(std::vector<uint8_t>& b, uint64_t at, const PartPlan& plan, uint64_t timestamp,
                    uint64_t partAt) {
  Put16(b, at + 0, 0x2000);
  Put32(b, at + 4, static_cast<uint32_t>(kComponentHeader));
  Put64(b, at + 24, timestamp);
  Put64(b, at + 32, plan.typeId);
  Put32(b, at + 40, plan.format);
  Put16(b, at + 46, 1);
  Put64(b, at + 48, partAt);
}

// Only the fields every part header shares are written here; Build writes the type-specific fields
// from offset 40 on afterwards.
void WritePartCommon(std::vector<uint8_t>& b, uint64_t at, const PartPlan& plan, uint32_t headerSize,
                     uint64_t flowOffset, uint64_t dataOffset) {
  Put16(b, at + 0, plan.headerType);
  Put32(b, at + 4, headerSize);
  Put32(b, at + 8, plan.format);
  Put16(b, at + 14, 1);  // flow 1 carries the data
  Put64(b, at + 16, flowOffset);
  Put64(b, at + 24, plan.dataSize);
  Put64(b, at + 32, dataOffset);
}

// A chunk is laid out payload first, then its id, then its payload length of 8. So each chunk
// takes 16 bytes and the id trails the value.
void PutChunk(std::vector<uint8_t>& b, uint64_t payloadAt, uint32_t id, uint64_t value) {
  Put64(b, payloadAt, value);
  Put32(b, payloadAt + 8, id);
  Put32(b, payloadAt + 12, 8);
}

}  // namespace

// Worked: with chunks, 56 + 8 x 4 + 3 x (56 + 56) + (56 + 64) = 544 bytes; without, 56 + 24 + 336
// = 416.
uint64_t EmuGenDCBuilder::DescriptorSize(bool chunks) {
  const uint64_t n = chunks ? 4 : 3;
  uint64_t size = kContainerFixed + 8 * n + 3 * (kComponentHeader + kImagePartHeader);
  if (chunks) size += kComponentHeader + kChunkPartHeader;
  return size;
}

// Each pixel costs 2 intensity, 2 confidence and 12 range bytes, and the 64-bit product keeps
// large sizes from wrapping. For 64 x 48 with chunks: 544 + 3072 x 16 + 48 = 49744.
uint64_t EmuGenDCBuilder::ContainerSize(uint32_t width, uint32_t height, bool chunks) {
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  return DescriptorSize(chunks) + pixels * (2 + 2 + 12) + (chunks ? kChunkAreaSize : 0);
}

uint32_t EmuGenDCBuilder::Crc32c(const uint8_t* data, size_t size, uint32_t crc) {
  // A byte table made bit by bit once: scenes of tens of MB are sealed per frame.
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1u) ? 0x82F63B78u : 0u);
      t[n] = c;
    }
    return t;
  }();
  // The caller chooses the start value and whether to invert; Build passes 0xFFFFFFFF and stores
  // the result as it is.
  for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFFu];
  return crc;
}

std::vector<uint8_t> EmuGenDCBuilder::Build(const EmuScan& scan) {
  const uint32_t w = scan.width;
  const uint32_t h = scan.height;
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  std::vector<PartPlan> plan = {
      {kTypeIntensity, kMono12, 0x4200, pixels * 2},
      {kTypeConfidence, kConfidence16, 0x4200, pixels * 2},
      {kTypeRange, kCoord3D_ABC32f, 0x4200, pixels * 12},
  };
  // The chunk part comes last in the plan, so its data ends the container and the CRC chunk is the
  // final chunk.
  if (scan.chunks) plan.push_back({kTypeMetadata, kData8, 0x4000, kChunkAreaSize});

  const uint64_t descriptorSize = DescriptorSize(scan.chunks);
  uint64_t dataSize = 0;
  for (const auto& p : plan) dataSize += p.dataSize;
  // Zero fill matters here: any header byte Build never writes stays zero.
  std::vector<uint8_t> b(descriptorSize + dataSize, 0);

  // Container header.
  Put32(b, 0, kSignature);
  b[4] = 1;  // version 1.0.0
  Put16(b, 8, 0x1000);
  // The header size counts only the fixed header and the offset table, not the component and part
  // headers after them.
  Put32(b, 12, static_cast<uint32_t>(kContainerFixed + 8 * plan.size()));
  Put64(b, 16, scan.id);
  Put16(b, 24, 0x37);  // data size, size X/Y, region offsets and timestamp vary per scan
  Put64(b, 32, dataSize);
  Put64(b, 40, descriptorSize);
  Put32(b, 48, static_cast<uint32_t>(descriptorSize));
  Put32(b, 52, static_cast<uint32_t>(plan.size()));

  // Component headers start right after the offset table. Each pass writes the table entry, the
  // component header and its part header, then moves at past the part header.
  uint64_t at = kContainerFixed + 8 * plan.size();
  uint64_t flowOffset = 0;
  std::vector<uint64_t> dataAt;
  for (size_t i = 0; i < plan.size(); ++i) {
    const PartPlan& p = plan[i];
    const uint64_t partAt = at + kComponentHeader;
    Put64(b, kContainerFixed + 8 * i, at);
    WriteComponent(b, at, p, scan.timestampNs, partAt);
    if (p.headerType == 0x4000) {
      WritePartCommon(b, partAt, p, kChunkPartHeader, flowOffset, descriptorSize + flowOffset);
      Put64(b, partAt + 40, p.dataSize);  // chunk area length
      at = partAt + kChunkPartHeader;
    } else {
      WritePartCommon(b, partAt, p, kImagePartHeader, flowOffset, descriptorSize + flowOffset);
      Put32(b, partAt + 40, w);
      Put32(b, partAt + 44, h);
      at = partAt + kImagePartHeader;
    }
    // Data offsets follow plan order. For p pixels, intensity starts at the descriptor size,
    // confidence 2p later, range 4p later and the chunk area 16p later.
    dataAt.push_back(descriptorSize + flowOffset);
    flowOffset += p.dataSize;
  }

  // Pixel data.
  const bool ownIntensity = scan.intensity.size() == pixels;
  const bool ownConfidence = scan.confidence.size() == pixels;
  const bool ownPoints = scan.points.size() == 3 * pixels;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint64_t i = static_cast<uint64_t>(y) * w + x;
      // The pattern is masked to 12 bits so it fits Mono12.
      const uint16_t intensity =
          ownIntensity ? scan.intensity[i] : static_cast<uint16_t>((x * 7 + y * 3 + scan.id) & 0x0FFF);
      // The pattern gives confidence 0 to every pixel whose x + y + id is a multiple of 16, and
      // full confidence to the rest.
      const uint16_t confidence =
          ownConfidence ? scan.confidence[i] : static_cast<uint16_t>(((x + y + scan.id) % 16 == 0) ? 0 : 0xFFFF);
      Put16(b, dataAt[0] + 2 * i, intensity);
      Put16(b, dataAt[1] + 2 * i, confidence);
      float xyz[3];
      if (ownPoints) {
        std::memcpy(xyz, &scan.points[3 * i], sizeof xyz);
      } else {
        xyz[0] = (static_cast<float>(x) - static_cast<float>(w) / 2) * 0.5f;
        xyz[1] = (static_cast<float>(y) - static_cast<float>(h) / 2) * 0.5f;
        xyz[2] = 500.0f + static_cast<float>((x + y + scan.id) % 100);
      }
      for (int k = 0; k < 3; ++k) {
        uint32_t bits;
        // memcpy takes the float's bit pattern without breaking aliasing rules; Put32 then stores
        // it little-endian.
        std::memcpy(&bits, &xyz[k], 4);
        Put32(b, dataAt[2] + 12 * i + 4 * k, bits);
      }
    }
  }

  if (scan.chunks) {
    const uint64_t area = dataAt[3];
    PutChunk(b, area, kChunkTimestamp, scan.timestampNs);
    PutChunk(b, area + 16, kChunkOvertrigger, scan.overtriggerCount);
    const uint64_t crcAt = area + 32;
    // The CRC chunk is first written with value 0 so that its id and length are in place. Those
    // trailer bytes lie after the payload, outside the checksum, which covers bytes [0, crcAt).
    PutChunk(b, crcAt, kChunkCrc, 0);
    uint32_t crc = Crc32c(b.data(), crcAt, 0xFFFFFFFFu);
    if (scan.corruptCrc) crc = ~crc;
    // The 32-bit CRC is stored zero-extended, so the upper half of the 8-byte payload is zero.
    Put64(b, crcAt, crc);
  }
  return b;
}

}  // namespace Emu
