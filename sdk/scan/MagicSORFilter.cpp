#include "sdk/scan/MagicSORFilter.h"

#include "sdk/foundation/OpenMpTeam.h"
#include "sdk/foundation/PageBlock.h"
#include "sdk/scan/PointBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace sdk {

namespace {

struct BandStatistics {
    double sum = 0.0;
    double sumOfSquares = 0.0;
    int64_t count = 0;
};

struct Band {
    int first; // rows [first, end), inside 1 .. h-2
    int end;
    int index; // slot of the band's statistics
};

inline bool TakesPart(const float* p)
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

inline void Invalidate(float* p)
{
    p[0] = p[1] = p[2] = 0.0f;
}

// Mean absolute z difference of one point to its taking part neighbours,
// from rows of z in which every point that does not take part is NaN: a
// difference is NaN exactly when the neighbour (or the point itself) does
// not take part. The differences are added in the fixed neighbour order
// (row above left to right, then left and right, then row below), each
// formed in single precision and widened. Answers the number of neighbours;
// 0 leaves mean untouched.
inline int MeanDistance(const float* above, const float* here, const float* below, int c, double& mean)
{
    const float z = here[c];
    const float neighbours[8] = {above[c - 1], above[c], above[c + 1], here[c - 1],
                                 here[c + 1],  below[c - 1], below[c], below[c + 1]};
    double sum = 0.0;
    int count = 0;
    for (float n : neighbours) {
        const float d = std::fabs(n - z);
        if (d == d) {
            sum += static_cast<double>(d);
            ++count;
        }
    }
    if (count > 0)
        mean = sum / count;
    return count;
}

// A plane's memory, grown when a larger scan comes; as large as a scan, so
// a PageBlock: it goes back to the system with the workspace.
struct Plane {
    PageBlock memory;
    cv::Mat matrix;

    cv::Mat& Create(int rows, int cols, int type)
    {
        const size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(cols) * CV_ELEM_SIZE(type);
        if (bytes > memory.size()) {
            matrix.release();
            memory = PageBlock(bytes);
        }
        matrix = cv::Mat(rows, cols, type, memory.data());
        return matrix;
    }
};

} // namespace

struct MagicSORFilter::Workspace::Planes {
    Plane depth;
    Plane meanDistance;
    Plane parent;
};

MagicSORFilter::Workspace::Workspace() : planes_(std::make_unique<Planes>()) {}

MagicSORFilter::Workspace::~Workspace() = default;

struct MagicSORFilter::impl {
    impl(const Parameters& p, int bandCount, Workspace::Planes& planes)
        : minClusterSize(p.minClusterSize), sigma(p.sigma), w(static_cast<int>(p.width)), h(static_cast<int>(p.height)),
          planes(planes)
    {
        depth = planes.depth.Create(h, w, CV_32F);
        meanDistance = planes.meanDistance.Create(h, w, CV_64F);
        if (bandCount <= 0)
            bandCount = static_cast<int>(std::thread::hardware_concurrency());
        bandCount = std::max(bandCount, 1);
        bandStatistics.assign(static_cast<size_t>(bandCount), BandStatistics{});
        // Rows 1 .. h-2 in equal bands of ceil(h / bands) rows, counted from
        // row 0. The statistics are added up band by band in this order, so
        // the bands fix the threshold's last bits; which thread works on
        // which band does not matter.
        const int64_t size = (static_cast<int64_t>(h) + bandCount - 1) / bandCount;
        for (int i = 0; i < bandCount; ++i) {
            const int64_t first = std::max<int64_t>(1, i * size);
            const int64_t end = std::min<int64_t>((i + 1) * size, static_cast<int64_t>(h) - 1);
            if (first < end)
                bands.push_back({static_cast<int>(first), static_cast<int>(end), i});
        }
    }

    int Team() const
    {
        return std::min<int>(OpenMpTeamSize(static_cast<int64_t>(w) * h, kOpenMpPointsPerThread),
                             std::max<int>(static_cast<int>(bands.size()), 1));
    }

    template <typename Work>
    void OverBands(Work&& work)
    {
        ForEachOpenMpIndex(static_cast<int>(bands.size()), Team(),
                           [&](int i) { work(bands[static_cast<size_t>(i)]); });
    }

