/*
 * Fetches a port's module description as a consumer would. It gets the URL from GCGetPortURLInfo
 * and splits it into file name, hexadecimal address and hexadecimal length. It then reads the text
 * at that address with GCReadPort and collects the announced SHA-1 and file version.
 */
#include "tests/product/support/PortDescription.h"

#include <gtest/gtest.h>

#include "tests/product/support/DescriptionCheck.h"

namespace QtlProductTest {

namespace {

// A failure is reported through EXPECT, but the function still returns, giving 0.
uint64_t UrlNumber(QtlTest::Producer& p, PORT_HANDLE port, URL_INFO_CMD command) {
  INFO_DATATYPE type = 0;
  uint32_t value = 0;
  size_t size = sizeof value;
  EXPECT_EQ(p.GCGetPortURLInfo(port, 0, command, &type, &value, &size), GC_ERR_SUCCESS) << command;
  return value;
}

}  // namespace

PortDescription ReadPortDescription(QtlTest::Producer& p, PORT_HANDLE port) {
  PortDescription d;
  char url[512] = {};
  size_t size = sizeof url;
  INFO_DATATYPE type = 0;
  EXPECT_EQ(p.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, url, &size), GC_ERR_SUCCESS);
  d.url = url;
  // Split from the right, so any ';' inside the file name stays in fileName:
  // "local:a.xml;10000;1A2" gives address 0x10000 and 0x1A2 (418) bytes.
  const size_t lengthAt = d.url.rfind(';');
  const size_t addressAt = lengthAt == std::string::npos ? std::string::npos : d.url.rfind(';', lengthAt - 1);
  if (d.url.rfind("local:", 0) != 0 || addressAt == std::string::npos) {
    ADD_FAILURE() << "not a local URL: " << d.url;
    return d;
  }
  d.fileName = d.url.substr(6, addressAt - 6);
  d.address = std::stoull(d.url.substr(addressAt + 1, lengthAt - addressAt - 1), nullptr, 16);
  d.lengthText = d.url.substr(lengthAt + 1);
  std::string xml(std::stoull(d.lengthText, nullptr, 16), '\0');
  size = xml.size();
  // xml stays empty unless the whole length was read.
  if (p.GCReadPort(port, d.address, xml.data(), &size) == GC_ERR_SUCCESS && size == xml.size()) d.xml = xml;

  unsigned char digest[20] = {};
  size = sizeof digest;
  EXPECT_EQ(p.GCGetPortURLInfo(port, 0, URL_INFO_FILE_SHA1_HASH, &type, digest, &size), GC_ERR_SUCCESS);
  d.sha1Hex = Sha1Hex(digest, sizeof digest);
  d.fileVersion[0] = UrlNumber(p, port, URL_INFO_FILE_VER_MAJOR);
  d.fileVersion[1] = UrlNumber(p, port, URL_INFO_FILE_VER_MINOR);
  d.fileVersion[2] = UrlNumber(p, port, URL_INFO_FILE_VER_SUBMINOR);
  return d;
}

}  // namespace QtlProductTest
