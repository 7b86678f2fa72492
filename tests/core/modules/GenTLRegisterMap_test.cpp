/*
 * Exercises GenTLRegisterMap, which turns a byte range into calls on per-register hooks. Requests
 * are checked for bounds, address overflow, gaps and access rights before any hook runs. Valid
 * ranges are split per register in address order, and a partial access is served by reading,
 * patching and writing back the register. Most tests go through the RegMapTestPort fixture, which
 * logs each hook call by name and id and can fail a chosen id. The rest build bare maps, or
 * subclasses overriding one hook, to check default hooks and the rules for adding and finalising
 * records.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/TLLogMessage.h"
#include "support/RegMapTestPort.h"

using namespace GenTLCore;
using namespace GenTLCore::Test;

namespace {

// Copies n raw bytes into a string, so buffers holding NULs can be compared whole.
std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

class RegisterMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.Activate();
    // Resets the recorded error, so a code or text left by an earlier test cannot satisfy
    // ExpectError.
    SetLastError(0, "No Error");
  }

  // Read and Write take the size by value and pass its address, for tests that ignore any change
  // to the size.
  GC_ERROR Read(uint64_t address, void* buffer, size_t n) { return port.ReadRegisters(address, buffer, &n); }
  GC_ERROR Write(uint64_t address, const void* buffer, size_t n) {
    return port.WriteRegisters(address, buffer, &n);
  }
  GC_ERROR WriteText(uint64_t address, const std::string& bytes) {
    return Write(address, bytes.data(), bytes.size());
  }
  void ExpectError(GC_ERROR rc, GC_ERROR code, const std::string& text) {
    EXPECT_EQ(rc, code);
    EXPECT_EQ(LastError().code, code);
    EXPECT_EQ(LastError().text, text);
  }

  RegMapTestPort port;
};

// ---------------------------------------------------------------------------
// Refusals before any hook runs

struct Refusal {
  // Used as the SCOPED_TRACE label, so a failure names its case.
  const char* name;
  bool write;
  uint64_t address;
  size_t size;
  GC_ERROR code;
  const char* text;
};

TEST_F(RegisterMapTest, RefusedRequestsCallNoHookAndRecordTheirText) {
  // The XML region is the last one in the test map, so end is one past the highest byte the map
  // serves.
  const uint64_t end = AdrXml + port.xml.size();
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  // Zero size at end is a parameter error, while at end + 1 it is an address error, so the start
  // address is bounds-checked before the size. "wrapping sum" checks that top - 1 + 4 is refused
  // rather than wrapping around to 2.
  const Refusal cases[] = {
      {"zero size inside", false, AdrU32A, 0, GC_ERR_INVALID_PARAMETER, "The read request of zero size required."},
      {"zero size at the end", false, end, 0, GC_ERR_INVALID_PARAMETER, "The read request of zero size required."},
      {"zero size above the end", false, end + 1, 0, GC_ERR_INVALID_ADDRESS,
       "The read request exceeds bounds of the register map."},
      {"one byte past the end", false, end - 3, 4, GC_ERR_INVALID_ADDRESS,
       "The read request exceeds bounds of the register map."},
      {"wrapping sum", false, top - 1, 4, GC_ERR_INVALID_ADDRESS,
       "The read request exceeds bounds of the register map."},
      {"huge size", false, AdrU32B, std::numeric_limits<size_t>::max(), GC_ERR_INVALID_ADDRESS,
       "The read request exceeds bounds of the register map."},
      {"inside a gap", false, 0x1C, 2, GC_ERR_INVALID_ADDRESS, "The read request contains invalid addresses."},
      {"register then gap", false, AdrU64 + 4, 8, GC_ERR_INVALID_ADDRESS,
       "The read request contains invalid addresses."},
      {"write-only register", false, AdrU32WO, 4, GC_ERR_ACCESS_DENIED,
       "The read request contains unreadable register(s)."},
      {"readable then write-only", false, AdrRawWO - 4, 8, GC_ERR_ACCESS_DENIED,
       "The read request contains unreadable register(s)."},
      {"write zero size", true, AdrU32A, 0, GC_ERR_INVALID_PARAMETER, "The write request of zero size required."},
      {"write past the end", true, end - 1, 2, GC_ERR_INVALID_ADDRESS,
       "The write request exceeds bounds of the register map."},
      {"write wrapping", true, top, 1, GC_ERR_INVALID_ADDRESS,
       "The write request exceeds bounds of the register map."},
      {"write into a gap", true, AdrU64, 12, GC_ERR_INVALID_ADDRESS,
       "The write request contains invalid addresses."},
      {"write read-only", true, AdrI32, 8, GC_ERR_ACCESS_DENIED, "The write request contains unwritable register(s)."},
      {"write the XML", true, AdrXml, 1, GC_ERR_ACCESS_DENIED, "The write request contains unwritable register(s)."},
  };
  // The 0xEE fill shows that no refused read wrote any byte.
  std::vector<uint8_t> buffer(64, 0xEE);
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    port.calls.clear();
    size_t n = c.size;
    GC_ERROR rc = c.write ? port.WriteRegisters(c.address, buffer.data(), &n)
                          : port.ReadRegisters(c.address, buffer.data(), &n);
    ExpectError(rc, c.code, c.text);
    // A refusal made before any hook runs leaves the caller's size as it was.
    EXPECT_EQ(n, c.size);
    EXPECT_TRUE(port.calls.empty());
  }
  EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xEE));
}

// A map with a register that was never finalised, and a finalised map with no registers, both
// refuse every address.
TEST(RegisterMapBounds, UnfinalisedOrEmptyMapRefusesEveryByte) {
  GenTLRegisterMap unfinalised;
  unfinalised.AddUInt32Register(0, RegisterAccessRW, 1);
  GenTLRegisterMap empty;
  empty.FinalizeRegMap();
  uint8_t b[4];
  size_t n = 1;
  for (GenTLRegisterMap* map : {&unfinalised, &empty}) {
    EXPECT_EQ(map->ReadRegisters(0, b, &n), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(map->WriteRegisters(0, b, &n), GC_ERR_INVALID_ADDRESS);
  }
}

// ---------------------------------------------------------------------------
// Reads

TEST_F(RegisterMapTest, ReadAcrossTwoRegistersCallsBothInAddressOrder) {
  port.Set<uint32_t>(100, 0x11223344);
  port.Set<uint32_t>(101, 0xAABBCCDD);
  uint8_t b[8];
  // The 8 bytes span registers 100 and 101, and each register's hook is called once, in address
  // order.
  ASSERT_EQ(Read(AdrU32A, b, 8), GC_ERR_SUCCESS);
  uint32_t expected[2] = {0x11223344, 0xAABBCCDD};
  EXPECT_EQ(Bytes(b, 8), Bytes(expected, 8));
  EXPECT_EQ(port.calls, (std::vector<std::string>{"ReadUInt32:100", "ReadUInt32:101"}));
}

TEST_F(RegisterMapTest, PartialNumericReadGivesTheMiddleBytesInHostOrder) {
  port.Set<uint32_t>(100, 0x11223344);  // b0 = 0x44 on the little-endian target
  uint8_t b[2];
  // On a little-endian host, 0x11223344 is stored as 44 33 22 11, so offset 1 with length 2 gives
  // 0x33 then 0x22.
  ASSERT_EQ(Read(AdrU32A + 1, b, 2), GC_ERR_SUCCESS);
  EXPECT_EQ(b[0], 0x33);
  EXPECT_EQ(b[1], 0x22);
  // A read that ends inside the next register takes its first bytes.
  port.Set<uint32_t>(101, 0xAABBCCDD);
  // Offset 3 takes the last byte of register 100 (0x11) and the first byte of register 101 (0xDD).
  ASSERT_EQ(Read(AdrU32A + 3, b, 2), GC_ERR_SUCCESS);
  EXPECT_EQ(b[0], 0x11);
  EXPECT_EQ(b[1], 0xDD);
}

TEST_F(RegisterMapTest, EveryNumericKindRoundTripsThroughItsHooks) {
  port.Set<int32_t>(102, -5);
  port.Set<float>(103, 1.5f);
  port.Set<uint64_t>(104, 0x0102030405060708ull);
  port.Set<int64_t>(111, -7);
  port.Set<double>(112, -2.25);
  int32_t i32;
  float f32;
  uint64_t u64;
  int64_t i64;
  double f64;
  ASSERT_EQ(Read(AdrI32, &i32, 4), GC_ERR_SUCCESS);
  ASSERT_EQ(Read(AdrF32, &f32, 4), GC_ERR_SUCCESS);
  ASSERT_EQ(Read(AdrU64, &u64, 8), GC_ERR_SUCCESS);
  ASSERT_EQ(Read(AdrI64, &i64, 8), GC_ERR_SUCCESS);
  ASSERT_EQ(Read(AdrF64, &f64, 8), GC_ERR_SUCCESS);
  EXPECT_EQ(i32, -5);
  EXPECT_EQ(f32, 1.5f);
  EXPECT_EQ(u64, 0x0102030405060708ull);
  EXPECT_EQ(i64, -7);
  EXPECT_EQ(f64, -2.25);

  i32 = 42, u64 = 9, i64 = -9, f64 = 0.5;
  ASSERT_EQ(Write(AdrI32, &i32, 4), GC_ERR_SUCCESS);
  ASSERT_EQ(Write(AdrU64, &u64, 8), GC_ERR_SUCCESS);
  ASSERT_EQ(Write(AdrI64, &i64, 8), GC_ERR_SUCCESS);
  ASSERT_EQ(Write(AdrF64, &f64, 8), GC_ERR_SUCCESS);
  EXPECT_EQ(port.Value<int32_t>(102), 42);
  EXPECT_EQ(port.Value<uint64_t>(104), 9u);
  EXPECT_EQ(port.Value<int64_t>(111), -9);
  EXPECT_EQ(port.Value<double>(112), 0.5);
  // The last call was the double hook, which shows the 8-byte write at AdrF64 reached WriteFloat64
  // and not another kind.
  EXPECT_EQ(port.calls.back(), "WriteFloat64:112");
}

TEST_F(RegisterMapTest, StringReadsPadWithZerosAndCutAtTheRegisterEnd) {
  port.values[105] = "abc";
  char b[16];
  std::memset(b, 'x', sizeof b);
  // "abc" is followed by zeros up to the register's 16 bytes, and every 'x' is overwritten.
  ASSERT_EQ(Read(AdrStrRW, b, 16), GC_ERR_SUCCESS);
  EXPECT_EQ(Bytes(b, 16), std::string("abc") + std::string(13, '\0'));
  ASSERT_EQ(Read(AdrStrRW + 2, b, 2), GC_ERR_SUCCESS);
  EXPECT_EQ(Bytes(b, 2), std::string("c\0", 2));
  ASSERT_EQ(Read(AdrStrRW + 10, b, 4), GC_ERR_SUCCESS);
  EXPECT_EQ(Bytes(b, 4), std::string(4, '\0'));

  // A value longer than 16 bytes is cut to the register's length.
  port.values[105] = "0123456789abcdefXYZ";  // longer than the register
  ASSERT_EQ(Read(AdrStrRW, b, 16), GC_ERR_SUCCESS);
  EXPECT_EQ(Bytes(b, 16), "0123456789abcdef");
}

TEST_F(RegisterMapTest, ShortRawValueServesOnlyTheBytesItHas) {
  port.values[107] = "0123456789";  // 10 of 16 bytes
  char b[16];
  ASSERT_EQ(Read(AdrRawRW, b, 10), GC_ERR_SUCCESS);
  EXPECT_EQ(Bytes(b, 10), "0123456789");
  // Bytes 8 to 11 need two bytes past the 10 held, so the read fails with IO instead of padding.
  ExpectError(Read(AdrRawRW + 8, b, 4), GC_ERR_IO, "Failed to read all requested data from raw register");
}

// ---------------------------------------------------------------------------
// Writes

TEST_F(RegisterMapTest, StringWriteRules) {
  // Whole register: exactly the bytes, NULs included.
  const std::string whole = std::string("hello") + std::string(11, '\0');
  ASSERT_EQ(WriteText(AdrStrWO, whole), GC_ERR_SUCCESS);
  EXPECT_EQ(port.values[106], whole);
  // From the start, ending in NUL: the C string.
  ASSERT_EQ(WriteText(AdrStrWO, std::string("xy\0", 3)), GC_ERR_SUCCESS);
  EXPECT_EQ(port.values[106], "xy");
  // Only the part before the first NUL is stored, so "x\0yz\0" becomes "x".
  ASSERT_EQ(WriteText(AdrStrWO, std::string("x\0yz\0", 5)), GC_ERR_SUCCESS);
  EXPECT_EQ(port.values[106], "x");
  // Anything else needs a read-modify-write, refused on a write-only register.
  port.calls.clear();
  // A write at offset 4, and a write from the start without a trailing NUL, would both need a
  // read. On the write-only string both are refused before any hook.
  ExpectError(WriteText(AdrStrWO + 4, "XY"), GC_ERR_ACCESS_DENIED,
              "The partial write request not possible on unreadable  string register (read-modify-write needed).");
  ExpectError(WriteText(AdrStrWO, "XY"), GC_ERR_ACCESS_DENIED,
              "The partial write request not possible on unreadable  string register (read-modify-write needed).");
  EXPECT_TRUE(port.calls.empty());
  // On a read-write register it extends with NULs and keeps the bytes behind.
  port.values[105] = "abc";
  // Writing at offset 4 of "abc" fills byte 3 with NUL, then places "XY".
  ASSERT_EQ(WriteText(AdrStrRW + 4, "XY"), GC_ERR_SUCCESS);
  EXPECT_EQ(port.values[105], std::string("abc\0XY", 6));
  port.values[105] = "abcdefgh";
  ASSERT_EQ(WriteText(AdrStrRW + 2, "XY"), GC_ERR_SUCCESS);
  EXPECT_EQ(port.values[105], "abXYefgh");
  EXPECT_EQ(port.calls.back(), "WriteString:105");
}

TEST_F(RegisterMapTest, NumericAndRawPartialWrites) {
  // Write-only: whole values pass, partial ones are refused.
  uint32_t v = 0xDEADBEEF;
  // Two bytes of the write-only register 109 are refused, while the full four bytes pass.
  ExpectError(Write(AdrU32WO, &v, 2), GC_ERR_ACCESS_DENIED,
              "The partial write request not possible on unreadable  numeric register (read-modify-write needed).");
  ASSERT_EQ(Write(AdrU32WO, &v, 4), GC_ERR_SUCCESS);
  EXPECT_EQ(port.Value<uint32_t>(109), 0xDEADBEEF);
  ExpectError(WriteText(AdrRawWO + 1, "ab"), GC_ERR_ACCESS_DENIED,
              "The partial write request not possible on unreadable  raw register (read-modify-write needed).");
  ASSERT_EQ(WriteText(AdrRawWO, "0123456789abcdef"), GC_ERR_SUCCESS);
  EXPECT_EQ(port.values[108], "0123456789abcdef");

  // Read-write: read, patch, write back.
  port.Set<uint32_t>(100, 0x11223344);
  port.calls.clear();
  const uint8_t patch[2] = {0xAA, 0xBB};
  ASSERT_EQ(Write(AdrU32A + 1, patch, 2), GC_ERR_SUCCESS);
  EXPECT_EQ(port.Value<uint32_t>(100), 0x11BBAA44u);
  EXPECT_EQ(port.calls, (std::vector<std::string>{"ReadUInt32:100", "WriteUInt32:100"}));
  port.values[107] = "0123456789abcdef";
  ASSERT_EQ(WriteText(AdrRawRW + 3, "XY"), GC_ERR_SUCCESS);
  EXPECT_EQ(port.values[107], "012XY56789abcdef");
  // The patch needs bytes 3 and 4 of a value with only 4 bytes, so the read step fails and no
  // write-back happens.
  port.values[107] = "0123";  // shorter than the patch needs
  ExpectError(WriteText(AdrRawRW + 3, "XY"), GC_ERR_IO,
              "Failed to read-modify-write all requested data to raw register");
  EXPECT_EQ(port.values[107], "0123");
}

TEST_F(RegisterMapTest, FailureInTheThirdRegisterKeepsTheFirstTwo) {
  port.Set<uint32_t>(100, 1);
  port.Set<uint32_t>(101, 2);
  // Register 102 fails with TIMEOUT. The earlier registers keep what they got, and nothing is
  // rolled back.
  port.failing[102] = GC_ERR_TIMEOUT;
  uint32_t b[3] = {0, 0, 0xEEEEEEEE};
  ExpectError(Read(AdrU32A, b, 12), GC_ERR_TIMEOUT, "test hook failure");
  EXPECT_EQ(b[0], 1u);
  EXPECT_EQ(b[1], 2u);
  // The third slot is untouched because its hook failed before any copy.
  EXPECT_EQ(b[2], 0xEEEEEEEEu);

  const uint32_t w[3] = {7, 8, 9};
  ExpectError(Write(AdrU32A, w, 12), GC_ERR_TIMEOUT, "test hook failure");
  EXPECT_EQ(port.Value<uint32_t>(100), 7u);
  EXPECT_EQ(port.Value<uint32_t>(101), 8u);
}

// ---------------------------------------------------------------------------
// Access and dispatch

TEST_F(RegisterMapTest, DynamicAccessIsAskedAtEveryAccess) {
  // Register 110's access comes from GetDynamicAccess on every request, not from the declared
  // record.
  uint32_t v = 5;
  // The default answer is NA.
  ExpectError(Read(AdrDyn, &v, 4), GC_ERR_ACCESS_DENIED, "The read request contains unreadable register(s).");
  ExpectError(Write(AdrDyn, &v, 4), GC_ERR_ACCESS_DENIED, "The write request contains unwritable register(s).");
  port.dynamicAccess[110] = RegisterAccessRO;
  EXPECT_EQ(Read(AdrDyn, &v, 4), GC_ERR_SUCCESS);
  EXPECT_EQ(Write(AdrDyn, &v, 4), GC_ERR_ACCESS_DENIED);
  port.dynamicAccess[110] = RegisterAccessRW;
  EXPECT_EQ(Write(AdrDyn, &v, 4), GC_ERR_SUCCESS);
  // Not a declared RW register: no read-modify-write.
  EXPECT_EQ(Write(AdrDyn, &v, 2), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(port.calls.front(), "GetDynamicAccess:110");
}

TEST_F(RegisterMapTest, Id9999ReachesTheFrameworkHooksAnd10000TheProductHooks) {
  uint32_t v[2] = {3, 4};
  // The 8 bytes cover ids 9999 and 10000. The first goes to the framework hook and the second to
  // the custom hook, for writes and reads alike.
  ASSERT_EQ(Write(AdrStd9999, v, 8), GC_ERR_SUCCESS);
  ASSERT_EQ(Read(AdrStd9999, v, 8), GC_ERR_SUCCESS);
  EXPECT_EQ(port.calls, (std::vector<std::string>{"WriteUInt32:9999", "WriteCustomUInt32:10000", "ReadUInt32:9999",
                                                  "ReadCustomUInt32:10000"}));
  char s[8];
  port.values[10002] = "custom";
  ASSERT_EQ(Read(AdrCustStr, s, 8), GC_ERR_SUCCESS);
  EXPECT_EQ(port.calls.back(), "ReadCustomString:10002");
}

TEST(RegisterMapHooks, DefaultHooksRefuseWithTheirKindInTheText) {
  // No hooks are overridden, so each access reaches a default hook that returns GC_ERR_ERROR with
  // a text naming its kind.
  GenTLRegisterMap map;
  map.AddRegisters({
      {1, RegisterTypeInt64, 0x00, 8, RegisterAccessRW, 0},
      {10001, RegisterTypeFloat32, 0x08, 4, RegisterAccessRW, 0},
      {2, RegisterTypeRaw, 0x0C, 4, RegisterAccessRW, 1},
  });
  map.FinalizeRegMap();
  uint8_t b[8] = {};
  size_t n8 = 8, n4 = 4;
  EXPECT_EQ(map.ReadRegisters(0, b, &n8), GC_ERR_ERROR);
  EXPECT_EQ(LastError().text, "Internal error: unexpected int64 register read access");
  EXPECT_EQ(map.WriteRegisters(8, b, &n4), GC_ERR_ERROR);
  EXPECT_EQ(LastError().text, "Internal error: unexpected float32 custom register write access");
  // The raw record at 0x0C is treated as variable sized, so the write first asks for its size, and
  // the default size hook refuses.
  EXPECT_EQ(map.WriteRegisters(0x0C, b, &n4), GC_ERR_ERROR);
  EXPECT_EQ(LastError().text, "Internal error: unexpected variable sized register size query");
}

// ---------------------------------------------------------------------------
// Building

TEST(RegisterMapBuild, OverlapsKeepTheFirstAndBadRecordsAreRefused) {
  // Records each id read and returns the id as the value, so the read below shows which registers
  // survived.
  struct Map : GenTLRegisterMap {
    std::vector<uint32_t> ids;
    GC_ERROR ReadUInt32(uint32_t id, uint32_t& v) override {
      ids.push_back(id);
      v = static_cast<uint32_t>(id);
      return 0;
    }
  } map;
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  // Saves the level and sets it to LogLevelError, so refusal messages reach the captured stderr;
  // the level is restored afterwards.
  const uint64_t level = CurrentLogLevel;
  CurrentLogLevel = LogLevelError;
  testing::internal::CaptureStderr();
  map.AddRegisters({
      {1, RegisterTypeUInt32, 0x10, 4, RegisterAccessRW, 0},
      {2, RegisterTypeUInt32, 0x12, 4, RegisterAccessRW, 0},     // overlaps 1: dropped
      {3, 9, 0x20, 4, RegisterAccessRW, 0},                      // unknown type: skipped
      {4, RegisterTypeString, 0x30, 0, RegisterAccessRW, 0},     // empty: refused
      {5, RegisterTypeRaw, top - 0xF, 0x10, RegisterAccessRW, 0},  // ends past 2^64-1: refused
      {6, RegisterTypeUInt64, top - 3, 8, RegisterAccessRW, 0},  // wraps: refused
      {7, RegisterTypeString, 0x08, 0x10, RegisterAccessRW, 0},  // overlaps 1 from below: dropped
  });
  // Id 8 covers 0x14 to 0x17, right after id 1 at 0x10 to 0x13, so the two touch without
  // overlapping and both are kept.
  map.AddUInt32Register(0x14, RegisterAccessRW, 8);
  // Bytes 0x13 and 0x14 fall inside ids 1 and 8, so this record is dropped.
  map.AddStringRegister(0x13, 2, RegisterAccessRW, 9);  // straddles 1 and 8: dropped
  map.FinalizeRegMap();
  const std::string log = testing::internal::GetCapturedStderr();
  CurrentLogLevel = level;
  // One line per refused record, none for overlaps or unknown kinds.
  size_t lines = 0;
  // Counts "Assert" occurrences. Three records are refused (4, 5 and 6); the overlaps and the
  // unknown type add no line.
  for (size_t at = log.find("Assert"); at != std::string::npos; at = log.find("Assert", at + 1)) ++lines;
  EXPECT_EQ(lines, 3u) << log;
  EXPECT_NE(log.find("Register record 6 at 0xfffffffffffffffc with length 0x8 refused"), std::string::npos) << log;
  EXPECT_EQ(map.GetLowestAddress(), 0x10u);
  // The end is exclusive: id 8 starts at 0x14 and is 4 bytes long, so the end is 0x18.
  EXPECT_EQ(map.GetEndAddress(), 0x18u);
  EXPECT_EQ(map.GetNumEntries(), 2u);
  uint32_t v[2];
  size_t n = 8;
  ASSERT_EQ(map.ReadRegisters(0x10, v, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(map.ids, (std::vector<uint32_t>{1, 8}));
}

TEST(RegisterMapBuild, RegisterEndingAtTheTopOfTheAddressSpaceIsServed) {
  struct Map : GenTLRegisterMap {
    GC_ERROR ReadRaw(uint32_t, std::vector<uint8_t>& v) override {
      v.assign(15, 0x5A);
      return 0;
    }
  } map;
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  // top - 0xF plus 0xF ends exactly at top without wrapping, so the record is accepted and
  // GetEndAddress returns top.
  map.AddRegisters({{1, RegisterTypeRaw, top - 0xF, 0xF, RegisterAccessRW, 0}});
  map.FinalizeRegMap();
  EXPECT_EQ(map.GetEndAddress(), top);
  uint8_t b[16];
  size_t n = 15;
  EXPECT_EQ(map.ReadRegisters(top - 0xF, b, &n), GC_ERR_SUCCESS);
  n = 16;
  // Sixteen bytes would need the byte at top itself, and that is past the exclusive end.
  EXPECT_EQ(map.ReadRegisters(top - 0xF, b, &n), GC_ERR_INVALID_ADDRESS);
  n = 1;
  EXPECT_EQ(map.ReadRegisters(top, b, &n), GC_ERR_INVALID_ADDRESS);
}

// ---------------------------------------------------------------------------
// Variable-size registers

TEST_F(RegisterMapTest, VariableSizeWritesStayWithinTheCurrentSize) {
  // Register 10001 at AdrVar reports a current size of 10 bytes through the size hook.
  port.variableSizes[10001] = 10;
  port.values[10001] = std::string(10, 'o');
  // The current size, whole: written as it is.
  ASSERT_EQ(WriteText(AdrVar, "0123456789"), GC_ERR_SUCCESS);
  EXPECT_EQ(port.values[10001], "0123456789");
  // A whole-size write asks for the size and then writes directly, with no read hook.
  EXPECT_EQ(port.calls, (std::vector<std::string>{"GetCustomVariableSize:10001", "WriteCustomRaw:10001"}));
  // Inside the current size: read-modify-write.
  ASSERT_EQ(WriteText(AdrVar + 2, "ab"), GC_ERR_SUCCESS);
  EXPECT_EQ(port.values[10001], "01ab456789");

  // Beyond the current size: refused whole, before any value hook, and no
  // byte of the source behind the current size is read.
  const std::pair<uint64_t, size_t> beyond[] = {{AdrVar, 11}, {AdrVar + 9, 2}, {AdrVar + 10, 1}, {AdrVar, 32}};
  for (auto [address, size] : beyond) {
    SCOPED_TRACE(address - AdrVar);
    port.calls.clear();
    std::vector<uint8_t> source(size, 'z');
    ExpectError(Write(address, source.data(), size), GC_ERR_INVALID_ADDRESS,
                "The write request contains invalid addresses.");
    EXPECT_EQ(port.calls, (std::vector<std::string>{"GetCustomVariableSize:10001"}));
  }
  EXPECT_EQ(port.values[10001], "01ab456789");

  // A failing size query ends the write with its code.
  port.failing[10001] = GC_ERR_NOT_AVAILABLE;
  ExpectError(WriteText(AdrVar, "0"), GC_ERR_NOT_AVAILABLE, "test hook failure");
}

TEST_F(RegisterMapTest, VariableSizeRegisterAtFullSizeEndsItsChunkAtTheDeclaredLength) {
  // With the current size at 32, the register's chunk runs to the end of its declared length.
  port.variableSizes[10001] = 32;
  port.values[10001] = std::string(32, 'o');
  // Spanning into the read-only string behind it: refused whole.
  port.calls.clear();
  EXPECT_EQ(WriteText(AdrVar + 30, "abcd"), GC_ERR_ACCESS_DENIED);
  // The refusal comes before even the size query, so the access check across both registers runs
  // first.
  EXPECT_TRUE(port.calls.empty());
  // Bytes 30 and 31 fit in the register and are patched; the 30 bytes before them keep their 'o'.
  ASSERT_EQ(WriteText(AdrVar + 30, "ab"), GC_ERR_SUCCESS);
  EXPECT_EQ(port.values[10001], std::string(30, 'o') + "ab");
}

}  // namespace
