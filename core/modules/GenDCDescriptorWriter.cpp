/*
 * Collects component and part layouts in memory, then lays them out as GenDC descriptor bytes, and
 * also builds and reads flow mapping tables. Setters store header values and current ids.
 * SetFlowSizes and SelectFlow fix the base offset that the Add calls add to each flow-relative
 * offset. The Add calls copy the current ids and flow into new components. GetDescriptorSize and
 * Serialize walk the same components in the same order: the container header, then each component
 * header followed at once by its part headers. So the size matches the bytes written. Calls that
 * change settings after a component is added do not change that component, apart from
 * ShiftFlowZeroParts.
 */
#include "core/modules/GenDCDescriptorWriter.h"

#include <algorithm>
#include <limits>
#include <map>

#include "sdk/stream/GenDCLayout.h"

namespace GenTLCore {

namespace L = GenDCLayout;

namespace {

// Planar component formats by the exact list of their plane formats.
const std::map<std::vector<uint32_t>, uint32_t>& CombinedFormatMap() {
  // The lookup key is the ordered list of plane formats. The same formats in another order, or as
  // a subset, find nothing.
  static const std::map<std::vector<uint32_t>, uint32_t> map = {
      {{0x010800C9, 0x010800CD, 0x010800D1}, 0x02180021},  // R8 G8 B8 -> RGB8_Planar
      {{0x010A00CA, 0x010A00CE, 0x010A00D2}, 0x02300022},  // RGB10_Planar
      {{0x010C00CB, 0x010C00CF, 0x010C00D3}, 0x02300023},  // RGB12_Planar
      {{0x011000CC, 0x011000D0, 0x011000D4}, 0x02300024},  // RGB16_Planar
      {{0x010800AF, 0x010800B0, 0x010800B1}, 0x021800B3},  // Coord3D_ABC8_Planar
      {{0x010A00D5, 0x010A00D6, 0x010A00D7}, 0x021E00DC},  // Coord3D_ABC10p_Planar
      {{0x010C00D8, 0x010C00D9, 0x010C00DA}, 0x022400DF},  // Coord3D_ABC12p_Planar
      {{0x011000B6, 0x011000B7, 0x011000B8}, 0x023000BA},  // Coord3D_ABC16_Planar
      {{0x012000BD, 0x012000BE, 0x012000BF}, 0x026000C1},  // Coord3D_ABC32f_Planar
      {{0x010800AF, 0x010800B1}, 0x021000B5},              // Coord3D_AC8_Planar
      {{0x010A00D5, 0x010A00D7}, 0x021400F1},              // Coord3D_AC10p_Planar
      {{0x010C00D8, 0x010C00DA}, 0x021800F3},              // Coord3D_AC12p_Planar
      {{0x011000B6, 0x011000B8}, 0x022000BC},              // Coord3D_AC16_Planar
      {{0x012000BD, 0x012000BF}, 0x024000C3},              // Coord3D_AC32f_Planar
  };
  return map;
}

}  // namespace

void GenDCDescriptorWriter::SetComponentIds(uint16_t groupId, uint16_t sourceId, uint16_t regionId) {
  groupId_ = groupId;
  sourceId_ = sourceId;
  regionId_ = regionId;
}

void GenDCDescriptorWriter::SetTimestamp(uint64_t timestamp) { timestamp_ = timestamp; }
void GenDCDescriptorWriter::SetFlags(uint8_t flags) { flags_ = flags; }
void GenDCDescriptorWriter::SetVariableFields(uint16_t variableFields) { variableFields_ = variableFields; }
void GenDCDescriptorWriter::SetContainerId(uint64_t id) { containerId_ = id; }
void GenDCDescriptorWriter::AllowNewFlows() { allowNewFlows_ = true; }

// Sizes {100, 50, 30} give flow offsets {0, 100, 150}. The last size is never needed, and an empty
// list leaves only flow 0 at 0. currentFlowBase_ is not updated until the next SelectFlow.
void GenDCDescriptorWriter::SetFlowSizes(const std::vector<uint64_t>& flowSizes) {
  flowOffsets_.assign(1, 0);
  uint64_t sum = 0;
  for (size_t i = 0; i + 1 < flowSizes.size(); ++i) {
    sum += flowSizes[i];
    flowOffsets_.push_back(sum);
  }
}

// When new flows are allowed, the flows added by the resize get base 0. For example, selecting
// flow 4 with two known flows adds flows 2 to 4, all at 0.
bool GenDCDescriptorWriter::SelectFlow(uint16_t flowId) {
  if (flowId >= flowOffsets_.size()) {
    if (!allowNewFlows_) return false;
    flowOffsets_.resize(static_cast<size_t>(flowId) + 1, 0);
  }
  currentFlow_ = flowId;
  currentFlowBase_ = flowOffsets_[flowId];
  return true;
}

// The ids and timestamp are copied at this call, so later setter calls affect only later
// components.
GenDCComponentLayout GenDCDescriptorWriter::NewComponent(uint64_t typeId, uint32_t format, uint32_t regionOffsetX,
                                                         uint32_t regionOffsetY) const {
  GenDCComponentLayout c;
  c.typeId = typeId;
  c.format = format;
  c.regionOffsetX = regionOffsetX;
  c.regionOffsetY = regionOffsetY;
  c.groupId = groupId_;
  c.sourceId = sourceId_;
  c.regionId = regionId_;
  c.timestamp = timestamp_;
  return c;
}

bool GenDCDescriptorWriter::AddChunkComponent(uint64_t offset, uint64_t size) {
  GenDCComponentLayout c = NewComponent(L::kTypeIdMetadata, L::kPfncData8, 0, 0);
  GenDCPartLayout p;
  p.headerType = L::kPartChunk;
  p.format = L::kPfncData8;
  p.flowId = currentFlow_;
  p.flowOffset = offset;
  // With a flow base of 100 and an offset of 8, DataOffset is 108 and FlowOffset stays 8.
  p.dataOffset = currentFlowBase_ + offset;
  p.dataSize = size;
  p.sizeX = 1;
  p.sizeY = static_cast<uint32_t>(size);  // the Size field is written from 32 bits
  c.parts.push_back(p);
  components_.push_back(std::move(c));
  return true;
}

bool GenDCDescriptorWriter::AddImageComponent(uint64_t offset, uint64_t dataSize, uint64_t typeId, uint32_t sizeX,
                                              uint32_t sizeY, uint32_t regionOffsetX, uint32_t regionOffsetY,
                                              uint32_t format) {
  // The format serves as both the part format and the component format. A format of 0 fails,
  // because {0} is not in the planar table.
  return AddMultiPartImageComponent({offset}, dataSize, typeId, sizeX, sizeY, regionOffsetX, regionOffsetY, {format},
                                    format);
}

bool GenDCDescriptorWriter::AddMultiPartImageComponent(const std::vector<uint64_t>& offsets, uint64_t dataSize,
                                                       uint64_t typeId, uint32_t sizeX, uint32_t sizeY,
                                                       uint32_t regionOffsetX, uint32_t regionOffsetY,
                                                       const std::vector<uint32_t>& partFormats,
                                                       uint32_t componentFormat) {
  return AddMultiPart(L::kPart2D, offsets, dataSize, typeId, sizeX, sizeY, regionOffsetX, regionOffsetY, partFormats,
                      componentFormat);
}

bool GenDCDescriptorWriter::AddLinearComponent(uint64_t offset, uint64_t dataSize, uint64_t typeId, uint32_t size,
                                               uint32_t format) {
  return AddMultiPartLinearComponent({offset}, dataSize, typeId, size, {format}, format);
}

bool GenDCDescriptorWriter::AddMultiPartLinearComponent(const std::vector<uint64_t>& offsets, uint64_t dataSize,
                                                        uint64_t typeId, uint32_t size,
                                                        const std::vector<uint32_t>& partFormats,
                                                        uint32_t componentFormat) {
  // A linear part stores sizeX 1, and its length goes in sizeY, which Serialize writes to the
  // 64-bit Size field.
  return AddMultiPart(L::kPart1D, offsets, dataSize, typeId, 1, size, 0, 0, partFormats, componentFormat);
}

bool GenDCDescriptorWriter::AddMultiPart(uint16_t headerType, const std::vector<uint64_t>& offsets,
                                         uint64_t dataSize, uint64_t typeId, uint32_t sizeX, uint32_t sizeY,
                                         uint32_t regionOffsetX, uint32_t regionOffsetY,
                                         const std::vector<uint32_t>& partFormats, uint32_t componentFormat) {
  // Both checks run before anything is added, so a refused call leaves the writer unchanged. Empty
  // lists with componentFormat 0 also fail, because the empty key is not in the table.
  if (offsets.size() != partFormats.size()) return false;
  uint32_t format = componentFormat;
  if (format == 0) {
    format = CombinedPixelFormat(partFormats);
    if (format == 0) return false;
  }
  GenDCComponentLayout c = NewComponent(typeId, format, regionOffsetX, regionOffsetY);
  c.parts.reserve(offsets.size());
  // Every part shares dataSize and the sizes, and differs only in offset and format. All parts use
  // the flow selected at this call.
  for (size_t i = 0; i < offsets.size(); ++i) {
    GenDCPartLayout p;
    p.headerType = headerType;
    p.format = partFormats[i];
    p.flowId = currentFlow_;
    p.flowOffset = offsets[i];
    p.dataOffset = currentFlowBase_ + offsets[i];
    p.dataSize = dataSize;
    p.sizeX = sizeX;
    p.sizeY = sizeY;
    p.paddingX = 0;
    c.parts.push_back(p);
  }
  components_.push_back(std::move(c));
  return true;
}

void GenDCDescriptorWriter::ShiftFlowZeroParts(uint64_t delta) {
  for (auto& c : components_) {
    for (auto& p : c.parts) {
      // Parts in other flows keep their offsets.
      if (p.flowId == 0) {
        p.dataOffset += delta;
        p.flowOffset += delta;
      }
    }
  }
}

uint32_t GenDCDescriptorWriter::PartHeaderSize(uint16_t headerType) {
  switch (headerType) {
    case L::kPartChunk:
    // A chunk part gets a header of the same size as a 1D part, and Serialize fills its Size field
    // in the same way.
    case L::kPart1D: return static_cast<uint32_t>(L::Part::k1DSize);
    case L::kPart2D: return static_cast<uint32_t>(L::Part::k2DSize);
    default: return static_cast<uint32_t>(L::Part::kCommonSize);
  }
}

size_t GenDCDescriptorWriter::GetDescriptorSize() const {
  // This sums the same headers Serialize writes, in the same order, so the two agree.
  size_t size = L::Container::HeaderSizeFor(components_.size());
  for (const auto& c : components_) {
    size += L::Component::HeaderSizeFor(c.parts.size());
    for (const auto& p : c.parts) size += PartHeaderSize(p.headerType);
  }
  return size;
}

std::vector<uint8_t> GenDCDescriptorWriter::Serialize() const {
  const size_t size = GetDescriptorSize();
  std::vector<uint8_t> out(size, 0);
  uint8_t* b = out.data();

  // The container's data range runs from the lowest DataOffset to the highest DataOffset +
  // DataSize. For example, parts at 100 (50 bytes) and 300 (20 bytes) give offset 100 and size
  // 220. With no parts, both are 0.
  uint64_t minOffset = std::numeric_limits<uint64_t>::max();
  uint64_t maxEnd = 0;
  bool anyPart = false;
  for (const auto& c : components_) {
    for (const auto& p : c.parts) {
      anyPart = true;
      minOffset = std::min(minOffset, p.dataOffset);
      maxEnd = std::max(maxEnd, p.dataOffset + p.dataSize);
    }
  }
  const uint64_t dataOffset = anyPart ? minOffset : 0;
  const uint64_t dataSize = anyPart ? maxEnd - minOffset : 0;

  namespace C = L::Container;
  L::Store<uint32_t>(b + C::Signature, L::kSignature);
  b[C::VersionMajor] = L::kVersionMajor;
  b[C::VersionMinor] = L::kVersionMinor;
  b[C::VersionSubMinor] = L::kVersionSubMinor;
  L::Store<uint16_t>(b + C::HeaderType, L::kContainerHeaderType);
  L::Store<uint16_t>(b + C::Flags, flags_);
  L::Store<uint32_t>(b + C::HeaderSize, static_cast<uint32_t>(C::HeaderSizeFor(components_.size())));
  L::Store<uint64_t>(b + C::Id, containerId_);
  L::Store<uint16_t>(b + C::VariableFields, variableFields_);
  L::Store<uint64_t>(b + C::DataSize, dataSize);
  L::Store<uint64_t>(b + C::DataOffset, dataOffset);
  L::Store<uint32_t>(b + C::DescriptorSize, static_cast<uint32_t>(size));
  L::Store<uint32_t>(b + C::ComponentCount, static_cast<uint32_t>(components_.size()));

  // Component headers start after the container header and its offset table. Every offset stored
  // is counted from the start of the descriptor.
  size_t pos = C::HeaderSizeFor(components_.size());
  for (size_t i = 0; i < components_.size(); ++i) {
    const GenDCComponentLayout& c = components_[i];
    namespace K = L::Component;
    uint8_t* h = b + pos;
    L::Store<uint64_t>(b + C::ComponentOffsets + 8 * i, pos);
    L::Store<uint16_t>(h + K::HeaderType, L::kComponentHeaderType);
    L::Store<uint32_t>(h + K::HeaderSize, static_cast<uint32_t>(K::HeaderSizeFor(c.parts.size())));
    L::Store<uint16_t>(h + K::GroupId, c.groupId);
    L::Store<uint16_t>(h + K::SourceId, c.sourceId);
    L::Store<uint16_t>(h + K::RegionId, c.regionId);
    L::Store<uint32_t>(h + K::RegionOffsetX, c.regionOffsetX);
    L::Store<uint32_t>(h + K::RegionOffsetY, c.regionOffsetY);
    L::Store<uint64_t>(h + K::Timestamp, c.timestamp);
    L::Store<uint64_t>(h + K::TypeId, c.typeId);
    L::Store<uint32_t>(h + K::Format, c.format);
    L::Store<uint16_t>(h + K::PartCount, static_cast<uint16_t>(c.parts.size()));
    // This part's headers follow straight after its component header and part offset table, and
    // the next component starts where they end.
    size_t partPos = pos + K::HeaderSizeFor(c.parts.size());
    for (size_t j = 0; j < c.parts.size(); ++j) {
      const GenDCPartLayout& p = c.parts[j];
      namespace P = L::Part;
      uint8_t* ph = b + partPos;
      const uint32_t headerSize = PartHeaderSize(p.headerType);
      L::Store<uint64_t>(h + K::PartOffsets + 8 * j, partPos);
      L::Store<uint16_t>(ph + P::HeaderType, p.headerType);
      L::Store<uint32_t>(ph + P::HeaderSize, headerSize);
      L::Store<uint32_t>(ph + P::Format, p.format);
      L::Store<uint16_t>(ph + P::FlowId, p.flowId);
      L::Store<uint64_t>(ph + P::FlowOffset, p.flowOffset);
      L::Store<uint64_t>(ph + P::DataSize, p.dataSize);
      L::Store<uint64_t>(ph + P::DataOffset, p.dataOffset);
      // Part types other than chunk, 1D and 2D get only the common fields. The rest of their
      // header stays zero from the buffer's initialisation.
      if (p.headerType == L::kPartChunk || p.headerType == L::kPart1D) {
        L::Store<uint64_t>(ph + P::Size, p.sizeY);
      } else if (p.headerType == L::kPart2D) {
        L::Store<uint32_t>(ph + P::SizeX, p.sizeX);
        L::Store<uint32_t>(ph + P::SizeY, p.sizeY);
        L::Store<uint16_t>(ph + P::PaddingX, p.paddingX);
      }
      partPos += headerSize;
    }
    pos = partPos;
  }
  return out;
}

std::vector<uint8_t> GenDCDescriptorWriter::BuildFlowMappingTable(const std::vector<uint64_t>& flowSizes) {
  namespace F = L::FlowMapping;
  // The header size is the fixed part plus 8 bytes per flow, and that size is stored in the header
  // itself.
  const size_t size = F::kFixedSize + 8 * flowSizes.size();
  std::vector<uint8_t> out(size, 0);
  uint8_t* b = out.data();
  L::Store<uint16_t>(b + F::HeaderType, L::kFlowMappingHeaderType);
  L::Store<uint32_t>(b + F::HeaderSize, static_cast<uint32_t>(size));
  L::Store<uint32_t>(b + F::Fixed, F::kFixedValue);
  L::Store<uint32_t>(b + F::FlowCount, static_cast<uint32_t>(flowSizes.size()));
  for (size_t i = 0; i < flowSizes.size(); ++i) L::Store<uint64_t>(b + F::FlowSizes + 8 * i, flowSizes[i]);
  return out;
}

std::vector<uint64_t> GenDCDescriptorWriter::ParseFlowMappingTable(const uint8_t* data, size_t size) {
  namespace F = L::FlowMapping;
  if (data == nullptr || size < F::kFixedSize) return {};
  if (L::Load<uint16_t>(data + F::HeaderType) != L::kFlowMappingHeaderType) return {};
  const uint64_t count = L::Load<uint32_t>(data + F::FlowCount);
  // The count is compared against the space left, using division so the check cannot overflow. For
  // example, with the fixed size plus 20 bytes, at most 2 flows fit.
  if (count > (size - F::kFixedSize) / 8) return {};
  std::vector<uint64_t> sizes(count);
  for (uint64_t i = 0; i < count; ++i) sizes[i] = L::Load<uint64_t>(data + F::FlowSizes + 8 * i);
  return sizes;
}

uint32_t GenDCDescriptorWriter::CombinedPixelFormat(const std::vector<uint32_t>& partFormats) {
  const auto& map = CombinedFormatMap();
  auto it = map.find(partFormats);
  // A return of 0 means no planar format, and AddMultiPart treats it as a refusal.
  return it == map.end() ? 0 : it->second;
}

}  // namespace GenTLCore
