/*
 * Tests GenDCContainer::SetData on hand-built GenDC bytes. It covers the header, component and
 * part checks, what survives a failure, part kinds and lookups, the chunk walk in metadata
 * components, checked image geometry, and the parse budget against aliased offsets. The bytes come
 * from Build or from raw Put16, Put32 and Put64 writes at fixed offsets. Each failure case patches
 * one field of an otherwise valid container.
 */
#include "sdk/stream/GenDCContainer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>

#include <sys/mman.h>

#include "tests/sdk/stream/support/GenDCTestBytes.h"

using namespace gendc_test;

namespace {

constexpr uint32_t kMono12 = 0x01100005;
constexpr uint32_t kABC32f = 0x026000C0;
constexpr uint32_t kData8 = 0x01080116;

// The smallest accepted container. It has the signature, version bytes at 4 to 6, header type
// 0x1000 at 8, header size 56 at 12, the id at 16 and data offset 56 at 40, with component count
// and data size left 0.
std::vector<uint8_t> Bare56(uint64_t id = 7) {
  std::vector<uint8_t> b(56, 0);
  std::memcpy(b.data(), "GNDC", 4);
  b[4] = 1;
  b[5] = 2;
  b[6] = 3;
  Put16(b, 8, 0x1000);
  Put32(b, 12, 56);
  Put64(b, 16, id);
  Put64(b, 40, 56);
  return b;
}

// The state a header-level failure leaves: no components, and the id and all three version numbers
// reset to 0.
void ExpectCleared(const GenDCContainer& c) {
  EXPECT_TRUE(c.GetComponents().empty());
  EXPECT_EQ(c.GetId(), 0u);
  EXPECT_EQ(c.GetVersionMajor(), 0);
  EXPECT_EQ(c.GetVersionMinor(), 0);
  EXPECT_EQ(c.GetVersionSubMinor(), 0);
}

// A valid container of one image component and one metadata component.
TContainer Typical(uint64_t id = 42) {
  TComponent image{1, kMono12, {ImagePart(kMono12, 4, 3, 2)}};
  // Each payload is followed by an 8-byte trailer, so 0x11's 4 bytes and trailer fill offsets 0 to
  // 11 and 0x22's data starts at offset 12 of the area.
  TComponent meta{0x8001, kData8, {ChunkPart(ChunkArea({{0x11, {1, 2, 3, 4}}, {0x22, {5, 6, 7, 8, 9, 10, 11, 12}}}))}};
  return Build(id, {image, meta});
}

}  // namespace

TEST(GenDCContainer, ParsesComponentsPartsAndChunks) {
  auto t = Typical();
  GenDCContainer c;
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  EXPECT_EQ(c.GetId(), 42u);
  EXPECT_EQ(c.GetVersionMajor(), 1);
  auto comps = c.GetComponents();
  ASSERT_EQ(comps.size(), 2u);
  EXPECT_EQ(comps[0]->GetTypeId(), 1u);
  EXPECT_FALSE(comps[0]->IsMetadata());
  EXPECT_TRUE(comps[1]->IsMetadata());

  auto image = c.FindPart2D(kMono12);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetSizeX(), 4u);
  EXPECT_EQ(image->GetSizeY(), 3u);
  EXPECT_EQ(image->GetSize(), 12u);
  // GetSize counts pixels, 4 x 3 = 12, while GetDataSize counts bytes, 12 pixels x 2 bytes = 24.
  EXPECT_EQ(image->GetDataSize(), 24u);
  EXPECT_EQ(image->GetDataOffset(), t.dataAt[0][0]);
  EXPECT_EQ(image->GetData(), t.bytes.data() + t.dataAt[0][0]);  // in place, no copy
  EXPECT_EQ(image->GetHeaderType(), 0x4200);

  // Walk order: the chunk nearest the end of the area first.
  auto chunks = c.GetChunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0]->GetId(), 0x22u);
  EXPECT_EQ(chunks[0]->GetLength(), 8u);
  EXPECT_EQ(chunks[0]->GetData()[0], 5);
  EXPECT_EQ(chunks[0]->GetOffset(), t.dataAt[1][0] + 12);
  EXPECT_EQ(chunks[1]->GetId(), 0x11u);
  EXPECT_EQ(chunks[1]->GetOffset(), t.dataAt[1][0]);
  EXPECT_EQ(c.FindChunk(0x11), chunks[1]);
  EXPECT_FALSE(c.FindChunk(0x33));
}

