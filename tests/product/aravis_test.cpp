// An independent GenApi implementation (aravis) builds the System node map
// from the text our system port publishes and reads every feature through
// the same port: the description and the registers agree.

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "tests/api/support/ProducerProcess.h"
#include "tests/product/support/ArvPortDevice.h"

namespace QtlProductTest {
namespace {

using QtlTest::ExitedCleanly;
using QtlTest::Producer;
using QtlTest::RunInChild;

const std::string kProducer = QTL_CTI_PATH;

// Reads the port's URL info and splits it at its last two semicolons into a hexadecimal address
// and length. It then reads that many bytes from that address through the same port. For a URL
// ending ";F0000000;1A2B", the address is 0xF0000000 and the text is 0x1A2B bytes long.
std::string PortXml(Producer& p, PORT_HANDLE port) {
  char url[512] = {};
  size_t size = sizeof url;
  INFO_DATATYPE type = 0;
  EXPECT_EQ(p.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, url, &size), GC_ERR_SUCCESS);
  // "local:<file>;<address>;<length>", both numbers hexadecimal.
  const std::string text = url;
  const size_t lengthAt = text.rfind(';');
  // Searching backwards from just before the length separator finds the separator in front of the
  // address.
  const size_t addressAt = text.rfind(';', lengthAt - 1);
  const uint64_t address = std::stoull(text.substr(addressAt + 1, lengthAt - addressAt - 1), nullptr, 16);
  // The string is sized to the advertised length first, so the size passed to GCReadPort asks for
  // exactly that many bytes.
  std::string xml(std::stoull(text.substr(lengthAt + 1), nullptr, 16), '\0');
  size = xml.size();
  EXPECT_EQ(p.GCReadPort(port, address, xml.data(), &size), GC_ERR_SUCCESS);
  return xml;
}

// Each helper records aravis' error as a non-fatal failure and clears it, so one bad feature does
// not stop the remaining checks. Text returns an empty string when aravis gives no value.
std::string Text(ArvDevice* device, const char* feature) {
  GError* error = nullptr;
  const char* value = arv_device_get_string_feature_value(device, feature, &error);
  EXPECT_EQ(error, nullptr) << feature << ": " << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  return value != nullptr ? value : "";
}

int64_t Number(ArvDevice* device, const char* feature) {
  GError* error = nullptr;
  const int64_t value = arv_device_get_integer_feature_value(device, feature, &error);
  EXPECT_EQ(error, nullptr) << feature << ": " << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  return value;
}

bool Available(ArvDevice* device, const char* feature) {
  GError* error = nullptr;
  const bool available = arv_device_is_feature_available(device, feature, &error);
  EXPECT_EQ(error, nullptr) << feature << ": " << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  return available;
}

TEST(AravisNodeMap, ReadsTheSystemFeaturesThroughOurPort) {
  // RunInChild runs the lambda in a child process with the producer, and here only the child's
  // exit status is checked.
  const int status = RunInChild(kProducer, {}, [](Producer& p) {
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
    // The node map is built from the text the system module publishes, and its reads and writes go
    // through the TL handle used as a port.
    ArvDevice* device = CreateArvPortDevice({tl, p.GCReadPort, p.GCWritePort}, PortXml(p, tl));
    ASSERT_NE(device, nullptr);

    char resolved[PATH_MAX];
    // TLPath is compared with the fully resolved path, so a relative or symlinked build path
    // cannot cause a mismatch.
    ASSERT_NE(realpath(kProducer.c_str(), resolved), nullptr);
    const std::string path = resolved;
    INFO_DATATYPE type = 0;
    char id[256] = {};
    size_t size = sizeof id;
    ASSERT_EQ(p.TLGetInfo(tl, TL_INFO_ID, &type, id, &size), GC_ERR_SUCCESS);

    // SystemInformation
    EXPECT_EQ(Text(device, "TLID"), id);
    EXPECT_EQ(Text(device, "TLVendorName"), "bruvik Qur GmbH");
    EXPECT_EQ(Text(device, "TLModelName"), "Quelmar");
    EXPECT_EQ(Text(device, "TLVersion"), "1.0.0");
    EXPECT_EQ(Text(device, "TLFileName"), "QuelmarTL.cti");
    EXPECT_EQ(Text(device, "TLPath"), path);
    EXPECT_EQ(Text(device, "TLType"), "Custom");
    EXPECT_EQ(Number(device, "GenTLVersionMajor"), 1);
    EXPECT_EQ(Number(device, "GenTLVersionMinor"), 6);
    EXPECT_EQ(Number(device, "GenTLSFNCVersionMajor"), 1);
    EXPECT_EQ(Number(device, "GenTLSFNCVersionMinor"), 1);

    // InterfaceEnumeration: nothing listed before the first update.
    EXPECT_EQ(Number(device, "InterfaceUpdateTimeout"), 0);
    EXPECT_FALSE(Available(device, "InterfaceSelector"));
    EXPECT_FALSE(Available(device, "InterfaceID"));
    GError* error = nullptr;
    // Writing 250 and reading it back shows that the write reaches the same register the read
    // comes from.
    arv_device_set_integer_feature_value(device, "InterfaceUpdateTimeout", 250, &error);
    EXPECT_EQ(error, nullptr);
    g_clear_error(&error);
    EXPECT_EQ(Number(device, "InterfaceUpdateTimeout"), 250);
    arv_device_execute_command(device, "InterfaceUpdateList", &error);
    EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);

    // The producer's own count confirms what the update command made visible: one interface, so
    // the selector's bounds are 0 to 0.
    uint32_t count = 0;
    ASSERT_EQ(p.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(Available(device, "InterfaceSelector"));
    int64_t min = -1;
    int64_t max = -1;
    arv_device_get_integer_feature_bounds(device, "InterfaceSelector", &min, &max, &error);
    EXPECT_EQ(error, nullptr);
    g_clear_error(&error);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(Number(device, "InterfaceSelector"), 0);
    EXPECT_TRUE(Available(device, "InterfaceID"));
    EXPECT_EQ(Text(device, "InterfaceID"), "QUELMARTL_ITF_Interface");

    // The device is released before the library closes, since its port calls go through the
    // producer.
    g_object_unref(device);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

}  // namespace
}  // namespace QtlProductTest
