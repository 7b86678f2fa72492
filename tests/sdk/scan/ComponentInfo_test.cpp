/*
 * Tests FillComponentInfo, which copies a parsed GenDC component's header fields and its first
 * part's fields into a caller-sized ComponentInfo record. Also tests the pixel-format name lookup
 * and its table. Each test builds a container with gendc_test::Build, patches header fields at
 * byte offsets, parses it with MakeScan or GenDCContainer, then checks the record field by field.
 * Records are pre-filled with 0xA5, so any byte the function skips stays visible.
 */
#include "sdk/scan/ComponentInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include <sys/mman.h>

#include "sdk/scan/PixelFormatNames.h"
#include "sdk/stream/GenDCContainer.h"
#include "support/ScanTestSupport.h"

using namespace scan_test;
using gendc_test::TComponent;
using gendc_test::TPart;

namespace {

// Every byte starts as 0xA5, so an unwritten field cannot pass as zero; size is the record length
// the caller declares, which FillComponentInfo checks.
ComponentInfo Blank(uint32_t size) {
    ComponentInfo info;
    std::memset(&info, 0xA5, sizeof info);
    info.size = size;
    return info;
}

}  // namespace

TEST(ComponentInfo, FillsEveryFieldOfA2DComponent) {
    TPart p;
    p.format = kCoord3D_ABC32f;
    p.data = Bytes(48, 0);
    p.sizeX = 2;
    p.sizeY = 2;
    // Component 1 has type id 4 and two 2x2 Coord3D_ABC32f parts of 48 bytes each, four points of
    // 12 bytes; componentAt[1] and partAt[1][0] are the byte offsets of its header and first part.
    auto c = gendc_test::Build(9, {{1, kMono12, {}}, {4, kCoord3D_ABC32f, {p, p}}});
    const uint64_t ca = c.componentAt[1];
    const uint64_t pa = c.partAt[1][0];
    gendc_test::Put16(c.bytes, ca + 10, 0x1112);  // GroupId
    gendc_test::Put16(c.bytes, ca + 12, 0x1314);  // SourceId
    gendc_test::Put16(c.bytes, ca + 14, 0x1516);  // RegionId
    // Each field gets distinct byte patterns so that swapped or misaligned reads fail; offsets 16,
    // 20 and 24 are expected back as regionOffsetX, regionOffsetY and timestamp.
    gendc_test::Put32(c.bytes, ca + 16, 0x21222324);
    gendc_test::Put32(c.bytes, ca + 20, 0x31323334);
    gendc_test::Put64(c.bytes, ca + 24, 0x4142434445464748ULL);
    gendc_test::Put16(c.bytes, pa + 48, 3);  // PaddingX
    gendc_test::Put16(c.bytes, pa + 50, 5);  // PaddingY
    auto scan = MakeScan(c.bytes);
    ASSERT_TRUE(scan);

    // A larger record: 136 bytes written, the rest untouched.
    struct {
        ComponentInfo info;
        uint8_t tail[64];
    } big;
    // The declared size of 200 is larger than the record; the function must write back 136 and
    // leave the 64 tail bytes as 0xA5.
    std::memset(&big, 0xA5, sizeof big);
    big.info.size = 200;
    ASSERT_EQ(FillComponentInfo(scan->GetComponent(1), 1, &big.info), 0);
    const ComponentInfo& i = big.info;
    EXPECT_EQ(i.size, 136u);
    EXPECT_EQ(i.index, 1u);
    EXPECT_EQ(i.dataSize, 48u);
    EXPECT_EQ(i.timestamp, 0x4142434445464748ULL);
    EXPECT_EQ(i.typeId, 4u);
    EXPECT_EQ(i.pixelFormat, kCoord3D_ABC32f);
    EXPECT_EQ(i.sizeX, 2u);
    EXPECT_EQ(i.sizeY, 2u);
    // Taken from bits 16 to 23 of the code 0x026000C0: 0x60 is 96.
    EXPECT_EQ(i.bitsPerPixel, 96u);
    EXPECT_EQ(i.regionOffsetX, 0x21222324u);
    EXPECT_EQ(i.regionOffsetY, 0x31323334u);
    EXPECT_EQ(i.partCount, 2u);
    EXPECT_EQ(i.paddingX, 3u);
    EXPECT_EQ(i.paddingY, 5u);
    EXPECT_EQ(i.groupId, 0x1112u);
    EXPECT_EQ(i.sourceId, 0x1314u);
    EXPECT_EQ(i.regionId, 0x1516u);
    EXPECT_EQ(i.isMetadata, 0u);
    EXPECT_EQ(i.isValid, 1u);
    EXPECT_STREQ(i.pixelFormatName, "Coord3D_ABC32f");
    // The name buffer must be zero past the terminator, not just terminated, or 0xA5 bytes would
    // remain.
    for (size_t k = std::strlen(i.pixelFormatName); k < sizeof i.pixelFormatName; ++k)
        ASSERT_EQ(i.pixelFormatName[k], 0) << k;
    for (uint8_t b : big.tail) ASSERT_EQ(b, 0xA5);
}

