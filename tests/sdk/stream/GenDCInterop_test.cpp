// The container views against containers made by the two other, independent
// builders: the producer's descriptor writer and the sensor emulator.

#include <gtest/gtest.h>

#include <cstring>

#include "core/modules/GenDCDescriptorWriter.h"
#include "sdk/foundation/Crc32c.h"
#include "sdk/stream/GenDCContainer.h"
#include "tests/sdk/stream/support/GenDCTestBytes.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"

using GenTLCore::GenDCDescriptorWriter;
using Emu::EmuGenDCBuilder;
using Emu::EmuScan;

namespace {

// Pixel format codes that are handed to the builders and matched in the views; the tests only
// compare them.
constexpr uint32_t kMono12 = 0x01100005;
constexpr uint32_t kConfidence16 = 0x011000C7;
constexpr uint32_t kABC32f = 0x026000C0;
constexpr uint32_t kData8 = 0x01080116;

// Reads 8 bytes in host byte order through memcpy, so the source needs no alignment.
uint64_t U64At(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

// The writer describes one data flow holding three images of 2, 2 and 12 bytes per pixel placed
// back to back, then a chunk area of 56 bytes at pixels * 16 = 512.
TEST(GenDCInterop, ViewsParseTheWritersDescriptorWithData) {
  const uint32_t W = 8, H = 4;
  // 8 * 4 = 32 pixels, so the images take 64, 64 and 384 bytes.
  const uint64_t pixels = W * H;
  GenDCDescriptorWriter w;
  w.SetContainerId(77);
  w.SetTimestamp(123456);
  w.SetFlowSizes({544, pixels * 16 + 64});
  ASSERT_TRUE(w.SelectFlow(1));
  ASSERT_TRUE(w.AddImageComponent(0, pixels * 2, 1, W, H, 0, 0, kMono12));
  ASSERT_TRUE(w.AddImageComponent(pixels * 2, pixels * 2, 6, W, H, 0, 0, kConfidence16));
  ASSERT_TRUE(w.AddImageComponent(pixels * 4, pixels * 12, 4, W, H, 0, 0, kABC32f));
  ASSERT_TRUE(w.AddChunkComponent(pixels * 16, 56));
  std::vector<uint8_t> bytes = w.Serialize();
  // The descriptor alone must serialize to the 544 bytes given as the first flow size, since the
  // data offsets below count from there.
  ASSERT_EQ(bytes.size(), 544u);
  // Data: an 8-byte empty chunk, then timestamp, overtrigger counter and CRC.
  bytes.resize(544 + pixels * 16, 0x5A);
  // Four chunks whose encoding fills exactly 56 bytes; the first has no payload, which checks that
  // an empty chunk is still listed.
  auto area = gendc_test::ChunkArea({{0x0, {}},
                                     {0x4E545054, {1, 0, 0, 0, 0, 0, 0, 0}},
                                     {0x4F565452, {2, 0, 0, 0, 0, 0, 0, 0}},
                                     {0x43523332, {3, 0, 0, 0, 0, 0, 0, 0}}});
  ASSERT_EQ(area.size(), 56u);
  bytes.insert(bytes.end(), area.begin(), area.end());

  GenDCContainer c;
  ASSERT_TRUE(c.SetData(bytes.data(), bytes.size(), false));
  EXPECT_EQ(c.GetId(), 77u);
  auto comps = c.GetComponents();
  ASSERT_EQ(comps.size(), 4u);
  const uint32_t formats[] = {kMono12, kConfidence16, kABC32f, kData8};
  // The chunk component reports type 0x8001 and format kData8, though AddChunkComponent was given
  // neither.
  const uint64_t types[] = {1, 6, 4, 0x8001};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(comps[i]->GetFormat(), formats[i]);
    EXPECT_EQ(comps[i]->GetTypeId(), types[i]);
    EXPECT_EQ(comps[i]->GetTimestamp(), 123456u);
    ASSERT_EQ(comps[i]->GetPartCount(), 1u);
    EXPECT_EQ(comps[i]->GetParts()[0]->GetDataOffset(), w.GetComponents()[i].parts[0].dataOffset);
    EXPECT_EQ(comps[i]->GetParts()[0]->GetFlowId(), 1);
  }
  auto range = c.FindPart2D(kABC32f);
  ASSERT_TRUE(range);
  auto g = range->GetCheckedGeometry();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 8);
  EXPECT_EQ(g->height, 4);
  EXPECT_EQ(g->byteSize, pixels * 12);
  // 544 + 32 * 4 = 672: the ABC32f data starts after the descriptor and the two 64-byte images.
  EXPECT_EQ(range->GetDataOffset(), 544 + pixels * 4);

