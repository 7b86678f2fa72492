/*
 * Tests C API frame callbacks under concurrency with emulated sensors. In the first test, both
 * sensors' callbacks push frames into one shared FrameQueue, each tagged with its sensor's index
 * by a SensorSlot. Two Reader threads pop, read and release those frames while the callbacks keep
 * producing, and Close lets the readers end once the queue is drained. The second test uses
 * Blocking callbacks that hold a frame until released. It shows that registering a new callback
 * waits for the running one, and that the next scan goes to the new one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/core/QuelmarSdk.h"
#include "tests/sdk/core/support/EmulatedSensor.h"

namespace {

// Frames from every sensor's callback, handed to reader threads.
struct FrameQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<FrameHandle_t*> frames;
    // Per-sensor delivery counts, indexed by SensorSlot::index, so the trigger loop can wait for
    // each sensor separately.
    std::atomic<int> delivered[2]{};
    std::atomic<int> readOk{0};
    std::atomic<int> readFailed{0};
    bool closed = false;

    void Push(FrameHandle_t* f)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(f);
        }
        changed.notify_all();
    }
    FrameHandle_t* Pop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return closed || !frames.empty(); });
        // Pop returns null only after Close with an empty queue, which ends the Reader loop;
        // frames pushed before Close are still handed out.
        if (frames.empty()) return nullptr;
        FrameHandle_t* f = frames.front();
        frames.pop_front();
        return f;
    }
    void Close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
        }
        changed.notify_all();
    }
};

struct SensorSlot {
    FrameQueue* queue;
    int index;
    static void OnFrame(FrameHandle_t* frame, void* user)
    {
        auto* self = static_cast<SensorSlot*>(user);
        // Read in the callback too, while readers work on other frames.
        uint64_t id = 0;
        // A failed ID read in the callback counts as a read failure, but the frame is still queued
        // for the readers.
        if (Quelmar_GetFrameID(frame, &id) != 0) self->queue->readFailed++;
        self->queue->delivered[self->index]++;
        self->queue->Push(frame);
    }
};

void Reader(FrameQueue& q)
{
    std::vector<uint8_t> bytes;
    while (FrameHandle_t* f = q.Pop()) {
        uint64_t size = 0, id = 0;
        bool ok = Quelmar_GetDataSize(f, &size) == 0 && Quelmar_GetFrameID(f, &id) == 0;
        // The buffer is sized from the reported data size; if that read failed, size stays 0 and
        // ok already skips the raw read.
        bytes.assign(size, 0);
        ok = ok && Quelmar_GetRawData(f, bytes.data(), static_cast<int32_t>(size)) == 0;
        // The range buffer's byte size, not its element count, is passed as the limit.
        std::vector<float> range(64 * 48 * 3);
        ok = ok && Quelmar_GetRangeData(f, range.data(), static_cast<int32_t>(range.size() * sizeof(float))) == 0;
        ok = ok && Quelmar_ReleaseFrame(f) == 0;
        (ok ? q.readOk : q.readFailed)++;
    }
}

bool WaitUntil(const std::function<bool()>& done)
{
    // Polls every millisecond and returns false once the kPatienceMs deadline has passed with done
    // still false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Callbacks of two sensors run on their own consumer threads while two
// other threads read and release the frames they hand out.
TEST(TwoSensorCallbacks, CallbacksAndReadersOfTwoSensorsRunTogether)
{
    EmulatedSensor sensors[2];
    ASSERT_TRUE(sensors[0].Ok() && sensors[1].Ok());
    FrameQueue queue;
    SensorSlot slots[2] = {{&queue, 0}, {&queue, 1}};
    SensorHandle_t* handles[2] = {};
    for (int i = 0; i < 2; ++i) {
        // Trigger source 1 is set on each emulator before connecting, and scans are then started
        // by the Trigger calls below.
        sensors[i]->ControlPort().SetFeature({"TriggerSource", EmuDescriptor::Kind::Int, "1", "0", "2", "RW"});
        handles[i] = Quelmar_Connect(sensors[i].Address().c_str(), 5000);
        ASSERT_NE(handles[i], nullptr);
        ASSERT_EQ(Quelmar_RegisterFrameCallback(handles[i], &SensorSlot::OnFrame, &slots[i]), 0);
        ASSERT_EQ(Quelmar_WriteData(handles[i], "SetAcquisitionStart=1"), 0);
    }
    std::thread readers[2] = {std::thread(Reader, std::ref(queue)), std::thread(Reader, std::ref(queue))};
    constexpr int kScans = 12;
    // One scan per sensor at a time: a burst could overflow the input queue
    // on a loaded machine, a loss of its own.
    for (int n = 1; n <= kScans; ++n) {
        sensors[0]->Acquisition().Trigger();
        sensors[1]->Acquisition().Trigger();
        // Each round waits until both sensors have delivered n frames before triggering again.
        ASSERT_TRUE(WaitUntil([&] { return queue.delivered[0] >= n && queue.delivered[1] >= n; })) << n;
    }
    // Closing only after all 24 frames (2 × 12) were counted keeps the readers from stopping
    // before the queue is empty.
    ASSERT_TRUE(WaitUntil([&] { return queue.readOk + queue.readFailed >= 2 * kScans; }));
    queue.Close();
    for (auto& t : readers) t.join();
    // All 24 frames, 12 per sensor, must be read and released, and no ID read in any callback may
    // have failed.
    EXPECT_EQ(queue.readOk, 2 * kScans);
    EXPECT_EQ(queue.readFailed, 0);
    for (auto* h : handles) {
        // Callbacks are unregistered before each disconnect.
        EXPECT_EQ(Quelmar_UnregisterFrameCallback(h), 0);
        Quelmar_Disconnect(h);
    }
}


// Registering another callback while one runs waits for the running one to
// finish (the dispatcher's lock); the next scan goes to the new callback.
struct Blocking {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, release = false, finished = false;
    int calls = 0;
    // Holds its own mutex for the whole call and blocks until release is set, so the test can keep
    // a callback running. finished is set only after the frame is released.
    static void OnFrame(FrameHandle_t* frame, void* user)
    {
        auto* self = static_cast<Blocking*>(user);
        std::unique_lock<std::mutex> lock(self->mutex);
        ++self->calls;
        self->entered = true;
        self->changed.notify_all();
        // wait gives up the mutex while blocked, which lets the test thread take it to set
        // release.
        self->changed.wait(lock, [&] { return self->release; });
        Quelmar_ReleaseFrame(frame);
        self->finished = true;
    }
};

TEST(TwoSensorCallbacks, ReplacingACallbackLetsTheRunningOneFinishFirst)
{
    EmulatedSensor sensor;
    ASSERT_TRUE(sensor.Ok());
    sensor->ControlPort().SetFeature({"TriggerSource", EmuDescriptor::Kind::Int, "1", "0", "2", "RW"});
    SensorHandle_t* h = Quelmar_Connect(sensor.Address().c_str(), 5000);
    ASSERT_NE(h, nullptr);
    Blocking first, second;
    // The second callback is released from the start, so it returns at once.
    second.release = true;
    ASSERT_EQ(Quelmar_RegisterFrameCallback(h, &Blocking::OnFrame, &first), 0);
    ASSERT_EQ(Quelmar_WriteData(h, "SetAcquisitionStart=1"), 0);
    sensor->Acquisition().Trigger();
    {
        std::unique_lock<std::mutex> lock(first.mutex);
        ASSERT_TRUE(first.changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] { return first.entered; }));
    }
    std::atomic<bool> firstFinishedBeforeReturn{false};
    // Registration runs on its own thread because it blocks until first returns; finished is
    // sampled as soon as registration comes back.
    std::thread replace([&] {
        EXPECT_EQ(Quelmar_RegisterFrameCallback(h, &Blocking::OnFrame, &second), 0);
        std::lock_guard<std::mutex> lock(first.mutex);
        firstFinishedBeforeReturn = first.finished;
    });
    {
        std::lock_guard<std::mutex> lock(first.mutex);
        // Letting first return allows the waiting registration to complete.
        first.release = true;
    }
    first.changed.notify_all();
    replace.join();
    EXPECT_TRUE(firstFinishedBeforeReturn);
    // This scan must reach second, and first.calls stays at 1.
    sensor->Acquisition().Trigger();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(second.mutex);
        return second.finished;
    }));
    {
        std::lock_guard<std::mutex> lock(first.mutex);
        EXPECT_EQ(first.calls, 1);
    }
    // Not under a callback's own mutex: the dispatcher's lock comes first.
    EXPECT_EQ(Quelmar_UnregisterFrameCallback(h), 0);
    Quelmar_Disconnect(h);
}

}  // namespace