TEST(GenDCContainer, NullOrEmptyInputClearsEverything) {
  auto t = Typical();
  for (bool copy : {false, true}) {
    GenDCContainer c;
    ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), copy));
    // A null pointer or a zero length fails and also drops the previous parse, under either copy
    // setting.
    EXPECT_FALSE(c.SetData(nullptr, t.bytes.size(), copy));
    ExpectCleared(c);
    ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), copy));
    EXPECT_FALSE(c.SetData(t.bytes.data(), 0, copy));
    ExpectCleared(c);
  }
}

TEST(GenDCContainer, CopyFlagParsesOwnCopy) {
  auto t = Typical();
  GenDCContainer c;
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), true));
  auto part = c.FindPart2D(kMono12);
  ASSERT_TRUE(part);
  // With copy true the part points into the container's own buffer, so wiping the caller's bytes
  // leaves the part's data and fields intact.
  EXPECT_NE(part->GetData(), t.bytes.data() + t.dataAt[0][0]);
  const uint8_t before = part->GetData()[0];
  std::fill(t.bytes.begin(), t.bytes.end(), 0);  // the caller's bytes no longer matter
  EXPECT_EQ(part->GetData()[0], before);
  EXPECT_EQ(part->GetSizeX(), 4u);
  EXPECT_EQ(c.GetId(), 42u);

  // Copying from the container's own previous copy (a part's data here) is safe.
  auto inner = Build(43, {{1, kMono12, {ImagePart(kMono12, 1, 1, 2)}}});
  ASSERT_TRUE(c.SetData(inner.bytes.data(), inner.bytes.size(), true));
  auto whole = c.GetComponents()[0]->GetParts()[0];
  // Stepping back by the data offset reaches the start of the container's own copy, which the next
  // SetData reads while replacing that copy.
  const uint8_t* own = whole->GetData() - whole->GetDataOffset();
  EXPECT_TRUE(c.SetData(own, inner.bytes.size(), true));
  EXPECT_EQ(c.GetId(), 43u);
}

TEST(GenDCContainer, MinimalContainerAndDataOffsetBounds) {
  GenDCContainer c;
  auto b = Bare56();
  ASSERT_TRUE(c.SetData(b.data(), b.size(), false));
  EXPECT_TRUE(c.GetComponents().empty());
  EXPECT_EQ(c.GetId(), 7u);
  EXPECT_EQ(c.GetVersionMinor(), 2);
  EXPECT_EQ(c.GetVersionSubMinor(), 3);

  // A data offset of 57 over 56 bytes puts the data start past the end; the failure clears even
  // the id.
  Put64(b, 40, 57);  // one past the bytes
  EXPECT_FALSE(c.SetData(b.data(), b.size(), false));
  ExpectCleared(c);
}

TEST(GenDCContainer, HeaderChecksFailWithNothingKept) {
  struct Case {
    const char* name;
    void (*patch)(std::vector<uint8_t>&);
    size_t length;  // 0: the whole vector
  };
  const Case cases[] = {
      {"55 bytes", [](std::vector<uint8_t>&) {}, 55},
      {"reversed signature", [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "CDNG", 4); }, 0},
      {"header type", [](std::vector<uint8_t>& b) { Put16(b, 8, 0x2000); }, 0},
      {"component table past end",
       [](std::vector<uint8_t>& b) { Put32(b, 52, static_cast<uint32_t>((b.size() - 56) / 8 + 1)); }, 0},
      {"header size one short", [](std::vector<uint8_t>& b) { Put32(b, 12, 56 + 2 * 8 - 1); }, 0},
      {"data offset negative", [](std::vector<uint8_t>& b) { Put64(b, 40, 0x8000000000000000ull); }, 0},
      {"data size one past end", [](std::vector<uint8_t>& b) { Put64(b, 32, b.size() - Get64(b, 40) + 1); }, 0},
      {"data size wraps", [](std::vector<uint8_t>& b) { Put64(b, 32, ~0ull); }, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto t = Typical();
    k.patch(t.bytes);
    GenDCContainer c;
    EXPECT_FALSE(c.SetData(t.bytes.data(), k.length ? k.length : t.bytes.size(), false));
    ExpectCleared(c);
  }
}