  // GetChunks walks the area from its end, so the chunk given last to ChunkArea comes first and
  // the empty one comes last.
  auto chunks = c.GetChunks();
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0]->GetId(), 0x43523332u);
  EXPECT_EQ(chunks[3]->GetId(), 0u);
  EXPECT_EQ(chunks[3]->GetLength(), 0u);
  EXPECT_EQ(c.FindChunk(0x4F565452)->GetData()[0], 2);
}

TEST(GenDCInterop, ViewsParseTheEmulatorsScans) {
  // The emulator's scan is built with and without a chunk component. Without it there are three
  // components and FindChunk finds nothing.
  for (bool chunks : {true, false}) {
    SCOPED_TRACE(chunks);
    EmuScan scan;
    scan.id = 17;
    scan.width = 16;
    scan.height = 8;
    scan.timestampNs = 0x1122334455ull;
    scan.overtriggerCount = 3;
    scan.chunks = chunks;
    const auto bytes = EmuGenDCBuilder::Build(scan);
    ASSERT_EQ(bytes.size(), EmuGenDCBuilder::ContainerSize(16, 8, chunks));

    GenDCContainer c;
    ASSERT_TRUE(c.SetData(bytes.data(), bytes.size(), false));
    EXPECT_EQ(c.GetId(), 17u);
    ASSERT_EQ(c.GetComponents().size(), chunks ? 4u : 3u);
    for (uint32_t format : {kMono12, kConfidence16, kABC32f}) {
      auto part = c.FindPart2D(format);
      ASSERT_TRUE(part) << format;
      auto g = part->GetCheckedGeometry();
      ASSERT_TRUE(g);
      EXPECT_EQ(g->width, 16);
      EXPECT_EQ(g->height, 8);
      // Each image's checked byte size must equal its part's data size.
      EXPECT_EQ(g->byteSize, part->GetDataSize());
    }
    EXPECT_EQ(c.FindComponentByTypeId(4)->GetFormat(), kABC32f);
    if (!chunks) {
      EXPECT_FALSE(c.FindChunk(0x43523332));
      continue;
    }
    auto ts = c.FindChunk(0x4E545054);
    auto ot = c.FindChunk(0x4F565452);
    auto crc = c.FindChunk(0x43523332);
    ASSERT_TRUE(ts && ot && crc);
    EXPECT_EQ(U64At(ts->GetData()), 0x1122334455ull);
    EXPECT_EQ(U64At(ot->GetData()), 3u);
    ASSERT_EQ(crc->GetLength(), 8u);
    // The CRC chunk's payload and trailer take the last 16 bytes, so its offset plus 16 is the
    // container size. The CRC covers every byte before the payload.
    EXPECT_EQ(crc->GetOffset() + 16, bytes.size());  // the CRC chunk comes last
    // The SDK's CRC over the range the views give: as the decoder listener checks it.
    EXPECT_EQ(U64At(crc->GetData()), Crc32cUpdateHardware(0xFFFFFFFFu, bytes.data(), crc->GetOffset()));
  }
}

