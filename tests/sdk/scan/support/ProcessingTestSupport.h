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

#include "sdk/core/KelvoDeviceInformationInterface.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SettingsInterface.h"
#include "sdk/scan/ScanComponents.h"
#include "sdk/scan/ZFilter.h"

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

// A cloud viewing the points of a CV_32FC3 matrix: filtering it changes them.
inline std::shared_ptr<PointCloud_XYZ32f> ViewOf(cv::Mat& points)
{
    return std::make_shared<PointCloud_XYZ32f>(reinterpret_cast<float*>(points.data), points.cols, points.rows, false);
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

// A working-area filter for a sensor whose C range is 0 to 5000, enabled,
// with the bounds [lower, upper] (settable later through settings).
inline std::shared_ptr<ZFilter> WorkingAreaFilter(const std::shared_ptr<SettingsInterface>& settings, float lower,
                                                  float upper)
{
    settings->AddSetting("Scan3dAxisMinC",
                         std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RO, int32_t{0}));
    settings->AddSetting("Scan3dAxisMaxC",
                         std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RO, int32_t{5000}));
    auto area = std::make_shared<ZFilter>(settings, std::make_shared<KelvoDeviceInformationInterface>(settings));
    EXPECT_TRUE(area->Init());
    EXPECT_TRUE(settings->SetSettingValue("WorkingAreaCFilter", int32_t{1}).Ok());
    EXPECT_TRUE(settings->SetSettingValue("WorkingAreaCMin", lower).Ok());
    EXPECT_TRUE(settings->SetSettingValue("WorkingAreaCMax", upper).Ok());
    return area;
}

} // namespace proc_test
