/*
 * Tests the virtual remote device: the branding's XML text served as a register at 0xF0000000, the
 * local URL published on activation, port info, the unusable device built without a tag, the
 * string hook, and read-only raw registers of variable size. Each test sets `ScopedTestBranding`
 * fields before it constructs the device, because the device reads them then or at `Activate`.
 * `Activate` builds the register map and the URL list. Before it, URL queries answer
 * `GC_ERR_NOT_IMPLEMENTED`. Product hooks such as `OnExtendRegMap` and `ReadCustom*` run inside
 * these calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/TLLogMessage.h"
#include "core/modules/GenTLVirtualRemoteDevice.h"
#include "support/RegMapTestBranding.h"
#include "support/RegMapTestPort.h"
#include "support/TransportFixtures.h"

using namespace GenTLCore;
using namespace GenTLCore::Test;

namespace {

// The product's kind of remote device: custom registers added while the map
// is built, one of them trying to cover the XML address.
class TestRemoteDevice : public GenTLVirtualRemoteDevice {
 public:
  using GenTLVirtualRemoteDevice::GenTLVirtualRemoteDevice;
  // Runs while `Activate` builds the map. The counter lets a test show that a second `Activate`
  // does not build it again. Register 10001 sits on the XML address so that a test can show the
  // XML register keeps it.
  void OnExtendRegMap() override {
    ++extensions;
    AddRegisters({{10000, RegisterTypeUInt32, 0x1000, 4, RegisterAccessRW, 0},
                  {10001, RegisterTypeUInt32, 0xF0000000, 4, RegisterAccessRW, 0}});
  }
  // Answers twice the ID, so register 10000 at 0x1000 reads 20000.
  GC_ERROR ReadCustomUInt32(uint32_t id, uint32_t& v) override {
    v = static_cast<uint32_t>(id) * 2;
    return GC_ERR_SUCCESS;
  }
  int extensions = 0;
};

// The port ID `QTLTEST_DEV_dev7` and log ID `QTLTEST_RMT_dev7` expected below are built from the
// tag name "dev7". The other fields come back as port info texts.
CountedPtr<DeviceTag> Tag() {
  CountedPtr<qtltest::TestDeviceTag> tag = qtltest::MakeDeviceTag("dev7");
  tag->vendor = "Tag Vendor";
  tag->model = "Tag Model";
  tag->version = "3.2.1";
  tag->serial = "SN1";
  return CountedPtr<DeviceTag>(tag);
}

// Checks the return code and also the thread's last error record, both code and text.
void ExpectError(GC_ERROR rc, GC_ERROR code, const std::string& text) {
  EXPECT_EQ(rc, code);
  EXPECT_EQ(LastError().code, code);
  EXPECT_EQ(LastError().text, text);
}

// The zeroed 256-byte buffer keeps the returned text NUL-terminated for the conversion to
// `std::string`.
std::string InfoText(GenTLPort& port, int32_t cmd) {
  INFO_DATATYPE type = -1;
  char b[256] = {};
  size_t size = sizeof b;
  EXPECT_EQ(port.GetPortInfo(cmd, &type, b, &size), GC_ERR_SUCCESS) << cmd;
  EXPECT_EQ(type, INFO_DATATYPE_STRING) << cmd;
  return b;
}

// The 0xEE sentinel shows whether the call really wrote the one-byte flag.
uint8_t InfoFlag(GenTLPort& port, int32_t cmd) {
  INFO_DATATYPE type = -1;
  uint8_t v = 0xEE;
  size_t size = 1;
  EXPECT_EQ(port.GetPortInfo(cmd, &type, &v, &size), GC_ERR_SUCCESS) << cmd;
  EXPECT_EQ(type, INFO_DATATYPE_BOOL8) << cmd;
  return v;
}

// Pads with letters until the size reaches n - 22, the length of the closing tag, so the result is
// exactly n bytes. For example, 5003 stops padding at 4981. The 42-byte header needs n of at least
// 64.
std::string XmlText(size_t n) {
  std::string xml = "<?xml version=\"1.0\"?><RegisterDescription>";
  for (size_t i = 0; xml.size() < n - 22; ++i) xml += static_cast<char>('a' + i % 26);
  xml += "</RegisterDescription>";
  return xml;
}

TEST(RemoteDevice, XmlReadsByteExactInOneReadAndInSmallChunks) {
  ScopedTestBranding branding;
  branding->xml = XmlText(5003);  // odd length: the last chunk is short
  TestRemoteDevice device(Tag());
  device.Activate();
  const std::string& xml = branding->xml;

  std::string whole(xml.size(), '\0');
  size_t n = whole.size();
  // One read of the whole text must return it byte for byte.
  ASSERT_EQ(device.ReadPort(0xF0000000, whole.data(), &n), GC_ERR_SUCCESS);
  EXPECT_EQ(whole, xml);

  // 5003 is a multiple of none of 4, 7 and 1024, so each pass ends on a short chunk: 3, 5 and 907
  // bytes.
  for (size_t chunk : {1, 4, 7, 1024}) {
    SCOPED_TRACE(chunk);
    std::string pieces(xml.size(), '\0');
    for (size_t at = 0; at < xml.size(); at += chunk) {
      // Clamps the last chunk so that no read asks past the end of the text.
      size_t k = std::min(chunk, xml.size() - at);
      ASSERT_EQ(device.ReadPort(0xF0000000 + at, pieces.data() + at, &k), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(pieces, xml);
  }

  // Stacked: one entry per 16 bytes.
  std::string stacked(xml.size(), '\0');
  std::vector<PORT_REGISTER_STACK_ENTRY> entries;
  // 5003 bytes give 313 entries; the last one is 11 bytes long.
  for (size_t at = 0; at < xml.size(); at += 16)
    entries.push_back({0xF0000000 + at, stacked.data() + at, std::min<size_t>(16, xml.size() - at)});
  size_t count = entries.size();
  ASSERT_EQ(device.ReadPortStacked(entries.data(), &count), GC_ERR_SUCCESS);
  EXPECT_EQ(stacked, xml);

  // One byte past the text is outside the map.
  n = 2;
  // Starts at the last byte and asks for 2, so the read covers one byte outside the map.
  EXPECT_EQ(device.ReadPort(0xF0000000 + xml.size() - 1, whole.data(), &n), GC_ERR_INVALID_ADDRESS);
}

TEST(RemoteDevice, ActivationPublishesOneLocalUrlOnce) {
  ScopedTestBranding branding;
  branding->xml = XmlText(0x2A7);
  TestRemoteDevice device(Tag());
  uint32_t count = 0;
  // Not activated yet, so no URL list exists.
  EXPECT_EQ(device.GetNumPortURLs(&count), GC_ERR_NOT_IMPLEMENTED);
  device.Activate();
  const size_t entries = device.GetNumEntries();
  // A repeated `Activate` neither extends the map nor adds entries.
  device.Activate();
  EXPECT_EQ(device.extensions, 1);
  EXPECT_EQ(device.GetNumEntries(), entries);
  ASSERT_EQ(device.GetNumPortURLs(&count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 1u);

  INFO_DATATYPE type;
  char url[128] = {};
  size_t size = sizeof url;
  ASSERT_EQ(device.GetPortURLInfo(0, URL_INFO_URL, &type, url, &size), GC_ERR_SUCCESS);
  // The URL has the form local:file;address;length, with hex address and length. 0x2A7 is the XML
  // length set above.
  EXPECT_STREQ(url, "local:test_Remotedevice.xml;f0000000;2a7");
  uint64_t fileSize = 0;
  size = 8;
  ASSERT_EQ(device.GetPortURLInfo(0, URL_INFO_FILE_SIZE, &type, &fileSize, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(fileSize, 0x2A7u);
  uint8_t sha[20];
  size = sizeof sha;
  ASSERT_EQ(device.GetPortURLInfo(0, URL_INFO_FILE_SHA1_HASH, &type, sha, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(std::memcmp(sha, branding->sha1[0].data(), 20), 0);
  char full[128];
  size = sizeof full;
  ASSERT_EQ(device.GetPortURL(full, &size), GC_ERR_SUCCESS);
  // The full URL adds the schema version, and the reported size counts two trailing NUL bytes.
  EXPECT_EQ(std::string(full, size),
            std::string("local:test_Remotedevice.xml;f0000000;2a7?SchemaVersion=1.1.0") + '\0' + '\0');

  // The XML register wins over the custom one added at its address; the
  // other custom register is served by the product's hook.
  uint32_t v = 0;
  size_t n = 4;
  ASSERT_EQ(device.ReadPort(0xF0000000, &v, &n), GC_ERR_SUCCESS);
  // The first four bytes are the XML text, not custom register 10001.
  EXPECT_EQ(std::memcmp(&v, branding->xml.data(), 4), 0);
  ASSERT_EQ(device.ReadPort(0x1000, &v, &n), GC_ERR_SUCCESS);
  // 10000 * 2 from `ReadCustomUInt32`.
  EXPECT_EQ(v, 20000u);
  // The XML register accepts no writes.
  ExpectError(device.WritePort(0xF0000000, &v, &n), GC_ERR_ACCESS_DENIED,
              "The write request contains unwritable register(s).");
}

TEST(RemoteDevice, EmptyDigestListAndEmptyXml) {
  ScopedTestBranding branding;
  // With no digests the URL is still published, but the hash query fails.
  branding->sha1.clear();
  {
    TestRemoteDevice device(Tag());
    device.Activate();
    INFO_DATATYPE type;
    uint8_t sha[20];
    size_t size = sizeof sha;
    ExpectError(device.GetPortURLInfo(0, URL_INFO_FILE_SHA1_HASH, &type, sha, &size), GC_ERR_NOT_AVAILABLE,
                "GetPortURLInfo: SHA1 hash not available");
  }
  // Without an XML text nothing points at 0xF0000000: no URL, no register.
  branding->xml.clear();
  // The base class adds no custom registers, so nothing at all maps 0xF0000000.
  GenTLVirtualRemoteDevice device(Tag());
  device.Activate();
  // Preset to 9 to show that the call writes 0.
  uint32_t count = 9;
  ASSERT_EQ(device.GetNumPortURLs(&count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 0u);
  size_t size = 0;
  // A query of size alone, with a null buffer, finds no URL to describe.
  EXPECT_EQ(device.GetPortURL(nullptr, &size), GC_ERR_NO_DATA);
  uint8_t b[4];
  size_t n = 1;
  EXPECT_EQ(device.ReadPort(0xF0000000, b, &n), GC_ERR_INVALID_ADDRESS);
}

TEST(RemoteDevice, PortInfoOfAUsableDevice) {
  ScopedTestBranding branding;
  TestRemoteDevice device(Tag());
  device.Activate();
  // The port ID and the log ID use different prefixes for the same tag name.
  EXPECT_EQ(InfoText(device, PORT_INFO_ID), "QTLTEST_DEV_dev7");
  EXPECT_EQ(device.GetLogID(), "QTLTEST_RMT_dev7");
  const std::pair<int32_t, std::string> texts[] = {
      {PORT_INFO_VENDOR, "Tag Vendor"}, {PORT_INFO_MODEL, "Tag Model"}, {PORT_INFO_TLTYPE, "Custom"},
      {PORT_INFO_MODULE, "Device"},     {PORT_INFO_VERSION, "3.2.1"},  {PORT_INFO_PORTNAME, "Device"},
  };
  for (const auto& [cmd, text] : texts) EXPECT_EQ(InfoText(device, cmd), text) << cmd;
  const std::pair<int32_t, uint8_t> flags[] = {
      {PORT_INFO_LITTLE_ENDIAN, 1}, {PORT_INFO_BIG_ENDIAN, 0}, {PORT_INFO_ACCESS_READ, 1},
      {PORT_INFO_ACCESS_WRITE, 1},  {PORT_INFO_ACCESS_NA, 0},  {PORT_INFO_ACCESS_NI, 0},
  };
  for (const auto& [cmd, flag] : flags) EXPECT_EQ(InfoFlag(device, cmd), flag) << cmd;
  // 13, -1 and the custom-ID range are all unknown commands for this module.
  for (int32_t cmd : {13, -1, static_cast<int32_t>(PORT_INFO_CUSTOM_ID)}) {
    INFO_DATATYPE type;
    char b[8];
    size_t size = sizeof b;
    ExpectError(device.GetPortInfo(cmd, &type, b, &size), GC_ERR_NOT_IMPLEMENTED,
                "GetPortInfo: unknown port info command requested for remote device");
  }
  // With a device-ID hook the port ID is the hook's answer.
  branding->devicePortIdIsIdentifier = true;
  // Port info here works without `Activate`.
  TestRemoteDevice hooked(Tag());
  EXPECT_EQ(InfoText(hooked, PORT_INFO_ID), "dev7");
  EXPECT_EQ(hooked.GetLogID(), "QTLTEST_RMT_dev7");
}

TEST(RemoteDevice, WithoutDeviceTagItIsUnusableAndAnswersEmptyTexts) {
  ScopedTestBranding branding;
  // Lowers the level and captures stderr only around construction, then restores the level so that
  // later tests keep it.
  const uint64_t level = CurrentLogLevel;
  CurrentLogLevel = LogLevelInfo;
  testing::internal::CaptureStderr();
  TestRemoteDevice device{CountedPtr<DeviceTag>()};
  const std::string log = testing::internal::GetCapturedStderr();
  CurrentLogLevel = level;
  // `rfind` at position 0 checks that the log starts with "Assert".
  EXPECT_EQ(log.rfind("Assert", 0), 0u) << log;
  EXPECT_NE(log.find("Info"), std::string::npos);
  EXPECT_NE(log.find("    Remote device not fully constructed due to an internal error.\n"), std::string::npos);
  EXPECT_TRUE(device.IsUnusable());

  device.Activate();
  for (int32_t cmd : {PORT_INFO_ID, PORT_INFO_VENDOR, PORT_INFO_MODEL, PORT_INFO_VERSION})
    EXPECT_EQ(InfoText(device, cmd), "") << cmd;
  EXPECT_EQ(device.GetLogID(), "QTLTEST_RMT_");
  // An unusable device reports neither read nor write access, only not available.
  EXPECT_EQ(InfoFlag(device, PORT_INFO_ACCESS_READ), 0);
  EXPECT_EQ(InfoFlag(device, PORT_INFO_ACCESS_WRITE), 0);
  EXPECT_EQ(InfoFlag(device, PORT_INFO_ACCESS_NA), 1);
  EXPECT_EQ(InfoFlag(device, PORT_INFO_ACCESS_NI), 0);
  EXPECT_EQ(InfoText(device, PORT_INFO_MODULE), "Device");
}

TEST(RemoteDevice, StringHookServesOnlyTheXmlRegister) {
  ScopedTestBranding branding;
  TestRemoteDevice device(Tag());
  std::string text;
  // `ReadString` works before `Activate`. ID 5001 answers with the branding's XML text.
  ASSERT_EQ(device.ReadString(5001, text), GC_ERR_SUCCESS);
  EXPECT_EQ(text, branding->xml);
  ExpectError(device.ReadString(5002, text), GC_ERR_ERROR,
              "Internal error: cannot identify the remote device string register to be read");
}

// The shape of the product's remote device: read-only variable-size raw
// registers whose content is built at each read.
class RawRemoteDevice : public GenTLVirtualRemoteDevice {
 public:
  using GenTLVirtualRemoteDevice::GenTLVirtualRemoteDevice;
  void OnExtendRegMap() override {
    // The declared lengths are 256 and 4096 bytes, but the content built at each read is 40 and
    // 300 bytes.
    AddRegisters({{15100, RegisterTypeRaw, 0x50001000, 256, RegisterAccessRO, 1},
                  {15101, RegisterTypeRaw, 0x50002000, 4096, RegisterAccessRO, 1}});
  }
  // Byte i holds i, so a read at offset 8 returns 8 to 23.
  GC_ERROR ReadCustomRaw(uint32_t id, std::vector<uint8_t>& v) override {
    calls.push_back("ReadCustomRaw:" + std::to_string(id));
    v.resize(id == 15100 ? 40 : 300);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i);
    return GC_ERR_SUCCESS;
  }
  // Gives the same sizes as `ReadCustomRaw`.
  GC_ERROR GetCustomVariableSize(uint32_t id, uint64_t& size) override {
    calls.push_back("GetCustomVariableSize:" + std::to_string(id));
    size = id == 15100 ? 40 : 300;
    return GC_ERR_SUCCESS;
  }
  // Records which hooks ran, so a test can prove that a refused write reached none.
  std::vector<std::string> calls;
};

TEST(RemoteDevice, ReadOnlyVariableSizeRawRegisters) {
  ScopedTestBranding branding;
  RawRemoteDevice device(Tag());
  device.Activate();
  std::vector<uint8_t> b(4096, 0xEE);
  size_t n = 40;
  // Exactly the 40 content bytes; `b[40]` keeps its 0xEE.
  ASSERT_EQ(device.ReadPort(0x50001000, b.data(), &n), GC_ERR_SUCCESS);
  EXPECT_EQ(b[39], 39);
  EXPECT_EQ(b[40], 0xEE);
  n = 16;
  // An offset inside the 300-byte content.
  ASSERT_EQ(device.ReadPort(0x50002000 + 8, b.data(), &n), GC_ERR_SUCCESS);
  EXPECT_EQ(b[0], 8);
  EXPECT_EQ(b[15], 23);

  // The declared length reads past the content: refused, buffer untouched.
  std::fill(b.begin(), b.end(), 0xEE);
  n = 4096;
  // 4096 bytes exceed the 300 available. The read fails with `n` set to 0, and no partial data is
  // copied.
  ExpectError(device.ReadPort(0x50002000, b.data(), &n), GC_ERR_IO,
              "Failed to read all requested data from raw register");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(b, std::vector<uint8_t>(4096, 0xEE));

  // Writes are refused by the access check before any size query.
  device.calls.clear();
  // The first and last byte of the 256-byte register, and an offset inside the content of the
  // other.
  for (uint64_t address : {0x50001000ull, 0x50001000ull + 255, 0x50002000ull + 100}) {
    n = 1;
    ExpectError(device.WritePort(address, b.data(), &n), GC_ERR_ACCESS_DENIED,
                "The write request contains unwritable register(s).");
  }
  EXPECT_TRUE(device.calls.empty());
}

}  // namespace