TEST(ComponentInfo, Errors) {
    TPart p;
    p.format = kMono12;
    p.data = Bytes(8, 0);
    p.sizeX = 2;
    p.sizeY = 2;
    // Component 0 is Mono12 with one 2x2 part of 8 bytes; component 1 is Confidence16 with no
    // parts.
    auto scan = MakeScan(gendc_test::Build(1, {{1, kMono12, {p}}, {6, kConfidence16, {}}}).bytes);
    ASSERT_TRUE(scan);

    // A null record gives -101; a null component gives -103.
    EXPECT_EQ(FillComponentInfo(scan->GetComponent(0), 0, nullptr), -101);
    ComponentInfo info = Blank(136);
    EXPECT_EQ(FillComponentInfo(nullptr, 0, &info), -103);

    // Size 135: refused, and the record left as it was.
    info = Blank(135);
    // A copy of the record, so the refusal can be checked byte for byte.
    const ComponentInfo before = info;
    EXPECT_EQ(FillComponentInfo(scan->GetComponent(0), 0, &info), -103);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);

    // No parts is reported before the size test.
    info = Blank(10);
    // A size of 10 would also be refused, yet -202 comes back, so the missing-part check runs
    // first.
    EXPECT_EQ(FillComponentInfo(scan->GetComponent(1), 1, &info), -202);

    info = Blank(136);
    ASSERT_EQ(FillComponentInfo(scan->GetComponent(0), 0, &info), 0);
    // Mono12 is 0x01100005, and bits 16 to 23 give 0x10, which is 16.
    EXPECT_EQ(info.bitsPerPixel, 16u);
    EXPECT_STREQ(info.pixelFormatName, "Mono12");
}

TEST(ComponentInfo, FirstPartKinds) {
    TPart chunk;
    // A chunk part (type 0x4000) holding one CRC chunk, a linear part (type 0x41F0) whose size
    // field of 17 differs from its 20 data bytes, and a part (type 0x4203) whose format is not in
    // the table.
    chunk.type = 0x4000;
    chunk.format = kData8;
    chunk.data = gendc_test::ChunkArea({{kCrcChunkId, Bytes(8, 0)}});
    chunk.size = chunk.data.size();
    TPart linear;
    linear.type = 0x41F0;
    linear.format = 0;
    linear.data = Bytes(20, 0);
    linear.size = 17;
    TPart h264;
    h264.type = 0x4203;
    h264.format = 0x0BADF00D;
    h264.data = Bytes(6, 0);
    h264.sizeX = 3;
    h264.sizeY = 2;
    auto c = gendc_test::Build(1, {{0x8001, kData8, {chunk}}, {2, 0, {linear}}, {3, 0x0BADF00D, {h264}}});
    gendc_test::Put16(c.bytes, c.partAt[1][0] + 48, 7);  // 1D Padding
    // The padding field of the chunk part is set but must not reach the record.
    gendc_test::Put16(c.bytes, c.partAt[0][0] + 48, 9);  // chunk part's padding field: not reported
    auto scan = MakeScan(c.bytes);
    ASSERT_TRUE(scan);

    ComponentInfo info = Blank(136);
    ASSERT_EQ(FillComponentInfo(scan->GetComponent(0), 0, &info), 0);
    EXPECT_EQ(info.isMetadata, 1u);
    EXPECT_EQ(info.sizeX, 0u);
    EXPECT_EQ(info.sizeY, 0u);
    EXPECT_EQ(info.paddingX, 0u);
    EXPECT_EQ(info.paddingY, 0u);
    EXPECT_EQ(info.bitsPerPixel, 8u);
    EXPECT_STREQ(info.pixelFormatName, "Data8");

    info = Blank(136);
    ASSERT_EQ(FillComponentInfo(scan->GetComponent(1), 1, &info), 0);
    // For the linear part, sizeX comes from the size field (17, not the 20 data bytes), sizeY is
    // 1, and the padding at offset 48 becomes paddingX.
    EXPECT_EQ(info.sizeX, 17u);
    EXPECT_EQ(info.sizeY, 1u);
    EXPECT_EQ(info.paddingX, 7u);
    EXPECT_EQ(info.paddingY, 0u);
    // Format 0 names InvalidPixelFormat; a code missing from the table names UnknownPixelFormat.
    EXPECT_STREQ(info.pixelFormatName, "InvalidPixelFormat");

    info = Blank(136);
    ASSERT_EQ(FillComponentInfo(scan->GetComponent(2), 2, &info), 0);
    EXPECT_EQ(info.sizeX, 3u);
    EXPECT_EQ(info.sizeY, 2u);
    EXPECT_STREQ(info.pixelFormatName, "UnknownPixelFormat");
}

