// The GenDC reader of buffers: parsing the descriptor in a buffer and
// locating every part's data in a single block or in the blocks of a
// composite buffer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/modules/GenDCContainerReader.h"
#include "sdk/stream/GenDCLayout.h"
#include "sdk/stream/GenDCParseBudget.h"

namespace qtltest {
namespace {

using namespace GenTLCore;
namespace L = GenDCLayout;

// Describes one part header for Build. The data offset and size are relative to the part's flow,
// or to the block when there is only one.
struct PartSpec {
  uint16_t type = L::kPart2D;
  uint64_t dataOffset = 0;
  uint64_t dataSize = 0;
  uint16_t flowId = 0;
  uint64_t flowOffset = 0;
  // Build writes this value only into the header's size field. The next header still starts after
  // the usual size, so an override never moves the layout.
  uint32_t headerSize = 0;  // 0: the type's usual size
};

struct ComponentSpec {
  uint64_t typeId = L::kTypeIdRange;
  std::vector<PartSpec> parts;
};

// These are the per-type part header sizes that Build lays out. 40 bytes is the common part, which
// is all that chunk and XML parts need.
uint32_t UsualHeaderSize(uint16_t type) {
  if (type == L::kPart1D || type == L::kPartChunk) return 64;
  if (type == L::kPart2D) return 56;
  return 40;
}

// A descriptor (container header, then each component followed by its part
// headers) in a buffer of `total` bytes; returns the descriptor size.
uint32_t Build(std::vector<uint8_t>& bytes, const std::vector<ComponentSpec>& components, uint64_t total) {
  // Judging by the 472-byte worked sum below, the container header is 56 bytes plus 8 per
  // component offset. Components then follow, each with its part headers right behind it.
  uint64_t at = L::Container::HeaderSizeFor(components.size());
  std::vector<uint64_t> componentAt;
  for (const ComponentSpec& c : components) {
    componentAt.push_back(at);
    at += L::Component::HeaderSizeFor(c.parts.size());
    for (const PartSpec& p : c.parts) at += UsualHeaderSize(p.type);
  }
  const uint32_t descriptorSize = static_cast<uint32_t>(at);
  // total is a minimum. Passing 0 gives a buffer that holds exactly the descriptor.
  bytes.assign(std::max<uint64_t>(total, at), 0);
  uint8_t* b = bytes.data();
  L::Store<uint32_t>(b + L::Container::Signature, L::kSignature);
  L::Store<uint16_t>(b + L::Container::HeaderType, L::kContainerHeaderType);
  L::Store<uint32_t>(b + L::Container::DescriptorSize, descriptorSize);
  L::Store<uint32_t>(b + L::Container::ComponentCount, static_cast<uint32_t>(components.size()));
  for (size_t i = 0; i < components.size(); ++i) {
    const ComponentSpec& c = components[i];
    L::Store<uint64_t>(b + L::Container::ComponentOffsets + 8 * i, componentAt[i]);
    uint8_t* h = b + componentAt[i];
    L::Store<uint16_t>(h + L::Component::HeaderType, L::kComponentHeaderType);
    L::Store<uint64_t>(h + L::Component::TypeId, c.typeId);
    L::Store<uint32_t>(h + L::Component::Format, 0x01080001);
    L::Store<uint32_t>(h + L::Component::RegionOffsetX, 3);
    L::Store<uint16_t>(h + L::Component::SourceId, 9);
    L::Store<uint64_t>(h + L::Component::Timestamp, 123456789);
    L::Store<uint16_t>(h + L::Component::PartCount, static_cast<uint16_t>(c.parts.size()));
    // A component header is 48 bytes plus 8 per part offset, so its first part header starts right
    // after that table.
    uint64_t partAt = componentAt[i] + L::Component::HeaderSizeFor(c.parts.size());
    for (size_t j = 0; j < c.parts.size(); ++j) {
      const PartSpec& p = c.parts[j];
      L::Store<uint64_t>(h + L::Component::PartOffsets + 8 * j, partAt);
      uint8_t* ph = b + partAt;
      L::Store<uint16_t>(ph + L::Part::HeaderType, p.type);
      L::Store<uint32_t>(ph + L::Part::HeaderSize, p.headerSize != 0 ? p.headerSize : UsualHeaderSize(p.type));
      L::Store<uint32_t>(ph + L::Part::Format, 0x0220001);
      L::Store<uint16_t>(ph + L::Part::FlowId, p.flowId);
      L::Store<uint64_t>(ph + L::Part::FlowOffset, p.flowOffset);
      L::Store<uint64_t>(ph + L::Part::DataSize, p.dataSize);
      L::Store<uint64_t>(ph + L::Part::DataOffset, p.dataOffset);
      if (p.type == L::kPart2D) {
        L::Store<uint32_t>(ph + L::Part::SizeX, 4);
        L::Store<uint32_t>(ph + L::Part::SizeY, 2);
        L::Store<uint16_t>(ph + L::Part::PaddingX, 1);
      } else if (p.type == L::kPart1D || p.type == L::kPartChunk) {
        // 1D and chunk parts mirror dataSize into their Size field. That is why the 1D part below
        // reports sizeY 8.
        L::Store<uint64_t>(ph + L::Part::Size, p.dataSize);
      }
      partAt += UsualHeaderSize(p.type);
    }
  }
  return descriptorSize;
}

BufferBlock Block(std::vector<uint8_t>& bytes) { return BufferBlock{bytes.data(), bytes.size()}; }

TEST(GenDCReader, LocatesPartsAndChunkPartsInOneBlock) {
  std::vector<uint8_t> bytes;
  // Descriptor: 56+3*8 + (48+2*8+56+64) + 48 + (48+8+64) = 472 bytes.
  const uint32_t descriptor =
      Build(bytes,
            {{L::kTypeIdRange, {{L::kPart2D, 512, 64}, {L::kPartChunk, 576, 24}}},
             {L::kTypeIdIntensity, {}},
             {L::kTypeIdMetadata, {{L::kPart1D, 600, 8}}}},
            608);
  GenDCContainerReader reader(Block(bytes));
  ASSERT_TRUE(reader.valid);
  EXPECT_TRUE(reader.singleBlock);
  EXPECT_EQ(reader.descriptorSize, descriptor);
  // components[1] is therefore the metadata component, not the empty intensity one.
  ASSERT_EQ(reader.components.size(), 2u);  // the one without parts is absent

  const GenDCComponentLayout& range = reader.components[0];
  EXPECT_EQ(range.typeId, L::kTypeIdRange);
  EXPECT_EQ(range.format, 0x01080001u);
  EXPECT_EQ(range.regionOffsetX, 3u);
  EXPECT_EQ(range.sourceId, 9u);
  EXPECT_EQ(range.timestamp, 123456789u);
  ASSERT_EQ(range.parts.size(), 2u);
  const GenDCPartLayout& image = range.parts[0];
  EXPECT_EQ(image.sizeX, 4u);
  EXPECT_EQ(image.sizeY, 2u);
  EXPECT_EQ(image.paddingX, 1u);
  EXPECT_EQ(image.dataAddress, bytes.data() + 512);
  EXPECT_EQ(image.dataLength, 64u);
  EXPECT_FALSE(image.outOfRange);
  const GenDCPartLayout& linear = reader.components[1].parts[0];
  // The 1D part with 8 data bytes is reported as 1 by 8.
  EXPECT_EQ(linear.sizeX, 1u);
  EXPECT_EQ(linear.sizeY, 8u);

  const auto chunks = GenDCContainerReader::CollectChunkParts(reader.components);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].dataAddress, bytes.data() + 576);
  // The extent is where the last part's data ends: 600 + 8 = 608.
  EXPECT_EQ(reader.GetContainerExtent(), 608u);
}

