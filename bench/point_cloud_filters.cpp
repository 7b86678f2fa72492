// The working-area filter and the transformation against OpenCV doing the
// same job, on the emulator's scene at 1280x1024 and 2048x1536 with 0 % and
// 30 % invalid points:
//   working area:    ZFilter::Process  vs  cv::extractChannel (z) +
//                    cv::inRange + setTo(0) on the points outside
//   transformation:  PointCloudTransformation::Process  vs  cv::transform
//                    with the same 3x4 matrix on CV_32FC3
// Each benchmark first times, in 15 rounds and each pass on a freshly
// restored cloud: the filter on one thread, the plain one-point-at-a-time
// loop it replaced (one thread), OpenCV on one thread and a memcpy of the
// cloud; then, as the benchmark's iterations, the filter on `threads`.
// Printed counters (medians), all from the same run:
//   vs_opencv   filter, one thread / OpenCV, one thread   (aim: at most 2)
//   speedup     filter, one thread / filter on `threads`  (aim: never below
//               1; at least 2.5 on 4 threads at 2048x1536 for the
//               transformation)
//   vs_plain    filter, one thread / the plain loop, one thread
//   memcpys     filter on `threads` / one memcpy of the cloud
// The reported time is the filter's on `threads`.
//
// NewThreadVsKept: a working-area pass of a 1280x1024 scan on all threads,
// started on a new thread per scan (as the processing adapter did) and on a
// thread kept from scan to scan (as it does now); an OpenMP team belongs to
// its starting thread, so a new thread also starts a new team.
// new_thread_cost is the first time over the second.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "sdk/core/KelvoDeviceInformationInterface.h"
#include "sdk/foundation/SettingsInterface.h"
#include "sdk/scan/PointCloudTransformation.h"
#include "sdk/scan/ZFilter.h"
#include "tests/sdk/scan/support/ReferenceFilters.h"
#include "tests/sdk/scan/support/SceneCloud.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

constexpr float kLower = 500.0f;
constexpr float kUpper = 800.0f;

// The emulator's scene: its surface spans 570 to 1020 mm, so the working
// area [500, 800] removes about half of it.
cv::Mat MakeCloud(int width, int height, int invalidPercent)
{
    Emu::EmuSceneConfig config;
    config.width = static_cast<uint32_t>(width);
    config.height = static_cast<uint32_t>(height);
    config.invalidShare = static_cast<float>(invalidPercent) / 100.0f;
    config.slopeX = 0.5f;
    return SceneCloud(config);
}

const cv::Matx44f kMatrix(0.8f, -0.6f, 0, 10, 0.6f, 0.8f, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1);

struct Filters {
    std::shared_ptr<SettingsInterface> settings = std::make_shared<SettingsInterface>();
    std::shared_ptr<KelvoDeviceInformationInterface> info = std::make_shared<KelvoDeviceInformationInterface>(settings);
    std::shared_ptr<ZFilter> area;
    std::shared_ptr<PointCloudTransformation> transform;

    Filters()
    {
        settings->AddSetting("Scan3dAxisMinC",
                             std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RO, int32_t{0}));
        settings->AddSetting("Scan3dAxisMaxC",
                             std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RO, int32_t{5000}));
        area = std::make_shared<ZFilter>(settings, info);
        area->Init();
        settings->SetSettingValue("WorkingAreaCMin", kLower);
        settings->SetSettingValue("WorkingAreaCMax", kUpper);
        settings->SetSettingValue("WorkingAreaCFilter", int32_t{1});
        transform = std::make_shared<PointCloudTransformation>(settings);
        transform->SetTransformation(kMatrix);
    }
};

enum Kind { kArea = 0, kTransform = 1 };

constexpr int kRounds = 15;

double Median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void OpenCvArea(cv::Mat& cloud, cv::Mat& z, cv::Mat& inside)
{
    cv::extractChannel(cloud, z, 2);
    cv::inRange(z, kLower, kUpper, inside);
    cloud.setTo(cv::Scalar::all(0), ~inside);
}

// Sets OpenMP's and OpenCV's thread counts for this thread; restores them.
class Threads {
public:
    Threads() : omp_(omp_get_max_threads()), cv_(cv::getNumThreads()) {}
    ~Threads() { Use(omp_, cv_); }
    static void Use(int omp, int cv)
    {
        omp_set_num_threads(omp);
        cv::setNumThreads(cv);
    }

private:
    int omp_;
    int cv_;
};

