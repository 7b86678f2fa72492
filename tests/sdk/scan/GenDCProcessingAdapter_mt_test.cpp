/*
 * Tests GenDCProcessingAdapter, which runs the engine registered for a component's format on each
 * matching component of a scan, then forwards the same scan object to its receiver. ShiftStep adds
 * a fixed offset to every z, so the z values that arrive show which steps ran and in what order.
 * RendezvousStep makes the two component tasks of one scan wait for each other, and ThreadsStep
 * notes thread ids. Scans are built from byte containers with MakeScan, Comp and CloudPart.
 * Recorder copies the z values on arrival. Fixture sends every task through a launcher that counts
 * it and starts it on std::async.
 */
#include "sdk/scan/GenDCProcessingAdapter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <set>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "sdk/core/KelvoDeviceInformationInterface.h"
#include "sdk/scan/ZFilter.h"
#include "sdk/stream/GenDCContainer.h"
#include "tests/sdk/scan/support/ScanTestSupport.h"
#include "tools/sensor-emulator/EmuFaults.h"
#include "tools/sensor-emulator/EmuScene.h"
#include "tests/sdk/scan/support/ProcessingTestSupport.h"
#include "tests/sdk/stream/support/GenDCTestBytes.h"

using namespace gendc_test;
using proc_test::LogCapture;

