/*
 * Turns the bytes of a GenDC descriptor into component and part layouts and ties each part to the
 * block that holds its data. Parse checks the container header, ParseComponents reads each
 * component header, and ParsePart reads each part header. Locate then gives each part an address
 * and an out-of-range flag. The whole parse stops at the first bad header. The reader is marked
 * valid, with its descriptor size set, only after every component has been read.
 * GetContainerExtent, CollectChunkParts and RangeWithin work on the parsed result or on plain
 * ranges, and GenTLBuffer::MakeGenDCReader chooses the mode from the buffer's segments.
 */
#include "core/modules/GenDCContainerReader.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/modules/GenTLBuffer.h"
#include "sdk/stream/GenDCLayout.h"
#include "sdk/stream/GenDCParseBudget.h"

namespace GenTLCore {

namespace {

namespace L = GenDCLayout;

// Whether `length` bytes from `offset` lie inside `size` bytes.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// Reads a field without a bounds check. Every caller first proves with Inside that the field lies
// within the block.
template <typename T>
T Field(const uint8_t* base, uint64_t offset) {
  return L::Load<T>(base + offset);
}

}  // namespace

// The descriptor and the data share one block, and parts are found by DataOffset.
GenDCContainerReader::GenDCContainerReader(const BufferBlock& block) : blocks{block}, singleBlock(true) { Parse(); }

// Putting in a placeholder block keeps blocks.front() in Parse valid even for an empty list.
GenDCContainerReader::GenDCContainerReader(const std::vector<BufferBlock>& list)
    : blocks(list.empty() ? std::vector<BufferBlock>{BufferBlock{}} : list), singleBlock(false) {
  Parse();
}

// Everything is reset first, so a failed parse leaves the reader invalid with no components.
void GenDCContainerReader::Parse() {
  valid = false;
  descriptorSize = 0;
  components.clear();
  const BufferBlock& first = blocks.front();
  const auto* base = static_cast<const uint8_t*>(first.address);
  const uint64_t size = first.size;
  // The fixed container header must fit before any of its fields are read.
  if (base == nullptr || size < L::Container::kFixedSize) return;
  if (Field<uint32_t>(base, L::Container::Signature) != L::kSignature) return;
  if (Field<uint16_t>(base, L::Container::HeaderType) != L::kContainerHeaderType) return;
  const uint32_t described = Field<uint32_t>(base, L::Container::DescriptorSize);
  if (described > size) return;
  const uint32_t count = Field<uint32_t>(base, L::Container::ComponentCount);
  // The header together with its table of count 8-byte component offsets must fit in the first
  // block.
  if (!Inside(0, L::Container::HeaderSizeFor(count), size)) return;
  // Offsets may alias: without the caps a small descriptor could name the
  // same 65535 parts from thousands of components.
  if (count > GenDCParseBudget::kMaxComponents) return;
  // Components parsed before the failure are discarded.
  if (!ParseComponents(base, size, count)) {
    components.clear();
    return;
  }
  valid = true;
  descriptorSize = described;
}

// Offsets in the descriptor are taken from the start of the first block.
bool GenDCContainerReader::ParseComponents(const uint8_t* base, uint64_t size, uint32_t count) {
  GenDCParseBudget budget;
  for (uint32_t c = 0; c < count; ++c) {
    const uint64_t at = Field<uint64_t>(base, L::Container::ComponentOffsets + 8ull * c);
    // Only the fixed part of the component header is checked here. The part offset table is
    // checked once partCount is known.
    if (!Inside(at, L::Component::kFixedSize, size)) return false;
    const uint8_t* header = base + at;
    if (Field<uint16_t>(header, L::Component::HeaderType) != L::kComponentHeaderType) return false;
    GenDCComponentLayout component;
    component.typeId = Field<uint64_t>(header, L::Component::TypeId);
    component.format = Field<uint32_t>(header, L::Component::Format);
    component.regionOffsetX = Field<uint32_t>(header, L::Component::RegionOffsetX);
    component.regionOffsetY = Field<uint32_t>(header, L::Component::RegionOffsetY);
    component.groupId = Field<uint16_t>(header, L::Component::GroupId);
    component.sourceId = Field<uint16_t>(header, L::Component::SourceId);
    component.regionId = Field<uint16_t>(header, L::Component::RegionId);
    component.timestamp = Field<uint64_t>(header, L::Component::Timestamp);
    const uint16_t partCount = Field<uint16_t>(header, L::Component::PartCount);
    // A component with no parts is skipped and is not added to components.
    if (partCount == 0) continue;
    // The component header sized for partCount part offsets must fit from `at`.
    if (!Inside(at, L::Component::HeaderSizeFor(partCount), size)) return false;
    // The whole component is checked against the remaining budget before any part is taken, so one
    // component over the budget fails the parse.
    if (partCount > budget.partsLeft) return false;
    component.parts.reserve(partCount);
    for (uint16_t p = 0; p < partCount; ++p) {
      budget.TakePart();
      const uint64_t partAt = Field<uint64_t>(header, L::Component::PartOffsets + 8ull * p);
      GenDCPartLayout part;
      if (!ParsePart(base, size, partAt, part)) return false;
      // Data is located as each part is read, so one bad data range does not stop parsing and only
      // marks that part.
      Locate(part);
      component.parts.push_back(part);
    }
    components.push_back(std::move(component));
  }
  return true;
}

bool GenDCContainerReader::ParsePart(const uint8_t* base, uint64_t size, uint64_t at, GenDCPartLayout& part) const {
  if (!Inside(at, L::Part::kCommonSize, size)) return false;
  const uint8_t* header = base + at;
  part.headerType = Field<uint16_t>(header, L::Part::HeaderType);
  // Header types outside 0x4000 to 0x4FFF are not part headers, and the parse fails.
  if (part.headerType < 0x4000 || part.headerType > 0x4FFF) return false;
  const uint32_t headerSize = Field<uint32_t>(header, L::Part::HeaderSize);
  part.format = Field<uint32_t>(header, L::Part::Format);
  part.flowId = Field<uint16_t>(header, L::Part::FlowId);
  part.flowOffset = Field<uint64_t>(header, L::Part::FlowOffset);
  part.dataSize = Field<uint64_t>(header, L::Part::DataSize);
  part.dataOffset = Field<uint64_t>(header, L::Part::DataOffset);
  if (part.headerType == L::kPart1D) {
    // The full 1D header must lie in the block and also fit within the HeaderSize the part
    // declares.
    if (!Inside(at, L::Part::k1DSize, size) || headerSize < L::Part::k1DSize) return false;
    part.sizeX = 1;
    // The 64-bit Size is kept in the 32-bit field (saturated).
    const uint64_t length = Field<uint64_t>(header, L::Part::Size);
    part.sizeY = static_cast<uint32_t>(std::min<uint64_t>(length, std::numeric_limits<uint32_t>::max()));
  } else if (part.headerType == L::kPart2D) {
    if (!Inside(at, L::Part::k2DSize, size) || headerSize < L::Part::k2DSize) return false;
    part.sizeX = Field<uint32_t>(header, L::Part::SizeX);
    part.sizeY = Field<uint32_t>(header, L::Part::SizeY);
    part.paddingX = Field<uint16_t>(header, L::Part::PaddingX);
  }
  return true;
}

void GenDCContainerReader::Locate(GenDCPartLayout& part) const {
  const BufferBlock* block = nullptr;
  uint64_t offset = 0;
  // Single-block mode uses the part's DataOffset. Flow mode uses FlowOffset within blocks[flowId].
  // For example, flowId 2 with only 2 blocks gets no block.
  if (singleBlock) {
    block = &blocks.front();
    offset = part.dataOffset;
  } else if (part.flowId < blocks.size()) {
    block = &blocks[part.flowId];
    offset = part.flowOffset;
  }
  if (block == nullptr) {
    part.dataAddress = nullptr;
    part.dataLength = 0;
    part.outOfRange = true;
    return;
  }
  const auto* base = static_cast<const uint8_t*>(block->address);
  part.dataLength = part.dataSize;
  // With offset 100, dataSize 8 and a 100-byte block, the address is the block's end and
  // outOfRange is true.
  part.outOfRange = base == nullptr || !Inside(offset, part.dataSize, block->size);
  // The address is formed only where it still points into (or just past) the
  // block.
  part.dataAddress = (base != nullptr && offset <= block->size) ? base + offset : nullptr;
}

uint64_t GenDCContainerReader::GetContainerExtent() const {
  if (!valid) return 0;
  uint64_t extent = descriptorSize;
  for (const GenDCComponentLayout& component : components) {
    for (const GenDCPartLayout& part : component.parts) {
      // The sum saturates. For example, a dataOffset of max-4 with a dataSize of 10 gives max and
      // does not wrap.
      const uint64_t end = part.dataOffset > std::numeric_limits<uint64_t>::max() - part.dataSize
                               ? std::numeric_limits<uint64_t>::max()
                               : part.dataOffset + part.dataSize;
      extent = std::max(extent, end);
    }
  }
  return extent;
}

std::vector<GenDCPartLayout> GenDCContainerReader::CollectChunkParts(
    const std::vector<GenDCComponentLayout>& list) {
  std::vector<GenDCPartLayout> chunks;
  for (const GenDCComponentLayout& component : list)
    for (const GenDCPartLayout& part : component.parts)
      if (part.headerType == L::kPartChunk) chunks.push_back(part);
  return chunks;
}

bool GenDCContainerReader::RangeWithin(const Range& range, const BufferBlock& block) {
  if (range.address == nullptr || block.address == nullptr) return false;
  const auto start = reinterpret_cast<uintptr_t>(range.address);
  const auto begin = reinterpret_cast<uintptr_t>(block.address);
  // Addresses are compared as integers. A range that starts below the block is rejected before the
  // subtraction, so it cannot wrap.
  if (start < begin) return false;
  return Inside(start - begin, range.length, block.size);
}

// Composite buffers read in flow mode over all segments. Other buffers read their first segment,
// or an empty block when there are no segments.
GenDCContainerReader GenTLBuffer::MakeGenDCReader() const {
  if (IsComposite()) return GenDCContainerReader(Segments());
  return GenDCContainerReader(Segments().empty() ? BufferBlock{} : Segments().front());
}

}  // namespace GenTLCore
