/*
 * Builds GenDC descriptors with GenDCDescriptorWriter and checks the serialized bytes at fixed
 * offsets. A descriptor is a 56-byte container header plus one 8-byte offset per component,
 * followed by each component header and then its part headers. The header-size field counts that
 * offset table, so it is 56 plus 8 per component. A part placed in flow 1 takes flow 0's size as
 * its base, and the container's data offset and size span all parts. The static helpers derive
 * combined pixel formats and build and parse the flow mapping table.
 */
#include "core/modules/GenDCDescriptorWriter.h"

#include <gtest/gtest.h>

#include <cstring>

using GenTLCore::GenDCDescriptorWriter;

namespace {

// Independent little-endian reads (not the layout header) so the test checks
// the writer's bytes against the published offsets.
uint64_t Get(const std::vector<uint8_t>& b, size_t at, int width) {
  // Assembles width bytes, least significant first. b.at throws std::out_of_range when the
  // descriptor is too short for the read, so gtest reports a failure instead of the test reading
  // past the vector.
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(b.at(at + i)) << (8 * i);
  return v;
}
uint64_t U16(const std::vector<uint8_t>& b, size_t at) { return Get(b, at, 2); }
uint64_t U32(const std::vector<uint8_t>& b, size_t at) { return Get(b, at, 4); }
uint64_t U64(const std::vector<uint8_t>& b, size_t at) { return Get(b, at, 8); }

constexpr uint32_t kMono12 = 0x01100005;
constexpr uint32_t kConfidence16 = 0x011000C7;
constexpr uint32_t kABC32f = 0x026000C0;

}  // namespace

// With no components the descriptor is the header alone: the header size at 12 and the descriptor
// size at 48 are both 56, and the component count at 52 is zero.
TEST(GenDCDescriptorWriter, EmptyWriterGivesBareContainerHeader) {
  GenDCDescriptorWriter w;
  const auto b = w.Serialize();
  ASSERT_EQ(b.size(), 56u);
  EXPECT_EQ(w.GetDescriptorSize(), 56u);
  EXPECT_EQ(0, std::memcmp(b.data(), "GNDC", 4));
  EXPECT_EQ(b[4], 1);
  EXPECT_EQ(b[5], 0);
  EXPECT_EQ(b[6], 0);
  EXPECT_EQ(b[7], 0);
  EXPECT_EQ(U16(b, 8), 0x1000u);
  EXPECT_EQ(U16(b, 10), 0u);
  EXPECT_EQ(U32(b, 12), 56u);
  EXPECT_EQ(U64(b, 16), 0u);
  EXPECT_EQ(U64(b, 32), 0u);  // DataSize
  EXPECT_EQ(U64(b, 40), 0u);  // DataOffset
  EXPECT_EQ(U32(b, 48), 56u);
  EXPECT_EQ(U32(b, 52), 0u);
}

TEST(GenDCDescriptorWriter, OneImageComponentIsLaidOutByteExact) {
  GenDCDescriptorWriter w;
  w.SetContainerId(0x1122334455667788ull);
  w.SetFlags(0xA5);
  w.SetVariableFields(0x37);
  w.SetComponentIds(3, 4, 5);
  w.SetTimestamp(999);
  ASSERT_TRUE(w.AddImageComponent(16, 640 * 480 * 2, 1, 640, 480, 7, 9, kMono12));
  const auto b = w.Serialize();
  // 64 header bytes (56 plus one 8-byte component offset), then a 56-byte component header at 64
  // and a 56-byte part header at 120, 176 in all.
  ASSERT_EQ(b.size(), 176u);

  EXPECT_EQ(U16(b, 10), 0xA5u);
  EXPECT_EQ(U32(b, 12), 64u);
  EXPECT_EQ(U64(b, 16), 0x1122334455667788ull);
  EXPECT_EQ(U16(b, 24), 0x37u);
  // DataSize is the single part's size and DataOffset is its offset, 16, because flow 0 starts at
  // 0.
  EXPECT_EQ(U64(b, 32), 640u * 480 * 2);
  EXPECT_EQ(U64(b, 40), 16u);
  EXPECT_EQ(U32(b, 48), 176u);
  EXPECT_EQ(U32(b, 52), 1u);
  ASSERT_EQ(U64(b, 56), 64u);

  const size_t c = 64;
  EXPECT_EQ(U16(b, c + 0), 0x2000u);
  EXPECT_EQ(U32(b, c + 4), 56u);
  EXPECT_EQ(U16(b, c + 10), 3u);
  EXPECT_EQ(U16(b, c + 12), 4u);
  EXPECT_EQ(U16(b, c + 14), 5u);
  EXPECT_EQ(U32(b, c + 16), 7u);
  EXPECT_EQ(U32(b, c + 20), 9u);
  EXPECT_EQ(U64(b, c + 24), 999u);
  EXPECT_EQ(U64(b, c + 32), 1u);
  EXPECT_EQ(U32(b, c + 40), kMono12);
  EXPECT_EQ(U16(b, c + 46), 1u);
  ASSERT_EQ(U64(b, c + 48), 120u);

  const size_t p = 120;
  EXPECT_EQ(U16(b, p + 0), 0x4200u);
  EXPECT_EQ(U32(b, p + 4), 56u);
  EXPECT_EQ(U32(b, p + 8), kMono12);
  EXPECT_EQ(U16(b, p + 14), 0u);
  EXPECT_EQ(U64(b, p + 16), 16u);
  EXPECT_EQ(U64(b, p + 24), 640u * 480 * 2);
  EXPECT_EQ(U64(b, p + 32), 16u);
  EXPECT_EQ(U32(b, p + 40), 640u);
  EXPECT_EQ(U32(b, p + 44), 480u);
  EXPECT_EQ(U16(b, p + 48), 0u);
  EXPECT_EQ(U16(b, p + 50), 0u);
}

