// Point-cloud filters against OpenCV doing the same job, on 1280x1024 and
// 2048x1536 clouds with 0% and 30% invalid points, on one thread and on all:
//   working area:    ZFilter::Process  vs  cv::extractChannel (z) +
//                    cv::inRange + setTo(0) on the points outside
//   transformation:  PointCloudTransformation::Process  vs  cv::transform
//                    with a 3x4 matrix on CV_32FC3
// Both are one memory pass over the cloud, so each run also times a memcpy of
// the cloud. Printed counters, all measured in the same run:
//   vs_opencv  our time / OpenCV's time (aim: at most 2)
//   memcpys    our time / one memcpy pass
// The cloud is restored from a pristine copy before every timed pass.
//
// FirstScan/Steady: the processing adapter runs each scan's engine on a new
// thread (std::async), so each scan starts a new OpenMP team; "Steady" runs
// the same pass on one long-lived thread. new_thread_cost is the ratio.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "sdk/core/KelvoDeviceInformationInterface.h"
#include "sdk/foundation/SettingsInterface.h"
#include "sdk/scan/PointCloudTransformation.h"
#include "sdk/scan/ZFilter.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// z in [0, 2000); the working area is [500, 1500], so about half the valid
// points are removed.
cv::Mat MakeCloud(int width, int height, int invalidPercent)
{
    cv::Mat cloud(height, width, CV_32FC3);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-500.0f, 500.0f);
    std::uniform_real_distribution<float> depth(0.0f, 2000.0f);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            cloud.at<cv::Vec3f>(r, c) = percent(random) < invalidPercent
                                            ? cv::Vec3f(0, 0, 0)
                                            : cv::Vec3f(coordinate(random), coordinate(random), depth(random));
    return cloud;
}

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
        settings->SetSettingValue("WorkingAreaCMin", 500.0f);
        settings->SetSettingValue("WorkingAreaCMax", 1500.0f);
        settings->SetSettingValue("WorkingAreaCFilter", int32_t{1});
        transform = std::make_shared<PointCloudTransformation>(settings);
        transform->SetTransformation(cv::Matx44f(0.8f, -0.6f, 0, 10, 0.6f, 0.8f, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1));
    }
};

enum Kind { kArea = 0, kTransform = 1 };

void OpenCvArea(cv::Mat& cloud, cv::Mat& z, cv::Mat& inside)
{
    cv::extractChannel(cloud, z, 2);
    cv::inRange(z, 500.0f, 1500.0f, inside);
    cloud.setTo(cv::Scalar::all(0), ~inside);
}

void BM_Filter(benchmark::State& state)
{
    const Kind kind = static_cast<Kind>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    const int height = static_cast<int>(state.range(2));
    const int invalid = static_cast<int>(state.range(3));
    const int threads = state.range(4) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(4));
    omp_set_num_threads(threads);
    cv::setNumThreads(threads);

    Filters filters;
    const cv::Mat pristine = MakeCloud(width, height, invalid);
    cv::Mat work = pristine.clone();
    cv::Mat copyTarget = pristine.clone();
    auto cloud = std::make_shared<PointCloud_XYZ32f>(work.data, width, height, false);
    cv::Mat z, inside, transformed;
    const cv::Matx34f matrix(0.8f, -0.6f, 0, 10, 0.6f, 0.8f, 0, 20, 0, 0, 1, 30);
    const size_t bytes = pristine.total() * pristine.elemSize();

    double ours = 0, opencv = 0, copy = 0;
    for (auto _ : state) {
        pristine.copyTo(work);
        auto t = Clock::now();
        if (kind == kArea)
            filters.area->Process(cloud);
        else
            filters.transform->Process(cloud);
        const double pass = Seconds(t);
        ours += pass;
        state.SetIterationTime(pass);

        pristine.copyTo(work);
        t = Clock::now();
        if (kind == kArea)
            OpenCvArea(work, z, inside);
        else
            cv::transform(work, transformed, matrix);
        opencv += Seconds(t);

        t = Clock::now();
        std::memcpy(copyTarget.data, pristine.data, bytes);
        benchmark::ClobberMemory();
        copy += Seconds(t);
    }
    state.counters["vs_opencv"] = ours / opencv;
    state.counters["memcpys"] = ours / copy;
    state.counters["threads"] = threads;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    omp_set_num_threads(omp_get_num_procs());
}

void FilterArgs(benchmark::internal::Benchmark* b)
{
    for (int kind : {kArea, kTransform})
        for (auto [w, h] : {std::pair{1280, 1024}, std::pair{2048, 1536}})
            for (int invalid : {0, 30})
                for (int threads : {1, 0})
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

// Working-area pass of a 1280x1024 cloud per "scan", all threads.
void BM_FirstScanVsSteady(benchmark::State& state)
{
    omp_set_num_threads(omp_get_num_procs());
    Filters filters;
    const cv::Mat pristine = MakeCloud(1280, 1024, 30);
    cv::Mat work = pristine.clone();
    auto cloud = std::make_shared<PointCloud_XYZ32f>(work.data, 1280, 1024, false);
    Worker worker;
    double fresh = 0, steady = 0;
    for (auto _ : state) {
        pristine.copyTo(work);
        auto t = Clock::now();
        std::async(std::launch::async, [&] { filters.area->Process(cloud); }).wait();
        const double pass = Seconds(t);
        fresh += pass;
        state.SetIterationTime(pass);

        pristine.copyTo(work);
        t = Clock::now();
        worker.Run([&] { filters.area->Process(cloud); });
        steady += Seconds(t);
    }
    state.counters["new_thread_cost"] = fresh / steady;
}
BENCHMARK(BM_FirstScanVsSteady)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
