// QuelmarTL.cti as a consumer sees it: each scenario loads the real producer
// into a fresh child process and drives it through the exported functions.

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "product/ModuleDescriptions.h"
#include "tests/api/support/ProducerProcess.h"
#include "tests/product/support/DescriptionCheck.h"

// A weak declaration resolves to null when LeakSanitizer is not linked in, so the leak check is
// only called after a null test.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace QtlProductTest {
namespace {

using QtlTest::ExitedCleanly;
using QtlTest::Producer;
using QtlTest::RunInChild;

const std::string kProducer = QTL_CTI_PATH;
const char kInterfaceId[] = "QUELMARTL_ITF_Interface";
// The expected file name of the system description, both in the port URL and as its file-name
// info.
const std::string kSystemFile = "bruvik_Virel_System_1_0_0_261002141028.xml";

// A null handle selects the library-wide GCGetInfo and any other handle selects TLGetInfo, so one
// helper covers both query paths. The zeroed buffer yields an empty string if the call fails.
std::string InfoText(Producer& p, TL_HANDLE tl, TL_INFO_CMD command) {
  INFO_DATATYPE type = 0;
  char text[1024] = {};
  size_t size = sizeof text;
  const GC_ERROR rc =
      tl == nullptr ? p.GCGetInfo(command, &type, text, &size) : p.TLGetInfo(tl, command, &type, text, &size);
  EXPECT_EQ(rc, GC_ERR_SUCCESS) << "info command " << command;
  EXPECT_EQ(type, INFO_DATATYPE_STRING) << "info command " << command;
  return text;
}

// The buffer is one byte longer than the read and zero-filled, so the result is terminated even if
// the register is filled completely. Text after the first NUL is dropped.
std::string ReadString(Producer& p, PORT_HANDLE port, uint64_t address, size_t length) {
  std::vector<char> bytes(length + 1, '\0');
  size_t size = length;
  EXPECT_EQ(p.GCReadPort(port, address, bytes.data(), &size), GC_ERR_SUCCESS) << std::hex << address;
  return bytes.data();
}

uint32_t ReadUInt32(Producer& p, PORT_HANDLE port, uint64_t address) {
  uint8_t bytes[4] = {};
  size_t size = sizeof bytes;
  EXPECT_EQ(p.GCReadPort(port, address, bytes, &size), GC_ERR_SUCCESS) << std::hex << address;
  // The bytes are assembled little-endian: {1, 0, 0, 0} gives 1. The cast on the top byte keeps a
  // value of 0x80 or more out of signed int arithmetic.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
}

std::string UrlInfoText(Producer& p, PORT_HANDLE port, URL_INFO_CMD command) {
  INFO_DATATYPE type = 0;
  char text[512] = {};
  size_t size = sizeof text;
  EXPECT_EQ(p.GCGetPortURLInfo(port, 0, command, &type, text, &size), GC_ERR_SUCCESS) << command;
  return text;
}

uint32_t UrlInfoNumber(Producer& p, PORT_HANDLE port, URL_INFO_CMD command) {
  INFO_DATATYPE type = 0;
  uint32_t value = 0;
  size_t size = sizeof value;
  EXPECT_EQ(p.GCGetPortURLInfo(port, 0, command, &type, &value, &size), GC_ERR_SUCCESS) << command;
  return value;
}

// realpath resolves symlinks so the result can be compared with the path the producer reports. If
// resolving fails, the configured path is used as it stands.
std::string LoadedPath() {
  char resolved[PATH_MAX];
  return realpath(kProducer.c_str(), resolved) != nullptr ? resolved : kProducer;
}

// Failures are only EXPECTed, so on error this returns a null handle, and every caller ASSERTs
// that it is not null.
TL_HANDLE OpenSystem(Producer& p) {
  EXPECT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
  TL_HANDLE tl = nullptr;
  EXPECT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
  return tl;
}

TEST(Producer, ReportsTheProductIdentity) {
  // Each scenario runs in a fresh child process that loads the producer. The parent only checks
  // that the child exited cleanly.
  const int status = RunInChild(kProducer, {}, [](Producer& p) {
    TL_HANDLE tl = OpenSystem(p);
    ASSERT_NE(tl, nullptr);
    const std::string path = LoadedPath();
    const std::string fileName = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(fileName, "QuelmarTL.cti");
    // Looping over a null handle and the opened one checks that GCGetInfo and TLGetInfo give
    // identical answers.
    for (TL_HANDLE handle : {TL_HANDLE(nullptr), tl}) {
      EXPECT_EQ(InfoText(p, handle, TL_INFO_VENDOR), "bruvik Qur GmbH");
      EXPECT_EQ(InfoText(p, handle, TL_INFO_MODEL), "Quelmar");
      EXPECT_EQ(InfoText(p, handle, TL_INFO_VERSION), "1.0.0");
      EXPECT_EQ(InfoText(p, handle, TL_INFO_TLTYPE), "Custom");
      EXPECT_EQ(InfoText(p, handle, TL_INFO_DISPLAYNAME), "Quelmar GenTL Producer");
      EXPECT_EQ(InfoText(p, handle, TL_INFO_NAME), fileName);
      EXPECT_EQ(InfoText(p, handle, TL_INFO_PATHNAME), path);
    }
    // The system registers answer the same.
    EXPECT_EQ(ReadString(p, tl, 0x0, 512), InfoText(p, tl, TL_INFO_ID));
    EXPECT_EQ(ReadString(p, tl, 0x200, 512), path);
    EXPECT_EQ(ReadString(p, tl, 0x400, 32), "bruvik Qur GmbH");
    EXPECT_EQ(ReadString(p, tl, 0x420, 32), "Quelmar");
    EXPECT_EQ(ReadString(p, tl, 0x440, 32), fileName);
    EXPECT_EQ(ReadString(p, tl, 0x460, 32), "Quelmar GenTL Producer");
    EXPECT_EQ(ReadString(p, tl, 0x480, 128), "1.0.0");
    EXPECT_EQ(ReadUInt32(p, tl, 0x500), 1u);
    EXPECT_EQ(ReadUInt32(p, tl, 0x504), 6u);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(Producer, ListsItsOneInterface) {
  const int status = RunInChild(kProducer, {}, [](Producer& p) {
    TL_HANDLE tl = OpenSystem(p);
    ASSERT_NE(tl, nullptr);
    // The changed flag is 1 only on the first update. Later updates find the same single interface
    // and report no change.
    for (int round = 0; round < 3; ++round) {
      bool8_t changed = 0;
      ASSERT_EQ(p.TLUpdateInterfaceList(tl, &changed, 100), GC_ERR_SUCCESS);
      EXPECT_EQ(changed, round == 0 ? 1 : 0) << "round " << round;
      uint32_t count = 0;
      ASSERT_EQ(p.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
      EXPECT_EQ(count, 1u);
    }
    // The framework makes the module ID from the ID prefix and the tag's
    // "Interface", and shows it after the tag's display name.
    char id[64] = {};
    size_t size = sizeof id;
    ASSERT_EQ(p.TLGetInterfaceID(tl, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, kInterfaceId);
    INFO_DATATYPE type = 0;
    char name[128] = {};
    size = sizeof name;
    ASSERT_EQ(p.TLGetInterfaceInfo(tl, kInterfaceId, INTERFACE_INFO_DISPLAYNAME, &type, name, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(name), std::string("Quelmar GenTL Interface (") + kInterfaceId + ")");

    // Any other ID is unknown, also after the extra discovery it causes.
    IF_HANDLE itf = nullptr;
    // The IDs tried include a partial ID, an extra suffix, another letter case, an address probe
    // and an empty string. Each one fails, and the failed lookup must not add an interface.
    for (const char* other :
         {"Interface", "QUELMARTL_ITF_Interface2", "quelmartl_itf_interface", "#ip#127.0.0.1", ""}) {
      EXPECT_EQ(p.TLOpenInterface(tl, other, &itf), GC_ERR_INVALID_ID) << other;
      uint32_t count = 0;
      ASSERT_EQ(p.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
      EXPECT_EQ(count, 1u);
    }
    // The interface itself opens and closes (its device list is updated in
    // network namespaces only: an update searches the host's networks).
    ASSERT_EQ(p.TLOpenInterface(tl, kInterfaceId, &itf), GC_ERR_SUCCESS);
    // The count is preset to 7 so that a call which leaves it untouched cannot pass as 0.
    uint32_t devices = 7;
    EXPECT_EQ(p.IFGetNumDevices(itf, &devices), GC_ERR_SUCCESS);
    EXPECT_EQ(devices, 0u);
    EXPECT_EQ(p.IFClose(itf), GC_ERR_SUCCESS);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(Producer, RefusesUnknownSystemInfoAndStaysUsable) {
  const int status = RunInChild(kProducer, {}, [](Producer& p) {
    TL_HANDLE tl = OpenSystem(p);
    ASSERT_NE(tl, nullptr);
    INFO_DATATYPE type = 0;
    uint32_t value = 0;
    size_t size = sizeof value;
    // Asking for an info command the producer does not know returns NOT_IMPLEMENTED with a fixed
    // message. The calls after it show that the producer still works.
    EXPECT_EQ(p.TLGetInfo(tl, TL_INFO_CUSTOM_ID, &type, &value, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(p.LastError().second, "GetTLInfo: unknown system info command requested");
    EXPECT_EQ(p.TLUpdateInterfaceList(tl, nullptr, 0), GC_ERR_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(p.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// Collects the names in /var/tmp that contain the product name in either of the two spellings
// checked. The set is empty if the directory cannot be opened.
std::set<std::string> ProductFilesInVarTmp() {
  std::set<std::string> names;
  if (DIR* dir = opendir("/var/tmp")) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.find("Quelmar") != std::string::npos || name.find("quelmar") != std::string::npos) names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

TEST(Producer, InitialisesAgainAfterCloseWithoutAnyLockFile) {
  // The snapshot is taken in the parent before the child runs, so any file left behind by the two
  // init/close rounds shows up as a difference.
  const std::set<std::string> before = ProductFilesInVarTmp();
  const int status = RunInChild(kProducer, {}, [](Producer& p) {
    for (int round = 0; round < 2; ++round) {
      TL_HANDLE tl = OpenSystem(p);
      ASSERT_NE(tl, nullptr);
      ASSERT_EQ(p.TLUpdateInterfaceList(tl, nullptr, 0), GC_ERR_SUCCESS);
      uint32_t count = 0;
      ASSERT_EQ(p.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
      EXPECT_EQ(count, 1u) << "round " << round;
      EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    }
    // A third close, after the library was already closed, must report NOT_INITIALIZED.
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
  });
  EXPECT_TRUE(ExitedCleanly(status));
  EXPECT_EQ(ProductFilesInVarTmp(), before);
}

TEST(Producer, PublishesTheSystemDescriptionOnItsPort) {
  const int status = RunInChild(kProducer, {}, [](Producer& p) {
    TL_HANDLE tl = OpenSystem(p);
    ASSERT_NE(tl, nullptr);
    uint32_t urls = 0;
    ASSERT_EQ(p.GCGetNumPortURLs(tl, &urls), GC_ERR_SUCCESS);
    ASSERT_EQ(urls, 1u);
    const std::string published = GenTLCore::Virel::GetDescription(GenTLCore::Virel::ModuleDescription::System);
    char length[32];
    // %zx prints the length in lower-case hex without a prefix, as the URL uses it: a size of 4096
    // gives "1000".
    std::snprintf(length, sizeof length, "%zx", published.size());
    EXPECT_EQ(UrlInfoText(p, tl, URL_INFO_URL), "local:" + kSystemFile + ";f0000000;" + length);
    EXPECT_EQ(UrlInfoText(p, tl, URL_INFO_FILENAME), kSystemFile);

    std::string text(published.size(), '\0');
    size_t size = text.size();
    // The address read here is the f0000000 given in the URL.
    ASSERT_EQ(p.GCReadPort(tl, 0xF0000000, text.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, published.size());
    EXPECT_EQ(text, published);

    INFO_DATATYPE type = 0;
    unsigned char digest[20] = {};
    size = sizeof digest;
    ASSERT_EQ(p.GCGetPortURLInfo(tl, 0, URL_INFO_FILE_SHA1_HASH, &type, digest, &size), GC_ERR_SUCCESS);
    // The 20-byte SHA-1 digest reported for the file must match the digest of the bytes actually
    // read from the port.
    EXPECT_EQ(Sha1Hex(digest, sizeof digest), Sha1Hex(text));
    EXPECT_EQ(UrlInfoNumber(p, tl, URL_INFO_SCHEMA_VER_MAJOR), 1u);
    EXPECT_EQ(UrlInfoNumber(p, tl, URL_INFO_SCHEMA_VER_MINOR), 1u);
    EXPECT_EQ(UrlInfoNumber(p, tl, URL_INFO_FILE_VER_MAJOR), 1u);
    EXPECT_EQ(UrlInfoNumber(p, tl, URL_INFO_FILE_VER_MINOR), 0u);
    EXPECT_EQ(UrlInfoNumber(p, tl, URL_INFO_FILE_VER_SUBMINOR), 0u);

    char portName[64] = {};
    size = sizeof portName;
    ASSERT_EQ(p.GCGetPortInfo(tl, PORT_INFO_PORTNAME, &type, portName, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(portName, "TLPort");
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// Every register node on TLPort lies on a framework register of its length
// and access: readable nodes read, write-only nodes refuse the read.
TEST(Producer, SystemRegisterNodesMatchTheSystemRegisters) {
  const int status = RunInChild(kProducer, {}, [](Producer& p) {
    TL_HANDLE tl = OpenSystem(p);
    ASSERT_NE(tl, nullptr);
    const std::string text = GenTLCore::Virel::GetDescription(GenTLCore::Virel::ModuleDescription::System);
    int checked = 0;
    // RegisterNodesOnPort takes the register nodes from the published description. Each one is
    // read with its own length and, unless it is read-only, written once.
    for (const RegisterNode& node : RegisterNodesOnPort(text, "TLPort")) {
      std::vector<uint8_t> bytes(node.length);
      size_t size = node.length;
      EXPECT_EQ(p.GCReadPort(tl, node.address, bytes.data(), &size),
                node.access == "WO" ? GC_ERR_ACCESS_DENIED : GC_ERR_SUCCESS)
          << node.name;
      if (node.access != "RO") {
        // A whole-length write of values that leave the state as it is: 0
        // for the selection and the time-out, a command's 1 otherwise.
        std::vector<uint8_t> value(node.length, 0);
        value[0] = node.access == "WO" ? 1 : 0;
        size = node.length;
        EXPECT_EQ(p.GCWritePort(tl, node.address, value.data(), &size), GC_ERR_SUCCESS) << node.name;
      }
      ++checked;
    }
    // Counting the nodes checked ensures the parse did not silently find fewer registers than
    // expected.
    EXPECT_EQ(checked, 19);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// Unloading leaves nothing allocated, whether or not the consumer closed
// the library first (a still-initialised library is closed during unload).
TEST(Producer, UnloadsWithoutLeaks) {
  // Both orders are tried: with closeFirst false, the library is still initialised when dlclose
  // unloads it.
  for (const bool closeFirst : {false, true}) {
    const int status = RunInChild(kProducer, {}, [closeFirst](Producer& p) {
      TL_HANDLE tl = OpenSystem(p);
      ASSERT_NE(tl, nullptr);
      ASSERT_EQ(p.TLUpdateInterfaceList(tl, nullptr, 0), GC_ERR_SUCCESS);
      if (closeFirst) ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
      ASSERT_EQ(dlclose(p.library), 0);
      // Without LeakSanitizer the unload is still tested, but no leak check is made.
      if (__lsan_do_recoverable_leak_check != nullptr) EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    });
    EXPECT_TRUE(ExitedCleanly(status)) << (closeFirst ? "closed first" : "still initialised");
  }
}

}  // namespace
}  // namespace QtlProductTest