TEST(GenDCDescriptorWriter, FlowSelectionSetsDataOffsetFromFlowBase) {
  GenDCDescriptorWriter fresh;
  // A writer without flow sizes refuses flow 1 and stays on flow 0. After AllowNewFlows it accepts
  // flow 3 with base 0.
  EXPECT_FALSE(fresh.SelectFlow(1));
  EXPECT_EQ(fresh.GetCurrentFlow(), 0);
  fresh.AllowNewFlows();
  EXPECT_TRUE(fresh.SelectFlow(3));
  EXPECT_EQ(fresh.GetCurrentFlowBase(), 0u);

  GenDCDescriptorWriter w;
  w.SetFlowSizes({176, 1000});
  ASSERT_TRUE(w.SelectFlow(1));
  // With two flow sizes only flows 0 and 1 exist, and the refused call leaves flow 1 selected.
  EXPECT_FALSE(w.SelectFlow(2));
  EXPECT_EQ(w.GetCurrentFlow(), 1);
  ASSERT_TRUE(w.AddImageComponent(0, 100, 1, 10, 5, 0, 0, kMono12));
  const auto b = w.Serialize();
  EXPECT_EQ(U16(b, 120 + 14), 1u);    // FlowId
  EXPECT_EQ(U64(b, 120 + 16), 0u);    // FlowOffset
  EXPECT_EQ(U64(b, 120 + 32), 176u);  // DataOffset
  // Flow 1 starts at flow 0's size, 176, so a part at flow offset 0 gets data offset 176, which is
  // also the container's.
  EXPECT_EQ(U64(b, 40), 176u);
  EXPECT_EQ(U64(b, 32), 100u);
}

TEST(GenDCDescriptorWriter, ContainerDataSpansAllPartsAndFlowZeroShifts) {
  GenDCDescriptorWriter w;
  ASSERT_TRUE(w.AddLinearComponent(500, 20, 9, 20, 0x01080116));  // flow 0
  w.SetFlowSizes({300, 1000});
  ASSERT_TRUE(w.SelectFlow(1));
  ASSERT_TRUE(w.AddImageComponent(0, 100, 1, 10, 5, 0, 0, kMono12));  // 300..400
  w.ShiftFlowZeroParts(1000);                                          // flow-0 part now 1500..1520
  const auto& comps = w.GetComponents();
  EXPECT_EQ(comps[0].parts[0].dataOffset, 1500u);
  EXPECT_EQ(comps[0].parts[0].flowOffset, 1500u);
  EXPECT_EQ(comps[1].parts[0].dataOffset, 300u);
  const auto b = w.Serialize();
  // DataOffset is the lowest part start, 300. DataSize runs from there to the highest end, 1520 −
  // 300 = 1220.
  EXPECT_EQ(U64(b, 40), 300u);
  EXPECT_EQ(U64(b, 32), 1220u);
  // The 1D part: 64-byte header with Size.
  const size_t p = U64(b, U64(b, 56) + 48);
  EXPECT_EQ(U16(b, p), 0x4100u);
  EXPECT_EQ(U32(b, p + 4), 64u);
  EXPECT_EQ(U64(b, p + 40), 20u);
}

