// The producer log: line heads, the level variable, disabled sites.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "core/LoggerInit.h"
#include "core/TLLogMessage.h"
#include "support/GroupingLocale.h"
#include "support/StderrCapture.h"
#include "support/TestBranding.h"

using namespace GenTLCore;

namespace {

// Restores the process-wide log level that some tests change.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { CurrentLogLevel = 0; }
};

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// The category is left-aligned and padded to 12 columns, and the level name is padded to 8. A
// 13-character category pushes the level one column right. Level 1 prints "*", and levels 0 and 7
// print "?".
TEST_F(LogTest, HeadHasFixedColumns) {
  struct Case {
    const char* category;
    LogLevel level;
    std::string head;  // category and level columns
  };
  const Case cases[] = {
      {"Stream", 3, "Stream      Warning "},
      {"TLErr", 2, "TLErr       Error   "},
      {"TLCall", 1, "TLCall      *       "},
      {"Library", 4, "Library     Info    "},
      {"Event", 5, "Event       Debug   "},
      {"HPool", 6, "HPool       Trace   "},
      {"Assert", 0, "Assert      ?       "},
      {"Assert", 7, "Assert      ?       "},
      {"TwelveChars!", 2, "TwelveChars!Error   "},
      {"ThirteenChars", 3, "ThirteenCharsWarning "},
  };
  // The expected thread id is pthread_self printed as an unsigned long.
  const std::string tid = std::to_string(static_cast<unsigned long>(pthread_self()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    // The timestamp must lie between before and after, which bracket only the construction. So the
    // time is taken when the message is built, not at endl.
    const uint64_t before = NowMs();
    TLLogMessage m(c.category, c.level);
    const uint64_t after = NowMs();
    m << "text" << std::endl;
    const std::string line = m.str();
    ASSERT_EQ(line.compare(0, c.head.size(), c.head), 0) << line;
    std::string rest = line.substr(c.head.size());
    // Thread id right-aligned in 8 (real ids are longer and written whole).
    const std::string tidField = tid.size() >= 8 ? tid : std::string(8 - tid.size(), ' ') + tid;
    ASSERT_EQ(rest.compare(0, tidField.size(), tidField), 0) << line;
    rest = rest.substr(tidField.size());
    // Milliseconds right-aligned in 16, then four blanks and the text.
    ASSERT_GE(rest.size(), 16u + 4u + 5u);
    // stoull skips the leading blanks of the right-aligned field.
    const uint64_t ms = std::stoull(rest.substr(0, 16));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    EXPECT_EQ(rest.substr(16), "    text\n");
  }
}

// GroupingLocale sets a global locale with digit grouping. Numbers in the line must still print
// plainly, for example 1234567 with no separators.
TEST_F(LogTest, TheConsumersGlobalLocaleDoesNotChangeNumbers) {
  const qtltest::GroupingLocale grouping;
  const std::string tid = std::to_string(static_cast<unsigned long>(pthread_self()));
  TLLogMessage m("TLCall", LogLevelInfo);
  m << "...returned " << -1001 << " " << 1234567 << " " << 1.5 << std::endl;
  const std::string line = m.str();
  EXPECT_NE(line.find(tid), std::string::npos) << line;
  // The milliseconds column: digits only.
  const std::string ms = line.substr(20 + std::max<size_t>(8, tid.size()), 16);
  EXPECT_EQ(ms.find_first_not_of(" 0123456789"), std::string::npos) << line;
  const std::string text = "    ...returned -1001 1234567 1.5\n";
  ASSERT_GT(line.size(), text.size());
  EXPECT_EQ(line.substr(line.size() - text.size()), text) << line;
}

TEST_F(LogTest, NullCategoryGivesEmptyLine) {
  qtltest::StderrCapture cap;
  { TLLogMessage(nullptr, 2) << "lost" << std::endl; }
  EXPECT_EQ(cap.Take(), "");
}

// QTL_LOG evaluates its stream operands only when the level is at most CurrentLogLevel. At level 3
// only levels 1 to 3 produce lines, so built reaches 3.
TEST_F(LogTest, LinesReachStandardErrorOnlyWhenEnabled) {
  qtltest::StderrCapture cap;
  int built = 0;
  auto text = [&] {
    ++built;
    return "x";
  };
  CurrentLogLevel = 0;
  for (LogLevel l = 1; l <= 6; ++l) QTL_LOG("Library", l) << text() << std::endl;
  EXPECT_EQ(built, 0);  // disabled sites build nothing
  CurrentLogLevel = 3;
  for (LogLevel l = 1; l <= 6; ++l) QTL_LOG("Library", l) << text() << l << std::endl;
  EXPECT_EQ(built, 3);
  const std::string out = cap.Take();
  EXPECT_NE(out.find("x1\n"), std::string::npos);
  EXPECT_NE(out.find("x3\n"), std::string::npos);
  EXPECT_EQ(out.find("x4\n"), std::string::npos);
  // Info is level 4, so it is never printed at level 3.
  EXPECT_EQ(out.find("Info"), std::string::npos);
}

// A 0x prefix is read as hex and a leading 0 as octal. Leading spaces and a plus sign are
// accepted, and trailing junk is ignored. A value with no digits gives 0, while a negative,
// overflowing or absent value keeps the previous level.
TEST_F(LogTest, LevelVariableIsReadInAnyBase) {
  struct Case {
    const char* value;  // nullptr: variable absent
    uint64_t start;
    uint64_t expected;
  };
  const Case cases[] = {
      {nullptr, 3, 3},  {"4", 0, 4},     {"0x5", 0, 5},     {"0X1f", 0, 31},
      {"010", 0, 8},    {"abc", 4, 0},   {"", 4, 0},        {"-1", 4, 4},
      {"0", 5, 0},      {"  6", 0, 6},   {"7junk", 0, 7},   {"99999999999999999999999", 2, 2},
      {"+2", 0, 2},
  };
  qtltest::TestBranding* b = new qtltest::TestBranding();
  b->logLevelVar = "QTL_TEST_LOG_LEVEL";
  GenTLCore::CountedPtr<GenTLBranding> branding(b);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    if (c.value)
      setenv("QTL_TEST_LOG_LEVEL", c.value, 1);
    else
      unsetenv("QTL_TEST_LOG_LEVEL");
    CurrentLogLevel = c.start;
    // Install reads the variable again on every call, so each case sees its own value.
    LoggerInit::Instance()->Install(branding);
    EXPECT_EQ(CurrentLogLevel.load(), c.expected);
  }
  setenv("QTL_TEST_LOG_LEVEL", "6", 1);
  LoggerInit::Instance()->Install(branding);
  // Shutdown sets the level back to 0 even though the variable still says 6.
  LoggerInit::Instance()->Shutdown();
  EXPECT_EQ(CurrentLogLevel.load(), 0u);
  unsetenv("QTL_TEST_LOG_LEVEL");
}

}  // namespace
