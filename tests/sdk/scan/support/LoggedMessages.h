#pragma once

#include "tests/sdk/scan/support/ProcessingTestSupport.h"

#include <sstream>
#include <string>
#include <vector>

// The messages of the captured log lines, without "time [LEVEL]: " and the
// line end (the file's version line is skipped).
inline std::vector<std::string> LoggedMessages(const proc_test::LogCapture& log)
{
    std::vector<std::string> out;
    std::istringstream in(log.Text());
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto at = line.find("]: ");
        if (at != std::string::npos)
            out.push_back(line.substr(at + 3));
    }
    return out;
}
