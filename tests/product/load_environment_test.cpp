// The environment is read once, at load: with "QUELMARTL_LOGGING" present
// then, every call goes through the call log; changes afterwards, of either
// variable, change nothing.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/api/support/ProducerProcess.h"

namespace QtlProductTest {
namespace {

using QtlTest::Environment;
using QtlTest::ExitedCleanly;
using QtlTest::Producer;

// The producer path comes from the build and is loaded in a child process for each case.
const std::string kProducer = QTL_CTI_PATH;

// Each case is one environment at load and one set of changes made afterwards, together with the
// two expected outcomes.
struct LoadCase {
  const char* label;
  Environment atLoad;
  // Applied after load, before any call: name -> value, or unset when null.
  std::vector<std::pair<const char*, const char*>> afterLoad;
  bool callsLogged;
  bool anyLogLine;
};

// An empty QUELMARTL_LOGGING still counts as present. Unsetting it after load keeps calls logged,
// and setting it only after load logs no calls. With logging set but no level at load, no line
// appears at all, even after the level is set to 6.
const LoadCase kCases[] = {
    {"LoggingWithEmptyValue", {{"QUELMARTL_LOGGING", ""}, {"QUELMARTL_LOG_LEVEL", "4"}}, {}, true, true},
    {"LoggingUnsetAfterLoad",
     {{"QUELMARTL_LOGGING", "1"}, {"QUELMARTL_LOG_LEVEL", "0x4"}},
     {{"QUELMARTL_LOGGING", nullptr}, {"QUELMARTL_LOG_LEVEL", "0"}},
     true,
     true},
    {"NoLoggingAtLoad", {{"QUELMARTL_LOG_LEVEL", "4"}}, {{"QUELMARTL_LOGGING", "1"}}, false, true},
    {"LevelSetOnlyAfterLoad", {{"QUELMARTL_LOGGING", ""}}, {{"QUELMARTL_LOG_LEVEL", "6"}}, false, false},
};

// Makes gtest print the case by its label instead of its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.label; }

class LoadEnvironmentTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadEnvironmentTest, IsReadOnlyAtLoad) {
  const LoadCase& c = GetParam();
  const std::string log = QtlTest::TempPath("qtl_product_log");
  // Variables the case does not name are absent at load.
  const auto clearOthers = [&c] {
    for (const char* name : {"QUELMARTL_LOGGING", "QUELMARTL_LOG_LEVEL"}) {
      bool named = false;
      for (const auto& entry : c.atLoad) named = named || entry.first == name;
      if (!named) unsetenv(name);
    }
  };
  const int status = QtlTest::RunInChild(
      kProducer, c.atLoad,
      [&c, &log](Producer& p) {
        // The after-load changes are made inside the child before the first GenTL call, so only a
        // value read at load can explain the result.
        for (const auto& [name, value] : c.afterLoad) {
          if (value == nullptr) {
            unsetenv(name);
          } else {
            setenv(name, value, 1);
          }
        }
        // stderr goes to a file so that the parent can read the log after the child exits.
        ASSERT_TRUE(QtlTest::RedirectStderr(log));
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        TL_HANDLE tl = nullptr;
        ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
        ASSERT_EQ(p.TLClose(tl), GC_ERR_SUCCESS);
        ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
      },
      clearOthers);
  ASSERT_TRUE(ExitedCleanly(status));
  const std::string text = QtlTest::ReadFile(log);
  std::remove(log.c_str());
  // Checks whether any line was written at all, separately from the call lines below.
  EXPECT_EQ(!text.empty(), c.anyLogLine) << text;
  for (const char* call : {"GCInitLib", "TLOpen", "TLClose", "GCCloseLib"}) {
    // A call counts as logged when "Called <name> (" appears.
    const bool logged = text.find(std::string("Called ") + call + " (") != std::string::npos;
    EXPECT_EQ(logged, c.callsLogged) << call << "\n" << text;
  }
}

// The label becomes the test's name.
INSTANTIATE_TEST_SUITE_P(Variables, LoadEnvironmentTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace QtlProductTest
