#pragma once
// A module description as a consumer fetches it: the port's one URL
// ("local:<file>;<address>;<length>"), the text read at that address with
// GCReadPort, the digest and the file version announced with it.

#include <cstdint>
#include <string>

#include "tests/api/support/ProducerProcess.h"

namespace QtlProductTest {

struct PortDescription {
  std::string url;
  std::string fileName;
  uint64_t address = 0;
  std::string lengthText;  // as the URL writes it
  std::string xml;         // read from the port; empty when the read failed
  std::string sha1Hex;     // URL_INFO_FILE_SHA1_HASH, lower-case hexadecimal
  uint64_t fileVersion[3] = {};
};

PortDescription ReadPortDescription(QtlTest::Producer& p, PORT_HANDLE port);

}  // namespace QtlProductTest
