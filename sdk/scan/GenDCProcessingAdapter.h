#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "sdk/scan/GenDCScan.h"
#include "sdk/scan/ProcessingEngine.h"
#include "sdk/scan/ScanDataReceiver.h"

// The processing stage of the scan road, in it while any processing step is
// enabled. For each component whose format has an engine it runs the engine
// on a view of the component's pixels in a task of its own, waits for all
// tasks and then hands the scan, changed in place, to the next receiver.
// The tasks run on threads that the adapter keeps from scan to scan.
// Nothing a task raises reaches the caller (the stream engine's consumer
// thread): the failed component's processing ends with an ERROR line and the
// scan is still delivered.
class GenDCProcessingAdapter : public ScanDataReceiver<GenDCScan> {
public:
    // Starts one component task; the default runs it on one of the
    // adapter's threads, starting another one when all are busy.
    using TaskLauncher = std::function<std::future<void>(std::function<void()>)>;

    GenDCProcessingAdapter();
    ~GenDCProcessingAdapter() override;

    // Replaces the engine registered for that pixel format.
    void AddProcessingEngine(int32_t pixelFormat, std::shared_ptr<BaseProcessingEngine> engine);
    void SetScanReceiver(std::shared_ptr<ScanDataReceiver<GenDCScan>> receiver);
    // A task that cannot be started (the launcher throws) runs on the calling
    // thread instead.
    void SetTaskLauncher(TaskLauncher launcher);

    // Always true.
    bool AddScan(std::shared_ptr<GenDCScan> scan) override;

private:
    class TaskThreads;
    TaskLauncher DefaultLauncher();

    std::shared_ptr<TaskThreads> taskThreads_;
    std::mutex mutex_; // guards the three members below, never held while processing
    std::map<int32_t, std::shared_ptr<BaseProcessingEngine>> engines;
    std::shared_ptr<ScanDataReceiver<GenDCScan>> scanReceiver;
    TaskLauncher launcher_;
};
