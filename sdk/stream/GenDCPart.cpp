/*
 * Makes typed, non-owning views of the part headers in a received GenDC container; each view reads
 * its fields from the bytes on every call. Create checks that the common header, the data range
 * and the type's minimum header size lie within the bytes, then picks the view class from
 * HeaderType. Chunk parts also walk their chunk area at creation, drawing on the container's parse
 * budget. The size and copy helpers bound their work by the DataSize captured at creation, because
 * header fields can be reread with different values.
 */
#include "sdk/stream/GenDCPart.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>

#include "sdk/stream/GenDCLayout.h"
#include "sdk/stream/GenDCPartKinds.h"

namespace L = GenDCLayout;

namespace {

// Offsets above this bound are refused, so they stay within the signed 64-bit range.
constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// The format is printed as a signed value.
void ReportPartError(const char* what, uint32_t format) {
  std::cerr << "[GENDCDecoder Error] Part Decoding. " << what << " Part: [" << static_cast<int32_t>(format) << "]"
            << std::endl;
}

}  // namespace

// ---- GenDCChunk ---------------------------------------------------------------

bool GenDCChunk::CopyData(void* destination, uint64_t capacity) const {
  // A short destination copies nothing; a zero length succeeds without touching the pointers.
  if (capacity < length_) return false;
  if (length_ > 0) std::memcpy(destination, data_, length_);
  return true;
}

// ---- GenDCPart ----------------------------------------------------------------

GenDCPart::GenDCPart(Key, const uint8_t* header, uint8_t* data, uint64_t dataOffset, uint64_t dataSize)
    : header_(header), data_(data), dataOffset_(dataOffset), dataSize_(dataSize) {}

uint16_t GenDCPart::GetHeaderType() const { return L::Load<uint16_t>(header_ + L::Part::HeaderType); }
uint32_t GenDCPart::GetHeaderSize() const { return L::Load<uint32_t>(header_ + L::Part::HeaderSize); }
uint32_t GenDCPart::GetFormat() const { return L::Load<uint32_t>(header_ + L::Part::Format); }
uint16_t GenDCPart::GetFlowId() const { return L::Load<uint16_t>(header_ + L::Part::FlowId); }
uint64_t GenDCPart::GetFlowOffset() const { return L::Load<uint64_t>(header_ + L::Part::FlowOffset); }

bool GenDCPart::CopyData(void* destination, uint64_t capacity) const {
  if (capacity < dataSize_) return false;
  if (dataSize_ > 0) std::memcpy(destination, data_, dataSize_);
  return true;
}

std::shared_ptr<GenDCPart> GenDCPart::Create(const GenDCByteView& bytes, uint64_t offset) {
  // The offset is compared with the length before Remaining is asked about the rest, and the
  // common header must fit in that rest.
  if (bytes.data == nullptr || offset > kInt64Max || offset > bytes.length ||
      bytes.Remaining(offset) < L::Part::kCommonSize)
    return nullptr;

  const uint8_t* header = bytes.data + offset;
  const uint32_t format = L::Load<uint32_t>(header + L::Part::Format);
  const uint64_t dataOffset = L::Load<uint64_t>(header + L::Part::DataOffset);
  const uint64_t dataSize = L::Load<uint64_t>(header + L::Part::DataSize);
  // dataOffset is checked first so that length - dataOffset cannot wrap: with length 100,
  // dataOffset 90 and dataSize 20, the check 20 > 10 refuses the part.
  if (dataOffset > kInt64Max || dataOffset > bytes.length || dataSize > bytes.length - dataOffset) {
    ReportPartError("Consistency Check failed.", format);
    return nullptr;
  }

  const uint16_t headerType = L::Load<uint16_t>(header + L::Part::HeaderType);
  const L::PartTypeInfo type = L::DescribePartType(headerType);
  if (type.kind == L::PartKind::None) {
    ReportPartError("Invalid Part Type.", format);
    return nullptr;
  }
  // Both the bytes left and the header's own HeaderSize must reach the type's minimum; this
  // refusal is silent, unlike the two above.
  if (bytes.Remaining(offset) < type.minimumSize || L::Load<uint32_t>(header + L::Part::HeaderSize) < type.minimumSize)
    return nullptr;

  // The views hand out writable data pointers: the scan pipeline filters the
  // received frame (a mutable vector) in place.
  uint8_t* data = const_cast<uint8_t*>(bytes.data) + dataOffset;
  switch (type.kind) {
    case L::PartKind::Chunk: {
      // The chunk list is built now, and a malformed chunk area discards the whole part.
      auto part = std::make_shared<GenDCPartChunk>(Key{}, header, data, dataOffset, dataSize);
      if (!part->BuildChunkList(bytes.budget)) return nullptr;
      return part;
    }
    case L::PartKind::Xml:
    case L::PartKind::Linear: {
      // Later code trusts Size as the payload length: it must lie within the data.
      if (L::Load<uint64_t>(header + L::Part::Size) > dataSize) return nullptr;
      if (type.kind == L::PartKind::Xml)
        return std::make_shared<GenDCPartXml>(Key{}, header, data, dataOffset, dataSize);
      return std::make_shared<GenDCPart1D>(Key{}, header, data, dataOffset, dataSize);
    }
    // Image sizes are not checked here; GetCheckedGeometry does that when pixels are used.
    case L::PartKind::Image: return std::make_shared<GenDCPart2D>(Key{}, header, data, dataOffset, dataSize);
    case L::PartKind::ImageH264:
      return std::make_shared<GenDCPart2D_H264>(Key{}, header, data, dataOffset, dataSize);
    case L::PartKind::None: break;
  }
  // Any kind the switch does not handle yields an empty result.
  return nullptr;
}

