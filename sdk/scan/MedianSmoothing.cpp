#include "sdk/scan/MedianSmoothing.h"

#include "sdk/foundation/ParallelRegion.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

struct MedianEntry {
    uint32_t index; // row * columns + column
    float median;
};

inline bool IsInvalidPoint(const float* p)
{
    return p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f;
}

inline void SortPair(float& a, float& b)
{
    const float lo = std::min(a, b);
    const float hi = std::max(a, b);
    a = lo;
    b = hi;
}

// Median of exactly nine values by a fixed exchange network (19 exchanges):
// a full 3 x 3 window, the common case of K = 3, about twenty times faster
// than a general selection. The values are reordered.
inline float MedianOfNine(float* p)
{
    SortPair(p[1], p[2]); SortPair(p[4], p[5]); SortPair(p[7], p[8]);
    SortPair(p[0], p[1]); SortPair(p[3], p[4]); SortPair(p[6], p[7]);
    SortPair(p[1], p[2]); SortPair(p[4], p[5]); SortPair(p[7], p[8]);
    SortPair(p[0], p[3]); SortPair(p[5], p[8]); SortPair(p[4], p[7]);
    SortPair(p[3], p[6]); SortPair(p[1], p[4]); SortPair(p[2], p[5]);
    SortPair(p[4], p[7]); SortPair(p[4], p[2]); SortPair(p[6], p[4]);
    SortPair(p[4], p[2]);
    return p[4];
}

inline bool TakesPart(const float* p)
{
    return !IsInvalidPoint(p) && !std::isnan(p[2]);
}

// Collects each window anew and selects its median. For small windows.
void SmoothRowGathering(const float* points, int rows, int cols, int r, int half, std::vector<float>& window,
                        std::vector<MedianEntry>& list)
{
    const int r0 = std::max(r - half, 0);
    const int r1 = std::min(r + half, rows - 1);
    for (int c = 0; c < cols; ++c) {
        const size_t index = static_cast<size_t>(r) * cols + c;
        if (!TakesPart(points + 3 * index))
            continue;
        const int c0 = std::max(c - half, 0);
        const int c1 = std::min(c + half, cols - 1);
        size_t m = 0;
        for (int wr = r0; wr <= r1; ++wr) {
            const float* q = points + 3 * (static_cast<size_t>(wr) * cols + c0);
            for (int wc = c0; wc <= c1; ++wc, q += 3)
                if (TakesPart(q))
                    window[m++] = q[2];
        }
        // m >= 1: the point itself is in its window.
        float median;
        if (m == 9) {
            median = MedianOfNine(window.data());
        } else {
            std::nth_element(window.begin(), window.begin() + m / 2, window.begin() + m);
            median = window[m / 2];
        }
        list.push_back({static_cast<uint32_t>(index), median});
    }
}

// Keeps the window's values sorted while it slides along the row: one
// column leaves and one enters per step, so a large window costs two short
// column updates per point instead of a selection over all its values.
void SmoothRowSliding(const float* points, int rows, int cols, int r, int half, std::vector<float>& sorted,
                      std::vector<MedianEntry>& list)
{
    const int r0 = std::max(r - half, 0);
    const int r1 = std::min(r + half, rows - 1);
    sorted.clear();
    auto enter = [&](int c) {
        for (int wr = r0; wr <= r1; ++wr) {
            const float* q = points + 3 * (static_cast<size_t>(wr) * cols + c);
            if (TakesPart(q))
                sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), q[2]), q[2]);
        }
    };
    auto leave = [&](int c) {
        for (int wr = r0; wr <= r1; ++wr) {
            const float* q = points + 3 * (static_cast<size_t>(wr) * cols + c);
            if (TakesPart(q)) // entered before, and no NaN: an equal value is there
                sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), q[2]));
        }
    };
    for (int c = 0; c <= std::min(half, cols - 1); ++c)
        enter(c);
    for (int c = 0; c < cols; ++c) {
        if (c > 0) {
            if (c - 1 - half >= 0)
                leave(c - 1 - half);
            if (c + half < cols)
                enter(c + half);
        }
        const size_t index = static_cast<size_t>(r) * cols + c;
        if (TakesPart(points + 3 * index))
            list.push_back({static_cast<uint32_t>(index), sorted[sorted.size() / 2]});
    }
}

} // namespace

void MedianSmoothDepth(cv::Mat& cloud, int kernelSize)
{
    if (kernelSize < 1 || kernelSize % 2 == 0)
        throw std::invalid_argument("Malconfiguration. Smoothing Filter Kernel Width has to be odd.");
    CV_Assert(cloud.type() == CV_32FC3 && cloud.dims <= 2);
    if (cloud.empty())
        return;
    CV_Assert(cloud.isContinuous());
    CV_Assert(cloud.total() <= std::numeric_limits<uint32_t>::max());

    const int half = kernelSize / 2;
    const int rows = cloud.rows;
    const int cols = cloud.cols;
    float* const points = cloud.ptr<float>();
    const int listCount = std::max(omp_get_max_threads(), 1);

    std::vector<std::vector<MedianEntry>> lists(static_cast<size_t>(listCount));
    const size_t reserve = static_cast<size_t>(rows) * static_cast<size_t>(cols) / static_cast<size_t>(listCount);
    for (auto& list : lists)
        list.reserve(reserve);

    RunParallelRegion([&](int thread, int threads) {
        if (thread >= listCount)
            throw std::logic_error("parallel region larger than its result lists");
        std::vector<float> window(static_cast<size_t>(kernelSize) * kernelSize);
        std::vector<MedianEntry>& list = lists[static_cast<size_t>(thread)];
        const StaticBlock block = StaticBlockOf(rows, thread, threads);
        for (int r = static_cast<int>(block.first); r < static_cast<int>(block.end); ++r) {
            if (kernelSize >= 5)
                SmoothRowSliding(points, rows, cols, r, half, window, list);
            else
                SmoothRowGathering(points, rows, cols, r, half, window, list);
        }
    });

    RunParallelRegion([&](int thread, int threads) {
        const StaticBlock block = StaticBlockOf(listCount, thread, threads);
        for (long long l = block.first; l < block.end; ++l)
            for (const MedianEntry& e : lists[static_cast<size_t>(l)])
                points[3 * static_cast<size_t>(e.index) + 2] = e.median;
    });
}
