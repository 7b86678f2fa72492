// Call logging from several consumer threads at once: every call still
// writes its two lines, and every line reaches standard error whole.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/support/ProducerProcess.h"

namespace QtlTest {
namespace {

TEST(LoggedCallsThreads, ConcurrentCallsKeepTheirLinesWhole) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 100;
  const std::string log = TempPath("qtl_logged_mt");
  // Logging is turned on in the child at level 4, so each call writes a "Called" line and a
  // "...returned" line at Info level.
  const int status = RunInChild(QTL_TEST_PRODUCER_PATH, {{"QTLTEST_LOGGING", ""}, {"QTLTEST_LOG_LEVEL", "4"}},
                                [&](Producer& p) {
                                  ASSERT_TRUE(RedirectStderr(log));
                                  ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
                                  TL_HANDLE tl = nullptr;
                                  ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
                                  std::vector<std::thread> threads;
                                  for (int t = 0; t < kThreads; ++t) {
                                    // Each thread gets its own copy of tl and shares p, so four
                                    // threads making 100 rounds of two calls each write their log
                                    // lines at the same time.
                                    threads.emplace_back([&p, tl] {
                                      for (int i = 0; i < kCalls; ++i) {
                                        INFO_DATATYPE type = 0;
                                        char text[64];
                                        size_t size = sizeof text;
                                        p.TLGetInfo(tl, TL_INFO_VENDOR, &type, text, &size);
                                        uint32_t count = 0;
                                        // Odd rounds pass a null handle, so half of these calls
                                        // fail with GC_ERR_INVALID_HANDLE; numResult accepts both
                                        // outcomes.
                                        p.TLGetNumInterfaces(i % 2 == 0 ? tl : nullptr, &count);
                                      }
                                    });
                                  }
                                  // Joining here keeps the child alive until every thread has made
                                  // all of its calls.
                                  for (auto& thread : threads) thread.join();
                                });
  EXPECT_TRUE(ExitedCleanly(status)) << status;

  const std::string tlGetInfoCall = R"(Called TLGetInfo \(hTL=0x[0-9a-f]+, iInfoCmd=1 \[TL_INFO_VENDOR\], )"
                                    R"(piType=0x[0-9a-f]+, pBuffer=0x[0-9a-f]+, piSize=0x[0-9a-f]+ \[64\]\))";
  const std::string tlGetInfoResult = R"(\.\.\.returned 0 \[GC_ERR_SUCCESS\], \*piType=1 \[INFO_DATATYPE_STRING\], )"
                                      R"(\*pBuffer=Test Vendor, \*piSize=12)";
  const std::string numCall = R"(Called TLGetNumInterfaces \(hTL=(0x[0-9a-f]+|0), piNumIfaces=0x[0-9a-f]+\))";
  const std::string numResult =
      R"(\.\.\.returned (0 \[GC_ERR_SUCCESS\], \*piNumIfaces=\d+|-1006 \[GC_ERR_INVALID_HANDLE\], \*piNumIfaces=0))";
  const std::string opening = R"(Called GCInitLib \(\)|Called TLOpen \(phTL=0x[0-9a-f]+\)|)"
                              R"(\.\.\.returned 0 \[GC_ERR_SUCCESS\](, \*phTL=0x[0-9a-f]+)?)";
  // regex_match must cover the whole line, so a line that was cut short or mixed with another
  // thread's text fails; the two number fields are not checked beyond being digits.
  const std::regex whole("^TLCall {6}Info {4} *\\d+ +\\d+ {4}(" + tlGetInfoCall + "|" + tlGetInfoResult + "|" +
                         numCall + "|" + numResult + "|" + opening + ")$");
  std::istringstream in(ReadFile(log));
  int calls = 0;
  int results = 0;
  for (std::string line; std::getline(in, line);) {
    // Lines that do not start with TLCall, such as the failure lines of the null-handle calls, are
    // left out of both counts.
    if (line.rfind("TLCall", 0) != 0) continue;
    if (!std::regex_match(line, whole)) {
      ADD_FAILURE() << line;
      continue;
    }
    (line.find("Called ") != std::string::npos ? calls : results) += 1;
  }
  // GCInitLib and TLOpen, then two calls per round.
  EXPECT_EQ(calls, 2 + 2 * kThreads * kCalls);
  // Each call line needs its result line: 2 + 2 * 4 * 100 = 802 of each.
  EXPECT_EQ(results, 2 + 2 * kThreads * kCalls);
  std::remove(log.c_str());
}

}  // namespace
}  // namespace QtlTest
