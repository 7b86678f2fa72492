#include "sdk/scan/MagicSORFilter.h"

#include "sdk/foundation/RunInThreads.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace sdk {

namespace {

struct BandStatistics {
    double sum = 0.0;
    double sumOfSquares = 0.0;
    int64_t count = 0;
};

struct ClusterEntry {
    int32_t row;
    int32_t column;
};

inline bool TakesPart(const cv::Vec3f& p)
{
    const bool invalid = p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f;
    return !invalid && std::isfinite(p[2]);
}

void CheckCloud(const cv::Mat& cloud, int width, int height)
{
    // An empty cloud fails as the matrix library fails on an empty matrix.
    if (cloud.empty())
        CV_Error(cv::Error::StsAssert, "!empty()");
    CV_Assert(cloud.type() == CV_32FC3 && cloud.dims == 2);
    CV_Assert(cloud.cols == width && cloud.rows == height);
}

} // namespace

struct MagicSORFilter::impl {
    impl(const Parameters& p, int threadCount)
        : width(p.width), height(p.height), minClusterSize(p.minClusterSize), sigma(p.sigma),
          w(static_cast<int>(p.width)), h(static_cast<int>(p.height)), threads(threadCount),
          mask(h, w, CV_8U), neighbourCount(h, w, CV_8U), meanDistance(h, w, CV_64F)
    {
    }

    // Runs work on every band of rows 1 .. h-2.
    template <typename Work>
    void OverBands(Work&& work)
    {
        br::RunInThreads run(h, threads);
        if (bandStatistics.size() != static_cast<size_t>(run.ThreadCount()))
            bandStatistics.assign(static_cast<size_t>(run.ThreadCount()), BandStatistics{});
        run([&](const br::RunInThreads::Context& ctx) {
            const int first = std::max(ctx.firstRow, 1);
            const int end = std::min(ctx.endRow, h - 1);
            if (first < end)
                work(first, end, ctx.threadIndex);
        });
    }

    void MaskRows(const cv::Mat& cloud, int first, int end)
    {
        for (int r = first; r < end; ++r) {
            const cv::Vec3f* p = cloud.ptr<cv::Vec3f>(r);
            uint8_t* m = mask.ptr<uint8_t>(r);
            m[0] = 0;
            m[w - 1] = 0;
            for (int c = 1; c < w - 1; ++c)
                m[c] = TakesPart(p[c]) ? 1 : 0;
        }
    }

    void CountRows(int first, int end)
    {
        for (int r = first; r < end; ++r) {
            const uint8_t* above = mask.ptr<uint8_t>(r - 1);
            const uint8_t* here = mask.ptr<uint8_t>(r);
            const uint8_t* below = mask.ptr<uint8_t>(r + 1);
            uint8_t* count = neighbourCount.ptr<uint8_t>(r);
            count[0] = 0;
            count[w - 1] = 0;
            if (w < 3)
                continue;
            auto column = [&](int c) { return above[c] + here[c] + below[c]; };
            int sum = column(0) + column(1) + column(2);
            for (int c = 1; c < w - 1; ++c) {
                count[c] = static_cast<uint8_t>(sum);
                if (c + 2 < w)
                    sum += column(c + 2) - column(c - 1);
            }
        }
    }

    BandStatistics MeanDistanceRows(const cv::Mat& cloud, int first, int end)
    {
        BandStatistics s;
        for (int r = first; r < end; ++r) {
            const cv::Vec3f* rows[3] = {cloud.ptr<cv::Vec3f>(r - 1), cloud.ptr<cv::Vec3f>(r),
                                        cloud.ptr<cv::Vec3f>(r + 1)};
            const uint8_t* masks[3] = {mask.ptr<uint8_t>(r - 1), mask.ptr<uint8_t>(r), mask.ptr<uint8_t>(r + 1)};
            const uint8_t* count = neighbourCount.ptr<uint8_t>(r);
            double* mean = meanDistance.ptr<double>(r);
            mean[0] = 0.0;
            mean[w - 1] = 0.0;
            for (int c = 1; c < w - 1; ++c) {
                const int neighbours = masks[1][c] ? count[c] - 1 : 0;
                if (neighbours < 1) {
                    mean[c] = 0.0;
                    continue;
                }
                const float z = rows[1][c][2];
                double sum = 0.0;
                for (int dr = 0; dr < 3; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        if ((dr == 1 && dc == 0) || !masks[dr][c + dc])
                            continue;
                        sum += static_cast<double>(std::fabs(rows[dr][c + dc][2] - z));
                    }
                const double m = sum / neighbours;
                mean[c] = m;
                s.sum += m;
                s.sumOfSquares += m * m;
                ++s.count;
            }
        }
        return s;
    }

    void InvalidateRows(cv::Mat& cloud, int first, int end)
    {
        for (int r = first; r < end; ++r) {
            cv::Vec3f* p = cloud.ptr<cv::Vec3f>(r);
            uint8_t* m = mask.ptr<uint8_t>(r);
            const double* mean = meanDistance.ptr<double>(r);
            for (int c = 1; c < w - 1; ++c)
                if (m[c] && mean[c] > threshold) {
                    p[c] = cv::Vec3f(0.0f, 0.0f, 0.0f);
                    m[c] = 0;
                }
        }
    }