// A 1D part whose size needs more than 32 bits: only the low half is
// reported. The data is reserved address space, never touched.
TEST(ComponentInfo, OneDimensionalSizeAbove32BitsKeepsItsLowHalf) {
    TPart linear;
    linear.type = 0x4100;
    linear.data = Bytes(8, 0);
    auto c = gendc_test::Build(1, {{2, kData8, {linear}}});
    const uint64_t descriptor = c.dataAt[0][0];
    // 2^32 + 64 bytes of data, with a part size of 2^32 + 5, so the low 32 bits leave sizeX at 5.
    const uint64_t dataSize = (1ULL << 32) + 64;
    gendc_test::Put64(c.bytes, 32, dataSize);                   // container DataSize
    gendc_test::Put64(c.bytes, c.partAt[0][0] + 24, dataSize);  // part DataSize
    gendc_test::Put64(c.bytes, c.partAt[0][0] + 40, (1ULL << 32) + 5);
    const size_t total = descriptor + dataSize;
    // MAP_NORESERVE reserves the space without committing memory; only the copied descriptor is
    // ever written.
    void* region = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
    std::memcpy(region, c.bytes.data(), descriptor);
    GenDCContainer parser;
    const bool parsed = parser.SetData(region, total, false);
    ComponentInfo info = Blank(136);
    // The result is taken before munmap and asserted after it, so an early-returning ASSERT cannot
    // leave the mapping in place.
    const int32_t result = parsed ? FillComponentInfo(parser.GetComponents().at(0), 0, &info) : -1;
    munmap(region, total);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(info.dataSize, dataSize);
    EXPECT_EQ(info.sizeX, 5u);
    EXPECT_EQ(info.sizeY, 1u);
}

TEST(PixelFormatNames, TellingRowsAndTheTable) {
    const std::pair<uint32_t, const char*> rows[] = {
        {0x01080001, "Mono8"},         {0x01100005, "Mono12"},          {0x010C0006, "Mono12Packed"},
        {0x01080116, "Data8"},         {0x023000B9, "Coord3D_ABC16"},   {0x026000C0, "Coord3D_ABC32f"},
        {0x0220001C, "RGB10V1Packed"}, {0x011000C7, "Confidence16"},    {0x01010037, "Mono1p"},
        {0x026000C1, "Coord3D_ABC32f_Planar"},
        {0, "InvalidPixelFormat"},     {0x01080000, "UnknownPixelFormat"}, {0xFFFFFFFF, "UnknownPixelFormat"},
    };
    // Covers known codes, 0, and codes with a bits-per-pixel byte but no table entry.
    for (const auto& [code, name] : rows) EXPECT_STREQ(GetPixelFormatName(code), name) << std::hex << code;

    size_t count = 0;
    const PixelFormatName* table = GetPixelFormatTable(count);
    // The table has 270 entries with distinct names, the longest 29 characters, and each entry's
    // code maps back to its own name.
    ASSERT_EQ(count, 270u);
    std::set<std::string> names;
    size_t longest = 0;
    for (size_t k = 0; k < count; ++k) {
        names.insert(table[k].name);
        longest = std::max(longest, std::strlen(table[k].name));
        // The PFNC code keeps its bits per pixel in bits 16 to 23.
        EXPECT_GT((table[k].code >> 16) & 0xFF, 0u) << table[k].name;
        EXPECT_STREQ(GetPixelFormatName(table[k].code), table[k].name);
    }
    EXPECT_EQ(names.size(), 270u);
    EXPECT_EQ(longest, 29u);
}