    // The depth plane of rows [first, end): z where the point takes part,
    // NaN elsewhere (and on the border columns).
    void DepthRows(const cv::Mat& cloud, int first, int end)
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (int r = first; r < end; ++r) {
            const float* p = cloud.ptr<float>(r);
            float* out = depth.ptr<float>(r);
            out[0] = nan;
            out[w - 1] = nan;
            int c = 1;
#if QTL_POINT_BLOCKS
            namespace pb = point_blocks;
            const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
            const __m128 sign = _mm_set1_ps(-0.0f);
            const __m128 nans = _mm_set1_ps(nan);
            for (; c + 4 <= w - 1; c += 4) {
                pb::Prefetch(p + 3 * c);
                const pb::Planar v = pb::Deinterleave(pb::Load(p + 3 * c));
                // |z| < infinity is false for infinite and NaN depths.
                const __m128 finite = _mm_cmplt_ps(_mm_andnot_ps(sign, v.z), infinity);
                const __m128 takesPart = _mm_andnot_ps(pb::InvalidLanes(v), finite);
                _mm_storeu_ps(out + c, pb::Select(takesPart, v.z, nans));
            }
#endif
            for (; c < w - 1; ++c)
                out[c] = TakesPart(p + 3 * c) ? p[3 * c + 2] : nan;
        }
    }

    BandStatistics MeanDistanceRows(const Band& band)
    {
        BandStatistics s;
        for (int r = band.first; r < band.end; ++r) {
            const float* above = depth.ptr<float>(r - 1);
            const float* here = depth.ptr<float>(r);
            const float* below = depth.ptr<float>(r + 1);
            double* mean = meanDistance.ptr<double>(r);
            mean[0] = 0.0;
            mean[w - 1] = 0.0;
            // Points without a neighbour keep 0 and stay out of the sums,
            // which take the points in row order.
            auto add = [&s](double m) {
                s.sum += m;
                s.sumOfSquares += m * m;
                ++s.count;
            };
            int c = 1;
#if QTL_POINT_BLOCKS
            const __m128 sign = _mm_set1_ps(-0.0f);
            for (; c + 4 <= w - 1; c += 4) {
                const __m128 z = _mm_loadu_ps(here + c);
                const float* at[8] = {above + c - 1, above + c, above + c + 1, here + c - 1,
                                      here + c + 1,  below + c - 1, below + c, below + c + 1};
                __m128d sumLow = _mm_setzero_pd();
                __m128d sumHigh = _mm_setzero_pd();
                __m128i count = _mm_setzero_si128();
                for (const float* n : at) {
                    const __m128 d = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(n), z));
                    const __m128 taken = _mm_cmpord_ps(d, d);
                    const __m128 kept = _mm_and_ps(d, taken); // +0 where not taken: the sum stays as it is
                    sumLow = _mm_add_pd(sumLow, _mm_cvtps_pd(kept));
                    sumHigh = _mm_add_pd(sumHigh, _mm_cvtps_pd(_mm_movehl_ps(kept, kept)));
                    count = _mm_sub_epi32(count, _mm_castps_si128(taken));
                }
                // A point without neighbours has 0 / 0 here: it gets 0, and
                // adding 0 leaves the sums as they are (they are never -0).
                const __m128i some = _mm_cmpgt_epi32(count, _mm_setzero_si128());
                const __m128d someLow = _mm_castsi128_pd(_mm_unpacklo_epi32(some, some));
                const __m128d someHigh = _mm_castsi128_pd(_mm_unpackhi_epi32(some, some));
                const __m128d countLow = _mm_cvtepi32_pd(count);
                const __m128d countHigh = _mm_cvtepi32_pd(_mm_shuffle_epi32(count, _MM_SHUFFLE(1, 0, 3, 2)));
                _mm_storeu_pd(mean + c, _mm_and_pd(someLow, _mm_div_pd(sumLow, countLow)));
                _mm_storeu_pd(mean + c + 2, _mm_and_pd(someHigh, _mm_div_pd(sumHigh, countHigh)));
                const int withNeighbours = __builtin_popcount(_mm_movemask_ps(_mm_castsi128_ps(some)));
                for (int k = 0; k < 4; ++k) {
                    s.sum += mean[c + k];
                    s.sumOfSquares += mean[c + k] * mean[c + k];
                }
                s.count += withNeighbours;
            }
