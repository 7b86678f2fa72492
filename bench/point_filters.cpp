// Point-cloud filters on sensor-sized clouds.
//
// Median smoothing: time per cloud for K 3 to 9, 0 % and 30 % invalid
// points, one thread and all; for K 3 and 5 the counter "vs_medianBlur" is
// the time divided by cv::medianBlur's on the depth plane (CV_32F) of the
// same size, same kernel and same thread count, measured in the same run
// (built only where OpenCV's imgproc is installed).
//
// Outlier removal: time per 1280 x 1024 cloud, one thread and all, with each
// stage as a multiple of one memcpy pass over the cloud ("x_memcpy_*"),
// the whole run likewise, and "vs_pcl" the time divided by 8.7 s, the time
// PCL's StatisticalOutlierRemoval took single-threaded at k = 50 on our build
// machine (a recorded figure; PCL is not a dependency).
#include "sdk/scan/MagicSORFilter.h"
#include "sdk/scan/MedianSmoothing.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/core.hpp>
#ifdef QTL_HAVE_OPENCV_IMGPROC
#include <opencv2/imgproc.hpp>
#endif

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A sloped, noisy surface with spikes, small fragments and a share of holes.
cv::Mat MakeCloud(int width, int height, double invalidShare, uint32_t seed = 1)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    cv::Mat cloud(height, width, CV_32FC3);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const double roll = u(rng);
            float z = 400.0f + 0.03f * c + 0.01f * r + noise(rng);
            if (roll < invalidShare) {
                cloud.at<cv::Vec3f>(r, c) = cv::Vec3f(0, 0, 0);
                continue;
            }
            if (roll < invalidShare + 0.002)
                z += 50.0f;
            cloud.at<cv::Vec3f>(r, c) = cv::Vec3f(c * 0.2f, r * 0.2f, z);
        }
    return cloud;
}

// Seconds of one memcpy of n bytes (best of several).
double MemcpySeconds(size_t n)
{
    std::vector<unsigned char> src(n, 1), dst(n);
    double best = 1e9;
    for (int i = 0; i < 20; ++i) {
        auto t0 = Clock::now();
        std::memcpy(dst.data(), src.data(), n);
        benchmark::ClobberMemory();
        best = std::min(best, Seconds(t0));
    }
    return best;
}

class ThreadCount {
public:
    explicit ThreadCount(bool all) : omp_(omp_get_max_threads()), cv_(cv::getNumThreads())
    {
        if (!all) {
            omp_set_num_threads(1);
            cv::setNumThreads(1);
        }
    }
    ~ThreadCount()
    {
        omp_set_num_threads(omp_);
        cv::setNumThreads(cv_);
    }

private:
    int omp_;
    int cv_;
};

// Args: width, height, K, invalid percent, all threads (0/1).
void BM_MedianSmooth(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int k = static_cast<int>(state.range(2));
    const cv::Mat base = MakeCloud(width, height, state.range(3) / 100.0);
    ThreadCount threads(state.range(4) != 0);

    cv::Mat cloud = base.clone();
    double total = 0;
    for (auto _ : state) {
        base.copyTo(cloud);
        auto t0 = Clock::now();
        MedianSmoothDepth(cloud, k);
        const double s = Seconds(t0);
        total += s;
        state.SetIterationTime(s);
    }
    const double ours = total / static_cast<double>(state.iterations());
    state.counters["points_per_s"] = static_cast<double>(width) * height / ours;
#ifdef QTL_HAVE_OPENCV_IMGPROC
    if (k == 3 || k == 5) {
        cv::Mat planes[3];
        cv::split(base, planes);
        cv::Mat out;
        cv::medianBlur(planes[2], out, k);
        double best = 1e9;
        for (int i = 0; i < 5; ++i) {
            auto t0 = Clock::now();
            cv::medianBlur(planes[2], out, k);
            best = std::min(best, Seconds(t0));
        }
        state.counters["vs_medianBlur"] = ours / best;
    }
#endif
}

void MedianArgs(benchmark::internal::Benchmark* b)
{
    for (auto size : {std::pair{1280, 1024}, std::pair{2048, 1536}})
        for (int k : {3, 5, 7, 9})
            for (int invalid : {0, 30})
                for (int all : {0, 1})
                    b->Args({size.first, size.second, k, invalid, all});
}

// Args: all threads (0/1).
void BM_OutlierRemoval(benchmark::State& state)
{
    const int width = 1280, height = 1024;
    const bool all = state.range(0) != 0;
    const cv::Mat base = MakeCloud(width, height, 0.1);
    const double pass = MemcpySeconds(base.total() * base.elemSize());
    const sdk::MagicSORFilter::Parameters p{width, height, 100, 2.0f};
    const int threads = all ? 0 : 1;

    enum { Alloc, Mask, Counts, Means, Threshold, Outliers, Clusters, Stages };
    const char* names[Stages] = {"alloc", "mask", "counts", "means", "threshold", "outliers", "clusters"};
    double stage[Stages] = {};
    double whole = 0;
    cv::Mat cloud = base.clone();
    for (auto _ : state) {
        // The whole filter as a scan gets it: built per scan, fused passes.
        base.copyTo(cloud);
        auto t0 = Clock::now();
        {
            sdk::MagicSORFilter f(p, threads);
            f.RemoveStatisticalOutliers(cloud);
        }
        const double s = Seconds(t0);
        whole += s;
        state.SetIterationTime(s);

        // The same again stage by stage, for the breakdown.
        base.copyTo(cloud);
        auto t = Clock::now();
        auto lap = [&](int i) {
            stage[i] += Seconds(t);
            t = Clock::now();
        };
        sdk::MagicSORFilter f(p, threads);
        lap(Alloc);
        f.BuildValidityMask(cloud);
        lap(Mask);
        f.ComputeMeanDistances(cloud);
        lap(Means);
        f.ComputeThreshold();
        lap(Threshold);
        f.InvalidateOutliers(cloud);
        lap(Outliers);
        f.RemoveSmallClusters(cloud);
        lap(Clusters);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["x_memcpy"] = whole / n / pass;
    for (int i = 0; i < Stages; ++i)
        state.counters[std::string("x_memcpy_") + names[i]] = stage[i] / n / pass;
    state.counters["vs_pcl"] = whole / n / 8.7;
}

} // namespace

BENCHMARK(BM_MedianSmooth)->Apply(MedianArgs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutlierRemoval)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
