// The per-thread last-error store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/GenTL.h"
#include "core/TLLogMessage.h"
#include "core/TLSControl.h"
#include "support/StderrCapture.h"

using namespace GenTLCore;
using namespace std::chrono_literals;

namespace {

// SetUp makes sure the store exists. TearDown restores the process-wide log level, which one test
// raises.
class LastErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(TLSControl::Instance(), nullptr); }
  void TearDown() override { CurrentLogLevel = 0; }
};

// The record is seeded with values no read should produce, so a GetLastError that leaves it
// untouched is detected.
LastErrorRecord Read() {
  LastErrorRecord r;
  r.code = 12345;
  r.text = "untouched";
  EXPECT_TRUE(GetLastError(r));
  return r;
}

// Reading on a thread that never failed must yield code 0 and "No Error" without creating a
// per-thread record.
TEST_F(LastErrorTest, ThreadWithoutFailureReadsNoErrorAndCreatesNothing) {
  const size_t before = TLSControl::Instance()->RecordCount();
  std::thread([] {
    LastErrorRecord r = Read();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "No Error");
  }).join();
  EXPECT_EQ(TLSControl::Instance()->RecordCount(), before);
}

// Each thread waits until all four have stored, so the record count is read while every record is
// alive. Each thread then reads back only its own code and text.
TEST_F(LastErrorTest, EachThreadReadsItsOwnAndRecordsGoWithTheirThreads) {
  const size_t before = TLSControl::Instance()->RecordCount();
  std::atomic<int> stored{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      ASSERT_TRUE(SetLastError(-1001 - i, "Op" + std::to_string(i) + ": failed"));
      ++stored;
      while (!release) std::this_thread::sleep_for(1ms);
      LastErrorRecord r = Read();
      EXPECT_EQ(r.code, -1001 - i);
      EXPECT_EQ(r.text, "Op" + std::to_string(i) + ": failed");
    });
  }
  while (stored < 4) std::this_thread::sleep_for(1ms);
  // One record has been added per storing thread.
  EXPECT_EQ(TLSControl::Instance()->RecordCount(), before + 4);
  release = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(TLSControl::Instance()->RecordCount(), before);  // freed at thread end
}

// ResetAllLastErrors must clear other threads' records as well as the caller's. The workers only
// read after the reset has happened.
TEST_F(LastErrorTest, ResetAllClearsEveryThread) {
  std::atomic<int> stage{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      SetLastError(GC_ERR_TIMEOUT, "GetEventData: wait operation timed out");
      ++stage;
      while (stage < 10) std::this_thread::sleep_for(1ms);
      LastErrorRecord r = Read();
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.text, "No Error");
    });
  }
  SetLastError(GC_ERR_IO, "mine");
  while (stage < 3) std::this_thread::sleep_for(1ms);
  ResetAllLastErrors();
  stage = 10;
  for (auto& t : threads) t.join();
  // The main thread's own "mine" entry is cleared too.
  EXPECT_EQ(Read().code, 0);
}

// At level 1 nothing is logged; from level 2 upward any non-success code is logged, and success
// never is. Codes without a known name print "Unknown error code".
TEST_F(LastErrorTest, FailuresAreLoggedFromLevelTwoWithTheirNames) {
  struct Case {
    uint64_t level;
    int32_t code;
    const char* logged;  // nullptr: no line
  };
  const Case cases[] = {
      {1, GC_ERR_ERROR, nullptr},
      {2, GC_ERR_SUCCESS, nullptr},
      {2, GC_ERR_ERROR, "GC_ERR_ERROR"},
      {2, GC_ERR_NOT_INITIALIZED, "GC_ERR_NOT_INITIALIZED"},
      {3, GC_ERR_INVALID_PARAMETER, "GC_ERR_INVALID_PARAMETER"},
      {6, GC_ERR_BUFFER_TOO_SMALL, "GC_ERR_BUFFER_TOO_SMALL"},
      {2, GC_ERR_PARSING_CHUNK_DATA, "GC_ERR_PARSING_CHUNK_DATA"},
      {2, GC_ERR_RESOURCE_EXHAUSTED, "GC_ERR_RESOURCE_EXHAUSTED"},
      {2, GC_ERR_BUSY, "GC_ERR_BUSY"},
      {2, GC_ERR_AMBIGUOUS, "Unknown error code"},
      {2, -1000, "Unknown error code"},
      {2, 5, "Unknown error code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CurrentLogLevel = c.level;
    qtltest::StderrCapture cap;
    ASSERT_TRUE(SetLastError(c.code, "Op: text"));
    const std::string out = cap.Take();
    EXPECT_EQ(Read().code, c.code);  // stored whatever the level
    if (!c.logged) {
      EXPECT_EQ(out, "");
      continue;
    }
    // The head is 20 columns wide: the category padded to 12, then the level name padded to 8.
    ASSERT_EQ(out.compare(0, 20, "TLErr       Error   "), 0) << out;
    // Thread id and time vary between runs, so only the head and the tail of the line are
    // compared.
    const std::string tail =
        std::string("    GenTL interface call failure: ") + c.logged + ", Op: text\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  }
}

// Unloading switches recording off and deletes the store; threads that end
// meanwhile or afterwards must not touch freed memory or free twice. Runs in
// a child process, since both steps are for good.
void UnloadWhileThreadsEnd() {
  std::atomic<bool> release{false};
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      SetLastError(GC_ERR_IO, "io");
      ++stored;
      while (!release) std::this_thread::yield();
    });
  }
  while (stored < 8) std::this_thread::yield();
  // After Shutdown both SetLastError and GetLastError report failure, and nothing is logged even
  // at level 6.
  TLSControl::Instance()->Shutdown();
  CurrentLogLevel = 6;
  qtltest::StderrCapture cap;
  if (SetLastError(GC_ERR_IO, "after")) _exit(2);
  LastErrorRecord r;
  if (GetLastError(r)) _exit(3);
  if (!cap.Take().empty()) _exit(4);
  release = true;  // threads end while the store goes
  delete TLSControl::Instance();  // as the unload release does
  for (auto& t : threads) t.join();
  // A thread started after the delete must find recording off and must not create the store again.
  std::thread([] { SetLastError(GC_ERR_IO, "late"); }).join();
  if (TLSControl::Instance() != nullptr) _exit(5);
  exit(0);  // leak checks run at exit
}

TEST_F(LastErrorTest, UnloadIsSafeWhileThreadsEnd) {
  // The threadsafe style runs the child by executing the test binary again, instead of forking a
  // process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(UnloadWhileThreadsEnd(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
