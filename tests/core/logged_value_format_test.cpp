// The value texts of the call log. Every consumer buffer is a heap block of
// exactly the size given, so that a read past that size trips the address
// sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/LoggedValueFormat.h"
#include "support/GroupingLocale.h"

using namespace GenTLCore;

namespace {

// A consumer buffer of exactly `bytes.size()` bytes.
class Exact {
public:
  // Allocates with new[] at exactly bytes.size(), zero included, so a read even one byte past the
  // consumer's size leaves the allocation.
  explicit Exact(const std::vector<uint8_t>& bytes) : size_(bytes.size()), data_(new uint8_t[bytes.size()]) {
    // An empty vector may return a null data(), and memcpy from a null pointer is undefined even
    // for zero bytes, so the copy is skipped.
    if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
  }
  // Copies the object bytes of value in host order: Of(uint32_t{42}) holds 2a 00 00 00 on a
  // little-endian host. The block is exactly sizeof value long, so any wider read overruns it.
  template <class T>
  static Exact Of(T value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return Exact(bytes);
  }
  // Zero-filled block of size bytes with at most size characters copied. Text("hello", 6) keeps
  // one terminating zero, while Text("hello", 3) holds "hel" with none, so the formatter must stop
  // at the size.
  static Exact Text(const std::string& text, size_t size) {
    std::vector<uint8_t> bytes(size, 0);
    std::copy_n(text.begin(), std::min(size, text.size()), bytes.begin());
    return Exact(bytes);
  }
  void* data() { return data_.get(); }
  // Returns a pointer because the formatters take the consumer's size as size_t*.
  size_t* size() { return &size_; }

private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

// Byte i holds i truncated to 8 bits, so a dump reads 00 01 02 ... and shows both where reading
// began and how far it went.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

// Codes are checked at and just past both ends of the named range (-1000 and -1024 give Unknown),
// along with -1, a positive code and the most negative int32_t.
TEST(LoggedValueFormat, ErrorCodeNames) {
  const std::pair<GC_ERROR, const char*> cases[] = {
      {0, "GC_ERR_SUCCESS"},          {-1001, "GC_ERR_ERROR"},    {-1006, "GC_ERR_INVALID_HANDLE"},
      {-1016, "GC_ERR_BUFFER_TOO_SMALL"}, {-1022, "GC_ERR_BUSY"}, {-1023, "GC_ERR_AMBIGUOUS"},
      {-1, "Unknown"},                {-1000, "Unknown"},         {-1024, "Unknown"},
      {-10000, "Unknown"},            {1, "Unknown"},             {std::numeric_limits<int32_t>::min(), "Unknown"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(GetErrorCodeName(code), name) << code;
}

// Each table must name 0 and its last value and answer Unknown for last + 1, -1, 1000 and the most
// negative int32_t.
TEST(LoggedValueFormat, EnumerationNamesCoverTheirRangeOnly) {
  struct Case {
    NameTable table;
    int32_t last;
    const char* first;
    const char* lastName;
  };
  // last is each table's highest value. FlowInfo and StartFlags hold only 0, so their first and
  // last names coincide.
  const Case cases[] = {
      {NameTable::TLInfo, 10, "TL_INFO_ID", "TL_INFO_GENTL_VER_MINOR"},
      {NameTable::PortInfo, 12, "PORT_INFO_ID", "PORT_INFO_PORTNAME"},
      {NameTable::EventType, 5, "EVENT_ERROR", "EVENT_MODULE"},
      {NameTable::EventInfo, 4, "EVENT_EVENT_TYPE", "EVENT_INFO_DATA_SIZE_MAX"},
      {NameTable::EventDataInfo, 2, "EVENT_DATA_ID", "EVENT_DATA_NUMID"},
      {NameTable::InterfaceInfo, 2, "INTERFACE_INFO_ID", "INTERFACE_INFO_TLTYPE"},
      {NameTable::DeviceInfo, 9, "DEVICE_INFO_ID", "DEVICE_INFO_TIMESTAMP_FREQUENCY"},
      {NameTable::DeviceAccess, 4, "DEVICE_ACCESS_UNKNOWN", "DEVICE_ACCESS_EXCLUSIVE"},
      {NameTable::StreamInfo, 15, "STREAM_INFO_ID", "STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR"},
      {NameTable::BufferInfo, 31, "BUFFER_INFO_BASE", "BUFFER_INFO_IS_COMPOSITE"},
      {NameTable::UrlInfo, 10, "URL_INFO_URL", "URL_INFO_FILENAME"},
      {NameTable::BufferPartInfo, 13, "BUFFER_PART_INFO_BASE", "BUFFER_PART_INFO_DATA_PURPOSE_ID"},
      {NameTable::FlowInfo, 0, "FLOW_INFO_SIZE", "FLOW_INFO_SIZE"},
      {NameTable::SegmentInfo, 4, "SEGMENT_INFO_BASE", "SEGMENT_INFO_DATA_SIZE"},
      {NameTable::QueueOperation, 4, "ACQ_QUEUE_INPUT_TO_OUTPUT", "ACQ_QUEUE_ALL_DISCARD"},
      {NameTable::StartFlags, 0, "ACQ_START_FLAGS_DEFAULT", "ACQ_START_FLAGS_DEFAULT"},
      {NameTable::StopFlags, 1, "ACQ_STOP_FLAGS_DEFAULT", "ACQ_STOP_FLAGS_KILL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_STREQ(EnumName(c.table, 0), c.first);
    EXPECT_STREQ(EnumName(c.table, c.last), c.lastName);
    for (int32_t outside : {c.last + 1, -1, 1000, std::numeric_limits<int32_t>::min()}) {
      EXPECT_STREQ(EnumName(c.table, outside), "Unknown") << outside;
    }
  }
  // End checks alone would pass with entries misplaced between the ends, so one interior value of
  // two tables is checked as well.
  EXPECT_STREQ(EnumName(NameTable::BufferInfo, 20), "BUFFER_INFO_PIXELFORMAT");
  EXPECT_STREQ(EnumName(NameTable::DeviceAccess, 3), "DEVICE_ACCESS_CONTROL");
  // Data-type names are not one run from 0: 0, 1 and 14 are named, while 2, 15 and 1000 are
  // Unknown.
  EXPECT_STREQ(InfoDataTypeName(0), "INFO_DATATYPE_UNKNOWN");
  EXPECT_STREQ(InfoDataTypeName(1), "INFO_DATATYPE_STRING");
  EXPECT_STREQ(InfoDataTypeName(2), "Unknown");
  EXPECT_STREQ(InfoDataTypeName(14), "INFO_DATATYPE_PTRDIFF");
  EXPECT_STREQ(InfoDataTypeName(15), "Unknown");
  EXPECT_STREQ(InfoDataTypeName(1000), "Unknown");
}

TEST(LoggedValueFormat, PointersAddressesAndValuesBehindPointers) {
  // A null pointer prints as a bare 0. FormatAddress instead prints 0x0 for zero and always uses
  // the 0x prefix with unpadded lowercase hex, up to all 64 bits.
  EXPECT_EQ(FormatPointer(nullptr), "0");
  EXPECT_EQ(FormatPointer(reinterpret_cast<void*>(0x7f00ab)), "0x7f00ab");
  EXPECT_EQ(FormatAddress(0), "0x0");
  EXPECT_EQ(FormatAddress(0x1c), "0x1c");
  EXPECT_EQ(FormatAddress(~uint64_t{0}), "0xffffffffffffffff");

  for (PointeeKind kind : {PointeeKind::Size, PointeeKind::Count, PointeeKind::Handle, PointeeKind::Flag}) {
    EXPECT_EQ(FormatPointee(nullptr, kind), "{ null }");
  }
  Exact size = Exact::Of(std::numeric_limits<size_t>::max());
  EXPECT_EQ(FormatPointee(size.data(), PointeeKind::Size), "18446744073709551615");
  // Count reads 4 bytes as unsigned. The block holds only a uint32_t, and 4000000000, above the
  // int32_t maximum, would turn negative if read as signed.
  Exact count = Exact::Of(uint32_t{4000000000u});
  EXPECT_EQ(FormatPointee(count.data(), PointeeKind::Count), "4000000000");
  Exact handle = Exact::Of(reinterpret_cast<void*>(0xbeef));
  EXPECT_EQ(FormatPointee(handle.data(), PointeeKind::Handle), "0xbeef");
  Exact nullHandle = Exact::Of(static_cast<void*>(nullptr));
  EXPECT_EQ(FormatPointee(nullHandle.data(), PointeeKind::Handle), "0");
  // A flag is one byte, and any non-zero value counts: 2 prints true.
  Exact no = Exact::Of(uint8_t{0});
  Exact yes = Exact::Of(uint8_t{2});
  EXPECT_EQ(FormatPointee(no.data(), PointeeKind::Flag), "false");
  EXPECT_EQ(FormatPointee(yes.data(), PointeeKind::Flag), "true");
}

TEST(LoggedValueFormat, TypedInfoValues) {
  struct Case {
    INFO_DATATYPE type;
    Exact buffer;
    const char* text;
  };
  // Not const, because Exact::data() and size() are non-const. Float64 keeps six significant
  // digits (0.1234567 becomes 0.123457). BOOL8 prints 1 and 0, unlike the Flag pointee's true and
  // false. Dumps stop after 8 bytes and mark more with "...".
  Case cases[] = {
      {INFO_DATATYPE_STRING, Exact::Text("hello", 6), "hello"},
      {INFO_DATATYPE_STRING, Exact::Text("hello", 3), "hel"},
      {INFO_DATATYPE_STRING, Exact::Text("", 0), ""},
      {INFO_DATATYPE_INT16, Exact::Of(int16_t{-2}), "-2"},
      {INFO_DATATYPE_UINT16, Exact::Of(uint16_t{65535}), "65535"},
      {INFO_DATATYPE_INT32, Exact::Of(int32_t{-5}), "-5"},
      {INFO_DATATYPE_UINT32, Exact::Of(uint32_t{4000000000u}), "4000000000"},
      {INFO_DATATYPE_INT64, Exact::Of(int64_t{-9}), "-9"},
      {INFO_DATATYPE_PTRDIFF, Exact::Of(int64_t{-7}), "-7"},
      {INFO_DATATYPE_UINT64, Exact::Of(~uint64_t{0}), "18446744073709551615"},
      {INFO_DATATYPE_SIZET, Exact::Of(size_t{12}), "12"},
      {INFO_DATATYPE_FLOAT64, Exact::Of(1.5), "1.5"},
      {INFO_DATATYPE_FLOAT64, Exact::Of(0.1234567), "0.123457"},
      {INFO_DATATYPE_FLOAT64, Exact::Of(1e20), "1e+20"},
      {INFO_DATATYPE_PTR, Exact::Of(reinterpret_cast<void*>(0x1234)), "0x1234"},
      {INFO_DATATYPE_PTR, Exact::Of(static_cast<void*>(nullptr)), "0"},
      {INFO_DATATYPE_BOOL8, Exact::Of(uint8_t{1}), "1"},
      {INFO_DATATYPE_BOOL8, Exact::Of(uint8_t{0}), "0"},
      // Dumps: the buffer type, the unknown and string-list types and
      // anything outside the list.
      {INFO_DATATYPE_BUFFER, Exact(Bytes(8)), "{ 00 01 02 03 04 05 06 07 }"},
      {INFO_DATATYPE_BUFFER, Exact(Bytes(9)), "{ 00 01 02 03 04 05 06 07 ... }"},
      {INFO_DATATYPE_BUFFER, Exact(Bytes(0)), "{ }"},
      {INFO_DATATYPE_UNKNOWN, Exact({0xab, 0xCD}), "{ ab cd }"},
      {INFO_DATATYPE_STRINGLIST, Exact::Text("a", 2), "{ 61 00 }"},
      {1000, Exact(Bytes(1)), "{ 00 }"},
      {-1, Exact(Bytes(3)), "{ 00 01 02 }"},
      // Fewer bytes than the type needs: nothing is read.
      {INFO_DATATYPE_INT16, Exact(Bytes(1)), "{ insufficient buffer size }"},
      {INFO_DATATYPE_INT32, Exact(Bytes(3)), "{ insufficient buffer size }"},
      {INFO_DATATYPE_UINT64, Exact(Bytes(4)), "{ insufficient buffer size }"},
      {INFO_DATATYPE_FLOAT64, Exact(Bytes(7)), "{ insufficient buffer size }"},
      {INFO_DATATYPE_PTR, Exact(Bytes(4)), "{ insufficient buffer size }"},
      {INFO_DATATYPE_BOOL8, Exact(Bytes(0)), "{ insufficient buffer size }"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatInfoValue(c.buffer.data(), &c.type, c.buffer.size()), c.text) << c.type;
  }
  // Whatever global locale the consumer set.
  const qtltest::GroupingLocale grouping;
  // The same texts are expected while the grouping locale is alive, so 65535 or 4000000000 must
  // print without separators.
  for (Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatInfoValue(c.buffer.data(), &c.type, c.buffer.size()), c.text) << c.type;
  }
}

// Info strings stop at 128 characters or at the first zero. A buffer larger than 128 bytes gets
// "..." even when its zero comes early (the 300-byte "short"), while exactly 128 bytes without a
// zero print whole.
TEST(LoggedValueFormat, StringsStopAt128BytesOrTheirZero) {
  const std::string a200(200, 'a');
  const std::string a128(128, 'a');
  const INFO_DATATYPE string = INFO_DATATYPE_STRING;
  Exact longText = Exact::Text(a200, 200);
  EXPECT_EQ(FormatInfoValue(longText.data(), &string, longText.size()), a128 + "...");
  Exact exactly128 = Exact::Text(a128, 128);
  EXPECT_EQ(FormatInfoValue(exactly128.data(), &string, exactly128.size()), a128);
  Exact zeroInside = Exact::Text("short", 300);
  EXPECT_EQ(FormatInfoValue(zeroInside.data(), &string, zeroInside.size()), "short...");

  EXPECT_EQ(FormatTextArgument(nullptr), "{ null }");
  EXPECT_EQ(FormatTextArgument("IF0"), "IF0");
  // FormatTextArgument has no size and reads up to the zero, so each block is text length + 1 with
  // that zero last. 128 characters print whole and 129 get "...", so the 129th character decides
  // the ellipsis.
  Exact arg200 = Exact::Text(a200, 201);
  EXPECT_EQ(FormatTextArgument(static_cast<char*>(arg200.data())), a128 + "...");
  Exact arg128 = Exact::Text(a128, 129);
  EXPECT_EQ(FormatTextArgument(static_cast<char*>(arg128.data())), a128);
  Exact arg129 = Exact::Text(a128 + "b", 130);
  EXPECT_EQ(FormatTextArgument(static_cast<char*>(arg129.data())), a128 + "...");
}

// Order of the missing-pointer texts: a null buffer wins over everything (all three null give {
// null }), then a null type, then a null size.
TEST(LoggedValueFormat, MissingPointers) {
  const INFO_DATATYPE types[] = {INFO_DATATYPE_STRING, INFO_DATATYPE_INT32, INFO_DATATYPE_BUFFER};
  Exact buffer(Bytes(8));
  for (INFO_DATATYPE type : types) {
    EXPECT_EQ(FormatInfoValue(nullptr, &type, buffer.size()), "{ null }");
    EXPECT_EQ(FormatInfoValue(buffer.data(), &type, nullptr), "{ unknown buffer size }");
  }
  EXPECT_EQ(FormatInfoValue(buffer.data(), nullptr, buffer.size()), "{ unknown command datatype }");
  EXPECT_EQ(FormatInfoValue(nullptr, nullptr, nullptr), "{ null }");
  EXPECT_EQ(FormatDump(nullptr, 4), "{ null }");
  // A dump reads at most 8 bytes whatever size is claimed, so 8 bytes suffice even for the largest
  // size_t, and "..." marks the rest.
  EXPECT_EQ(FormatDump(buffer.data(), std::numeric_limits<size_t>::max()), "{ 00 01 02 03 04 05 06 07 ... }");
}

// Exactly 2, 4 or 8 bytes also get unsigned and signed readings in host order, e.g. ff ff is
// 65535U and -1S. Other lengths are dumped only, and 64 bytes keep the 8-byte cap.
TEST(LoggedValueFormat, PortDataAddsReadingsForTwoFourAndEightBytes) {
  struct Case {
    Exact buffer;
    const char* text;
  };
  Case cases[] = {
      {Exact({0xff, 0xff}), "{ ff ff } [65535U, -1S]"},
      {Exact({0x01, 0x02, 0x03}), "{ 01 02 03 }"},
      {Exact::Of(uint32_t{42}), "{ 2a 00 00 00 } [42U, 42S]"},
      {Exact::Of(uint32_t{0x80000000u}), "{ 00 00 00 80 } [2147483648U, -2147483648S]"},
      {Exact::Of(~uint64_t{0}), "{ ff ff ff ff ff ff ff ff } [18446744073709551615U, -1S]"},
      {Exact(Bytes(1)), "{ 00 }"},
      {Exact(Bytes(64)), "{ 00 01 02 03 04 05 06 07 ... }"},
      {Exact(Bytes(0)), "{ }"},
  };
  for (Case& c : cases) EXPECT_EQ(FormatPortData(c.buffer.data(), c.buffer.size()), c.text);
  Exact four(Bytes(4));
  EXPECT_EQ(FormatPortData(nullptr, four.size()), "{ null }");
  EXPECT_EQ(FormatPortData(four.data(), nullptr), "{ unknown buffer size }");
}

TEST(LoggedValueFormat, InfoOutputShowsTypeValueAndSize) {
  INFO_DATATYPE string = INFO_DATATYPE_STRING;
  Exact text = Exact::Text("abc", 4);
  EXPECT_EQ(FormatInfoOutput(&string, text.data(), text.size()),
            "*piType=1 [INFO_DATATYPE_STRING], *pBuffer=abc, *piSize=4");
  // A size query: no buffer, the size the call reported.
  size_t needed = 17;
  EXPECT_EQ(FormatInfoOutput(&string, nullptr, &needed), "*piType=1 [INFO_DATATYPE_STRING], *pBuffer={ null }, *piSize=17");
  INFO_DATATYPE list = INFO_DATATYPE_STRINGLIST;
  Exact two = Exact::Text("ab", 2);
  // Type 2 has no name in InfoDataTypeName, so it shows [Unknown] and its buffer is dumped as
  // bytes.
  EXPECT_EQ(FormatInfoOutput(&list, two.data(), two.size()), "*piType=2 [Unknown], *pBuffer={ 61 62 }, *piSize=2");
  // With a buffer present but the type and size null, the buffer text is the missing-type one,
  // because the type is checked before the size.
  EXPECT_EQ(FormatInfoOutput(nullptr, two.data(), nullptr),
            "*piType={ null }, *pBuffer={ unknown command datatype }, *piSize={ null }");
  INFO_DATATYPE custom = 1000;
  EXPECT_EQ(FormatInfoOutput(&custom, two.data(), two.size()), "*piType=1000 [Unknown], *pBuffer={ 61 62 }, *piSize=2");

  // The size after the call claims more than the consumer gave: the buffer
  // is read only as far as it reaches, the size is printed as it stands.
  Exact small = Exact::Text("abcd", 4);
  size_t claimed = 200;
  size_t given = 4;
  EXPECT_EQ(FormatInfoOutput(&string, small.data(), &claimed, &given),
            "*piType=1 [INFO_DATATYPE_STRING], *pBuffer=abcd, *piSize=200");
  INFO_DATATYPE int64 = INFO_DATATYPE_INT64;
  // An int64 needs 8 bytes. The 4 given decide, not the 200 claimed, so the value is not read.
  EXPECT_EQ(FormatInfoOutput(&int64, small.data(), &claimed, &given),
            "*piType=7 [INFO_DATATYPE_INT64], *pBuffer={ insufficient buffer size }, *piSize=200");
}

}  // namespace