TEST(GenDCDescriptorWriter, ChunkComponentIsMetadataWithSizeEqualToDataSize) {
  GenDCDescriptorWriter w;
  ASSERT_TRUE(w.AddChunkComponent(8, 56));
  const auto b = w.Serialize();
  // 56 + 8 header bytes, a 56-byte component header and a 64-byte part header.
  ASSERT_EQ(b.size(), 56u + 8 + 56 + 64);
  EXPECT_EQ(U64(b, 64 + 32), 0x8001u);
  EXPECT_EQ(U32(b, 64 + 40), 0x01080116u);
  EXPECT_EQ(U16(b, 120), 0x4000u);
  EXPECT_EQ(U32(b, 120 + 4), 64u);
  EXPECT_EQ(U32(b, 120 + 8), 0x01080116u);
  EXPECT_EQ(U64(b, 120 + 24), 56u);
  EXPECT_EQ(U64(b, 120 + 40), 56u);
  EXPECT_EQ(U64(b, 120 + 32), 8u);
}

// The sensor stream as the product describes it: three image components and,
// with chunk data, a chunk component, all in flow 1.
TEST(GenDCDescriptorWriter, SensorStreamDescriptorOffsets) {
  for (bool chunks : {false, true}) {
    const uint64_t W = 1280, H = 1024;
    // D is 56 + 8 per component for the header, plus 112 bytes per image component (56 + 56) and
    // 120 for the chunk one (56 + 64). That gives 80 + 3 × 112 = 416, or 88 + 3 × 112 + 120 = 544.
    const uint64_t D = chunks ? 544 : 416;
    GenDCDescriptorWriter w;
    w.SetVariableFields(0x37);
    // Flow 0 is sized to hold exactly the descriptor, so the container's DataOffset is D.
    w.SetFlowSizes({D, W * H * 16 + (chunks ? 64 : 0)});
    ASSERT_TRUE(w.SelectFlow(1));
    ASSERT_TRUE(w.AddImageComponent(0, W * H * 2, 1, W, H, 0, 0, kMono12));
    ASSERT_TRUE(w.AddImageComponent(W * H * 2, W * H * 2, 6, W, H, 0, 0, kConfidence16));
    ASSERT_TRUE(w.AddImageComponent(W * H * 4, W * H * 12, 4, W, H, 0, 0, kABC32f));
    if (chunks) {
      ASSERT_TRUE(w.AddChunkComponent(W * H * 16, 56));
    }
    const auto b = w.Serialize();
    ASSERT_EQ(b.size(), D);
    const std::vector<uint64_t> comps = chunks ? std::vector<uint64_t>{88, 200, 312, 424}
                                               : std::vector<uint64_t>{80, 192, 304};
    const std::vector<uint64_t> parts = chunks ? std::vector<uint64_t>{144, 256, 368, 480}
                                               : std::vector<uint64_t>{136, 248, 360};
    for (size_t i = 0; i < comps.size(); ++i) {
      EXPECT_EQ(U64(b, 56 + 8 * i), comps[i]);
      EXPECT_EQ(U64(b, comps[i] + 48), parts[i]);
    }
    EXPECT_EQ(U64(b, 40), D);
    // Flow 1 reserves 64 bytes for chunks but the chunk component claims only 56, so DataSize ends
    // at W × H × 16 + 56.
    EXPECT_EQ(U64(b, 32), W * H * 16 + (chunks ? 56 : 0));
  }
}