TEST(GenDCContainer, FailedComponentKeepsIdAndTheOthers) {
  TComponent a{1, 0xA, {ImagePart(0xA, 2, 2, 1)}};
  TComponent b{2, 0xB, {ImagePart(0xB, 2, 2, 1)}};
  TComponent d{3, 0xD, {ImagePart(0xD, 2, 2, 1)}};
  auto t = Build(99, {a, b, d});
  // Overwriting the second component's header type 0x2000 with 0x2001 fails only that component.
  // SetData returns false but keeps the other two components, the id and the version.
  Put16(t.bytes, t.componentAt[1], 0x2001);
  GenDCContainer c;
  EXPECT_FALSE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  auto comps = c.GetComponents();
  ASSERT_EQ(comps.size(), 2u);
  EXPECT_EQ(comps[0]->GetFormat(), 0xAu);
  EXPECT_EQ(comps[1]->GetFormat(), 0xDu);
  EXPECT_EQ(c.GetId(), 99u);
  EXPECT_EQ(c.GetVersionMajor(), 1);
}

TEST(GenDCContainer, ComponentChecks) {
  struct Case {
    const char* name;
    void (*patch)(TContainer&);
  };
  const Case cases[] = {
      {"offset past end", [](TContainer& t) { Put64(t.bytes, 56, t.bytes.size() + 1); }},
      {"offset negative", [](TContainer& t) { Put64(t.bytes, 56, ~0ull); }},
      {"fewer than 48 bytes left", [](TContainer& t) { Put64(t.bytes, 56, t.bytes.size() - 47); }},
      {"part table past end", [](TContainer& t) { Put16(t.bytes, t.componentAt[0] + 46, 0xFFFF); }},
      {"header size one short", [](TContainer& t) { Put32(t.bytes, t.componentAt[0] + 4, 55); }},
      {"part offset past end", [](TContainer& t) { Put64(t.bytes, t.componentAt[0] + 48, t.bytes.size()); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts from one 2 x 2 image component whose first part offset sits at offset 48 of
    // its header.
    auto t = Build(5, {{1, kMono12, {ImagePart(kMono12, 2, 2, 2)}}});
    k.patch(t);
    GenDCContainer c;
    EXPECT_FALSE(c.SetData(t.bytes.data(), t.bytes.size(), false));
    // Unlike the header failures, a component failure keeps the container id.
    EXPECT_TRUE(c.GetComponents().empty());
    EXPECT_EQ(c.GetId(), 5u);
  }
}

TEST(GenDCContainer, ComponentWithoutPartsIsMade) {
  auto t = Build(1, {{9, 0x123, {}}});
  GenDCContainer c;
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  ASSERT_EQ(c.GetComponents().size(), 1u);
  EXPECT_TRUE(c.GetComponents()[0]->GetParts().empty());
}

TEST(GenDCContainer, PartDataOutsideTheBytesIsReported) {
  TPart p = ImagePart(0x80000001, 2, 2, 1);
  auto t = Build(1, {{1, 0x80000001, {p}}});
  Put64(t.bytes, t.partAt[0][0] + 24, 5);  // data ends one byte past the end
  GenDCContainer c;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  // The part format 0x80000001 is printed as a signed 32-bit number, which is -2147483647.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[GENDCDecoder Error] Part Decoding. Consistency Check failed. Part: [-2147483647]\n");
  EXPECT_TRUE(c.GetComponents().empty());

  Put64(t.bytes, t.partAt[0][0] + 24, 4);
  Put64(t.bytes, t.partAt[0][0] + 32, 0x8000000000000000ull);  // negative DataOffset
  testing::internal::CaptureStderr();
  EXPECT_FALSE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Consistency Check failed"), std::string::npos);
}

TEST(GenDCContainer, PartTypeAndHeaderSizeRules) {
  struct Case {
    uint16_t type;
    uint32_t headerSize;
    bool ok;
    bool message;
  };
  // Each row gives the part type, the patched header size, whether SetData succeeds and whether a
  // message is printed. Too-small headers fail silently, 0x4203 alone needs 72 bytes, and only the
  // types not accepted print the invalid-type line.
  const Case cases[] = {
      {0x4100, 56, false, false}, {0x4100, 64, true, false},  {0x41F0, 64, true, false},
      {0x4001, 63, false, false}, {0x4200, 55, false, false}, {0x4202, 56, true, false},
      {0x42F0, 56, true, false},  {0x4203, 56, false, false}, {0x4203, 72, true, false},
      {0x4500, 64, false, true},  {0x3000, 64, false, true},  {0x4204, 64, false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.type);
    TPart p;
    p.type = k.type;
    p.format = 5;
    p.headerSize = 72;  // room for every minimum; HeaderSize is patched below
    p.data.assign(16, 1);
    auto t = Build(1, {{1, 5, {p}}});
    Put32(t.bytes, t.partAt[0][0] + 4, k.headerSize);
    GenDCContainer c;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.SetData(t.bytes.data(), t.bytes.size(), false), k.ok);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, k.message ? "[GENDCDecoder Error] Part Decoding. Invalid Part Type. Part: [5]\n" : "");
  }
  // The minimum must also remain in the bytes: a 56-byte H.264 header at the end.
  TPart h;
  h.type = 0x4203;
  h.headerSize = 56;
  auto t = Build(1, {{1, 5, {h}}});
  Put32(t.bytes, t.partAt[0][0] + 4, 72);
  GenDCContainer c;
  EXPECT_FALSE(c.SetData(t.bytes.data(), t.bytes.size(), false));
}

