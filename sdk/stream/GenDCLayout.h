#pragma once
// Byte layout of GenDC containers, component and part headers, chunk
// trailers and flow mapping tables. Header-only so that the GenTL framework
// (descriptor writer) and the SDK (container views, decoder) share one
// statement of every offset and constant without a link dependency.
//
// All integers are little-endian. Offsets are byte positions from the first
// byte of the structure they belong to; offsets stored inside headers
// (ComponentOffset, PartOffset, DataOffset) count from the first byte of the
// container header.

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace GenDCLayout {

// ---- Little-endian field access ---------------------------------------------

template <typename T>
inline T Load(const uint8_t* p) {
  static_assert(std::is_unsigned_v<T>, "fields are unsigned");
  if constexpr (std::endian::native == std::endian::little) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
  } else {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return v;
  }
}

template <typename T>
inline void Store(uint8_t* p, T v) {
  static_assert(std::is_unsigned_v<T>, "fields are unsigned");
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof(T));
  } else {
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// ---- Container header (HeaderType 0x1000), 56 + 8 x ComponentCount bytes ----

inline constexpr uint32_t kSignature = 0x43444E47;  // the bytes "G" "N" "D" "C"
inline constexpr uint16_t kContainerHeaderType = 0x1000;
inline constexpr uint8_t kVersionMajor = 1;
inline constexpr uint8_t kVersionMinor = 0;
inline constexpr uint8_t kVersionSubMinor = 0;

namespace Container {
inline constexpr uint64_t Signature = 0;        // u32
inline constexpr uint64_t VersionMajor = 4;     // u8
inline constexpr uint64_t VersionMinor = 5;     // u8
inline constexpr uint64_t VersionSubMinor = 6;  // u8
inline constexpr uint64_t HeaderType = 8;       // u16
inline constexpr uint64_t Flags = 10;           // u16
inline constexpr uint64_t HeaderSize = 12;      // u32
inline constexpr uint64_t Id = 16;              // u64
inline constexpr uint64_t VariableFields = 24;  // u16
inline constexpr uint64_t DataSize = 32;        // u64
inline constexpr uint64_t DataOffset = 40;      // u64
inline constexpr uint64_t DescriptorSize = 48;  // u32
inline constexpr uint64_t ComponentCount = 52;  // u32
inline constexpr uint64_t ComponentOffsets = 56;  // u64 x ComponentCount
inline constexpr uint64_t kFixedSize = 56;
constexpr uint64_t HeaderSizeFor(uint64_t componentCount) { return kFixedSize + 8 * componentCount; }
}  // namespace Container

// ---- Component header (HeaderType 0x2000), 48 + 8 x PartCount bytes ---------

inline constexpr uint16_t kComponentHeaderType = 0x2000;

namespace Component {
inline constexpr uint64_t HeaderType = 0;      // u16
inline constexpr uint64_t Flags = 2;           // u16
inline constexpr uint64_t HeaderSize = 4;      // u32
inline constexpr uint64_t GroupId = 10;        // u16
inline constexpr uint64_t SourceId = 12;       // u16
inline constexpr uint64_t RegionId = 14;       // u16
inline constexpr uint64_t RegionOffsetX = 16;  // u32
inline constexpr uint64_t RegionOffsetY = 20;  // u32
inline constexpr uint64_t Timestamp = 24;      // u64
inline constexpr uint64_t TypeId = 32;         // u64
inline constexpr uint64_t Format = 40;         // u32
inline constexpr uint64_t PartCount = 46;      // u16
inline constexpr uint64_t PartOffsets = 48;    // u64 x PartCount
inline constexpr uint64_t kFixedSize = 48;
constexpr uint64_t HeaderSizeFor(uint64_t partCount) { return kFixedSize + 8 * partCount; }
}  // namespace Component

// Component TypeIds.
inline constexpr uint64_t kTypeIdIntensity = 1;
inline constexpr uint64_t kTypeIdRange = 4;
inline constexpr uint64_t kTypeIdConfidence = 6;
inline constexpr uint64_t kTypeIdMetadata = 0x8001;  // carries the chunk part and XML parts

// ---- Part headers -----------------------------------------------------------

namespace Part {
// The 40 bytes every part type has.
inline constexpr uint64_t HeaderType = 0;   // u16
inline constexpr uint64_t Flags = 2;        // u16
inline constexpr uint64_t HeaderSize = 4;   // u32
inline constexpr uint64_t Format = 8;       // u32
inline constexpr uint64_t FlowId = 14;      // u16
inline constexpr uint64_t FlowOffset = 16;  // u64
inline constexpr uint64_t DataSize = 24;    // u64
inline constexpr uint64_t DataOffset = 32;  // u64
inline constexpr uint64_t kCommonSize = 40;
// 1D, XML and chunk parts (64 bytes).
inline constexpr uint64_t Size = 40;     // u64 (chunk part: length of the chunk area)
inline constexpr uint64_t Padding = 48;  // u16
inline constexpr uint64_t k1DSize = 64;
// 2D parts (56 bytes; the H.264 part has 72).
inline constexpr uint64_t SizeX = 40;     // u32
inline constexpr uint64_t SizeY = 44;     // u32
inline constexpr uint64_t PaddingX = 48;  // u16
inline constexpr uint64_t PaddingY = 50;  // u16
inline constexpr uint64_t k2DSize = 56;
inline constexpr uint64_t kH264Size = 72;
}  // namespace Part

inline constexpr uint16_t kPartChunk = 0x4000;
inline constexpr uint16_t kPartXml = 0x4001;
inline constexpr uint16_t kPart1D = 0x4100;
inline constexpr uint16_t kPart1DCustom = 0x41F0;
inline constexpr uint16_t kPart2D = 0x4200;
inline constexpr uint16_t kPart2DJpeg = 0x4201;
inline constexpr uint16_t kPart2DJpeg2000 = 0x4202;
inline constexpr uint16_t kPart2DH264 = 0x4203;
inline constexpr uint16_t kPart2DCustom = 0x42F0;

enum class PartKind { None, Chunk, Xml, Linear, Image, ImageH264 };

struct PartTypeInfo {
  PartKind kind;
  uint32_t minimumSize;       // bytes that must remain and HeaderSize at least; 0 for None
  uint32_t writerHeaderSize;  // header size the descriptor writer gives this type
};

// The part types the views accept, with their minimum header sizes.
constexpr PartTypeInfo DescribePartType(uint16_t headerType) {
  switch (headerType) {
    case kPartChunk: return {PartKind::Chunk, 64, 64};
    case kPartXml: return {PartKind::Xml, 64, 40};
    case kPart1D: return {PartKind::Linear, 64, 64};
    case kPart1DCustom: return {PartKind::Linear, 64, 40};
    case kPart2D: return {PartKind::Image, 56, 56};
    case kPart2DJpeg:
    case kPart2DJpeg2000:
    case kPart2DCustom: return {PartKind::Image, 56, 40};
    case kPart2DH264: return {PartKind::ImageH264, 72, 40};
    default: return {PartKind::None, 0, 40};
  }
}

// ---- Chunk area: chunks laid out payload first, then an 8-byte trailer -----

inline constexpr uint16_t kChunkTrailerSize = 8;
namespace ChunkTrailer {
inline constexpr uint64_t ChunkId = 0;  // u32
inline constexpr uint64_t Length = 4;   // u32, payload bytes before the trailer
}  // namespace ChunkTrailer
inline constexpr uint32_t kMaxChunksPerPart = 4096;

inline constexpr uint32_t kChunkIdTimestamp = 0x4E545054;
inline constexpr uint32_t kChunkIdOvertriggerCounter = 0x4F565452;
inline constexpr uint32_t kChunkIdCrc = 0x43523332;  // u64 payload: CRC-32C from 0xFFFFFFFF, no final inversion

// ---- Flow mapping table (HeaderType 0x7000), 16 + 8 x FlowCount bytes -------

inline constexpr uint16_t kFlowMappingHeaderType = 0x7000;
namespace FlowMapping {
inline constexpr uint64_t HeaderType = 0;  // u16
inline constexpr uint64_t Flags = 2;       // u16
inline constexpr uint64_t HeaderSize = 4;  // u32
inline constexpr uint64_t Fixed = 8;       // u32, always 1
inline constexpr uint64_t FlowCount = 12;  // u32
inline constexpr uint64_t FlowSizes = 16;  // u64 x FlowCount
inline constexpr uint64_t kFixedSize = 16;
inline constexpr uint32_t kFixedValue = 1;
}  // namespace FlowMapping

// ---- PFNC pixel formats the system names -------------------------------------

inline constexpr uint32_t kPfncMono12 = 0x01100005;
inline constexpr uint32_t kPfncConfidence16 = 0x011000C7;
inline constexpr uint32_t kPfncCoord3D_ABC32f = 0x026000C0;
inline constexpr uint32_t kPfncData8 = 0x01080116;

// Bits per pixel that a PFNC code states (bits 16 to 23).
constexpr uint32_t PfncBitsPerPixel(uint32_t pfnc) { return (pfnc >> 16) & 0xFFu; }

}  // namespace GenDCLayout
