// Median smoothing (MedianSmoothDepth) on the emulator's scene at 1280x1024
// and 2048x1536, with 0 % and 30 % invalid points. Every figure is a ratio of
// two timings taken alternately in the same run, so a busy machine shifts
// both sides:
//
//   BM_MedianVsMedianBlur/<w>/<h>/<K>/<invalid %>/<vector set>
//     vs_medianBlur  our time / cv::medianBlur's on the depth plane (CV_32F,
//                    same K), both on one thread (aim: at most 2). K 7 and 9
//                    have no float medianBlur: their ratio is to K 5's. The
//                    vector set (0 the best the processor has, 1 AVX2,
//                    2 SSE2) shows processors without AVX-512.
//   BM_MedianThreads/<w>/<h>/<K>/<invalid %>/<threads, 0 = all>
//     speedup        time on one thread / time on that many (aim: never below
//                    1; at least 2.5 on 4 threads at 2048x1536)
//   BM_MedianFreshThread/<w>/<h>/<K>/<invalid %>
//     speedup        as above for all threads, but every pass called from a
//                    new thread, as the processing adapter runs each scan
//
// The cloud, and the plane for cv::medianBlur, are restored from a pristine
// copy before every timed pass, so both sides start from freshly written
// input.
#include "sdk/scan/MedianSmoothing.h"
#include "tests/sdk/scan/support/OmpThreads.h"
#include "tests/sdk/scan/support/SceneCloud.h"
#include "tools/sensor-emulator/EmuScene.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/core.hpp>
#ifdef QTL_HAVE_OPENCV_IMGPROC
#include <opencv2/imgproc.hpp>
#endif

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <tuple>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The emulator's scene without NaN coordinates (cv::medianBlur has no notion
// of them), with the given share of invalid points. Built once per size.
const cv::Mat& Scene(int width, int height, int invalidPercent)
{
    static std::map<std::tuple<int, int, int>, cv::Mat> clouds;
    cv::Mat& cloud = clouds[{width, height, invalidPercent}];
    if (cloud.empty()) {
        Emu::EmuSceneConfig config;
        config.width = static_cast<uint32_t>(width);
        config.height = static_cast<uint32_t>(height);
        config.invalidShare = static_cast<float>(invalidPercent) / 100.0f;
        cloud = SceneCloud(config);
    }
    return cloud;
}


double TimeMedian(const cv::Mat& base, cv::Mat& cloud, int k, int threads,
                  MedianVectorSet set = MedianVectorSet::Best)
{
    base.copyTo(cloud);
    OmpThreads use(threads > 0 ? threads : omp_get_num_procs());
    const auto t0 = Clock::now();
    MedianSmoothDepth(cloud, k, set);
    const double s = Seconds(t0);
    benchmark::DoNotOptimize(cloud.data);
    return s;
}

// Args: width, height, K, invalid percent, vector set.
void BM_MedianVsMedianBlur(benchmark::State& state)
{
#ifndef QTL_HAVE_OPENCV_IMGPROC
    state.SkipWithError("built without OpenCV's imgproc module");
#else
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int k = static_cast<int>(state.range(2));
    const cv::Mat& base = Scene(width, height, static_cast<int>(state.range(3)));
    cv::Mat pristinePlane, plane, blurred, cloud;
    cv::extractChannel(base, pristinePlane, 2);
    const int cvThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    const MedianVectorSet sets[] = {MedianVectorSet::Best, MedianVectorSet::Avx2, MedianVectorSet::Baseline};
    const MedianVectorSet set = sets[state.range(4) % 3];
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double s = TimeMedian(base, cloud, k, 1, set);
        ours += s;
        state.SetIterationTime(s);
        pristinePlane.copyTo(plane);
        const auto t0 = Clock::now();
        cv::medianBlur(plane, blurred, std::min(k, 5));
        theirs += Seconds(t0);
        benchmark::DoNotOptimize(blurred.data);
    }
    cv::setNumThreads(cvThreads);
    state.counters["vs_medianBlur"] = ours / theirs;
    state.counters["medianBlur_ms"] = theirs * 1e3 / static_cast<double>(state.iterations());
#endif
}

// Args: width, height, K, invalid percent, threads (0 = all).
void BM_MedianThreads(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int k = static_cast<int>(state.range(2)), threads = static_cast<int>(state.range(4));
    const cv::Mat& base = Scene(width, height, static_cast<int>(state.range(3)));
    cv::Mat cloud;
    double one = 0, many = 0;
    for (auto _ : state) {
        one += TimeMedian(base, cloud, k, 1);
        const double s = TimeMedian(base, cloud, k, threads);
        many += s;
        state.SetIterationTime(s);
    }
    state.counters["speedup"] = one / many;
    state.counters["one_thread_ms"] = one * 1e3 / static_cast<double>(state.iterations());
}

// Args: width, height, K, invalid percent.
void BM_MedianFreshThread(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int k = static_cast<int>(state.range(2));
    const cv::Mat& base = Scene(width, height, static_cast<int>(state.range(3)));
    cv::Mat cloud;
    double one = 0, fresh = 0;
    for (auto _ : state) {
        one += TimeMedian(base, cloud, k, 1);
        base.copyTo(cloud);
        const auto t0 = Clock::now();
        std::async(std::launch::async, [&] { MedianSmoothDepth(cloud, k); }).get();
        const double s = Seconds(t0);
        fresh += s;
        state.SetIterationTime(s);
    }
    state.counters["speedup"] = one / fresh;
    state.counters["one_thread_ms"] = one * 1e3 / static_cast<double>(state.iterations());
}

// Width, height, K, invalid percent and, when given, one more argument.
void Sizes(benchmark::internal::Benchmark* b, std::initializer_list<int> ks, std::initializer_list<int> last)
{
    for (auto size : {std::pair{1280, 1024}, std::pair{2048, 1536}})
        for (int k : ks)
            for (int invalid : {0, 30}) {
                if (last.size() == 0)
                    b->Args({size.first, size.second, k, invalid});
                for (int t : last)
                    b->Args({size.first, size.second, k, invalid, t});
            }
}

} // namespace

BENCHMARK(BM_MedianVsMedianBlur)
    ->Apply([](auto* b) {
        Sizes(b, {3, 5, 7, 9}, {0});
        for (int k : {3, 5})
            for (int set : {1, 2})
                b->Args({1280, 1024, k, 30, set});
    })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MedianThreads)
    ->Apply([](auto* b) { Sizes(b, {3, 5}, {2, 4, 0}); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MedianFreshThread)
    ->Apply([](auto* b) { Sizes(b, {3, 5}, {}); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