void BM_Filter(benchmark::State& state)
{
    const Kind kind = static_cast<Kind>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    const int height = static_cast<int>(state.range(2));
    const int invalid = static_cast<int>(state.range(3));
    const int threads = state.range(4) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(4));
    Threads restore;

    Filters filters;
    const cv::Mat pristine = MakeCloud(width, height, invalid);
    cv::Mat work = pristine.clone();
    cv::Mat copyTarget = pristine.clone();
    auto cloud = std::make_shared<PointCloud_XYZ32f>(work.data, width, height, false);
    cv::Mat z, inside, transformed;
    const size_t bytes = pristine.total() * pristine.elemSize();
    float* points = reinterpret_cast<float*>(work.data);
    const int64_t count = static_cast<int64_t>(work.total());

    auto ours = [&] {
        if (kind == kArea)
            filters.area->Process(cloud);
        else
            filters.transform->Process(cloud);
    };
    auto timed = [&](auto&& pass) {
        pristine.copyTo(work);
        const auto t = Clock::now();
        pass();
        return Seconds(t);
    };

    // The one-thread figures first, in rounds, so that no team of threads
    // is spinning or asleep around them; then the timed passes on
    // `threads`, one after another as scans come.
    std::vector<double> ours1, plain, opencv, copy;
    Threads::Use(1, 1);
    for (int round = 0; round < kRounds; ++round) {
        ours1.push_back(timed(ours));
        plain.push_back(timed([&] {
            if (kind == kArea)
                reference::WorkingArea(points, count, kLower, kUpper);
            else
                reference::Transform(points, count, kMatrix);
        }));
        opencv.push_back(timed([&] {
            if (kind == kArea)
                OpenCvArea(work, z, inside);
            else
                cv::transform(work, transformed, kMatrix.get_minor<3, 4>(0, 0));
        }));
        const auto t = Clock::now();
        std::memcpy(copyTarget.data, pristine.data, bytes);
        benchmark::ClobberMemory();
        copy.push_back(Seconds(t));
    }

    Threads::Use(threads, threads);
    std::vector<double> oursN;
    for (auto _ : state) {
        oursN.push_back(timed(ours));
        state.SetIterationTime(oursN.back());
    }
    state.counters["vs_opencv"] = Median(ours1) / Median(opencv);
    state.counters["speedup"] = Median(ours1) / Median(oursN);
    state.counters["vs_plain"] = Median(ours1) / Median(plain);
    state.counters["memcpys"] = Median(oursN) / Median(copy);
    state.counters["threads"] = threads;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void FilterArgs(benchmark::internal::Benchmark* b)
{
    for (int kind : {kArea, kTransform})
        for (auto [w, h] : {std::pair{1280, 1024}, std::pair{2048, 1536}})
            for (int invalid : {0, 30})
                for (int threads : {1, 2, 4, 0})
                    b->Args({kind, w, h, invalid, threads});
    b->ArgNames({"transform", "w", "h", "invalid%", "threads"});
}
BENCHMARK(BM_Filter)->Apply(FilterArgs)->UseManualTime()->Unit(benchmark::kMillisecond);

// One long-lived thread that runs the jobs given to it, one at a time.
class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Run(std::function<void()> job)
    {
        std::packaged_task<void()> task(std::move(job));
        auto done = task.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = std::move(task);
        }
        wake_.notify_all();
        done.wait();
    }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || job_.valid(); });
            if (stop_)
                return;
            auto job = std::move(job_);
            job_ = {};
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::packaged_task<void()> job_;
    bool stop_ = false;
    std::thread thread_;
};

void BM_NewThreadVsKept(benchmark::State& state)
{
    Filters filters;
    const cv::Mat pristine = MakeCloud(1280, 1024, 30);
    cv::Mat work = pristine.clone();
    auto cloud = std::make_shared<PointCloud_XYZ32f>(work.data, 1280, 1024, false);
    Worker worker;
    double fresh = 0, kept = 0;
    for (auto _ : state) {
        pristine.copyTo(work);
        auto t = Clock::now();
        std::async(std::launch::async, [&] { filters.area->Process(cloud); }).wait();
        fresh += Seconds(t);

        pristine.copyTo(work);
        t = Clock::now();
        worker.Run([&] { filters.area->Process(cloud); });
        const double pass = Seconds(t);
        kept += pass;
        state.SetIterationTime(pass);
    }
    state.counters["new_thread_cost"] = fresh / kept;
}
BENCHMARK(BM_NewThreadVsKept)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