TEST(GenDCContainer, PartKindsAndTypedLookups) {
  TPart xml;
  xml.type = 0x4001;
  xml.format = 0x77;
  xml.data = {'<', 'a', '/', '>', 0, 0};
  xml.size = 4;
  TPart h264;
  h264.type = 0x4203;
  h264.format = 0x88;
  h264.sizeX = 2;
  h264.sizeY = 1;
  h264.data.assign(10, 0);
  TPart chunk = ChunkPart(ChunkArea({{0x1, {1, 2, 3, 4, 5, 6, 7, 8}}}));
  auto t = Build(1, {{0x8001, 0x77, {xml}}, {4, 0x88, {h264}}, {0x8001, kData8, {chunk}}});
  GenDCContainer c;
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));

  auto x = c.FindPart1D(0x77);
  ASSERT_TRUE(x);
  // Type 0x4001 is built as a GenDCPartXml and the chunk part as a GenDCPartChunk. FindPart1D
  // finds both, while FindPart2D finds only the 0x4203 part, which FindPartH264 also finds.
  EXPECT_TRUE(std::dynamic_pointer_cast<GenDCPartXml>(x));
  EXPECT_EQ(x->GetSize(), 4u);
  // Size says 4 while 6 data bytes are present, so the linear size and the data size differ.
  EXPECT_EQ(x->GetDataSize(), 6u);
  EXPECT_TRUE(c.FindPart1D(kData8));
  EXPECT_TRUE(std::dynamic_pointer_cast<GenDCPartChunk>(c.FindPart1D(kData8)));
  EXPECT_FALSE(c.FindPart2D(0x77));
  EXPECT_TRUE(c.FindPart2D(0x88));
  EXPECT_TRUE(c.FindPartH264(0x88));
  EXPECT_FALSE(c.FindPartH264(0x77));
  EXPECT_EQ(c.FindComponentByTypeId(4), c.GetComponents()[1]);
  EXPECT_FALSE(c.FindComponentByTypeId(5));
}