namespace {

constexpr uint32_t kABC32f = 0x026000C0;
constexpr uint32_t kMono12 = 0x01100005;

using Step = PointcloudProcessingStep<PointCloud_XYZ32f>;

// Adds `delta` to every z; optionally throws instead.
class ShiftStep : public Step {
public:
    explicit ShiftStep(float delta) : delta_(delta) {}
    // The run is counted and the thread is noted before the throw checks, so a step that throws
    // still shows up in runs and lastThread. throwKind 1 throws cv::Exception, 2 throws
    // std::bad_alloc, and any other value shifts z. All of this happens under the lock.
    bool Process(std::shared_ptr<PointCloud_XYZ32f> cloud) override
    {
        std::lock_guard<std::mutex> lock(*mutex);
        runs++;
        lastThread = std::this_thread::get_id();
        if (throwKind == 1)
            throw cv::Exception(cv::Error::StsError, "step failed", "Process", __FILE__, __LINE__);
        if (throwKind == 2)
            throw std::bad_alloc();
        for (size_t i = 0; i < cloud->GetElementCount(); ++i)
            cloud->PointAt(i)[2] += delta_;
        return true;
    }
    bool IsEnabled() override { return true; }
    std::atomic<int> runs{0};
    // Written under the lock and read by a test only after AddScan has returned.
    std::thread::id lastThread; // under the step mutex
    int throwKind = 0;

private:
    float delta_;
};

// Keeps what it is given, with the z values of its point-cloud components as
// they were on arrival.
class Recorder : public ScanDataReceiver<GenDCScan> {
public:
    // Only components of format kABC32f are read. Each point takes 12 bytes with z at offset 8, so
    // the loop starts at 8 and steps by 12, and the at + 4 bound stops at the last whole z. A 2x2
    // cloud of 48 bytes gives offsets 8, 20, 32 and 44. Values are copied before the lock, which
    // guards only the two pushes.
    bool AddScan(std::shared_ptr<GenDCScan> scan) override
    {
        std::vector<float> z;
        for (const auto& c : scan->Components()) {
            if (c->GetFormat() != kABC32f)
                continue;
            auto part = c->FindPart(kABC32f);
            for (uint64_t at = 8; at + 4 <= part->GetDataSize(); at += 12) {
                float v;
                std::memcpy(&v, part->GetData() + at, 4);
                z.push_back(v);
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        scans.push_back(scan);
        zs.push_back(z);
        return true;
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<GenDCScan>> scans;
    std::vector<std::vector<float>> zs;
};

// Every point gets x 1 and y 2, and z is z0 plus the point's index, so each z tells where the
// point sits. CloudPart(3, 1, 10.0f) gives z 10, 11 and 12. The memcpy copies as many bytes as the
// part's data holds.
TPart CloudPart(uint32_t w, uint32_t h, float z0)
{
    TPart p = ImagePart(kABC32f, w, h, 12);
    std::vector<float> f(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < f.size() / 3; ++i) {
        f[3 * i] = 1.0f;
        f[3 * i + 1] = 2.0f;
        f[3 * i + 2] = z0 + static_cast<float>(i);
    }
    std::memcpy(p.data.data(), f.data(), p.data.size());
    return p;
}

// Builds a container with frame id 41, the id the error logs show. The optional patch edits the
// raw bytes, using the offsets recorded in the built container. EXPECT_TRUE is used instead of
// ASSERT_TRUE because gtest's ASSERT macros only work in functions returning void. The scan keeps
// the shared frame together with the components parsed from it.
std::shared_ptr<GenDCScan> MakeScan(const std::vector<TComponent>& components,
                                    const std::function<void(std::vector<uint8_t>&, const TContainer&)>& patch = {})
{
    TContainer built = Build(41, components);
    if (patch)
        patch(built.bytes, built);
    auto frame = std::make_shared<std::vector<uint8_t>>(built.bytes);
    GenDCContainer container;
    EXPECT_TRUE(container.SetData(frame->data(), frame->size(), false));
    return std::make_shared<GenDCScan>(frame, container.GetComponents(), 1);
}

TComponent Comp(uint32_t format, TPart part)
{
    TComponent c;
    c.format = format;
    c.parts.push_back(std::move(part));
    return c;
}

// first adds 100 and second adds 1000, registered in that order, so a point that went through both
// steps ends 1100 above its start.
struct Fixture {
    std::shared_ptr<ProcessingEngine<PointCloud_XYZ32f>> engine = std::make_shared<ProcessingEngine<PointCloud_XYZ32f>>();
    std::shared_ptr<GenDCProcessingAdapter> adapter = std::make_shared<GenDCProcessingAdapter>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<ShiftStep> first = std::make_shared<ShiftStep>(100.0f);
    std::shared_ptr<ShiftStep> second = std::make_shared<ShiftStep>(1000.0f);
    std::atomic<int> launched{0};

    Fixture()
    {
        engine->RegisterProcessingStep(first);
        engine->RegisterProcessingStep(second);
        adapter->AddProcessingEngine(static_cast<int32_t>(kABC32f), engine);
        adapter->SetScanReceiver(recorder);
        // std::launch::async gives each task its own thread. launched counts the tasks the adapter
        // hands out, one per point-cloud component.
        adapter->SetTaskLauncher([this](std::function<void()> task) {
            launched++;
            return std::async(std::launch::async, std::move(task));
        });
    }
};

// The Mono12 component has no engine, so only the two clouds launch tasks. The 2x2 cloud from 0
// becomes 1100 to 1103, and the 3x1 cloud from 10 becomes 1110 to 1112. The receiver gets the very
// same scan pointer, so the work was done in place.
TEST(GenDCProcessingAdapter, ProcessesEveryPointCloudBeforeForwarding)
{
    Fixture f;
    auto scan = MakeScan({Comp(kMono12, ImagePart(kMono12, 2, 2, 2)), Comp(kABC32f, CloudPart(2, 2, 0.0f)),
                          Comp(kABC32f, CloudPart(3, 1, 10.0f))});
    EXPECT_TRUE(f.adapter->AddScan(scan));
    EXPECT_EQ(f.launched.load(), 2);
    ASSERT_EQ(f.recorder->scans.size(), 1u);
    EXPECT_EQ(f.recorder->scans[0], scan);
    EXPECT_EQ(f.recorder->zs[0], (std::vector<float>{1100, 1101, 1102, 1103, 1110, 1111, 1112}));
}

// With no point cloud, nothing is launched and the scan still reaches the receiver. An adapter
// without a receiver still returns true.
TEST(GenDCProcessingAdapter, ScansWithoutAPointCloudGoOnWithoutATask)
{
    Fixture f;
    auto scan = MakeScan({Comp(kMono12, ImagePart(kMono12, 2, 2, 2))});
    EXPECT_TRUE(f.adapter->AddScan(scan));
    EXPECT_EQ(f.launched.load(), 0);
    ASSERT_EQ(f.recorder->scans.size(), 1u);

    GenDCProcessingAdapter alone; // no receiver: still taken
    EXPECT_TRUE(alone.AddScan(scan));
}

// For both exception kinds, the throw from the first step stops the engine: second never runs, z
// stays 5 and 6, and one error line names frame 41. The scan is still forwarded and AddScan still
// returns true.
TEST(GenDCProcessingAdapter, AFailingStepEndsThatScansProcessingAndTheScanIsDelivered)
{
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        Fixture f;
        f.first->throwKind = kind;
        LogCapture log;
        EXPECT_TRUE(f.adapter->AddScan(MakeScan({Comp(kABC32f, CloudPart(2, 1, 5.0f))})));
        ASSERT_EQ(f.recorder->scans.size(), 1u);
        EXPECT_EQ(f.recorder->zs[0], (std::vector<float>{5, 6}));
        EXPECT_EQ(f.second->runs.load(), 0);
        EXPECT_EQ(log.Count("[ERROR]: Frame[41] - processing stopped: "), 1u) << log.Text();
    }
}

// When the launcher throws std::system_error, the task runs on the test's own thread. The shown
// checks are that the full shift of 1100 is applied there and that exactly one warning is logged.
TEST(GenDCProcessingAdapter, ATaskThatCannotStartRunsOnTheCallingThread)
{
    Fixture f;
    f.adapter->SetTaskLauncher([&](std::function<void()>) -> std::future<void> {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    LogCapture log;
    EXPECT_TRUE(f.adapter->AddScan(MakeScan({Comp(kABC32f, CloudPart(2, 1, 0.0f))})));
    ASSERT_EQ(f.recorder->scans.size(), 1u);
    EXPECT_EQ(f.recorder->zs[0], (std::vector<float>{1100, 1101}));
    EXPECT_EQ(f.second->lastThread, std::this_thread::get_id());
    EXPECT_EQ(log.Count("[WARN]"), 1u) << log.Text();
}

// Holds each task until the other task of the same scan has arrived too.
class RendezvousStep : public Step {
public:
    // Each arrival bumps arrived_ and wakes any waiter. bothArrived rounds arrived_ up to the next
    // even number: the first task of a scan (arrived_ 1) waits for 2, and its partner (arrived_ 2)
    // passes at once and releases it. The next scan then waits for 4. If the partner has not come
    // within 60 seconds, apart is set instead of failing here.
    bool Process(std::shared_ptr<PointCloud_XYZ32f>) override
    {
        // Counts per thread: a thread kept from scan to scan counts on, a
        // new one (even one reusing an old id) starts at 1.
        thread_local int visits = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        threads.push_back(std::this_thread::get_id());
        visitsSoFar.push_back(++visits);
        ++arrived_;
        arrivedChanged_.notify_all();
        const int bothArrived = (arrived_ + 1) / 2 * 2;
        if (!arrivedChanged_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= bothArrived; }))
            apart = true;
        return true;
    }
    bool IsEnabled() override { return true; }
    std::vector<std::thread::id> threads; // under mutex_, read after the scans
    std::vector<int> visitsSoFar;
    bool apart = false;

private:
    std::mutex mutex_;
    std::condition_variable arrivedChanged_;
    int arrived_ = 0;
};

// The adapter is destroyed at the end of the block, before the recorded ids are read. Six visits
// from three scans must come from exactly two threads, neither of them the test thread. The last
// two visits both being 3 shows that each thread ran one task of every scan, because a new thread
// would count from 1.
TEST(GenDCProcessingAdapter, ComponentTasksRunTogetherOnThreadsKeptFromScanToScan)
{
    auto engine = std::make_shared<ProcessingEngine<PointCloud_XYZ32f>>();
    auto step = std::make_shared<RendezvousStep>();
    engine->RegisterProcessingStep(step);
    auto recorder = std::make_shared<Recorder>();
    {
        GenDCProcessingAdapter adapter; // its own launcher
        adapter.AddProcessingEngine(static_cast<int32_t>(kABC32f), engine);
        adapter.SetScanReceiver(recorder);
        for (int scan = 0; scan < 3; ++scan)
            EXPECT_TRUE(adapter.AddScan(
                MakeScan({Comp(kABC32f, CloudPart(2, 1, 0.0f)), Comp(kABC32f, CloudPart(1, 1, 5.0f))})));
    }
    EXPECT_FALSE(step->apart) << "the two components of a scan did not run at the same time";
    EXPECT_EQ(recorder->scans.size(), 3u);
    ASSERT_EQ(step->threads.size(), 6u);
    const std::set<std::thread::id> threads(step->threads.begin(), step->threads.end());
    EXPECT_EQ(threads.size(), 2u) << "each scan on the same two threads";
    EXPECT_EQ(std::set<int>(step->visitsSoFar.end() - 2, step->visitsSoFar.end()), std::set<int>{3});
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Notes the threads it runs on.
class ThreadsStep : public Step {
public:
    // Only collects distinct thread ids, under its own mutex.
    bool Process(std::shared_ptr<PointCloud_XYZ32f>) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.insert(std::this_thread::get_id());
        return true;
    }
    bool IsEnabled() override { return true; }
    std::set<std::thread::id> threads; // read after the scans

private:
    std::mutex mutex_;
};

// 3000 single-component scans in a row must all run on one thread. This holds only if a finished
// task's thread is free again before the next AddScan.
TEST(GenDCProcessingAdapter, ScansOneAfterAnotherKeepToTheThreadsTheyNeed)
{
    // The next scan comes as soon as the last task has ended: the thread
    // that ran it must count as free by then, or the pool grows.
    auto engine = std::make_shared<ProcessingEngine<PointCloud_XYZ32f>>();
    auto step = std::make_shared<ThreadsStep>();
    engine->RegisterProcessingStep(step);
    GenDCProcessingAdapter adapter;
    adapter.AddProcessingEngine(static_cast<int32_t>(kABC32f), engine);
    const auto scan = MakeScan({Comp(kABC32f, CloudPart(1, 1, 0.0f))});
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(adapter.AddScan(scan));
    EXPECT_EQ(step->threads.size(), 1u);
}

// The patch makes the header claim more rows than the data holds. The adapter then launches no
// task, leaves z at 0 to 3, logs one error and still forwards the scan.
TEST(GenDCProcessingAdapter, APointCloudWhoseSizeDoesNotFitItsDataGoesOnUnprocessed)
{
    Fixture f;
    LogCapture log;
    auto scan = MakeScan({Comp(kABC32f, CloudPart(2, 2, 0.0f))}, [](std::vector<uint8_t>& b, const TContainer& c) {
        Put32(b, c.partAt[0][0] + 44, 3); // SizeY 3 over data for 2 rows
    });
    EXPECT_TRUE(f.adapter->AddScan(scan));
    EXPECT_EQ(f.launched.load(), 0);
    ASSERT_EQ(f.recorder->scans.size(), 1u);
    EXPECT_EQ(f.recorder->zs[0], (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(log.Count("[ERROR]"), 1u) << log.Text();
}

// The ZFilter gets read-only Scan3dAxisMinC 300 and Scan3dAxisMaxC 1200, is initialised and is
// enabled through WorkingAreaCFilter. For each emulator fault, a faulty scan must come out byte
// for byte unchanged with one error logged. A clean scan must have every non-zero point with z
// outside 300 to 1200 zeroed, all other points unchanged, and at least one point removed.
TEST(GenDCProcessingAdapter, EmulatorScansAreFilteredAndFaultySizesGoOnUnprocessed)
{
    auto settings = std::make_shared<SettingsInterface>();
    settings->AddSetting("Scan3dAxisMinC", std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RO, int32_t{300}));
    settings->AddSetting("Scan3dAxisMaxC",
                         std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RO, int32_t{1200}));
    auto area = std::make_shared<ZFilter>(settings, std::make_shared<KelvoDeviceInformationInterface>(settings));
    ASSERT_TRUE(area->Init());
    ASSERT_TRUE(settings->SetSettingValue("WorkingAreaCFilter", int32_t{1}).Ok());
    auto engine = std::make_shared<ProcessingEngine<PointCloud_XYZ32f>>();
    engine->RegisterProcessingStep(area);
    GenDCProcessingAdapter adapter;
    adapter.AddProcessingEngine(static_cast<int32_t>(kABC32f), engine);
    auto recorder = std::make_shared<Recorder>();
    adapter.SetScanReceiver(recorder);

    Emu::EmuStreamPlan plan;
    plan.count = 1;
    Emu::EmuSceneStream stream(plan);
    for (Emu::EmuFault fault :
         {Emu::EmuFault::None, Emu::EmuFault::SizeMismatch, Emu::EmuFault::HugeSize, Emu::EmuFault::HugeSizeY}) {
        SCOPED_TRACE(Emu::EmuFaultName(fault));
        std::vector<uint8_t> bytes = stream.Container(stream.Ids().at(0));
        Emu::ApplyFault(bytes, fault);
        auto scan = scan_test::MakeScan(bytes);
        ASSERT_NE(scan, nullptr);
        auto part = scan->GetComponentByFormat(kABC32f)->FindPart(kABC32f);
        ASSERT_NE(part, nullptr);
        const std::vector<uint8_t> before(part->GetData(), part->GetData() + part->GetDataSize());

        LogCapture log;
        EXPECT_TRUE(adapter.AddScan(scan));
        ASSERT_EQ(recorder->scans.back(), scan);
        const std::vector<uint8_t> after(part->GetData(), part->GetData() + part->GetDataSize());
        if (fault != Emu::EmuFault::None) {
            EXPECT_EQ(after, before);
            EXPECT_EQ(log.Count("[ERROR]"), 1u) << log.Text();
            continue;
        }
        size_t removed = 0;
        for (size_t at = 0; at + 12 <= before.size(); at += 12) {
            float was[3], now[3];
            std::memcpy(was, before.data() + at, 12);
            std::memcpy(now, after.data() + at, 12);
            const bool invalid = was[0] == 0 && was[1] == 0 && was[2] == 0;
            if (!invalid && (was[2] < 300.0f || was[2] > 1200.0f)) {
                EXPECT_TRUE(now[0] == 0 && now[1] == 0 && now[2] == 0) << at / 12;
                ++removed;
            } else {
                EXPECT_EQ(std::memcmp(was, now, 12), 0) << at / 12;
            }
        }
        EXPECT_GT(removed, 0u);
        EXPECT_EQ(log.Count("[ERROR]"), 0u) << log.Text();
    }
}

} // namespace