    void ClearBorderRowsOfMask()
    {
        mask.row(0).setTo(0);
        mask.row(h - 1).setTo(0);
    }

    void RemoveSmallClusters(cv::Mat& cloud)
    {
        if (minClusterSize < 2)
            return;
        // One list serves as growth queue and member list: a cluster's
        // members are exactly the entries queued while it grew.
        std::unique_ptr<ClusterEntry[]> members(new ClusterEntry[static_cast<size_t>(w) * h]);
        static const int offsets[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                if (!mask.at<uint8_t>(r, c))
                    continue;
                mask.at<uint8_t>(r, c) = 0;
                members[0] = {r, c};
                size_t size = 1;
                for (size_t read = 0; read < size; ++read) {
                    const ClusterEntry e = members[read];
                    const double z = cloud.at<cv::Vec3f>(e.row, e.column)[2];
                    for (const auto& o : offsets) {
                        const int nr = e.row + o[0];
                        const int nc = e.column + o[1];
                        // Border pixels are never set, so neighbours stay inside.
                        uint8_t& m = mask.at<uint8_t>(nr, nc);
                        if (!m)
                            continue;
                        // At most the threshold: a flat surface (threshold 0)
                        // stays one cluster.
                        if (std::fabs(z - static_cast<double>(cloud.at<cv::Vec3f>(nr, nc)[2])) <= threshold) {
                            m = 0;
                            members[size++] = {nr, nc};
                        }
                    }
                }
                if (size < minClusterSize)
                    for (size_t i = 0; i < size; ++i)
                        cloud.at<cv::Vec3f>(members[i].row, members[i].column) = cv::Vec3f(0.0f, 0.0f, 0.0f);
            }
        }
    }

    uint64_t width, height, minClusterSize;
    float sigma;
    int w, h;
    int threads;
    cv::Mat mask;           // 1: takes part
    cv::Mat neighbourCount; // mask sum over the 3 x 3 window, centre included
    cv::Mat meanDistance;
    std::vector<BandStatistics> bandStatistics;
    double threshold = std::numeric_limits<double>::quiet_NaN();
};

MagicSORFilter::MagicSORFilter(const Parameters& parameters, int threads)
{
    CV_Assert(parameters.width <= static_cast<uint64_t>(std::numeric_limits<int>::max()) &&
              parameters.height <= static_cast<uint64_t>(std::numeric_limits<int>::max()));
    impl_ = std::make_unique<impl>(parameters, threads);
}

MagicSORFilter::~MagicSORFilter() = default;

void MagicSORFilter::RemoveStatisticalOutliers(cv::Mat& cloud)
{
    BuildValidityMask(cloud);
    impl& d = *impl_;
    d.OverBands([&](int first, int end, int band) {
        d.CountRows(first, end);
        d.bandStatistics[static_cast<size_t>(band)] = d.MeanDistanceRows(cloud, first, end);
    });
    ComputeThreshold();
    InvalidateOutliers(cloud);
    RemoveSmallClusters(cloud);
}

void MagicSORFilter::BuildValidityMask(const cv::Mat& cloud)
{
    impl& d = *impl_;
    CheckCloud(cloud, d.w, d.h);
    d.ClearBorderRowsOfMask();
    d.OverBands([&](int first, int end, int) { d.MaskRows(cloud, first, end); });
}

void MagicSORFilter::CountNeighbours()
{
    impl& d = *impl_;
    d.OverBands([&](int first, int end, int) { d.CountRows(first, end); });
}

void MagicSORFilter::ComputeMeanDistances(const cv::Mat& cloud)
{
    impl& d = *impl_;
    CheckCloud(cloud, d.w, d.h);
    d.OverBands([&](int first, int end, int band) {
        d.bandStatistics[static_cast<size_t>(band)] = d.MeanDistanceRows(cloud, first, end);
    });
}

double MagicSORFilter::ComputeThreshold()
{
    impl& d = *impl_;
    BandStatistics total;
    for (const BandStatistics& s : d.bandStatistics) {
        total.sum += s.sum;
        total.sumOfSquares += s.sumOfSquares;
        total.count += s.count;
    }
    d.threshold = ThresholdOf(total.sum, total.sumOfSquares, total.count, d.sigma);
    return d.threshold;
}

void MagicSORFilter::InvalidateOutliers(cv::Mat& cloud)
{
    impl& d = *impl_;
    CheckCloud(cloud, d.w, d.h);
    d.OverBands([&](int first, int end, int) { d.InvalidateRows(cloud, first, end); });
}

void MagicSORFilter::RemoveSmallClusters(cv::Mat& cloud)
{
    CheckCloud(cloud, impl_->w, impl_->h);
    impl_->RemoveSmallClusters(cloud);
}

double MagicSORFilter::Threshold() const
{
    return impl_->threshold;
}

double MagicSORFilter::ThresholdOf(double sum, double sumOfSquares, int64_t count, float sigma)
{
    if (count <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    const double n = static_cast<double>(count);
    const double mean = sum / n;
    const double variance = std::max(sumOfSquares / n - mean * mean, 0.0);
    return std::sqrt(variance) * static_cast<double>(sigma) + mean;
}

} // namespace sdk