// Writer and emulator were written apart; the same scan layout must give the
// same descriptor bytes.
TEST(GenDCInterop, WriterAndEmulatorAgreeOnTheDescriptor) {
  // A writer set up by hand with the emulator's layout must reproduce the emulator's descriptor
  // byte for byte. It uses the same variable-fields value and splits the flows at the emulator's
  // descriptor size D.
  EmuScan scan;
  scan.id = 5;
  scan.width = 10;
  scan.height = 6;
  scan.timestampNs = 987654321;
  const auto bytes = EmuGenDCBuilder::Build(scan);
  // 10 * 6 pixels.
  const uint64_t pixels = 60;
  const uint64_t D = EmuGenDCBuilder::DescriptorSize(true);

  GenDCDescriptorWriter w;
  w.SetContainerId(5);
  w.SetVariableFields(0x37);
  w.SetTimestamp(987654321);
  w.SetFlowSizes({D, bytes.size() - D});
  ASSERT_TRUE(w.SelectFlow(1));
  ASSERT_TRUE(w.AddImageComponent(0, pixels * 2, 1, 10, 6, 0, 0, kMono12));
  ASSERT_TRUE(w.AddImageComponent(pixels * 2, pixels * 2, 6, 10, 6, 0, 0, kConfidence16));
  ASSERT_TRUE(w.AddImageComponent(pixels * 4, pixels * 12, 4, 10, 6, 0, 0, kABC32f));
  ASSERT_TRUE(w.AddChunkComponent(pixels * 16, EmuGenDCBuilder::kChunkAreaSize));
  const auto descriptor = w.Serialize();
  ASSERT_EQ(descriptor.size(), D);
  EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.end(), bytes.begin()));
}

// A vector computed outside this project: a chunk-only container whose CRC
// chunk holds the CRC-32C (from 0xFFFFFFFF, no final inversion) of bytes 0-183.
TEST(GenDCInterop, CrossCheckVector) {
  using namespace gendc_test;
  // A 200-byte container built field by field: a header that is 64 bytes long, a component header
  // at 64, a part header at 120, and 16 data bytes from 184 that hold the CRC payload and then the
  // chunk trailer at 192.
  std::vector<uint8_t> b(200, 0);
  std::memcpy(b.data(), "GNDC", 4);
  b[4] = 1;
  Put16(b, 8, 0x1000);
  Put32(b, 12, 64);
  Put64(b, 16, 1);
  Put64(b, 32, 16);
  Put64(b, 40, 184);
  Put32(b, 48, 184);
  Put32(b, 52, 1);
  Put64(b, 56, 64);
  Put16(b, 64, 0x2000);
  Put32(b, 64 + 4, 56);
  Put64(b, 64 + 32, 0x8001);
  Put32(b, 64 + 40, kData8);
  Put16(b, 64 + 46, 1);
  Put64(b, 64 + 48, 120);
  Put16(b, 120, 0x4000);
  Put32(b, 120 + 4, 64);
  Put32(b, 120 + 8, kData8);
  Put64(b, 120 + 24, 16);
  Put64(b, 120 + 32, 184);
  Put64(b, 120 + 40, 16);
  // The payload is the CRC of bytes 0 to 183, which all three implementations below must
  // reproduce.
  Put64(b, 184, 0xAFE8D6A5u);
  Put32(b, 192, 0x43523332);
  Put32(b, 196, 8);

  // The argument order differs: the emulator and Crc32cUpdate take the data first, while
  // Crc32cUpdateHardware takes the seed first.
  EXPECT_EQ(EmuGenDCBuilder::Crc32c(b.data(), 184, 0xFFFFFFFFu), 0xAFE8D6A5u);
  EXPECT_EQ(Crc32cUpdate(b.data(), 184, 0xFFFFFFFFu), 0xAFE8D6A5u);
  EXPECT_EQ(Crc32cUpdateHardware(0xFFFFFFFFu, b.data(), 184), 0xAFE8D6A5u);

  GenDCContainer c;
  ASSERT_TRUE(c.SetData(b.data(), b.size(), false));
  EXPECT_EQ(c.GetId(), 1u);
  auto crc = c.FindChunk(0x43523332);
  ASSERT_TRUE(crc);
  EXPECT_EQ(crc->GetOffset(), 184u);
  uint64_t value = 0;
  // CopyData fills a caller buffer of the given size with the chunk's payload and reports whether
  // it did.
  ASSERT_TRUE(crc->CopyData(&value, sizeof value));
  EXPECT_EQ(value, 0xAFE8D6A5u);
}
