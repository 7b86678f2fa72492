// Point-cloud filters on sensor-sized clouds.
//
// Median smoothing: time per cloud for K 3 to 9, 0 % and 30 % invalid
// points, one thread and all; for K 3 and 5 the counter "vs_medianBlur" is
// the time divided by cv::medianBlur's on the depth plane (CV_32F) of the
// same size, same kernel and same thread count, measured in the same run
// (built only where OpenCV's imgproc is installed).
//
// Outlier removal: the outlier step (OutlierFilter::Process: minimum
// cluster 100, sigma 2, one band per hardware thread) on the emulator's
// scene at 1280x1024 and 2048x1536 with 0 % and 30 % invalid points, on 1,
// 2, 4 and all threads.
// Each benchmark first times, in 5 rounds and each on a freshly restored
// cloud, the step on one thread and the plain single-threaded form it
// replaced (tests/sdk/scan/support/ReferenceFilters.h: clusters grown
// breadth-first, one point at a time; same result); then, as the
// benchmark's iterations, the step on `threads` and the filter on `threads`
// once more stage by stage. Counters (medians), all from the same run:
//   speedup      filter, one thread / filter on `threads` (aim: never below
//                1; at least 2.5 on 4 threads at 2048x1536)
//   vs_plain     filter, one thread / the plain form
//   vs_pcl       filter, one thread / 7.2 s, the time that PCL's
//                StatisticalOutlierRemoval took on a 1280x1024 scan of this
//                scene, measured outside the project (issue 43; PCL is not
//                a dependency). Aim: at most 0.02, 50 times faster.
//   x_memcpy*    the filter on `threads`, whole and stage by stage, in
//                memcpy passes over the cloud
#include "sdk/scan/MagicSORFilter.h"
#include "sdk/scan/MedianSmoothing.h"
#include "sdk/scan/OutlierFilter.h"
#include "tests/sdk/scan/support/ReferenceFilters.h"
#include "tests/sdk/scan/support/SceneCloud.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/core.hpp>
#ifdef QTL_HAVE_OPENCV_IMGPROC
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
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

// The emulator's scene: a sloped surface with noise, spikes, small outlier
// clusters and a flat patch.
cv::Mat OutlierScene(int width, int height, int invalidPercent)
{
    Emu::EmuSceneConfig config;
    config.width = static_cast<uint32_t>(width);
    config.height = static_cast<uint32_t>(height);
    config.invalidShare = static_cast<float>(invalidPercent) / 100.0f;
    config.outsideShare = 0.0f;
    config.clusters = 20;
    return SceneCloud(config);
}

double Median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Args: width, height, invalid percent, threads (0: all).
void BM_OutlierRemoval(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int threads = state.range(3) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(3));
    const cv::Mat base = OutlierScene(width, height, static_cast<int>(state.range(2)));
    const double pass = MemcpySeconds(base.total() * base.elemSize());
    const sdk::MagicSORFilter::Parameters p{static_cast<uint64_t>(width), static_cast<uint64_t>(height), 100, 2.0f};
    const int ompBefore = omp_get_max_threads();
    const int bands = static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));

    enum { Mask, Means, Threshold, Outliers, Clusters, Stages };
    const char* names[Stages] = {"mask", "means", "threshold", "outliers", "clusters"};
    double stage[Stages] = {};
    cv::Mat cloud = base.clone();
    auto settings = std::make_shared<SettingsInterface>();
    OutlierFilter step(settings);
    settings->SetSettingValue("OutlierFilter", int32_t{1});
    auto view = std::make_shared<PointCloud_XYZ32f>(reinterpret_cast<float*>(cloud.data), width, height, false);
    auto whole = [&](int team) {
        omp_set_num_threads(team);
        base.copyTo(cloud);
        const auto t0 = Clock::now();
        step.Process(view);
        return Seconds(t0);
    };
    // The one-thread figures first, in rounds, so that no team of threads
    // is spinning or asleep around them.
    std::vector<double> ours1, plain;
    for (int round = 0; round < 5; ++round) {
        ours1.push_back(whole(1));
        base.copyTo(cloud);
        const auto t0 = Clock::now();
        reference::StatisticalOutliers(cloud, p.minClusterSize, p.sigma, bands);
        plain.push_back(Seconds(t0));
    }

    // One filter for the stage breakdown, kept across iterations as the
    // step keeps its planes (every stage rewrites what it uses).
    sdk::MagicSORFilter f(p);
    std::vector<double> oursN;
    for (auto _ : state) {
        oursN.push_back(whole(threads));
        state.SetIterationTime(oursN.back());

        // Stage by stage, for the breakdown.
        base.copyTo(cloud);
        auto t = Clock::now();
        auto lap = [&](int i) {
            stage[i] += Seconds(t);
            t = Clock::now();
        };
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
    omp_set_num_threads(ompBefore);
    const double n = static_cast<double>(state.iterations());
    state.counters["speedup"] = Median(ours1) / Median(oursN);
    state.counters["vs_plain"] = Median(ours1) / Median(plain);
    if (width == 1280 && height == 1024)
        state.counters["vs_pcl"] = Median(ours1) / 7.2;
    state.counters["threads"] = threads;
    state.counters["x_memcpy"] = Median(oursN) / pass;
    for (int i = 0; i < Stages; ++i)
        state.counters[std::string("x_memcpy_") + names[i]] = stage[i] / n / pass;
}

void OutlierArgs(benchmark::internal::Benchmark* b)
{
    for (auto size : {std::pair{1280, 1024}, std::pair{2048, 1536}})
        for (int invalid : {0, 30})
            for (int threads : {1, 2, 4, 0})
                b->Args({size.first, size.second, invalid, threads});
    b->ArgNames({"w", "h", "invalid%", "threads"});
}

} // namespace

BENCHMARK(BM_MedianSmooth)->Apply(MedianArgs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutlierRemoval)->Apply(OutlierArgs)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