// ---- GenDCPart1D ----------------------------------------------------------------

// Size was checked against DataSize when the view was made; the bound keeps
// holding should part data that aliases the header be written later.
uint64_t GenDCPart1D::GetSize() const { return std::min(L::Load<uint64_t>(header_ + L::Part::Size), dataSize_); }
uint16_t GenDCPart1D::GetPadding() const { return L::Load<uint16_t>(header_ + L::Part::Padding); }

// ---- GenDCPart2D ----------------------------------------------------------------

uint32_t GenDCPart2D::GetSizeX() const { return L::Load<uint32_t>(header_ + L::Part::SizeX); }
uint32_t GenDCPart2D::GetSizeY() const { return L::Load<uint32_t>(header_ + L::Part::SizeY); }
uint16_t GenDCPart2D::GetPaddingX() const { return L::Load<uint16_t>(header_ + L::Part::PaddingX); }
uint16_t GenDCPart2D::GetPaddingY() const { return L::Load<uint16_t>(header_ + L::Part::PaddingY); }
// Two 32-bit factors cannot overflow 64 bits: 4000 x 3000 gives 12,000,000.
uint64_t GenDCPart2D::GetSize() const { return static_cast<uint64_t>(GetSizeX()) * GetSizeY(); }

std::optional<GenDCImageGeometry> GenDCPart2D::GetCheckedGeometry(uint64_t bytesPerPixel) const {
  // Read each field once: the data may alias the header and change under us.
  const uint32_t sizeX = GetSizeX();
  const uint32_t sizeY = GetSizeY();
  constexpr uint32_t kInt32Max = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  // Sizes above INT32_MAX are refused, so the int32 casts in the result stay non-negative.
  if (bytesPerPixel == 0 || sizeX > kInt32Max || sizeY > kInt32Max) return std::nullopt;
  uint64_t pixels = 0;
  uint64_t bytes = 0;
  // 1920 x 1080 x 2 gives 4,147,200 bytes, so a part with a DataSize of 4,000,000 gets an empty
  // result.
  if (__builtin_mul_overflow(static_cast<uint64_t>(sizeX), static_cast<uint64_t>(sizeY), &pixels) ||
      __builtin_mul_overflow(pixels, bytesPerPixel, &bytes) || bytes > dataSize_)
    return std::nullopt;
  return GenDCImageGeometry{static_cast<int32_t>(sizeX), static_cast<int32_t>(sizeY), bytesPerPixel, bytes};
}

std::optional<GenDCImageGeometry> GenDCPart2D::GetCheckedGeometry() const {
  const uint32_t bits = L::PfncBitsPerPixel(GetFormat());
  // 12 bits per pixel is refused; 16 bits gives 2 bytes per pixel.
  if (bits == 0 || bits % 8 != 0) return std::nullopt;
  return GetCheckedGeometry(bits / 8);
}

// ---- GenDCPartChunk -------------------------------------------------------------

std::shared_ptr<GenDCChunk> GenDCPartChunk::FindChunk(uint32_t chunkId) const {
  // Linear search, so the first match is the one nearest the end of the chunk area.
  for (const auto& c : chunks_)
    if (c->GetId() == chunkId) return c;
  return nullptr;
}

bool GenDCPartChunk::CopyChunkData(uint32_t chunkId, void* destination, uint64_t capacity) const {
  auto c = FindChunk(chunkId);
  return c && c->CopyData(destination, capacity);
}

bool GenDCPartChunk::BuildChunkList(GenDCParseBudget* budget) {
  // Chunks are found from the end of the area: each trailer names the length
  // of the payload before it, and the next trailer ends where that payload
  // begins. Size <= DataSize keeps every read inside the part's data.
  const uint64_t size = L::Load<uint64_t>(header_ + L::Part::Size);
  if (size > dataSize_) return false;
  if (size < L::kChunkTrailerSize) return true;
  // With Size 30: the first trailer is at 22; a length of 10 puts its payload at 12 and the next
  // trailer at 4; a length of 4 there puts the payload at 0, and the walk ends.
  uint64_t t = size - L::kChunkTrailerSize;
  for (;;) {
    const uint32_t id = L::Load<uint32_t>(data_ + t + L::ChunkTrailer::ChunkId);
    const uint32_t length = L::Load<uint32_t>(data_ + t + L::ChunkTrailer::Length);
    // A length greater than t would make the payload start before the area.
    if (length > t) return false;
    // There is a per-part cap on chunks, and the budget is shared by the whole container; a null
    // budget gives only the per-part cap.
    if (chunks_.size() >= L::kMaxChunksPerPart) return false;
    if (budget != nullptr && !budget->TakeChunk()) return false;
    const uint64_t payload = t - length;
    chunks_.push_back(std::make_shared<GenDCChunk>(id, length, data_ + payload, dataOffset_ + payload));
    if (payload < L::kChunkTrailerSize) return true;  // 0 to 7 spare bytes before the first payload
    t = payload - L::kChunkTrailerSize;
  }
}