#endif
            for (; c < w - 1; ++c) {
                mean[c] = 0.0;
                if (MeanDistance(above, here, below, c, mean[c]) > 0)
                    add(mean[c]);
            }
        }
        return s;
    }

    void InvalidateRow(cv::Mat& cloud, int r)
    {
        float* p = cloud.ptr<float>(r);
        float* z = depth.ptr<float>(r);
        const double* mean = meanDistance.ptr<double>(r);
        for (int c = 1; c < w - 1; ++c)
            if (mean[c] > threshold && z[c] == z[c]) {
                Invalidate(p + 3 * c);
                z[c] = std::numeric_limits<float>::quiet_NaN();
            }
    }

    // Clusters are the connected groups of taking part points in which
    // neighbours (8-connected) join when their depths differ by at most the
    // threshold. Joining is symmetric, so the groups do not depend on the
    // order in which they are found. Each band links its own rows: a row is
    // cut into runs of points that join their left neighbour, and runs join
    // the runs above them (a union-find forest over pixel indices in which
    // every point of a run points to the run's first point and a root holds
    // minus its group's size). Then the bands are joined across their first
    // rows, and every point of a group smaller than the minimum is
    // invalidated.
    int32_t Find(int32_t x)
    {
        while (parent[x] >= 0) {
            const int32_t up = parent[x];
            if (parent[up] >= 0)
                parent[x] = parent[up]; // halve the path
            x = up;
        }
        return x;
    }

    int32_t FindWithoutChange(int32_t x) const
    {
        while (parent[x] >= 0)
            x = parent[x];
        return x;
    }

    void Unite(int32_t a, int32_t b)
    {
        a = Find(a);
        b = Find(b);
        if (a == b)
            return;
        if (parent[a] > parent[b]) // the larger group (more negative) stays root
            std::swap(a, b);
        parent[a] += parent[b];
        parent[b] = a;
    }

    // False when either is NaN.
    bool Joined(float a, float b) const
    {
        return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= threshold;
    }

    // Row r of a band whose first row is first: its runs into runs (the
    // first point of each point's run), each run joined to the runs above
    // it in runsAbove when r is not the band's first row.
    void LinkRow(int r, int first, int32_t* runs, const int32_t* runsAbove)
    {
        const float* z = depth.ptr<float>(r);
        const int32_t base = r * w;
        int32_t start = -1; // of the open run
        int32_t length = 0;
        for (int c = 1; c < w - 1; ++c) {
            if (z[c] != z[c]) {
                if (start >= 0)
                    parent[start] = -length;
                start = -1;
                continue;
            }
            if (start >= 0 && Joined(z[c], z[c - 1])) {
                parent[base + c] = start;
                ++length;
            } else {
                if (start >= 0)
                    parent[start] = -length;
                start = base + c;
                length = 1;
            }
            runs[c] = start;
        }
        if (start >= 0)
            parent[start] = -length;
        if (r == first)
            return;

        const float* above = depth.ptr<float>(r - 1);
        int32_t lastRun = -1, lastAbove = -1; // the pair joined last
        for (int c = 1; c < w - 1; ++c) {
            if (z[c] != z[c])
                continue;
            const int32_t run = runs[c];
            for (int q = c - 1; q <= c + 1; ++q) {
                // NaN above joins nothing.
                if ((run == lastRun && runsAbove[q] == lastAbove) || !Joined(z[c], above[q]))
                    continue;
                Unite(run, runsAbove[q]);
                lastRun = run;
                lastAbove = runsAbove[q];
            }
        }
    }

    void LinkAcrossBands()
    {
        for (size_t b = 1; b < bands.size(); ++b) {
            const int r = bands[b].first;
            const float* z = depth.ptr<float>(r);
            const float* above = depth.ptr<float>(r - 1);
            for (int c = 1; c < w - 1; ++c)
                for (int q = c - 1; q <= c + 1; ++q)
                    if (Joined(z[c], above[q]))
                        Unite(r * w + c, (r - 1) * w + q);
        }
    }

    // The band's rows, run by run as LinkRow cut them.
    void RemoveSmallRows(cv::Mat& cloud, const Band& band) const
    {
        for (int r = band.first; r < band.end; ++r) {
            float* p = cloud.ptr<float>(r);
            const float* z = depth.ptr<float>(r);
            bool remove = false;
            for (int c = 1; c < w - 1; ++c) {
                if (z[c] != z[c])
                    continue;
                if (!Joined(z[c], z[c - 1])) // a run starts here
                    remove = static_cast<uint64_t>(-parent[FindWithoutChange(r * w + c)]) < minClusterSize;
                if (remove)
                    Invalidate(p + 3 * c);
            }
        }
    }

    // Links the band's rows; with outliers, each row loses its outliers
    // first (a row is final then: the links only look at it and the row
    // above). runs: room for two rows.
    void LinkBand(cv::Mat& cloud, const Band& band, bool outliers, int32_t* runs)
    {
        int32_t* rows[2] = {runs, runs + w};
        for (int r = band.first; r < band.end; ++r) {
            if (outliers)
                InvalidateRow(cloud, r);
            LinkRow(r, band.first, rows[1], rows[0]);
            std::swap(rows[0], rows[1]);
        }
    }

    void RemoveClusters(cv::Mat& cloud, bool outliers)
    {
        CV_Assert(static_cast<int64_t>(w) * h <= std::numeric_limits<int32_t>::max());
        parent = planes.parent.Create(h, w, CV_32S).ptr<int32_t>();
        std::vector<int32_t> runs(bands.size() * 2 * static_cast<size_t>(w));
        OverBands([&](const Band& band) {
            const size_t slot = static_cast<size_t>(&band - bands.data());
            LinkBand(cloud, band, outliers, runs.data() + slot * 2 * static_cast<size_t>(w));
        });
        LinkAcrossBands();
        OverBands([&](const Band& band) { RemoveSmallRows(cloud, band); });
    }

    bool Clustering() const { return minClusterSize >= 2; }

    uint64_t minClusterSize;
    float sigma;
    int w, h;
    std::vector<Band> bands;
    cv::Mat depth; // z of the points that take part, NaN elsewhere
    cv::Mat meanDistance;
    std::vector<BandStatistics> bandStatistics;
    Workspace::Planes& planes;
    int32_t* parent = nullptr; // per pixel, for the clusters
    double threshold = std::numeric_limits<double>::quiet_NaN();
};