TEST(GenDCContainer, LinearSizeBeyondDataSizeIsRefused) {
  for (uint64_t size : {uint64_t{6}, uint64_t{7}, ~uint64_t{0}}) {
    for (uint16_t type : {uint16_t{0x4100}, uint16_t{0x41F0}, uint16_t{0x4001}}) {
      TPart p;
      p.type = type;
      p.format = 3;
      p.data.assign(6, 0);
      p.size = size;
      auto t = Build(1, {{1, 3, {p}}});
      GenDCContainer c;
      // For each linear type, Size must not exceed DataSize 6: 6 passes, while 7 and the all-ones
      // value fail.
      EXPECT_EQ(c.SetData(t.bytes.data(), t.bytes.size(), false), size <= 6) << type << " size " << size;
    }
  }
}

TEST(GenDCContainer, LookupsUseFirstComponentOfAFormat) {
  TComponent first{1, kABC32f, {ImagePart(0x999, 1, 1, 1)}};
  TComponent second{2, kABC32f, {ImagePart(kABC32f, 1, 1, 12)}};
  auto t = Build(1, {first, second});
  GenDCContainer c;
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  // Format lookups stop at the first component with that format even when its part does not match.
  // The container-level search for a kABC32f part therefore fails, although the second component
  // holds one.
  EXPECT_EQ(c.FindComponentByFormat(kABC32f)->GetTypeId(), 1u);
  EXPECT_FALSE(c.FindComponentPart(kABC32f, kABC32f));
  EXPECT_FALSE(c.FindPart(kABC32f));
  EXPECT_TRUE(c.FindComponentPart(kABC32f, 0x999));
  EXPECT_EQ(c.GetComponents()[1]->FindPart(kABC32f)->GetFormat(), kABC32f);
}

TEST(GenDCContainer, ChunksOnlyInComponentsOfTypeIdExactly8001) {
  auto area = ChunkArea({{0xC0C0, {1, 2, 3, 4, 5, 6, 7, 8}}});
  // The low 32 bits are 0x8001 but the full TypeId differs, so the component is not metadata. Its
  // chunks are missing from the container-level list, yet the part still finds them itself.
  auto t = Build(1, {{0x0000000100008001ull, kData8, {ChunkPart(area)}}});
  GenDCContainer c;
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  EXPECT_FALSE(c.GetComponents()[0]->IsMetadata());
  EXPECT_FALSE(c.FindChunk(0xC0C0));
  EXPECT_TRUE(c.GetChunks().empty());
  auto part = std::dynamic_pointer_cast<GenDCPartChunk>(c.GetComponents()[0]->GetParts()[0]);
  ASSERT_TRUE(part);
  EXPECT_TRUE(part->FindChunk(0xC0C0));
}

TEST(GenDCContainer, ChunkWalk) {
  const std::vector<uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    std::vector<uint8_t> area;
    uint64_t size;  // the Size field
    bool ok;
    std::vector<uint32_t> ids;  // in walk order
  };
  const auto ab = ChunkArea({{0xA, {1, 2, 3}}, {0xB, eight}});
  auto tooLong = ChunkArea({{0xA, eight}});
  Put32(tooLong, 12, 9);  // Length 9 with only 8 bytes before the trailer
  auto slack = ab;
  slack.resize(ab.size() + 5, 0);  // data beyond Size is no part of the area
  // Size 0 and size 7 are too short for one 8-byte trailer and list nothing without failing, while
  // a Size beyond the data fails. Size 35 is 2 x (8 + 8) + 3 and size 23 is 8 + 8 + 7, so the
  // leftover bytes after the walk do not fail it.
  const Case cases[] = {
      {"size 0", ab, 0, true, {}},
      {"size 7", ab, 7, true, {}},
      {"size beyond data size", ab, ab.size() + 1, false, {}},
      {"A then B", ab, ab.size(), true, {0xB, 0xA}},
      {"three spare bytes", ChunkArea({{0xA, eight}, {0xB, eight}}, 3), 35, true, {0xB, 0xA}},
      {"seven spare bytes", ChunkArea({{0xA, eight}}, 7), 23, true, {0xA}},
      {"empty payload", ChunkArea({{0xA, {}}}), 8, true, {0xA}},
      {"length beyond the area start", tooLong, 16, false, {}},
      {"slack after the area", slack, ab.size(), true, {0xB, 0xA}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TPart p = ChunkPart(k.area);
    p.size = k.size;
    auto t = Build(1, {{0x8001, kData8, {p}}});
    GenDCContainer c;
    ASSERT_EQ(c.SetData(t.bytes.data(), t.bytes.size(), false), k.ok);
    std::vector<uint32_t> ids;
    for (const auto& ch : c.GetChunks()) ids.push_back(ch->GetId());
    EXPECT_EQ(ids, k.ids);
  }
}

