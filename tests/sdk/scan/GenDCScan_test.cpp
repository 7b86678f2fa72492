/*
 * Checks the read-only view GenDCScan over a GenDC container that the test helpers build. A
 * six-component fixture, which ends in a metadata component with a chunk part, drives every test.
 * The scan is built from a shared byte buffer plus the components a GenDCContainer parsed from
 * that same buffer. The tests cover the frame id, epoch and buffer sharing, component lookups by
 * format and by index, the copy-out calls and their return codes, the chunk list, and containers
 * that have no chunk part.
 */
#include "sdk/scan/GenDCScan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/stream/GenDCContainer.h"
#include "support/ScanTestSupport.h"

using namespace scan_test;
using gendc_test::TComponent;
using gendc_test::TPart;

namespace {

// kChunkA is the id given to chunk A; kUnknown matches no format and no chunk id in the fixture,
// so any lookup with it must miss.
constexpr uint32_t kChunkA = 0x11111111;
constexpr uint32_t kUnknown = 0x0BADF00D;

// The part is one row high and one element wide per byte, so sizeX carries the data length; the
// type value is used as it stands.
TPart Part2D(uint32_t format, std::vector<uint8_t> data) {
    TPart p;
    p.type = 0x4200;
    p.format = format;
    p.sizeX = static_cast<uint32_t>(data.size());
    p.sizeY = 1;
    p.data = std::move(data);
    return p;
}

// Components, in order:
//  0 Mono12 with a Mono12 part (8 bytes 0x10..)
//  1 Coord3D whose only part is Mono12: passed over by format
//  2 Coord3D with a Coord3D part (24 bytes 0x40..)
//  3 Mono12 again (4 bytes 0x60..): never chosen by format
//  4 Confidence16 without parts
//  5 metadata with a chunk part: chunk A (5 bytes), then the CRC chunk (8 bytes)
gendc_test::TContainer Fixture(bool withChunks = true) {
    std::vector<TComponent> c;
    c.push_back({1, kMono12, {Part2D(kMono12, Bytes(8, 0x10))}});
    c.push_back({4, kCoord3D_ABC32f, {Part2D(kMono12, Bytes(12, 0x20))}});
    c.push_back({4, kCoord3D_ABC32f, {Part2D(kCoord3D_ABC32f, Bytes(24, 0x40))}});
    c.push_back({1, kMono12, {Part2D(kMono12, Bytes(4, 0x60))}});
    c.push_back({6, kConfidence16, {}});
    if (withChunks) {
        TPart chunk;
        chunk.type = 0x4000;
        chunk.format = kData8;
        // The size is taken from the built chunk area, because its encoded length need not equal
        // the 5 + 8 payload bytes alone.
        chunk.data = gendc_test::ChunkArea({{kChunkA, Bytes(5, 0x80)}, {kCrcChunkId, Bytes(8, 0x90)}});
        chunk.size = chunk.data.size();
        c.push_back({0x8001, kData8, {chunk}});
    }
    // Every byte of this frame id differs, so reading it in the wrong byte order or width would
    // give a different value.
    return gendc_test::Build(0x0102030405060708ULL, c);
}

}  // namespace