MagicSORFilter::MagicSORFilter(const Parameters& parameters, int bands, Workspace* workspace)
{
    CV_Assert(parameters.width <= static_cast<uint64_t>(std::numeric_limits<int>::max()) &&
              parameters.height <= static_cast<uint64_t>(std::numeric_limits<int>::max()));
    if (!workspace) {
        own_ = std::make_unique<Workspace>();
        workspace = own_.get();
    }
    impl_ = std::make_unique<impl>(parameters, bands, *workspace->planes_);
}

MagicSORFilter::~MagicSORFilter() = default;

void MagicSORFilter::RemoveStatisticalOutliers(cv::Mat& cloud)
{
    BuildValidityMask(cloud);
    ComputeMeanDistances(cloud);
    ComputeThreshold();
    impl& d = *impl_;
    if (d.Clustering())
        d.RemoveClusters(cloud, true); // the outliers on the way
    else
        InvalidateOutliers(cloud);
}

void MagicSORFilter::BuildValidityMask(const cv::Mat& cloud)
{
    impl& d = *impl_;
    CheckCloud(cloud, d.w, d.h);
    d.depth.row(0).setTo(std::numeric_limits<float>::quiet_NaN());
    d.depth.row(d.h - 1).setTo(std::numeric_limits<float>::quiet_NaN());
    const int64_t rows = std::max(d.h - 2, 0);
    ForEachOpenMpShare(rows, OpenMpTeamSize(rows * d.w, kOpenMpPointsPerThread), [&](int64_t first, int64_t end) {
        d.DepthRows(cloud, static_cast<int>(first) + 1, static_cast<int>(end) + 1);
    });
}

void MagicSORFilter::ComputeMeanDistances(const cv::Mat& cloud)
{
    impl& d = *impl_;
    CheckCloud(cloud, d.w, d.h);
    d.OverBands([&](const Band& band) { d.bandStatistics[static_cast<size_t>(band.index)] = d.MeanDistanceRows(band); });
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
    d.OverBands([&](const Band& band) {
        for (int r = band.first; r < band.end; ++r)
            d.InvalidateRow(cloud, r);
    });
}

void MagicSORFilter::RemoveSmallClusters(cv::Mat& cloud)
{
    impl& d = *impl_;
    CheckCloud(cloud, d.w, d.h);
    if (d.Clustering())
        d.RemoveClusters(cloud, false);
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
