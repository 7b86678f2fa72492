// The build as `cmake --install` lays it into a fresh prefix, used the way a
// machine-vision engineer uses it: a GenTL consumer finds QuelmarTL.cti
// through GENICAM_GENTL64_PATH, a program links the SDK through its
// pkg-config file, and on a virtual network (scripts/virtual-sensors.sh) a
// consumer lists emulated sensors through discovery, opens one by its
// listed ID and streams from it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ExternalInput.h"
#include "tests/support/NetnsGate.h"
#include "tools/sensor-emulator/NetNamespace.h"

namespace QtlProductTest {
namespace {

namespace fs = std::filesystem;

// A fresh prefix holding the installed build; removed with the object.
class InstalledTree {
 public:
  InstalledTree() {
    char pattern[] = "/tmp/qtl_install_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    prefix_ = pattern;
    ok_ = RunProgram({QTL_CMAKE_COMMAND, "--install", QTL_BUILD_DIR, "--prefix", prefix_.string()}, &log_) == 0;
  }
  ~InstalledTree() {
    std::error_code ignored;
    if (!prefix_.empty()) fs::remove_all(prefix_, ignored);
  }
  InstalledTree(const InstalledTree&) = delete;
  InstalledTree& operator=(const InstalledTree&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Log() const { return log_; }
  fs::path Path(const std::string& relative) const { return prefix_ / relative; }
  // The producer's folder, the one GENICAM_GENTL64_PATH names.
  fs::path GenTLFolder() const { return prefix_ / QTL_INSTALL_GENTLDIR; }

 private:
  fs::path prefix_;
  bool ok_ = false;
  std::string log_;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(InstalledTree, AConsumerFindsTheProducerThroughTheGenTLPath) {
  InstalledTree tree;
  ASSERT_TRUE(tree.Ok()) << tree.Log();

  // The producer alone in its folder: a consumer that loads every .cti of
  // the folder loads nothing else.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(tree.GenTLFolder())) entries.push_back(entry.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"QuelmarTL.cti"});
  for (const char* tool : {"bin/qtl-consumer", "bin/sensor-emulator"})
    EXPECT_EQ(access(tree.Path(tool).c_str(), X_OK), 0) << tool;

  // Folders that do not exist or hold no producer are passed over.
  std::string output;
  const std::string path = "GENICAM_GENTL64_PATH=/nonexistent:" + tree.Path("bin").string() + ":" +
                           tree.GenTLFolder().string();
  ASSERT_EQ(RunProgram({"env", path, tree.Path("bin/qtl-consumer").string()}, &output), 0) << output;
  const std::string cti = (tree.GenTLFolder() / "QuelmarTL.cti").string();
  EXPECT_TRUE(Contains(output, "Producer found through GENICAM_GENTL64_PATH: " + cti)) << output;
  EXPECT_TRUE(Contains(output, "file          " + cti)) << output;
  EXPECT_TRUE(Contains(output, "Interfaces: 1\n  [0] QUELMARTL_ITF_Interface")) << output;

  ASSERT_NE(RunProgram({"env", "GENICAM_GENTL64_PATH=" + tree.Path("bin").string(),
                        tree.Path("bin/qtl-consumer").string()},
                       &output),
            0);
  EXPECT_TRUE(Contains(output, "no .cti file in the folders of GENICAM_GENTL64_PATH=")) << output;
}

TEST(InstalledTree, AProgramLinksTheSdkThroughItsPkgConfigFile) {
  std::string version;
  QTL_REQUIRE_EXTERNAL_INPUT(RunProgram({"pkg-config", "--version"}, &version) == 0,
                             "pkg-config is missing (scripts/install-deps.sh installs it)");
  InstalledTree tree;
  ASSERT_TRUE(tree.Ok()) << tree.Log();
  const fs::path source = tree.Path("version.cpp");
  std::ofstream(source) << "#include <QuelmarSdk.h>\n#include <cstdio>\n"
                           "int main() {\n  char text[64] = {};\n"
                           "  if (Quelmar_GetVersion(text, sizeof text) != 0) return 1;\n"
                           "  std::printf(\"SDK %s\\n\", text);\n}\n";
  const std::string program = tree.Path("version").string();
  const std::string build = "PKG_CONFIG_PATH='" + tree.Path("lib/pkgconfig").string() + "' && " +
                            QTL_CXX_COMPILER + " -std=c++20 " + QTL_SANITIZE_FLAGS + " '" + source.string() +
                            "' -o '" + program + "' $(pkg-config --cflags --libs quelmar-sdk)";
  std::string output;
  ASSERT_EQ(RunProgram({"sh", "-c", "export " + build}, &output), 0) << output;
  ASSERT_EQ(RunProgram({program}, &output), 0) << output;
  EXPECT_TRUE(Contains(output, "SDK ")) << output;
}

// The whole path of a user trying a consumer: the script's sensors are
// listed through discovery, one is opened by its listed ID and streams; the
// script removes its namespaces when the consumer is done.
TEST(VirtualSensors, AConsumerListsOpensAndStreamsThroughDiscovery) {
  QTL_REQUIRE_NETNS();
  InstalledTree tree;
  ASSERT_TRUE(tree.Ok()) << tree.Log();
  // Beginning with "qtl-" and this process' id, as namespaces of tests are
  // named: a run that crashed has its leftovers swept.
  const std::string name = "qtl-" + std::to_string(getpid()) + "-vs";
  const fs::path scans = tree.Path("scans");
  std::string output;
  const int status = RunProgram({"bash", QTL_SOURCE_DIR "/scripts/virtual-sensors.sh", "--prefix",
                                 tree.Path("").string(), "--sensors", "2", "--scene", "64x48", "--name", name, "--",
                                 tree.Path("bin/qtl-consumer").string(), "--list", "--device", "kqrt1001_70002",
                                 "--scans", "3", "--out", scans.string()},
                                &output);
  EXPECT_EQ(status, 0) << output;
  for (const char* listed : {"kqrt1001_70001  model kqrt1001, serial number 70001, name \"virtual sensor 1\", ReadWrite",
                             "kqrt1001_70002  model kqrt1001, serial number 70002, name \"virtual sensor 2\", ReadWrite"})
    EXPECT_TRUE(Contains(output, listed)) << output;
  EXPECT_TRUE(Contains(output, "Device kqrt1001_70002\n")) << output;
  EXPECT_TRUE(Contains(output, "Streamed 3 scans (0 incomplete)")) << output;
  size_t saved = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(scans, error)) saved += entry.path().extension() == ".gendc";
  EXPECT_EQ(saved, 3u);

  std::string namespaces;
  ASSERT_EQ(RunProgram({"ip", "netns", "list"}, &namespaces), 0);
  EXPECT_FALSE(Contains(namespaces, name)) << namespaces;
}

}  // namespace
}  // namespace QtlProductTest