TEST(GenDCReader, MalformedDescriptorsGiveAnEmptyInvalidReader) {
  struct Case {
    const char* name;
    void (*spoil)(std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"55 bytes", [](std::vector<uint8_t>& b) { b.resize(55); }},
      {"signature", [](std::vector<uint8_t>& b) { b[0] ^= 1; }},
      {"header type", [](std::vector<uint8_t>& b) { L::Store<uint16_t>(b.data() + 8, 0x1001); }},
      {"descriptor larger than the block",
       [](std::vector<uint8_t>& b) { L::Store<uint32_t>(b.data() + 48, uint32_t(b.size() + 1)); }},
      {"component table beyond the block",
       [](std::vector<uint8_t>& b) { L::Store<uint32_t>(b.data() + 52, 0x20000000); }},
      // The second component's header runs past the block (the first was fine).
      {"second component outside",
       [](std::vector<uint8_t>& b) { L::Store<uint64_t>(b.data() + 64, b.size() - 40); }},
      {"component offset wrapping",
       [](std::vector<uint8_t>& b) { L::Store<uint64_t>(b.data() + 64, ~uint64_t(0) - 8); }},
      {"part type 0x3000",
       [](std::vector<uint8_t>& b) { L::Store<uint16_t>(b.data() + 72 + 56, 0x3000); }},
      {"part type 0x5000",
       [](std::vector<uint8_t>& b) { L::Store<uint16_t>(b.data() + 72 + 56, 0x5000); }},
      {"2D header size too small",
       [](std::vector<uint8_t>& b) { L::Store<uint32_t>(b.data() + 72 + 56 + 4, 48); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    // Component 0 at 72 with one 2D part at 128; component 1 at 184.
    Build(bytes, {{L::kTypeIdRange, {{L::kPart2D, 300, 8}}}, {L::kTypeIdIntensity, {{L::kPart2D, 308, 8}}}}, 316);
    c.spoil(bytes);
    GenDCContainerReader reader(Block(bytes));
    // Each kind of damage rejects the whole descriptor, and the reader keeps no partial results.
    EXPECT_FALSE(reader.valid);
    EXPECT_TRUE(reader.components.empty());
    EXPECT_EQ(reader.descriptorSize, 0u);
    EXPECT_EQ(reader.GetContainerExtent(), 0u);
  }
}

// A descriptor whose `count` component offsets all name one component whose
// `parts` part offsets all name one 2D part.
std::vector<uint8_t> Aliased(uint32_t count, uint16_t parts) {
  const uint64_t componentAt = L::Container::HeaderSizeFor(count);
  const uint64_t partAt = componentAt + L::Component::HeaderSizeFor(parts);
  // The block ends exactly after the one shared 2D header, and the descriptor size is set to
  // match. This keeps the descriptor small however large `count` and `parts` are.
  std::vector<uint8_t> bytes(partAt + UsualHeaderSize(L::kPart2D));
  uint8_t* b = bytes.data();
  L::Store<uint32_t>(b + L::Container::Signature, L::kSignature);
  L::Store<uint16_t>(b + L::Container::HeaderType, L::kContainerHeaderType);
  L::Store<uint32_t>(b + L::Container::DescriptorSize, static_cast<uint32_t>(bytes.size()));
  L::Store<uint32_t>(b + L::Container::ComponentCount, count);
  for (uint32_t i = 0; i < count; ++i) L::Store<uint64_t>(b + L::Container::ComponentOffsets + 8ull * i, componentAt);
  L::Store<uint16_t>(b + componentAt + L::Component::HeaderType, L::kComponentHeaderType);
  L::Store<uint16_t>(b + componentAt + L::Component::PartCount, parts);
  for (uint16_t j = 0; j < parts; ++j) L::Store<uint64_t>(b + componentAt + L::Component::PartOffsets + 8ull * j, partAt);
  L::Store<uint16_t>(b + partAt + L::Part::HeaderType, L::kPart2D);
  L::Store<uint32_t>(b + partAt + L::Part::HeaderSize, UsualHeaderSize(L::kPart2D));
  return bytes;
}

// Aliased offsets let a small descriptor name billions of parts; the reader
// stops at the parse budget instead of running out of memory.
TEST(GenDCReader, AliasedDescriptorsBeyondTheBudgetAreRefused) {
  struct Case {
    const char* name;
    uint32_t components;
    uint16_t parts;
    bool valid;
  };
  const uint32_t maxComponents = GenDCParseBudget::kMaxComponents;
  const uint32_t maxParts = GenDCParseBudget::kMaxParts;
  const Case cases[] = {
      {"components at the cap", maxComponents, 1, true},
      {"one component beyond the cap", maxComponents + 1, 1, false},
      {"parts at the cap", maxParts / 8, 8, true},
      {"one part beyond the cap", maxParts / 8 + 1, 8, false},
      {"every component naming 65535 parts", maxComponents, 65535, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Aliased(c.components, c.parts);
    GenDCContainerReader reader(Block(bytes));
    EXPECT_EQ(reader.valid, c.valid);
    // Components are counted per offset, not per distinct header, so an accepted aliased
    // descriptor lists `c.components` entries.
    EXPECT_EQ(reader.components.size(), c.valid ? c.components : 0u);
  }
}

TEST(GenDCReader, ChunkAndXmlPartsNeedOnlyTheCommonHeader) {
  for (uint16_t type : {L::kPartChunk, L::kPartXml}) {
    std::vector<uint8_t> bytes;
    Build(bytes, {{L::kTypeIdMetadata, {{type, 0, 0}}}}, 0);
    // Cut the block right after the part's common 40 bytes.
    const uint64_t partAt = L::Container::HeaderSizeFor(1) + L::Component::HeaderSizeFor(1);
    bytes.resize(partAt + 40);
    // The descriptor size field is rewritten to the cut length. Otherwise the "descriptor larger
    // than the block" check would reject it first.
    L::Store<uint32_t>(bytes.data() + 48, uint32_t(bytes.size()));
    GenDCContainerReader reader(Block(bytes));
    EXPECT_TRUE(reader.valid) << std::hex << type;
  }
  // A 1D part needs its 64 bytes.
  std::vector<uint8_t> bytes;
  Build(bytes, {{L::kTypeIdMetadata, {{L::kPart1D, 0, 0}}}}, 0);
  // One byte short of the 1D part's 64-byte header.
  bytes.resize(bytes.size() - 1);
  L::Store<uint32_t>(bytes.data() + 48, uint32_t(bytes.size()));
  EXPECT_FALSE(GenDCContainerReader(Block(bytes)).valid);
}

TEST(GenDCReader, OutOfRangePartsStayListedAndMarked) {
  struct Case {
    const char* name;
    uint64_t offset;
    uint64_t size;
    bool outOfRange;
  };
  // The block has 400 bytes; the descriptor ends before 300.
  const Case cases[] = {
      {"ends at the block's end", 392, 8, false},
      {"ends one byte beyond", 393, 8, true},
      {"starts beyond", 401, 0, true},
      // Offset + size wraps to a small number: an address test would pass it.
      {"wrapping", ~uint64_t(0) - 7, 16, true},
      {"size larger than the block", 300, ~uint64_t(0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    Build(bytes, {{L::kTypeIdRange, {{L::kPart2D, c.offset, c.size}}}}, 400);
    GenDCContainerReader reader(Block(bytes));
    ASSERT_TRUE(reader.valid);
    const GenDCPartLayout& part = reader.components[0].parts[0];
    EXPECT_EQ(part.outOfRange, c.outOfRange);
    EXPECT_EQ(part.dataLength, c.size);
    if (!c.outOfRange) {
      EXPECT_EQ(part.dataAddress, bytes.data() + c.offset);
      EXPECT_TRUE(GenDCContainerReader::RangeWithin({part.dataAddress, part.dataLength}, Block(bytes)));
    }
  }
  std::vector<uint8_t> bytes;
  Build(bytes, {{L::kTypeIdRange, {{L::kPart2D, 393, 8}}}}, 400);
  // The extent includes the end of an out-of-range part: 393 + 8 = 401.
  EXPECT_EQ(GenDCContainerReader(Block(bytes)).GetContainerExtent(), 401u);
}

TEST(GenDCReader, CompositeBufferLocatesPartsByFlow) {
  std::vector<uint8_t> descriptor;
  std::vector<uint8_t> flow1(100);
  std::vector<uint8_t> flow2(50);
  Build(descriptor,
        {{L::kTypeIdRange,
          {{L::kPart2D, 0, 60, 1, 40},     // in flow 1
           {L::kPart2D, 0, 51, 2, 0},      // one byte too long for flow 2
           {L::kPart2D, 0, 10, 3, 0}}}},   // no such flow
        0);
  // With several blocks the reader locates data by flow, so a part's data offset counts from its
  // flow's start.
  GenDCContainerReader reader({Block(descriptor), Block(flow1), Block(flow2)});
  ASSERT_TRUE(reader.valid);
  EXPECT_FALSE(reader.singleBlock);
  const auto& parts = reader.components[0].parts;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].dataAddress, flow1.data() + 40);
  EXPECT_FALSE(parts[0].outOfRange);
  EXPECT_TRUE(parts[1].outOfRange);
  // A missing flow yields no address and a length of 0, and still marks the part out of range.
  EXPECT_EQ(parts[2].dataAddress, nullptr);
  EXPECT_EQ(parts[2].dataLength, 0u);
  EXPECT_TRUE(parts[2].outOfRange);

  GenDCContainerReader empty(std::vector<BufferBlock>{});
  EXPECT_FALSE(empty.valid);
  // Even with no blocks given, the reader keeps one block entry.
  EXPECT_EQ(empty.blocks.size(), 1u);
}

TEST(GenDCReader, RangeWithin) {
  uint8_t memory[16];
  const BufferBlock block{memory, sizeof memory};
  EXPECT_TRUE(GenDCContainerReader::RangeWithin({memory, 16}, block));
  // An empty range sitting exactly at the block's end counts as within it.
  EXPECT_TRUE(GenDCContainerReader::RangeWithin({memory + 16, 0}, block));
  EXPECT_FALSE(GenDCContainerReader::RangeWithin({memory + 1, 16}, block));
  // memory + 4 plus a size of all ones wraps. This must not pass as a short range.
  EXPECT_FALSE(GenDCContainerReader::RangeWithin({memory + 4, ~uint64_t(0)}, block));
  EXPECT_FALSE(GenDCContainerReader::RangeWithin({nullptr, 0}, block));
  // A null address on either side is refused, even with a zero length.
  EXPECT_FALSE(GenDCContainerReader::RangeWithin({memory, 0}, BufferBlock{nullptr, 16}));
}

}  // namespace
}  // namespace qtltest