TEST(GenDCContainer, ChunkLimitPerPart) {
  // 4096 chunks in one part parse; 4097 fail the whole parse and leave no chunk listed.
  for (uint32_t n : {4096u, 4097u}) {
    // Each chunk has an empty payload, so each one is just its 8-byte trailer.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> chunks(n, {0x5, {}});
    auto t = Build(1, {{0x8001, kData8, {ChunkPart(ChunkArea(chunks))}}});
    GenDCContainer c;
    EXPECT_EQ(c.SetData(t.bytes.data(), t.bytes.size(), false), n == 4096);
    EXPECT_EQ(c.GetChunks().size(), n == 4096 ? 4096u : 0u);
  }
}

TEST(GenDCContainer, DuplicateChunkIdFindsTheOneNearestTheEnd) {
  auto area = ChunkArea({{0x7, {1, 1, 1, 1}}, {0x7, {2, 2, 2, 2, 2, 2, 2, 2}}});
  auto t = Build(1, {{0x8001, kData8, {ChunkPart(area)}}});
  GenDCContainer c;
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  auto ch = c.FindChunk(0x7);
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->GetLength(), 8u);
  auto part = std::dynamic_pointer_cast<GenDCPartChunk>(c.GetComponents()[0]->GetParts()[0]);
  uint8_t out[8] = {};
  // CopyChunkData needs room for the whole chunk: 7 bytes fail without writing, 8 succeed, and an
  // absent id fails.
  EXPECT_FALSE(part->CopyChunkData(0x7, out, 7));
  EXPECT_EQ(out[0], 0);
  EXPECT_TRUE(part->CopyChunkData(0x7, out, 8));
  EXPECT_EQ(out[7], 2);
  EXPECT_FALSE(part->CopyChunkData(0x8, out, 8));
}

TEST(GenDCContainer, CopyDataNeedsFullCapacity) {
  auto t = Typical();
  GenDCContainer c;
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  auto part = c.FindPart(kMono12);
  std::vector<uint8_t> out(24, 0);
  // Room for 23 of the 24 data bytes fails and leaves the buffer untouched.
  EXPECT_FALSE(part->CopyData(out.data(), 23));
  EXPECT_EQ(out, std::vector<uint8_t>(24, 0));
  EXPECT_TRUE(part->CopyData(out.data(), 24));
  EXPECT_EQ(0, std::memcmp(out.data(), t.bytes.data() + t.dataAt[0][0], 24));
}

