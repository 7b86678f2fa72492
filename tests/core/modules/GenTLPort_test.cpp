/*
 * Exercises GenTLPort through RegMapTestPort, covering single and stacked register access, port
 * information, URL records and the joined URL string. The fixture activates the port, seeds
 * registers 100 to 102 and clears the hook log, so each test starts from known values and sees
 * only its own hook calls. Most checks go through ExpectError, which ties a return code to the
 * code and text recorded by LastError. Several tests also check the size or count out-parameter,
 * because the port resets it on some failures and leaves it untouched on others.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/modules/PortURLInfo.h"
#include "support/RegMapTestBranding.h"
#include "support/RegMapTestPort.h"

using namespace GenTLCore;
using namespace GenTLCore::Test;

namespace {

// Checks three things: the returned code, the code stored by LastError, and the stored text word
// for word.
void ExpectError(GC_ERROR rc, GC_ERROR code, const std::string& text) {
  EXPECT_EQ(rc, code);
  EXPECT_EQ(LastError().code, code);
  EXPECT_EQ(LastError().text, text);
}

class PortTest : public ::testing::Test {
 protected:
  // Activation comes before seeding. The log is cleared last, so any entries made while seeding do
  // not count against the calls.empty() checks.
  void SetUp() override {
    port.Activate();
    port.Set<uint32_t>(100, 0x11111111);
    port.Set<uint32_t>(101, 0x22222222);
    port.Set<int32_t>(102, 0x33333333);
    port.calls.clear();
  }
  RegMapTestPort port;
};

// ---------------------------------------------------------------------------
// Single reads and writes

TEST_F(PortTest, ReadPortAndWritePortRefuseMissingBufferOrSizeBeforeTheHook) {
  uint32_t v = 0;
  size_t zero = 0, four = 4;
  // Three refusals: a null buffer, a null size pointer, and a size of zero.
  struct Case {
    void* buffer;
    size_t* size;
  } cases[] = {{nullptr, &four}, {&v, nullptr}, {&v, &zero}};
  for (const Case& c : cases) {
    // Records the caller's size so the test can show that a parameter refusal leaves it untouched,
    // unlike a hook failure, which zeroes it.
    const size_t before = c.size ? *c.size : 0;
    ExpectError(port.ReadPort(AdrU32A, c.buffer, c.size), GC_ERR_INVALID_PARAMETER,
                "ReadPort: invalid buffer/size pointer");
    ExpectError(port.WritePort(AdrU32A, c.buffer, c.size), GC_ERR_INVALID_PARAMETER,
                "WritePort: invalid buffer/size pointer");
    if (c.size) EXPECT_EQ(*c.size, before);
  }
  // None of the refused calls reached a register hook.
  EXPECT_TRUE(port.calls.empty());
}

// A successful read keeps n at 4. A denied read and an injected hook failure both set n to 0.
TEST_F(PortTest, HookFailureClearsTheSizeAndSuccessKeepsIt) {
  uint32_t v = 0;
  size_t n = 4;
  ASSERT_EQ(port.ReadPort(AdrU32A, &v, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 0x11111111u);
  EXPECT_EQ(n, 4u);
  n = 4;
  ExpectError(port.ReadPort(AdrU32WO, &v, &n), GC_ERR_ACCESS_DENIED,
              "The read request contains unreadable register(s).");
  EXPECT_EQ(n, 0u);
  // failing[100] makes the hook of register 100 return GC_ERR_IO with the text "test hook
  // failure".
  port.failing[100] = GC_ERR_IO;
  n = 4;
  ExpectError(port.WritePort(AdrU32A, &v, &n), GC_ERR_IO, "test hook failure");
  EXPECT_EQ(n, 0u);
}

// ---------------------------------------------------------------------------
// Stacked access

TEST_F(PortTest, StackedReadStopsAtTheFailingEntryWithItsIndexAsCount) {
  // b and c start at 0xEE, so any write to them after the failing entry would show.
  uint32_t a = 0, b = 0xEE, c = 0xEE;
  PORT_REGISTER_STACK_ENTRY e[3] = {{AdrU32A, &a, 4}, {AdrU32WO, &b, 4}, {AdrI32, &c, 4}};
  size_t count = 3;
  // Entry 1 is write-only. The run stops there, and count becomes 1: the index of that entry,
  // which equals the number of entries done.
  ExpectError(port.ReadPortStacked(e, &count), GC_ERR_ACCESS_DENIED,
              "The read request contains unreadable register(s).");
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(a, 0x11111111u);
  EXPECT_EQ(b, 0xEEu);
  EXPECT_EQ(c, 0xEEu);
  // The port does not rewrite the Size field of the refused entry.
  EXPECT_EQ(e[1].Size, 4u);
  // Only entry 0 reached a hook; entry 2 was never tried.
  EXPECT_EQ(port.calls, (std::vector<std::string>{"ReadUInt32:100"}));

  // With entry 1 moved to the readable register 101, the same three entries all succeed.
  e[1].Address = AdrU32B;
  count = 3;
  ASSERT_EQ(port.ReadPortStacked(e, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(b, 0x22222222u);
  EXPECT_EQ(c, 0x33333333u);
}

TEST_F(PortTest, StackedWriteStopsAtTheFailingEntry) {
  const uint32_t a = 1, b = 2, c = 3;
  PORT_REGISTER_STACK_ENTRY e[3] = {{AdrU32A, const_cast<uint32_t*>(&a), 4},
                                    {AdrF32, const_cast<uint32_t*>(&b), 4},
                                    {AdrU32B, const_cast<uint32_t*>(&c), 4}};
  size_t count = 3;
  // Entry 1 at AdrF32 is refused, so count is 1. Register 100 holds the new value 1, and register
  // 101 keeps its seed because entry 2 never ran.
  EXPECT_EQ(port.WritePortStacked(e, &count), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(port.Value<uint32_t>(100), 1u);
  EXPECT_EQ(port.Value<uint32_t>(101), 0x22222222u);
}

TEST_F(PortTest, StackedRefusesMissingPointersAndNullEntryBuffers) {
  size_t count = 5;
  // A null entry array is refused, and the count pointer is still reset from 5 to 0.
  ExpectError(port.ReadPortStacked(nullptr, &count), GC_ERR_INVALID_PARAMETER,
              "ReadPortStacked: invalid pointer to register entries or their size");
  EXPECT_EQ(count, 0u);
  PORT_REGISTER_STACK_ENTRY e[2] = {};
  ExpectError(port.WritePortStacked(e, nullptr), GC_ERR_INVALID_PARAMETER,
              "WritePortStacked: invalid pointer to register entries or their size");
  // A count of zero is a successful no-op even though the entries are all zero; no hook runs.
  count = 0;
  EXPECT_EQ(port.ReadPortStacked(e, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(port.calls.empty());

  // An entry with bytes to move and no buffer stops the run at its index,
  // for reads and for writes; the entries before it are done.
  uint32_t a = 0;
  e[0] = {AdrU32A, &a, 4};
  e[1] = {AdrU32B, nullptr, 4};
  count = 2;
  ExpectError(port.ReadPortStacked(e, &count), GC_ERR_INVALID_PARAMETER,
              "ReadPortStacked: register entry with a null buffer");
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(a, 0x11111111u);
  count = 2;
  ExpectError(port.WritePortStacked(e, &count), GC_ERR_INVALID_PARAMETER,
              "WritePortStacked: register entry with a null buffer");
  EXPECT_EQ(count, 1u);
  // Entry 0 ran once for the read and once for the write before each run stopped at entry 1.
  EXPECT_EQ(port.calls, (std::vector<std::string>{"ReadUInt32:100", "WriteUInt32:100"}));
  // Null buffer with size 0: the map refuses the empty request.
  e[0] = {AdrU32A, nullptr, 0};
  // The stacked call passes the empty request down, and the map's zero-size refusal leaves count
  // at 0.
  count = 1;
  EXPECT_EQ(port.ReadPortStacked(e, &count), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(count, 0u);
}

// ---------------------------------------------------------------------------
// Port information

template <typename T>
T InfoValue(GenTLPort& port, int32_t cmd, INFO_DATATYPE expectedType) {
  // Starting type at -1 makes a call that never sets the type fail the check.
  INFO_DATATYPE type = -1;
  T value{};
  size_t size = sizeof value;
  EXPECT_EQ(port.GetPortInfo(cmd, &type, &value, &size), GC_ERR_SUCCESS) << cmd;
  EXPECT_EQ(type, expectedType) << cmd;
  EXPECT_EQ(size, sizeof value) << cmd;
  return value;
}

// Queries twice. A null buffer first returns the needed size, terminator included. The string is
// then filled with 'x', so the '\0' check shows that the port wrote the terminator; pop_back
// removes it.
std::string InfoText(GenTLPort& port, int32_t cmd) {
  INFO_DATATYPE type = -1;
  size_t size = 0;
  EXPECT_EQ(port.GetPortInfo(cmd, &type, nullptr, &size), GC_ERR_SUCCESS) << cmd;
  EXPECT_EQ(type, INFO_DATATYPE_STRING) << cmd;
  std::string text(size, 'x');
  EXPECT_EQ(port.GetPortInfo(cmd, &type, text.data(), &size), GC_ERR_SUCCESS) << cmd;
  EXPECT_EQ(text.back(), '\0');
  text.pop_back();
  return text;
}

TEST_F(PortTest, PortInfoAnswersFromTheBrandingAndTheNamingHooks) {
  // ScopedTestBranding supplies the branding texts expected below for the duration of the test.
  ScopedTestBranding branding;
  const std::pair<int32_t, std::string> texts[] = {
      {PORT_INFO_ID, "TEST_PORT"},       {PORT_INFO_VENDOR, "Test Vendor"}, {PORT_INFO_MODEL, "Test Model"},
      {PORT_INFO_TLTYPE, "Custom"},      {PORT_INFO_MODULE, "TLTest"},      {PORT_INFO_VERSION, "9.8.7"},
      {PORT_INFO_PORTNAME, "TestPort"},
  };
  for (const auto& [cmd, text] : texts) EXPECT_EQ(InfoText(port, cmd), text) << cmd;
  const std::pair<int32_t, uint8_t> flags[] = {
      {PORT_INFO_LITTLE_ENDIAN, 1}, {PORT_INFO_BIG_ENDIAN, 0}, {PORT_INFO_ACCESS_READ, 1},
      {PORT_INFO_ACCESS_WRITE, 1},  {PORT_INFO_ACCESS_NA, 0},  {PORT_INFO_ACCESS_NI, 0},
  };
  // Each flag comes back as a one-byte BOOL8 of the full requested size. For this port,
  // little-endian, read and write are set.
  for (const auto& [cmd, flag] : flags) EXPECT_EQ(InfoValue<uint8_t>(port, cmd, INFO_DATATYPE_BOOL8), flag) << cmd;

  // 13, -1 and PORT_INFO_CUSTOM_ID all fall through to the unknown-command refusal.
  for (int32_t cmd : {13, -1, static_cast<int32_t>(PORT_INFO_CUSTOM_ID)}) {
    size_t size = 64;
    char b[64];
    INFO_DATATYPE type;
    ExpectError(port.GetPortInfo(cmd, &type, b, &size), GC_ERR_NOT_IMPLEMENTED,
                "GetPortInfo: unknown port info command requested");
  }
}

TEST_F(PortTest, UnimplementedPortRefusesEverything) {
  // With implemented false, every entry point returns NOT_IMPLEMENTED with the same text, even for
  // valid info commands. The stacked count is reset to 0 and no hook runs.
  port.implemented = false;
  uint32_t v = 0;
  size_t n = 4;
  const char* text = "Port functionality not implemented for this module.";
  ExpectError(port.ReadPort(AdrU32A, &v, &n), GC_ERR_NOT_IMPLEMENTED, text);
  n = 4;
  ExpectError(port.WritePort(AdrU32A, &v, &n), GC_ERR_NOT_IMPLEMENTED, text);
  for (int32_t cmd : {int32_t{PORT_INFO_ID}, int32_t{PORT_INFO_ACCESS_READ}, int32_t{13}}) {
    INFO_DATATYPE type;
    n = 4;
    ExpectError(port.GetPortInfo(cmd, &type, &v, &n), GC_ERR_NOT_IMPLEMENTED, text);
  }
  PORT_REGISTER_STACK_ENTRY e = {AdrU32A, &v, 4};
  n = 1;
  EXPECT_EQ(port.ReadPortStacked(&e, &n), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(port.calls.empty());
}

// ---------------------------------------------------------------------------
// URL records

PortURLInfo HttpRecord() {
  // Holds only a URL and the http scheme, so none of the local-file fields are filled.
  PortURLInfo r;
  r.url = "http://example.invalid/a.xml";
  r.scheme = URL_SCHEME_HTTP;
  return r;
}

TEST_F(PortTest, WithoutUrlTableTheUrlQueriesAnswerNotImplementedOrNoData) {
  uint32_t count = 7;
  // Without a URL table the refusal comes before the pointer check, so a null pointer also gets
  // NOT_IMPLEMENTED, and count keeps its 7.
  ExpectError(port.GetNumPortURLs(nullptr), GC_ERR_NOT_IMPLEMENTED,
              "GetNumPortURLs: this module does not implement a port");
  ExpectError(port.GetNumPortURLs(&count), GC_ERR_NOT_IMPLEMENTED,
              "GetNumPortURLs: this module does not implement a port");
  EXPECT_EQ(count, 7u);
  INFO_DATATYPE type;
  size_t size = 0;
  ExpectError(port.GetPortURLInfo(0, URL_INFO_URL, &type, nullptr, &size), GC_ERR_NOT_IMPLEMENTED,
              "GetPortURLInfo: this module does not implement a port");
  ExpectError(port.GetPortURL(nullptr, &size), GC_ERR_NO_DATA, "GetPortURL: no URL's available for this port");

  // An empty table counts as implemented. Now the null count pointer is a parameter error, and
  // index 0 gives INVALID_INDEX before the unknown command 1000 is looked at.
  port.SetPortURLs({});
  ASSERT_EQ(port.GetNumPortURLs(&count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 0u);
  ExpectError(port.GetNumPortURLs(nullptr), GC_ERR_INVALID_PARAMETER, "GetNumPortURLs: invalid num_urls pointer");
  ExpectError(port.GetPortURLInfo(0, 1000, &type, nullptr, &size), GC_ERR_INVALID_INDEX,
              "GetPortURLInfo: invalid URL index, not that many URLs available");
  // GetPortURL reports NO_DATA both with no table and with an empty one. A null size pointer is
  // refused as a parameter error.
  ExpectError(port.GetPortURL(nullptr, &size), GC_ERR_NO_DATA, "GetPortURL: no URL's available for this port");
  ExpectError(port.GetPortURL(nullptr, nullptr), GC_ERR_INVALID_PARAMETER, "GetPortURL: invalid buffer size pointer");
}

TEST_F(PortTest, UrlInfoCommandsOfALocalRecord) {
  ScopedTestBranding branding;
  // 0x1234 bytes of XML make the file size that appears in hex in the local URL.
  const std::string xml(0x1234, 'x');
  Sha1DigestList digests = {Sha1Digest{}, Sha1Digest{}};
  // Only digests[0] is filled, with the bytes 0xA0 to 0xB3. The second entry stays zero, and the
  // hash query must return only the first.
  for (int i = 0; i < 20; ++i) digests[0][i] = static_cast<uint8_t>(0xA0 + i);
  port.SetPortURLs({PortURLInfo::MakeLocal("a.xml", xml, digests), HttpRecord()});
  uint32_t count = 0;
  ASSERT_EQ(port.GetNumPortURLs(&count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 2u);

  // The size returned counts the terminator, so "a.xml" comes back with size 6.
  auto text = [&](int32_t cmd) {
    INFO_DATATYPE type = -1;
    char b[128] = {};
    size_t size = sizeof b;
    EXPECT_EQ(port.GetPortURLInfo(0, cmd, &type, b, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_EQ(size, std::strlen(b) + 1);
    return std::string(b);
  };
  // The local URL holds the file name, then the register address 0xF0000000 and the size 0x1234,
  // each written in hex without a prefix.
  EXPECT_EQ(text(URL_INFO_URL), "local:a.xml;f0000000;1234");
  EXPECT_EQ(text(URL_INFO_FILENAME), "a.xml");
  const std::pair<int32_t, int32_t> ints[] = {
      {URL_INFO_SCHEMA_VER_MAJOR, 1}, {URL_INFO_SCHEMA_VER_MINOR, 1}, {URL_INFO_FILE_VER_MAJOR, 1},
      {URL_INFO_FILE_VER_MINOR, 2},   {URL_INFO_FILE_VER_SUBMINOR, 3}, {URL_INFO_SCHEME, URL_SCHEME_LOCAL},
  };
  for (const auto& [cmd, value] : ints) {
    INFO_DATATYPE type = -1;
    int32_t v = -1;
    size_t size = 4;
    ASSERT_EQ(port.GetPortURLInfo(0, cmd, &type, &v, &size), GC_ERR_SUCCESS) << cmd;
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(v, value) << cmd;
  }
  // The register address and size come back as UINT64, and they match the numbers embedded in the
  // local URL.
  const std::pair<int32_t, uint64_t> u64s[] = {{URL_INFO_FILE_REGISTER_ADDRESS, 0xF0000000ull},
                                               {URL_INFO_FILE_SIZE, 0x1234}};
  for (const auto& [cmd, value] : u64s) {
    INFO_DATATYPE type = -1;
    uint64_t v = 0;
    size_t size = 8;
    ASSERT_EQ(port.GetPortURLInfo(0, cmd, &type, &v, &size), GC_ERR_SUCCESS) << cmd;
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    EXPECT_EQ(v, value) << cmd;
  }
  // The digest: exactly the 20 bytes of the first entry.
  INFO_DATATYPE type = -1;
  size_t size = 0;
  ASSERT_EQ(port.GetPortURLInfo(0, URL_INFO_FILE_SHA1_HASH, &type, nullptr, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
  EXPECT_EQ(size, 20u);
  // The 32-byte buffer is prefilled with 0xEE. The query shrinks size to 20 and leaves byte 20
  // untouched.
  uint8_t sha[32];
  std::memset(sha, 0xEE, sizeof sha);
  size = sizeof sha;
  ASSERT_EQ(port.GetPortURLInfo(0, URL_INFO_FILE_SHA1_HASH, &type, sha, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(std::memcmp(sha, digests[0].data(), 20), 0);
  EXPECT_EQ(sha[20], 0xEE);

  // Commands 11, -1 and URL_INFO_CUSTOM_ID are all unknown for record 0.
  for (int32_t cmd : {11, -1, static_cast<int32_t>(URL_INFO_CUSTOM_ID)})
    ExpectError(port.GetPortURLInfo(0, cmd, &type, sha, &size), GC_ERR_NOT_IMPLEMENTED,
                "GetPortURLInfo: unknown URL info command requested");
  // With two records, index 2 is refused before the unknown command 11 is checked.
  ExpectError(port.GetPortURLInfo(2, 11, &type, sha, &size), GC_ERR_INVALID_INDEX,
              "GetPortURLInfo: invalid URL index, not that many URLs available");
}

TEST_F(PortTest, UrlInfoValuesThatARecordDoesNotHave) {
  // A local record with an empty digest list has no hash.
  PortURLInfo shortDigest = PortURLInfo::MakeLocal("a.xml", "<x/>", Sha1DigestList());
  PortURLInfo lying = HttpRecord();
  lying.hasSha1 = true;  // a digest flag without 20 bytes behind it
  lying.sha1 = {1, 2, 3};
  // Record 1 is an http record, so it lacks versions, a register address, a size and a file name.
  // Its three-byte digest is not reported as a hash.
  port.SetPortURLs({shortDigest, lying});
  const char* addressText = "GetPortURLInfo: XML file register address/size  available only for local URL scheme";
  const struct {
    uint32_t index;
    int32_t cmd;
    const char* text;
  } cases[] = {
      {0, URL_INFO_FILE_SHA1_HASH, "GetPortURLInfo: SHA1 hash not available"},
      {1, URL_INFO_FILE_SHA1_HASH, "GetPortURLInfo: SHA1 hash not available"},
      {1, URL_INFO_SCHEMA_VER_MAJOR, "GetPortURLInfo: schema version not available"},
      {1, URL_INFO_SCHEMA_VER_MINOR, "GetPortURLInfo: schema version not available"},
      {1, URL_INFO_FILE_VER_MAJOR, "GetPortURLInfo: XML version not available"},
      {1, URL_INFO_FILE_VER_SUBMINOR, "GetPortURLInfo: XML version not available"},
      {1, URL_INFO_FILE_REGISTER_ADDRESS, addressText},
      {1, URL_INFO_FILE_SIZE, addressText},
      {1, URL_INFO_FILENAME, "GetPortURLInfo: XML file name available only for local and file URL schemes"},
  };
  for (const auto& c : cases) {
    INFO_DATATYPE type;
    uint8_t b[64];
    size_t size = sizeof b;
    ExpectError(port.GetPortURLInfo(c.index, c.cmd, &type, b, &size), GC_ERR_NOT_AVAILABLE, c.text);
    // These refusals leave the caller's buffer size unchanged.
    EXPECT_EQ(size, sizeof b);
  }
  // A file-scheme record has a file name.
  PortURLInfo file = HttpRecord();
  // The file scheme is the other scheme, besides local, that can report a file name.
  file.scheme = URL_SCHEME_FILE;
  file.fileName = "b.xml";
  port.SetPortURLs({file});
  INFO_DATATYPE type;
  char b[16];
  size_t size = sizeof b;
  ASSERT_EQ(port.GetPortURLInfo(0, URL_INFO_FILENAME, &type, b, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(b, "b.xml");
}

TEST_F(PortTest, GetPortUrlJoinsTheRecordsWithTheSchemaSuffix) {
  // 4096 bytes is 0x1000, which is why "1000" appears in the expected URL.
  PortURLInfo one = PortURLInfo::MakeLocal("a.xml", std::string(4096, 'x'), Sha1DigestList());
  port.SetPortURLs({one});
  // Each record ends in a NUL, and the whole list ends in one more NUL.
  const std::string expected = std::string("local:a.xml;f0000000;1000?SchemaVersion=1.1.0") + '\0' + '\0';
  size_t size = 0;
  // A null buffer returns the exact size, both NULs included.
  ASSERT_EQ(port.GetPortURL(nullptr, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, expected.size());

  std::string buffer(expected.size(), 'x');
  // One byte short: BUFFER_TOO_SMALL, with size and buffer both untouched.
  size = expected.size() - 1;
  ExpectError(port.GetPortURL(buffer.data(), &size), GC_ERR_BUFFER_TOO_SMALL,
              "GetPortURL: the buffer is not sufficient for the URL string.");
  EXPECT_EQ(size, expected.size() - 1);
  EXPECT_EQ(buffer, std::string(expected.size(), 'x'));

  // A larger buffer succeeds, and size is cut down to the bytes actually used.
  size = expected.size() + 10;
  buffer.assign(size, 'x');
  ASSERT_EQ(port.GetPortURL(buffer.data(), &size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(buffer.substr(0, size), expected);

  // Every record gets the suffix, whatever its schema flag says.
  PortURLInfo two = HttpRecord();
  // Schema 2.5 shows up as the suffix "SchemaVersion=2.5.0" on the http record's entry.
  two.schemaVersionMajor = 2;
  two.schemaVersionMinor = 5;
  port.SetPortURLs({one, two});
  size = 0;
  ASSERT_EQ(port.GetPortURL(nullptr, &size), GC_ERR_SUCCESS);
  buffer.assign(size, 'x');
  ASSERT_EQ(port.GetPortURL(buffer.data(), &size), GC_ERR_SUCCESS);
  EXPECT_EQ(buffer, std::string("local:a.xml;f0000000;1000?SchemaVersion=1.1.0") + '\0' +
                        "http://example.invalid/a.xml?SchemaVersion=2.5.0" + '\0' + '\0');
}

}  // namespace