TEST(GenDCScan, SharesTheBytesAndReadsIdEpochAndRawCopy) {
    auto bytes = Fixture().bytes;
    auto shared = std::make_shared<std::vector<uint8_t>>(bytes);
    GenDCContainer parser;
    ASSERT_TRUE(parser.SetData(shared->data(), shared->size(), false));
    GenDCScan scan(shared, parser.GetComponents(), 7);
    EXPECT_EQ(scan.GetContainerData().get(), shared.get());
    EXPECT_EQ(scan.GetContainerHeader(), shared->data());
    EXPECT_EQ(scan.GetFrameId(), 0x0102030405060708ULL);
    EXPECT_EQ(scan.GetEpoch(), 7u);
    EXPECT_EQ(scan.GetComponentCount(), 6u);
    EXPECT_EQ(scan.GetComponent(5)->GetTypeId(), 0x8001u);
    // Index 6 equals the component count, so it is the first index out of range and yields null.
    EXPECT_FALSE(scan.GetComponent(6));

    // The buffer is one byte longer than the container and filled with 0xAA, so a write past the
    // container's size would show in the last byte.
    std::vector<uint8_t> out(bytes.size() + 1, 0xAA);
    // A null destination is refused with -101 even though the capacity is huge, so the null check
    // does not depend on the capacity.
    EXPECT_EQ(scan.GetRawData(nullptr, 1u << 30), -101);
    // When the capacity is one byte short, the call returns -104 and out[0] keeps 0xAA: nothing is
    // partly written.
    EXPECT_EQ(scan.GetRawData(out.data(), static_cast<uint32_t>(bytes.size() - 1)), -104);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(scan.GetRawData(out.data(), static_cast<uint32_t>(bytes.size())), 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
    EXPECT_EQ(out.back(), 0xAA);
}

TEST(GenDCScan, ComponentLookupsByFormat) {
    auto scan = MakeScan(Fixture().bytes);
    ASSERT_TRUE(scan);
    uint32_t index = 99;
    // A match fills index with the component's position.
    EXPECT_EQ(scan->GetComponentByFormat(kMono12, index), scan->GetComponent(0));
    EXPECT_EQ(index, 0u);
    // The first Coord3D component is found even though its part is Mono12.
    EXPECT_EQ(scan->GetComponentByFormat(kCoord3D_ABC32f, index), scan->GetComponent(1));
    EXPECT_EQ(index, 1u);
    index = 99;
    // On a miss the lookup returns null and leaves index unchanged at 99.
    EXPECT_FALSE(scan->GetComponentByFormat(kUnknown, index));
    EXPECT_EQ(index, 99u);
}

// One row per copy-out call: what it copies or which code it gives.
TEST(GenDCScan, CopyOutTable) {
    auto scan = MakeScan(Fixture().bytes);
    ASSERT_TRUE(scan);
    using Call = int32_t (*)(const GenDCScan&, void*, uint32_t);
    struct Row {
        const char* name;
        Call call;
        int32_t expected;          // with a large enough buffer
        std::vector<uint8_t> data;  // copied on success
    };
    // Two different failures are told apart: -202 when the format or chunk is missing, or when the
    // component has no parts; -102 when an index is past the end.
    const std::vector<Row> rows = {
        {"format: first component wins", [](const GenDCScan& s, void* d, uint32_t c) { return s.GetComponentData(kMono12, d, c); }, 0, Bytes(8, 0x10)},
        {"format: first has no part of it, second copied", [](const GenDCScan& s, void* d, uint32_t c) { return s.GetComponentData(kCoord3D_ABC32f, d, c); }, 0, Bytes(24, 0x40)},
        {"format: component without parts", [](const GenDCScan& s, void* d, uint32_t c) { return s.GetComponentData(kConfidence16, d, c); }, -202, {}},
        {"format: absent", [](const GenDCScan& s, void* d, uint32_t c) { return s.GetComponentData(kUnknown, d, c); }, -202, {}},
        {"index: first part whatever its format", [](const GenDCScan& s, void* d, uint32_t c) { return s.GetComponentDataByIndex(1, d, c); }, 0, Bytes(12, 0x20)},
        {"index: no parts", [](const GenDCScan& s, void* d, uint32_t c) { return s.GetComponentDataByIndex(4, d, c); }, -202, {}},
        {"index: out of range", [](const GenDCScan& s, void* d, uint32_t c) { return s.GetComponentDataByIndex(6, d, c); }, -102, {}},
        {"chunk by id", [](const GenDCScan& s, void* d, uint32_t c) { return s.GetChunkData(kChunkA, d, c); }, 0, Bytes(5, 0x80)},
        {"chunk by id: absent", [](const GenDCScan& s, void* d, uint32_t c) { return s.GetChunkData(kUnknown, d, c); }, -202, {}},
        // The chunk list runs from the end of the chunk area: the CRC chunk comes first.
        {"chunk by index 0", [](const GenDCScan& s, void* d, uint32_t c) { return s.GetChunkDataByIndex(0, d, c); }, 0, Bytes(8, 0x90)},
        {"chunk by index 1", [](const GenDCScan& s, void* d, uint32_t c) { return s.GetChunkDataByIndex(1, d, c); }, 0, Bytes(5, 0x80)},
        {"chunk by index: out of range", [](const GenDCScan& s, void* d, uint32_t c) { return s.GetChunkDataByIndex(2, d, c); }, -102, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A null destination is refused before any other check.
        EXPECT_EQ(row.call(*scan, nullptr, 1000), -101);
        std::vector<uint8_t> out(64, 0xCC);
        // 64 bytes exceeds every payload here (the largest is 24), so each row's expected code
        // applies.
        ASSERT_EQ(row.call(*scan, out.data(), 64), row.expected);
        // Rows that fail have no data to compare and no size limits to test.
        if (row.expected != 0) continue;
        EXPECT_TRUE(std::equal(row.data.begin(), row.data.end(), out.begin()));
        // The byte just after the copied payload must still be 0xCC, so the copy writes exactly
        // the payload's length.
        EXPECT_EQ(out[row.data.size()], 0xCC);
        // Exact capacity succeeds, one byte less is refused untouched.
        std::vector<uint8_t> exact(row.data.size(), 0xCC);
        EXPECT_EQ(row.call(*scan, exact.data(), static_cast<uint32_t>(exact.size())), 0);
        EXPECT_EQ(exact, row.data);
        std::vector<uint8_t> small(row.data.size(), 0xCC);
        EXPECT_EQ(row.call(*scan, small.data(), static_cast<uint32_t>(small.size() - 1)), -104);
        EXPECT_EQ(small, std::vector<uint8_t>(row.data.size(), 0xCC));
    }
}

TEST(GenDCScan, ChunkLookups) {
    auto scan = MakeScan(Fixture().bytes);
    ASSERT_TRUE(scan);
    // The two chunks are chunk A and the CRC chunk.
    EXPECT_EQ(scan->GetNumberOfChunks(), 2u);
    uint32_t index = 99;
    auto chunk = scan->GetChunk(kChunkA, index);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(scan->GetChunkByIndex(1), chunk);
    index = 99;
    EXPECT_FALSE(scan->GetChunk(kUnknown, index));
    EXPECT_EQ(index, 99u);
    EXPECT_FALSE(scan->GetChunkByIndex(2));
}

TEST(GenDCScan, WithoutChunkPart) {
    // No metadata component at all, and a metadata component whose only part
    // is a 1D part (not a chunk part).
    auto noMeta = Fixture(false).bytes;
    // This part's type differs from the fixture's chunk part, so the metadata component holding it
    // has no chunk part.
    TPart linear;
    linear.type = 0x4100;
    linear.format = kData8;
    linear.data = Bytes(16, 0);
    linear.size = 16;
    auto metaWithoutChunk = gendc_test::Build(3, {{0x8001, kData8, {linear}}}).bytes;
    // Both containers must behave alike: there is no chunk part and the chunk count is zero. A
    // lookup by id returns -202, while a lookup by index returns -102 because any index is out of
    // range against a count of zero.
    for (auto bytes : {noMeta, metaWithoutChunk}) {
        auto scan = MakeScan(bytes);
        ASSERT_TRUE(scan);
        // 16 bytes is more than the 8-byte CRC payload, so a failure here cannot come from the
        // capacity.
        uint8_t out[16];
        uint32_t index = 42;
        EXPECT_FALSE(scan->GetChunkPart());
        EXPECT_EQ(scan->GetNumberOfChunks(), 0u);
        EXPECT_EQ(scan->GetChunkData(kCrcChunkId, out, sizeof out), -202);
        EXPECT_EQ(scan->GetChunkDataByIndex(0, out, sizeof out), -102);
        EXPECT_FALSE(scan->GetChunk(kCrcChunkId, index));
        EXPECT_EQ(index, 42u);
        EXPECT_FALSE(scan->GetChunkByIndex(0));
    }
}