TEST(GenDCContainer, CheckedImageGeometry) {
  struct Case {
    uint32_t sizeX, sizeY;
    uint64_t dataSize, bytesPerPixel;
    bool ok;
  };
  // Rows give width, height, DataSize and bytes per pixel. For example, 4 x 3 x 2 = 24 fills
  // DataSize exactly, 23 is one byte short, and 2 x 2 x 6 = 24 also fits.
  const Case cases[] = {
      {4, 3, 24, 2, true},
      {2, 2, 24, 6, true},
      {4, 3, 23, 2, false},                    // one byte short
      {4, 3, 24, 0, false},                    // no pixel size
      {0, 3, 0, 2, true},                      // empty image
      {0x7FFFFFFF, 0x7FFFFFFF, 24, 12, false},  // large product, little data
      {0x40000000, 0x40000000, 24, 16, false},  // the byte count wraps to 0 in 64 bits
      {0xFFFFFFFF, 0, 24, 1, false},            // beyond int even when empty
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.sizeX << "x" << k.sizeY << "x" << k.bytesPerPixel);
    auto t = Build(1, {{1, kMono12, {ImagePart(kMono12, 4, 3, 2)}}});
    Put32(t.bytes, t.partAt[0][0] + 40, k.sizeX);
    Put32(t.bytes, t.partAt[0][0] + 44, k.sizeY);
    Put64(t.bytes, t.partAt[0][0] + 24, k.dataSize);
    GenDCContainer c;
    ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));
    auto g = c.FindPart2D(kMono12)->GetCheckedGeometry(k.bytesPerPixel);
    EXPECT_EQ(g.has_value(), k.ok);
    if (g) {
      EXPECT_EQ(g->width, static_cast<int32_t>(k.sizeX));
      EXPECT_EQ(g->height, static_cast<int32_t>(k.sizeY));
      EXPECT_EQ(g->byteSize, uint64_t{k.sizeX} * k.sizeY * k.bytesPerPixel);
    }
  }
  // Bytes per pixel from the PFNC code: Mono12 16 bits, Coord3D_ABC32f 96 bits,
  // Mono12Packed 12 bits (not whole bytes).
  auto t = Build(1, {{1, kABC32f, {ImagePart(kABC32f, 2, 2, 12)}},
                     {1, 0x010C0006, {ImagePart(0x010C0006, 2, 2, 2)}}});
  GenDCContainer c;
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  // With no argument, bytes per pixel come from the format: 2 x 2 pixels x 12 bytes = 48.
  auto g = c.FindPart2D(kABC32f)->GetCheckedGeometry();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->bytesPerPixel, 12u);
  EXPECT_EQ(g->byteSize, 48u);
  EXPECT_FALSE(c.FindPart2D(0x010C0006)->GetCheckedGeometry());
}

// A width beyond INT32_MAX is refused even when the data holds every pixel
// (matrices take int sizes). The data lives in a sparse mapping.
TEST(GenDCContainer, CheckedGeometryRefusesWidthBeyondInt) {
  const uint64_t pixels = 0x80000000ull;
  const uint64_t length = 4096 + pixels;
  // MAP_NORESERVE lets a mapping of 2 GiB plus 4 KiB exist without reserving memory; only pages
  // that are written receive any.
  void* mem = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) GTEST_SKIP() << "no address space for a 2 GiB mapping";
  auto t = Build(1, {{1, 0x01080001, {ImagePart(0x01080001, 1, 1, 1)}}});
  Put64(t.bytes, t.partAt[0][0] + 32, 4096);    // DataOffset
  Put64(t.bytes, t.partAt[0][0] + 24, pixels);  // DataSize
  // The container's data offset and size are set to match, so the part's 2^31 data bytes lie
  // inside the container's data.
  Put64(t.bytes, 40, 4096);
  Put64(t.bytes, 32, pixels);
  // Only the header bytes are copied into the mapping; the pixel pages are never written.
  std::memcpy(mem, t.bytes.data(), t.bytes.size());
  for (uint32_t width : {0x80000000u, 0x7FFFFFFFu}) {
    Put32(t.bytes, t.partAt[0][0] + 40, width);
    // SetData reads the mapping, not t.bytes, so each round also writes the 4-byte width into the
    // mapping.
    std::memcpy(static_cast<uint8_t*>(mem) + t.partAt[0][0] + 40, t.bytes.data() + t.partAt[0][0] + 40, 4);
    GenDCContainer c;
    ASSERT_TRUE(c.SetData(mem, length, false));
    auto g = c.FindPart2D(0x01080001)->GetCheckedGeometry(1);
    // Height 1 and one byte per pixel make 0x80000000 pixels equal DataSize, so only the int limit
    // on width refuses that case.
    EXPECT_EQ(g.has_value(), width == 0x7FFFFFFFu) << width;
  }
  munmap(mem, length);
}

