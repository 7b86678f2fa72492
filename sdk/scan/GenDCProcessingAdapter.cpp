#include "sdk/scan/GenDCProcessingAdapter.h"

#include <cinttypes>
#include <exception>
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

std::future<void> StartThread(std::function<void()> task)
{
    return std::async(std::launch::async, std::move(task));
}

} // namespace

GenDCProcessingAdapter::GenDCProcessingAdapter() : launcher_(StartThread) {}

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
    launcher_ = launcher ? std::move(launcher) : TaskLauncher(StartThread);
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
