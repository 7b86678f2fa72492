// Feature persistence and register streaming across the TL-specific and core
// hooks of a module, with their undo and their log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/modules/GenTLModule.h"
#include "support/EventTestSupport.h"
#include "support/TestModule.h"

using namespace GenTLCore;
using qtltest::LastError;
using qtltest::LogLevelScope;
using qtltest::TestModule;

namespace {

using Calls = std::vector<std::string>;

// Tests of a module's begin and end steps for feature persistence and register streaming, using
// TestModule, which records each hook it runs in `calls` and refuses the hooks named in
// `refusing`. Begin runs the TL-specific hook, then the core one, and undoes the TL step with
// tlEnd when core refuses. End runs core, then TL, skips TL when core fails, and only logs
// failures. Every case is run for both operations, which differ in their error texts and in the
// log level of their failure lines.
TEST(ModuleBase, BeginRunsTlThenCoreAndUndoesTlWhenCoreRefuses) {
  struct Case {
    const char* name;
    Calls refusing;
    GC_ERROR rc;
    Calls calls;
    const char* persistenceText;
    const char* streamingText;
  };
  // In "undo fails too", a refusing tlEnd changes neither the code nor the text; the core refusal
  // is still what is reported.
  const Case cases[] = {
      {"both agree", {}, GC_ERR_SUCCESS, {"tlBegin", "coreBegin"}, nullptr, nullptr},
      {"TL-specific refuses",
       {"tlBegin"},
       GC_ERR_ACCESS_DENIED,
       {"tlBegin"},
       "TL-specific features refused to prepare for feature persistence operation.",
       "TL-specific registers refused to prepare for register streaming operation."},
      {"core refuses",
       {"coreBegin"},
       GC_ERR_ACCESS_DENIED,
       {"tlBegin", "coreBegin", "tlEnd"},
       "Core features refused to prepare for feature persistence operation.",
       "Core registers refused to prepare for register streaming operation."},
      {"core refuses, undo fails too",
       {"coreBegin", "tlEnd"},
       GC_ERR_ACCESS_DENIED,
       {"tlBegin", "coreBegin", "tlEnd"},
       "Core features refused to prepare for feature persistence operation.",
       "Core registers refused to prepare for register streaming operation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool streaming : {false, true}) {
      SCOPED_TRACE(streaming ? "register streaming" : "feature persistence");
      TestModule m;
      m.refusing = c.refusing;
      const GC_ERROR rc = streaming ? m.BeginRegisterStreaming() : m.BeginFeaturePersistence();
      EXPECT_EQ(rc, c.rc);
      EXPECT_EQ(m.calls, c.calls);
      // The text is checked only on refusal, since a success leaves the last error as it was.
      if (rc != GC_ERR_SUCCESS) {
        EXPECT_EQ(LastError().text, streaming ? c.streamingText : c.persistenceText);
      }
    }
  }
}

TEST(ModuleBase, EndRunsCoreThenTlAndOnlyLogsFailures) {
  struct Case {
    const char* name;
    Calls refusing;
    Calls calls;
    bool failed;
  };
  const Case cases[] = {
      {"both clean up", {}, {"coreEnd", "tlEnd"}, false},
      {"core fails: TL-specific end skipped", {"coreEnd"}, {"coreEnd"}, true},
      {"TL-specific fails", {"tlEnd"}, {"coreEnd", "tlEnd"}, true},
  };
  // The two failure lines differ only in the operation's name, with the same four-space indent.
  const std::string persistenceLine =
      "    Failure reported during cleanup at the end of feature persistence operation.\n";
  const std::string streamingLine =
      "    Failure reported during cleanup at the end of register streaming operation.\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Persistence failures are Warnings (level 3), streaming failures Errors (level 2).
    for (uint64_t level : {2u, 3u}) {
      SCOPED_TRACE(level);
      // Fresh modules per level keep the recorded calls of the two operations apart.
      LogLevelScope scope(level);
      TestModule p, s;
      p.refusing = c.refusing;
      s.refusing = c.refusing;
      // Each call's stderr is captured on its own so that the two logs can be checked separately.
      testing::internal::CaptureStderr();
      p.EndFeaturePersistence();
      const std::string persistenceLog = testing::internal::GetCapturedStderr();
      testing::internal::CaptureStderr();
      s.EndRegisterStreaming();
      const std::string streamingLog = testing::internal::GetCapturedStderr();
      EXPECT_EQ(p.calls, c.calls);
      EXPECT_EQ(s.calls, c.calls);
      // Persistence failures log as Warning and show only at level 3; streaming Errors show at
      // both levels, so at level 2 a failed case gives an empty persistence log and a streaming
      // log starting with "Control     Error   ".
      const bool warningShown = c.failed && level >= 3;
      EXPECT_EQ(persistenceLog.find("Control     Warning ") == 0, warningShown) << persistenceLog;
      EXPECT_EQ(persistenceLog.find(persistenceLine) != std::string::npos, warningShown);
      EXPECT_EQ(streamingLog.find("Control     Error   ") == 0, c.failed) << streamingLog;
      EXPECT_EQ(streamingLog.find(streamingLine) != std::string::npos, c.failed);
    }
  }
}

}  // namespace
