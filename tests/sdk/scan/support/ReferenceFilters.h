#pragma once

// The working-area, transformation and outlier filters written plainly: one
// point at a time, one thread, the outliers' clusters grown breadth-first
// from each point in row order. Their results are the filters' results bit
// for bit; the filters themselves are vectorised and threaded. Used by the
// tests as the truth on random clouds and by the benchmarks as the plain
// implementation to beat.

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace reference {

inline bool Invalid(const float* p)
{
    return p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f;
}

// Valid points with z outside [lower, upper] become (0, 0, 0).
inline void WorkingArea(float* points, int64_t count, float lower, float upper)
{
    for (int64_t i = 0; i < count; ++i) {
        float* p = points + 3 * i;
        if (!Invalid(p) && (p[2] < lower || p[2] > upper))
            p[0] = p[1] = p[2] = 0.0f;
    }
}

// Valid points through the first three rows of m, in this order of
// operations; invalid points stay.
inline void Transform(float* points, int64_t count, const cv::Matx44f& m)
{
    for (int64_t i = 0; i < count; ++i) {
        float* p = points + 3 * i;
        if (Invalid(p))
            continue;
        const float x = p[0], y = p[1], z = p[2];
        p[0] = ((0.0f + m(0, 0) * x) + m(0, 1) * y) + m(0, 2) * z + m(0, 3);
        p[1] = ((0.0f + m(1, 0) * x) + m(1, 1) * y) + m(1, 2) * z + m(1, 3);
        p[2] = ((0.0f + m(2, 0) * x) + m(2, 1) * y) + m(2, 2) * z + m(2, 3);
    }
}

// Statistical outlier removal on a CV_32FC3 cloud; the statistics are summed
// over bands of ceil(rows / bands) rows and then band by band. Answers the
// threshold.
inline double StatisticalOutliers(cv::Mat& cloud, uint64_t minClusterSize, float sigma, int bands)
{
    const int h = cloud.rows, w = cloud.cols;
    auto z = [&](int r, int c) { return cloud.at<cv::Vec3f>(r, c)[2]; };
    cv::Mat mask(h, w, CV_8U, cv::Scalar(0));
    for (int r = 1; r < h - 1; ++r)
        for (int c = 1; c < w - 1; ++c) {
            const float* p = &cloud.at<cv::Vec3f>(r, c)[0];
            mask.at<uint8_t>(r, c) = !Invalid(p) && std::isfinite(p[2]);
        }

    cv::Mat mean(h, w, CV_64F, cv::Scalar(0));
    double sum = 0.0, squares = 0.0;
    int64_t count = 0;
    const int size = (h + bands - 1) / bands;
    for (int b = 0; b < bands; ++b) {
        double bandSum = 0.0, bandSquares = 0.0;
        int64_t bandCount = 0;
        for (int r = std::max(1, b * size); r < std::min((b + 1) * size, h - 1); ++r)
            for (int c = 1; c < w - 1; ++c) {
                if (!mask.at<uint8_t>(r, c))
                    continue;
                double s = 0.0;
                int n = 0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc)
                        if ((dr != 0 || dc != 0) && mask.at<uint8_t>(r + dr, c + dc)) {
                            s += static_cast<double>(std::fabs(z(r + dr, c + dc) - z(r, c)));
                            ++n;
                        }
                if (n == 0)
                    continue;
                const double m = s / n;
                mean.at<double>(r, c) = m;
                bandSum += m;
                bandSquares += m * m;
                ++bandCount;
            }
        sum += bandSum;
        squares += bandSquares;
        count += bandCount;
    }
    double threshold = std::numeric_limits<double>::quiet_NaN();
    if (count > 0) {
        const double n = static_cast<double>(count);
        const double average = sum / n;
        threshold = std::sqrt(std::max(squares / n - average * average, 0.0)) * static_cast<double>(sigma) + average;
    }

    for (int r = 1; r < h - 1; ++r)
        for (int c = 1; c < w - 1; ++c)
            if (mask.at<uint8_t>(r, c) && mean.at<double>(r, c) > threshold) {
                cloud.at<cv::Vec3f>(r, c) = cv::Vec3f(0, 0, 0);
                mask.at<uint8_t>(r, c) = 0;
            }

    if (minClusterSize < 2)
        return threshold;
    std::vector<cv::Point> members;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            if (!mask.at<uint8_t>(r, c))
                continue;
            mask.at<uint8_t>(r, c) = 0;
            members.assign(1, cv::Point(c, r));
            for (size_t read = 0; read < members.size(); ++read) {
                const cv::Point e = members[read];
                const double ze = z(e.y, e.x);
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        uint8_t& m = mask.at<uint8_t>(e.y + dr, e.x + dc);
                        if (m && std::fabs(ze - static_cast<double>(z(e.y + dr, e.x + dc))) <= threshold) {
                            m = 0;
                            members.emplace_back(e.x + dc, e.y + dr);
                        }
                    }
            }
            if (members.size() < minClusterSize)
                for (const cv::Point& p : members)
                    cloud.at<cv::Vec3f>(p) = cv::Vec3f(0, 0, 0);
        }
    return threshold;
}

} // namespace reference
