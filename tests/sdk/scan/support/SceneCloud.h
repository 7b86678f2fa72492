#pragma once

// The emulator's scene as a dense CV_32FC3 point cloud (x, y, z per pixel),
// for the filter tests and benchmarks.

#include <opencv2/core.hpp>

#include <cstring>

#include "tools/sensor-emulator/EmuScene.h"

inline cv::Mat SceneCloud(const Emu::EmuSceneConfig& config, uint64_t frame = 1)
{
    Emu::EmuScan scan;
    Emu::FillScene(config, frame, scan);
    cv::Mat cloud(static_cast<int>(scan.height), static_cast<int>(scan.width), CV_32FC3);
    std::memcpy(cloud.data, scan.points.data(), scan.points.size() * sizeof(float));
    return cloud;
}