// Offsets may alias: many component offsets naming one header that names one
// part 65535 times, or one chunk part with thousands of chunks many times. The
// parse must stay bounded instead of making a view per reference.
// Aliased offsets could make a small container list billions of parts: the
// parse is bounded by its work (parts and chunks listed, offsets read), which
// the test checks, not by any time.
TEST(GenDCContainer, AliasingOffsetsAreCapped) {
  using Budget = GenDCParseBudget;
  {
    const uint32_t n = 1024;
    // Layout: the container header with 1024 component offsets, then one component header at comp
    // with 65535 part offsets, then one 56-byte part header at part.
    const uint64_t comp = 56 + 8 * n;
    const uint64_t part = comp + 48 + 8 * 65535;
    std::vector<uint8_t> b(part + 56, 0);
    std::memcpy(b.data(), "GNDC", 4);
    Put16(b, 8, 0x1000);
    Put32(b, 12, static_cast<uint32_t>(comp));
    Put64(b, 40, b.size());
    Put32(b, 52, n);
    for (uint32_t i = 0; i < n; ++i) Put64(b, 56 + 8 * i, comp);
    Put16(b, comp, 0x2000);
    Put32(b, comp + 4, 48 + 8 * 65535);
    // A part count of 0xFFFF at header offset 46 gives 65535 entries, matching the 48 + 8 x 65535
    // header size written above.
    Put16(b, comp + 46, 0xFFFF);
    for (uint32_t j = 0; j < 65535; ++j) Put64(b, comp + 48 + 8 * j, part);
    Put16(b, part, 0x4200);
    Put32(b, part + 4, 56);
    Put64(b, part + 32, b.size());

    GenDCContainer c;
    EXPECT_FALSE(c.SetData(b.data(), b.size(), false));
    EXPECT_TRUE(c.GetComponents().empty());
    // 1024 components each naming the same 65535 parts: every component is
    // refused at its header, before its part table is visited.
    EXPECT_LE(c.GetParseWork().PartsTaken(), Budget::kMaxParts);
    EXPECT_LE(c.GetParseWork().offsetsRead, uint64_t{Budget::kMaxComponents} + Budget::kMaxParts);
    // One offset is read per component, so no part table was walked.
    EXPECT_EQ(c.GetParseWork().offsetsRead, n);

    // The same header naming fewer parts than the budget parses.
    Put16(b, comp + 46, 4);
    Put32(b, 52, 1);
    EXPECT_TRUE(c.SetData(b.data(), b.size(), false));
    // All four part offsets name one part header, and each reference still counts as a part.
    EXPECT_EQ(c.GetComponents()[0]->GetPartCount(), 4u);

    // More components than the cap are refused at the header.
    std::vector<uint8_t> many(56 + 8 * 1025, 0);
    std::memcpy(many.data(), "GNDC", 4);
    Put16(many, 8, 0x1000);
    Put32(many, 12, 56 + 8 * 1025);
    Put32(many, 52, 1025);
    // 1025 component offsets exceed the cap, and a header-level failure clears the id.
    EXPECT_FALSE(c.SetData(many.data(), many.size(), false));
    EXPECT_EQ(c.GetId(), 0u);
  }
  {
    // One component naming a full chunk part (4096 chunks) 32 times.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> chunks(4096, {0x5, {}});
    auto t = Build(1, {{0x8001, kData8, {ChunkPart(ChunkArea(chunks))}}});
    const uint64_t comp = t.componentAt[0];
    const uint64_t part = t.partAt[0][0];
    // Rebuild the component's part table in fresh room at the end of the bytes.
    const uint64_t table = t.bytes.size();
    t.bytes.resize(table + 48 + 8 * 32, 0);
    std::memcpy(t.bytes.data() + table, t.bytes.data() + comp, 48);
    Put32(t.bytes, table + 4, 48 + 8 * 32);
    Put16(t.bytes, table + 46, 32);
    for (int j = 0; j < 32; ++j) Put64(t.bytes, table + 48 + 8 * j, part);
    // The first component offset now names the rebuilt header, and the original header is left
    // unused.
    Put64(t.bytes, 56, table);
    GenDCContainer c;
    EXPECT_FALSE(c.SetData(t.bytes.data(), t.bytes.size(), false));  // 32 x 4096 chunks is beyond the budget
    EXPECT_LE(c.GetParseWork().ChunksTaken(), Budget::kMaxChunks);
    EXPECT_LE(c.GetParseWork().PartsTaken(), 32u);
    Put16(t.bytes, table + 46, 16);
    // Halving the references to 16 gives 16 x 4096 = 65536 chunks, which parse.
    EXPECT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));
    EXPECT_EQ(c.GetChunks().size(), 16u * 4096);
  }
}
