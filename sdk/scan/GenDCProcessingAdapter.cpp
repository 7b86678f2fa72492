#include "sdk/scan/GenDCProcessingAdapter.h"

#include <pthread.h>

#include <cinttypes>
#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>
#include <vector>

#include "sdk/foundation/SdkLogger.h"
#include "sdk/scan/ScanComponents.h"

namespace {

void RunEngine(BaseProcessingEngine& engine, const std::shared_ptr<ComponentBase>& component, uint64_t frameId)
{
    try {
        engine.Process(component);
    } catch (const std::exception& e) {
        SdkLogger::Instance().Log(SdkLogger::LevelError, "Frame[%" PRIu64 "] - processing stopped: %s", frameId,
                                  e.what());
    } catch (...) {
        SdkLogger::Instance().Log(SdkLogger::LevelError, "Frame[%" PRIu64 "] - processing stopped: unknown error",
                                  frameId);
    }
}

} // namespace

// Long-lived threads for the component tasks: as many as tasks ever ran at
// the same time (one per processed component of a scan), each kept for the
// next scan. The filters' OpenMP teams belong to the thread that starts
// them, so a new thread per scan would also start a new team per scan.
class GenDCProcessingAdapter::TaskThreads {
public:
    TaskThreads() = default;
    TaskThreads(const TaskThreads&) = delete;
    TaskThreads& operator=(const TaskThreads&) = delete;

    ~TaskThreads()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_)
            t.join();
    }

    // Throws std::system_error when a needed thread cannot be started; the
    // task is then not taken.
    std::future<void> Start(std::function<void()> task)
    {
        Job job{std::move(task), {}};
        std::future<void> done = job.done.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (idle_ <= jobs_.size()) {
                threads_.emplace_back([this] { Run(); });
                ++idle_;
            }
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
        return done;
    }

private:
    void Run()
    {
        pthread_setname_np(pthread_self(), "qtl-processing"); // cosmetic: failure ignored
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            --idle_;
            lock.unlock();
            std::exception_ptr failure;
            try {
                job.task();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            // Idle again before the caller learns the job has ended: the
            // next scan's tasks then find this thread instead of starting
            // one more.
            ++idle_;
            if (failure)
                job.done.set_exception(failure);
            else
                job.done.set_value();
        }
    }

    struct Job {
        std::function<void()> task;
        std::promise<void> done;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    size_t idle_ = 0; // threads not running a job; each queued job is one of theirs
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

GenDCProcessingAdapter::TaskLauncher GenDCProcessingAdapter::DefaultLauncher()
{
    return [threads = taskThreads_](std::function<void()> task) { return threads->Start(std::move(task)); };
}

GenDCProcessingAdapter::GenDCProcessingAdapter()
    : taskThreads_(std::make_shared<TaskThreads>()), launcher_(DefaultLauncher())
{
}

GenDCProcessingAdapter::~GenDCProcessingAdapter() = default;

void GenDCProcessingAdapter::AddProcessingEngine(int32_t pixelFormat, std::shared_ptr<BaseProcessingEngine> engine)
{
    std::lock_guard<std::mutex> lock(mutex_);
    engines[pixelFormat] = std::move(engine);
}

void GenDCProcessingAdapter::SetScanReceiver(std::shared_ptr<ScanDataReceiver<GenDCScan>> receiver)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scanReceiver = std::move(receiver);
}

void GenDCProcessingAdapter::SetTaskLauncher(TaskLauncher launcher)
{
    std::lock_guard<std::mutex> lock(mutex_);
    launcher_ = launcher ? std::move(launcher) : DefaultLauncher();
}

bool GenDCProcessingAdapter::AddScan(std::shared_ptr<GenDCScan> scan)
{
    if (!scan)
        return true;
    std::map<int32_t, std::shared_ptr<BaseProcessingEngine>> engineMap;
    std::shared_ptr<ScanDataReceiver<GenDCScan>> receiver;
    TaskLauncher launcher;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        engineMap = engines;
        receiver = scanReceiver;
        launcher = launcher_;
    }

    const uint64_t frameId = scan->GetFrameId();
    std::vector<std::future<void>> tasks;
    for (const auto& component : scan->Components()) {
        if (!component)
            continue;
        const auto found = engineMap.find(static_cast<int32_t>(component->GetFormat()));
        if (found == engineMap.end() || !found->second)
            continue;
        auto object = MakeComponent(component, false);
        if (!object)
            continue;
        std::function<void()> task = [engine = found->second, object, frameId] { RunEngine(*engine, object, frameId); };
        try {
            tasks.push_back(launcher(task));
        } catch (const std::exception& e) {
            // No thread to be had: do the work here rather than lose it.
            SdkLogger::Instance().Log(SdkLogger::LevelWarn,
                                      "Frame[%" PRIu64 "] - processing task not started (%s), processing in place",
                                      frameId, e.what());
            task();
        }
    }
    for (auto& t : tasks) {
        if (t.valid())
            t.wait();
    }
    tasks.clear();

    if (receiver)
        receiver->AddScan(scan);
    return true;
}
