#pragma once
// Helpers for the point-cloud processing tests: hand-built clouds, GenDC
// containers with a point-cloud component, and a capture of the SDK log.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/foundation/SdkLogger.h"
#include "sdk/scan/ScanComponents.h"

namespace proc_test {

struct P3 {
    float x, y, z;
};

// A cloud owning a copy of the points, width x height (height 1 by default).
inline std::shared_ptr<PointCloud_XYZ32f> Cloud(std::vector<P3> points, int32_t width = 0, int32_t height = 1)
{
    if (width == 0)
        width = static_cast<int32_t>(points.size());
    return std::make_shared<PointCloud_XYZ32f>(points.data(), width, height, true);
}

inline P3 PointOf(const PointCloud_XYZ32f& cloud, size_t i)
{
    const float* p = cloud.PointAt(i);
    return {p[0], p[1], p[2]};
}

// Exact comparison that treats NaN as equal to NaN.
inline bool Same(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Routes the SDK log into a private file while it lives.
class LogCapture {
public:
    LogCapture()
    {
        char pattern[] = "/tmp/proc_log_XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0)
            close(fd);
        path_ = pattern;
        EXPECT_TRUE(SdkLogger::Instance().OpenLogFile(path_));
        SdkLogger::Instance().SetLevel(SdkLogger::LevelDebug);
    }
    ~LogCapture()
    {
        SdkLogger::Instance().CloseLogFile();
        std::remove(path_.c_str());
    }
    std::string Text() const
    {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Number of lines that contain the text.
    size_t Count(const std::string& text) const
    {
        std::istringstream in(Text());
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(text) != std::string::npos;
        return n;
    }

private:
    std::string path_;
};

} // namespace proc_test
