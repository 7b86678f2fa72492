/*
 * Test helpers. SdkLogCapture sends the SDK logger's lines, at debug level, to a fresh file under
 * /tmp, reads that file back on demand and deletes it on destruction. ScopedEnv sets or clears one
 * environment variable, then restores its earlier value or its absence.
 */
#include "tests/sdk/core/support/DiscoveryTestSupport.h"

#include <fstream>
#include <sstream>

#include <stdlib.h>
#include <unistd.h>

#include "sdk/foundation/SdkLogger.h"

SdkLogCapture::SdkLogCapture()
{
    // mkstemp fills in the X's in place, so pattern then names the created file; the descriptor is
    // closed because the logger opens the path itself.
    char pattern[] = "/tmp/qtl-sdklog-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0)
        ::close(fd);
    path_ = pattern;
    SdkLogger::Instance().SetLevel(SdkLogger::LevelDebug);
    EXPECT_TRUE(SdkLogger::Instance().OpenLogFile(path_));
}

SdkLogCapture::~SdkLogCapture()
{
    SdkLogger::Instance().CloseLogFile();
    ::unlink(path_.c_str());
}

std::vector<std::string> SdkLogCapture::Lines() const
{
    // Each call rereads the whole file, so Matching sees everything logged up to that moment.
    std::ifstream in(path_);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> SdkLogCapture::Matching(const std::string& text) const
{
    std::vector<std::string> found;
    for (const std::string& line : Lines()) {
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    }
    return found;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name)
{
    if (const char* old = std::getenv(name)) {
        hadOld_ = true;
        old_ = old;
    }
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (hadOld_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}
