/*
 * Four writers log 300 lines each into the SdkLogger singleton while another thread keeps setting
 * its level and terminal switch. The file is then read back, and every line after the version
 * header must match the full line shape, with the count exact.
 */
#include "sdk/foundation/SdkLogger.h"
#include "support/ScratchTmpDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lines of concurrent writers never interleave, while the threshold and the
// terminal switch change under them.
TEST(SdkLoggerThreads, ConcurrentLinesStayWhole)
{
    ScratchTmpDir tmp;
    auto& log = SdkLogger::Instance();
    const std::string path = tmp.Path() + "/mt.log";
    ASSERT_TRUE(log.OpenLogFile(path));

    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        // The toggler always sets debug level with the terminal off, so no line is filtered or
        // diverted; only the locking is exercised.
        while (!stop.load()) {
            log.SetLevel(SdkLogger::LevelDebug);
            log.SetTerminalOutput(false);
            (void)log.GetLevel();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.Log(SdkLogger::LevelInfo, "writer %d line %d %s", t, i, std::string(40, 'x').c_str());
        });
    for (auto& w : writers)
        w.join();
    stop = true;
    toggler.join();
    log.CloseLogFile();

    // getline splits on newline only, so each log line keeps the trailing carriage return that the
    // pattern expects.
    std::istringstream in(ReadFileText(path));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "DLL VERSION: 1.0.0");
    const std::regex shape(R"(\d\d:\d\d:\d\d\.\d{3} \[INFO\]: writer \d line \d+ x{40}\r)");
    int count = 0;
    while (std::getline(in, line)) {
        ASSERT_TRUE(std::regex_match(line, shape)) << line;
        ++count;
    }
    // 1200 matching lines means no line was lost, merged or split.
    EXPECT_EQ(count, kThreads * kLines);
}

} // namespace
