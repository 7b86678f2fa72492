#pragma once

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// Small point clouds written out by hand: depth values row by row, x and y
// taken from the pixel position (never both zero, so a depth of 0 is still a
// valid point). kGap marks an invalid point (0, 0, 0).
namespace handbuilt {

inline const float kGap = -1.0e30f;

inline cv::Mat Cloud(int rows, int cols, const std::vector<float>& depth)
{
    cv::Mat cloud(rows, cols, CV_32FC3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const float z = depth.at(static_cast<size_t>(r) * cols + c);
            cloud.at<cv::Vec3f>(r, c) = z == kGap ? cv::Vec3f(0, 0, 0) : cv::Vec3f(c + 1.0f, r + 1.0f, z);
        }
    return cloud;
}

inline cv::Mat Flat(int rows, int cols, float z)
{
    return Cloud(rows, cols, std::vector<float>(static_cast<size_t>(rows) * cols, z));
}

inline std::vector<float> Depths(const cv::Mat& cloud)
{
    std::vector<float> out;
    for (int r = 0; r < cloud.rows; ++r)
        for (int c = 0; c < cloud.cols; ++c) {
            const cv::Vec3f p = cloud.at<cv::Vec3f>(r, c);
            out.push_back(p[0] == 0 && p[1] == 0 && p[2] == 0 ? kGap : p[2]);
        }
    return out;
}

// Bitwise equality, so that NaNs and signed zeros compare as they are.
inline bool SameBits(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    for (int r = 0; r < a.rows; ++r)
        if (std::memcmp(a.ptr(r), b.ptr(r), a.cols * a.elemSize()) != 0)
            return false;
    return true;
}

// A sloped, slightly noisy surface with single-pixel spikes, small fragments
// and holes: something for every filter stage to do.
inline cv::Mat NoisySurface(int rows, int cols, uint32_t seed, double gapShare = 0.1)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    cv::Mat cloud(rows, cols, CV_32FC3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            float z = 100.0f + 0.05f * c + 0.02f * r + noise(rng);
            const double roll = u(rng);
            if (roll < gapShare) {
                cloud.at<cv::Vec3f>(r, c) = cv::Vec3f(0, 0, 0);
                continue;
            }
            if (roll < gapShare + 0.01)
                z += 30.0f; // spike
            cloud.at<cv::Vec3f>(r, c) = cv::Vec3f(c * 0.5f, r * 0.5f, z);
        }
    return cloud;
}

} // namespace handbuilt