TEST(GenDCDescriptorWriter, CombinedPixelFormatsNeedTheExactList) {
  struct Row {
    std::vector<uint32_t> parts;
    uint32_t combined;
  };
  const std::vector<Row> rows = {
      {{0x010800C9, 0x010800CD, 0x010800D1}, 0x02180021}, {{0x010A00CA, 0x010A00CE, 0x010A00D2}, 0x02300022},
      {{0x010C00CB, 0x010C00CF, 0x010C00D3}, 0x02300023}, {{0x011000CC, 0x011000D0, 0x011000D4}, 0x02300024},
      {{0x010800AF, 0x010800B0, 0x010800B1}, 0x021800B3}, {{0x010A00D5, 0x010A00D6, 0x010A00D7}, 0x021E00DC},
      {{0x010C00D8, 0x010C00D9, 0x010C00DA}, 0x022400DF}, {{0x011000B6, 0x011000B7, 0x011000B8}, 0x023000BA},
      {{0x012000BD, 0x012000BE, 0x012000BF}, 0x026000C1}, {{0x010800AF, 0x010800B1}, 0x021000B5},
      {{0x010A00D5, 0x010A00D7}, 0x021400F1},             {{0x010C00D8, 0x010C00DA}, 0x021800F3},
      {{0x011000B6, 0x011000B8}, 0x022000BC},             {{0x012000BD, 0x012000BF}, 0x024000C3},
      {{0x012000BD, 0x012000BF, 0x012000BE}, 0},          {{0x012000BD}, 0},
      {{}, 0},
  };
  // A combined code exists only for the listed formats in the listed order; three reordered parts,
  // a single part or an empty list give 0.
  for (const auto& r : rows) EXPECT_EQ(GenDCDescriptorWriter::CombinedPixelFormat(r.parts), r.combined);

  GenDCDescriptorWriter w;
  // A combined format of 0 lets the writer derive it from the part formats.
  ASSERT_TRUE(w.AddMultiPartImageComponent({0, 100, 200}, 100, 4, 5, 5, 0, 0, {0x012000BD, 0x012000BE, 0x012000BF},
                                           0));
  EXPECT_EQ(w.GetComponents().back().format, 0x026000C1u);
  EXPECT_EQ(w.GetComponents().back().parts.size(), 3u);
  // Refusals leave the writer unchanged.
  EXPECT_FALSE(w.AddMultiPartImageComponent({0, 100, 200}, 100, 4, 5, 5, 0, 0, {0x012000BD, 0x012000BF, 0x012000BE},
                                            0));
  // Refused: two offsets for three formats.
  EXPECT_FALSE(w.AddMultiPartImageComponent({0, 100}, 100, 4, 5, 5, 0, 0, {0x012000BD, 0x012000BE, 0x012000BF},
                                            0x026000C1));
  // Refused: one offset for two formats.
  EXPECT_FALSE(w.AddMultiPartLinearComponent({0}, 10, 4, 10, {0x012000BD, 0x012000BF}, 0x024000C3));
  EXPECT_EQ(w.GetComponents().size(), 1u);
  // The multi-part component: three 2D parts after a 48 + 24-byte header.
  const auto b = w.Serialize();
  // The component header grows to 48 + 24 bytes, one 8-byte offset per part, and three 56-byte
  // part headers follow. The third offset is therefore 64 + 72 + 2 × 56 = 248.
  EXPECT_EQ(b.size(), 64u + 72 + 3 * 56);
  EXPECT_EQ(U64(b, 64 + 48 + 16), 64u + 72 + 2 * 56);
  EXPECT_EQ(U32(b, 64 + 72 + 56 + 8), 0x012000BEu);
}

TEST(GenDCDescriptorWriter, FlowMappingTable) {
  // The table is 16 bytes plus 8 per flow, 32 for two, and it parses back to the same sizes.
  const auto t = GenDCDescriptorWriter::BuildFlowMappingTable({176, 1000});
  const std::vector<uint8_t> expected = {0x00, 0x70, 0, 0, 32, 0, 0, 0, 1,    0,    0, 0, 2, 0, 0, 0,
                                         176,  0,    0, 0, 0,  0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(t, expected);
  EXPECT_EQ(GenDCDescriptorWriter::ParseFlowMappingTable(t), (std::vector<uint64_t>{176, 1000}));

  const auto empty = GenDCDescriptorWriter::BuildFlowMappingTable({});
  // An empty list still gives the 16-byte head, with a zero flow count at 12.
  EXPECT_EQ(empty.size(), 16u);
  EXPECT_EQ(U32(empty, 12), 0u);
  EXPECT_TRUE(GenDCDescriptorWriter::ParseFlowMappingTable(empty).empty());

  // Input one byte short of the head or of the sizes, or with byte 1 changed, parses to an empty
  // list rather than a partial one.
  EXPECT_TRUE(GenDCDescriptorWriter::ParseFlowMappingTable(std::vector<uint8_t>(t.begin(), t.begin() + 15)).empty());
  EXPECT_TRUE(GenDCDescriptorWriter::ParseFlowMappingTable(std::vector<uint8_t>(t.begin(), t.end() - 1)).empty());
  auto wrongType = t;
  wrongType[1] = 0x10;
  EXPECT_TRUE(GenDCDescriptorWriter::ParseFlowMappingTable(wrongType).empty());
  auto hugeCount = t;
  hugeCount[15] = 0xFF;  // FlowCount 0xFF000002 must not be trusted
  EXPECT_TRUE(GenDCDescriptorWriter::ParseFlowMappingTable(hugeCount).empty());
  EXPECT_TRUE(GenDCDescriptorWriter::ParseFlowMappingTable(nullptr, 32).empty());
}
