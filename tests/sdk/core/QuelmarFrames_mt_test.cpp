/*
 * Exercises the SDK's frame delivery against an emulated sensor. Scans reach either a registered
 * callback or, without one, a scan buffer that Quelmar_GetFrame reads. The tests check what a
 * frame handle exposes and which codes mismatched calls return. They also check how held frames
 * and overflowing queues turn into SDK losses. Collector and Gate record deliveries under a mutex
 * and wake the test thread through a condition variable. Connected ties one emulator and one
 * connection to a scope. Each test sets TriggerSource, starts acquisition with a write and then
 * calls Trigger scan by scan, so it knows how many frames are in flight.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/QuelmarSdk.h"
#include "tests/sdk/core/support/EmulatedSensor.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Collects the frames the SDK hands to the callback, holding them. It
// unregisters before its members go: the SDK's consumer thread may still be
// inside OnFrame, notifying, when the test's last wait has returned, and
// unregistering waits for that call.
struct Collector {
    // Guards frames; changed is notified after each push so a waiting WaitFor rechecks its count.
    std::mutex mutex;
    std::condition_variable changed;
    // Kept in delivery order and not released by the collector unless release is set, so each
    // counts as held until the test releases it.
    std::vector<FrameHandle_t*> frames;
    // When set, OnFrame releases each frame at once and keeps the pointer only so Count still goes
    // up.
    std::atomic<bool> release{false};
    // Set only when registration returned 0, so the destructor unregisters only a registration
    // this object made.
    SensorHandle_t* registered = nullptr;

    ~Collector()
    {
        if (registered != nullptr)
            Quelmar_UnregisterFrameCallback(registered);
    }
    int Register(SensorHandle_t* h)
    {
        // Passes this as the user pointer that OnFrame casts back, so the Collector must outlive
        // its registration, which the destructor ensures.
        const int r = Quelmar_RegisterFrameCallback(h, &Collector::OnFrame, this);
        if (r == 0)
            registered = h;
        return r;
    }

    static void OnFrame(FrameHandle_t* frame, void* user)
    {
        auto* self = static_cast<Collector*>(user);
        if (self->release) {
            Quelmar_ReleaseFrame(frame);
        }
        {
            // The lock covers only the push; notifying after it is dropped lets a woken waiter
            // take the mutex without blocking again.
            std::lock_guard<std::mutex> lock(self->mutex);
            self->frames.push_back(frame);
        }
        self->changed.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate form also counts frames that arrived before the wait began and ignores
        // spurious wakeups; on timeout it returns false, so ASSERT_TRUE fails instead of the test
        // hanging.
        return changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] { return frames.size() >= count; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
};

// Reads a query answer as decimal text; any nonzero SDK status becomes -1, which no counter
// compared here can equal.
int64_t ReadInt(SensorHandle_t* h, const char* query)
{
    char buf[64] = {};
    return Quelmar_ReadData(h, query, buf, sizeof buf) == 0 ? std::stoll(buf) : -1;
}

struct Connected {
    EmulatedSensor sensor;
    SensorHandle_t* h = nullptr;
    Connected()
    {
        // h stays null when the emulator did not start, so each test's ASSERT_NE on h stops it
        // there.
        if (!sensor.Ok()) return;
        h = Quelmar_Connect(sensor.Address().c_str(), 5000);
    }
    ~Connected()
    {
        // Tests that disconnect by hand set h to null first, so the handle is never disconnected
        // twice.
        if (h) Quelmar_Disconnect(h);
    }
};

TEST(QuelmarFrames, CallbackFramesCarryTheEmulatorsContainer)
{
    Connected c;
    ASSERT_NE(c.h, nullptr);
    Collector collector;
    ASSERT_EQ(collector.Register(c.h), 0);
    c.sensor->Acquisition().SetRateOverride(0);
    c.sensor->ControlPort().SetFeature({"TriggerSource", EmuDescriptor::Kind::Int, "1", "0", "2", "RW"});
    ASSERT_EQ(Quelmar_WriteData(c.h, "SetAcquisitionStart=1"), 0);
    c.sensor->Acquisition().Trigger();
    ASSERT_TRUE(collector.WaitFor(1));
    FrameHandle_t* f = collector.frames[0];

    uint64_t size = 0, id = 0;
    ASSERT_EQ(Quelmar_GetDataSize(f, &size), 0);
    ASSERT_EQ(Quelmar_GetFrameID(f, &id), 0);
    // Builds the container the emulator sends for this id at 64 by 48, so size and content can be
    // compared byte for byte.
    Emu::EmuScan expected;
    expected.id = id;
    expected.width = 64;
    expected.height = 48;
    const auto bytes = Emu::EmuGenDCBuilder::Build(expected);
    ASSERT_EQ(size, bytes.size());
    std::vector<uint8_t> raw(size);
    // One byte short is refused with -104 and a negative size with -103; only a buffer of the full
    // size succeeds.
    EXPECT_EQ(Quelmar_GetRawData(f, raw.data(), static_cast<int32_t>(size - 1)), -104);
    EXPECT_EQ(Quelmar_GetRawData(f, raw.data(), -1), -103);
    ASSERT_EQ(Quelmar_GetRawData(f, raw.data(), static_cast<int32_t>(size)), 0);
    EXPECT_EQ(raw, bytes);
    // Ranged copies: inside, up to the end, empty at the end; beyond it nothing.
    struct Range {
        uint64_t offset, size;
        int status;
    };
    // Offset 0 for 56 bytes lies inside, offset 100 reaches the end exactly, and offset size for 0
    // bytes is an empty success. size-4 plus 5 runs one byte past the end, size+1 starts beyond
    // it, and 8 plus the largest uint64_t would wrap if added; all three must give -103.
    for (const Range& r : {Range{0, 56, 0}, Range{100, size - 100, 0}, Range{size, 0, 0}, Range{size - 4, 5, -103},
                           Range{size + 1, 0, -103}, Range{8, ~uint64_t{0}, -103}}) {
        // Sixteen spare bytes of 0xEE follow each copy; the last one must survive, so no ranged
        // copy, failed or not, writes past what it was asked for.
        std::vector<uint8_t> part(16 + (r.status == 0 ? r.size : 0), 0xEE);
        EXPECT_EQ(Quelmar_GetRawDataRange(f, r.offset, part.data(), r.size), r.status) << r.offset << "+" << r.size;
        if (r.status == 0) EXPECT_TRUE(std::equal(part.begin(), part.begin() + r.size, bytes.begin() + r.offset));
        EXPECT_EQ(part.back(), 0xEE);
    }
    EXPECT_EQ(Quelmar_GetRawDataRange(f, 0, nullptr, 8), -101);

    // Sized for 64 by 48 pixels at 12 bytes each for range data and 2 bytes each for intensity.
    std::vector<uint8_t> range(64 * 48 * 12);
    EXPECT_EQ(Quelmar_GetRangeData(f, range.data(), static_cast<int32_t>(range.size())), 0);
    std::vector<uint8_t> intensity(64 * 48 * 2);
    EXPECT_EQ(Quelmar_GetIntensityData(f, intensity.data(), static_cast<int32_t>(intensity.size())), 0);
    // A component id the frame does not carry gives -202, while a buffer of only 16 bytes is
    // passed.
    EXPECT_EQ(Quelmar_GetComponentData(f, 0x01080001, intensity.data(), 16), -202);

    int32_t count = 0;
    EXPECT_EQ(Quelmar_GetNumberOfComponents(f, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Quelmar_GetNumberOfChunks(f, &count), 0);
    EXPECT_EQ(count, 3);
    uint32_t index = 0, length = 0, chunkId = 0;
    // The index found by id must name the same chunk when looked up by index; index 3 equals the
    // chunk count of three and is out of range.
    EXPECT_EQ(Quelmar_GetChunkInfo(f, Emu::EmuGenDCBuilder::kChunkCrc, &index, &length), 0);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(Quelmar_GetChunkInfo(f, 0x12345678, &index, &length), -202);
    EXPECT_EQ(Quelmar_GetChunkInfoByIndex(f, index, &chunkId, &length), 0);
    EXPECT_EQ(chunkId, Emu::EmuGenDCBuilder::kChunkCrc);
    EXPECT_EQ(Quelmar_GetChunkInfoByIndex(f, 3, &chunkId, &length), -102);
    uint64_t crc = 0;
    EXPECT_EQ(Quelmar_GetChunkData(f, Emu::EmuGenDCBuilder::kChunkCrc, &crc, sizeof crc), 0);
    // The chunk is 8 bytes long, but the value read must fit in its lower 32 bits.
    EXPECT_EQ(crc >> 32, 0u);

    ComponentInfo info{};
    // size is filled in before the call, as the discovery tests do for SensorInfo.
    info.size = sizeof info;
    EXPECT_EQ(Quelmar_GetComponentInfo(f, 0x026000C0, &info), 0);
    EXPECT_STREQ(info.pixelFormatName, "Coord3D_ABC32f");
    EXPECT_EQ(info.sizeX, 64u);
    // Index 9 is past the four components, so the lookup gives -102 rather than -202.
    EXPECT_EQ(Quelmar_GetComponentInfoByIndex(f, 9, &info), -102);

    EXPECT_EQ(Quelmar_ReleaseFrame(f), 0);
    // A released handle becomes unknown: a second release and any later read give -103.
    EXPECT_EQ(Quelmar_ReleaseFrame(f), -103);
    EXPECT_EQ(Quelmar_GetDataSize(f, &size), -103);
}

TEST(QuelmarFrames, NullAndUnknownFramesAndHandles)
{
    uint64_t v = 0;
    int32_t n = 0;
    // 0x10 was never issued as a frame; each call must answer -103 for it and -101 for null.
    auto* bogus = reinterpret_cast<FrameHandle_t*>(0x10);
    struct Case {
        const char* what;
        int nullFrame;
        int unknownFrame;
    };
    // Every call runs while the array is initialised, so all answers exist before the loop checks
    // them.
    const Case cases[] = {
        {"release", Quelmar_ReleaseFrame(nullptr), Quelmar_ReleaseFrame(bogus)},
        {"id", Quelmar_GetFrameID(nullptr, &v), Quelmar_GetFrameID(bogus, &v)},
        {"size", Quelmar_GetDataSize(nullptr, &v), Quelmar_GetDataSize(bogus, &v)},
        {"raw", Quelmar_GetRawData(nullptr, &v, 8), Quelmar_GetRawData(bogus, &v, 8)},
        {"raw range", Quelmar_GetRawDataRange(nullptr, 0, &v, 8), Quelmar_GetRawDataRange(bogus, 0, &v, 8)},
        {"chunks", Quelmar_GetNumberOfChunks(nullptr, &n), Quelmar_GetNumberOfChunks(bogus, &n)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.nullFrame, -101) << c.what;
        EXPECT_EQ(c.unknownFrame, -103) << c.what;
    }
    // A null output pointer gives -101 even for an unknown frame.
    EXPECT_EQ(Quelmar_GetFrameID(bogus, nullptr), -101);
    // A sensor handle never returned by Quelmar_Connect gives -1 for registering, unregistering
    // and GetFrame, whatever the other arguments are.
    auto* never = reinterpret_cast<SensorHandle_t*>(0x20);
    EXPECT_EQ(Quelmar_RegisterFrameCallback(never, nullptr, nullptr), -1);
    EXPECT_EQ(Quelmar_UnregisterFrameCallback(never), -1);
    FrameHandle_t* f = nullptr;
    EXPECT_EQ(Quelmar_GetFrame(never, nullptr, 0), -1);
    EXPECT_EQ(Quelmar_GetFrame(never, &f, 0), -1);
}

// With ten frames held the next scans are refused, counted as SDK losses;
// after one release delivery resumes.
TEST(QuelmarFrames, TenHeldFramesLimitDeliveryAndCountLosses)
{
    Connected c;
    ASSERT_NE(c.h, nullptr);
    FrameHandle_t* f = nullptr;
    // On a live handle a null callback is -101, unlike the -1 an unknown handle gets.
    EXPECT_EQ(Quelmar_RegisterFrameCallback(c.h, nullptr, nullptr), -101);
    Collector collector;
    ASSERT_EQ(collector.Register(c.h), 0);
    c.sensor->ControlPort().SetFeature({"TriggerSource", EmuDescriptor::Kind::Int, "1", "0", "2", "RW"});
    ASSERT_EQ(Quelmar_WriteData(c.h, "SetAcquisitionStart=1"), 0);
    // One scan at a time: a burst may overflow the stream's input queue on
    // a loaded machine, which is a loss of its own.
    for (size_t i = 1; i <= 10; ++i) {
        c.sensor->Acquisition().Trigger();
        ASSERT_TRUE(collector.WaitFor(i));
    }
    // With the callback holding ten frames, GetFrame gives -304.
    EXPECT_EQ(Quelmar_GetFrame(c.h, &f, 1000), -304);  // at the limit: at once

    const int64_t lostBefore = ReadInt(c.h, "GetLostFramesSDK");
    // Each extra trigger must raise the SDK loss counter by exactly one; polling every 5 ms until
    // it does keeps the final check from racing the consumer thread.
    for (int k = 1; k <= 2; ++k) {
        c.sensor->Acquisition().Trigger();
        const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (ReadInt(c.h, "GetLostFramesSDK") < lostBefore + k && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ReadInt(c.h, "GetLostFramesSDK"), lostBefore + 2);
    // Neither refused scan reached the callback.
    EXPECT_EQ(collector.Count(), 10u);

    // One release frees a slot, so the next scan arrives as the eleventh frame; frames[0] is then
    // skipped in the loop because it was already released.
    ASSERT_EQ(Quelmar_ReleaseFrame(collector.frames[0]), 0);
    c.sensor->Acquisition().Trigger();
    ASSERT_TRUE(collector.WaitFor(11));
    for (size_t i = 1; i < collector.frames.size(); ++i) EXPECT_EQ(Quelmar_ReleaseFrame(collector.frames[i]), 0);
}

// Holds the stream's consumer thread in its first call until opened; keeps
// the Id of every frame and releases it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<uint64_t> ids;

    static void OnFrame(FrameHandle_t* frame, void* user)
    {
        auto* self = static_cast<Gate*>(user);
        uint64_t id = 0;
        // The Id is read before the release, since a released handle answers -103.
        Quelmar_GetFrameID(frame, &id);
        Quelmar_ReleaseFrame(frame);
        std::unique_lock<std::mutex> lock(self->mutex);
        self->ids.push_back(id);
        self->changed.notify_all();
        // The first call blocks here until Open, holding the consumer thread inside the callback;
        // the wait drops the mutex, so WaitFor can still read ids. After Open, later calls pass
        // straight through.
        self->changed.wait(lock, [&] { return self->open; });
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] { return ids.size() >= count; });
    }
    void Open()
    {
        {
            // Setting open under the lock means a callback between its predicate check and its
            // wait cannot miss the wakeup.
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

// Scans that arrive faster than the consumer thread takes them (here it is
// held in the callback; on a loaded machine it may just not get the
// processor) overflow the stream's input queue: the newest stay, and every
// other one is counted as lost in the SDK, none as lost by the sensor.
TEST(QuelmarFrames, BurstBeyondTheInputQueueKeepsTheNewestAndCountsTheRest)
{
    Connected c;
    ASSERT_NE(c.h, nullptr);
    Gate gate;
    ASSERT_EQ(Quelmar_RegisterFrameCallback(c.h, &Gate::OnFrame, &gate), 0);
    c.sensor->Acquisition().SetRateOverride(0);
    c.sensor->ControlPort().SetFeature({"TriggerSource", EmuDescriptor::Kind::Int, "1", "0", "2", "RW"});
    ASSERT_EQ(Quelmar_WriteData(c.h, "SetAcquisitionStart=1"), 0);
    const int64_t capacity = ReadInt(c.h, "GetInputQueueSize");
    // The expected loss count kBurst - capacity, here 6 - 2 = 4, holds only for a queue of two.
    ASSERT_EQ(capacity, 2);
    c.sensor->Acquisition().Trigger();
    ASSERT_TRUE(gate.WaitFor(1));  // the consumer thread is held from here on
    const int64_t lostBefore = ReadInt(c.h, "GetLostFramesSDK");

    constexpr int64_t kBurst = 6;
    // Burst scans get ids first+1 to first+6; the queue keeps the newest two, first+5 and first+6,
    // and pushes out four.
    for (int64_t i = 0; i < kBurst; ++i) c.sensor->Acquisition().Trigger();
    const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
    // The gate stays shut until all four losses are counted; opening earlier would let the
    // consumer take a scan and change which scans are lost.
    while (ReadInt(c.h, "GetLostFramesSDK") < lostBefore + kBurst - capacity && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    gate.Open();
    // One gated frame plus the two queued ones makes three callbacks.
    ASSERT_TRUE(gate.WaitFor(1 + capacity));

    EXPECT_EQ(ReadInt(c.h, "GetLostFramesSDK"), lostBefore + kBurst - capacity);
    // All drops happened inside the SDK, so the device's loss counter stays zero.
    EXPECT_EQ(ReadInt(c.h, "GetLostFramesDevice"), 0);
    // The consumer thread may still be leaving the last call: unregistering
    // waits for it, before the gate goes.
    ASSERT_EQ(Quelmar_UnregisterFrameCallback(c.h), 0);
    // The consumer thread wrote ids under this mutex; after unregistering it writes no more.
    std::lock_guard<std::mutex> lock(gate.mutex);
    const uint64_t first = gate.ids[0];
    EXPECT_EQ(gate.ids, (std::vector<uint64_t>{first, first + kBurst - 1, first + kBurst}));
}

TEST(QuelmarFrames, WithoutCallbackGetFrameTakesFromTheScanBuffer)
{
    Connected c;
    ASSERT_NE(c.h, nullptr);
    c.sensor->ControlPort().SetFeature({"TriggerSource", EmuDescriptor::Kind::Int, "1", "0", "2", "RW"});
    ASSERT_EQ(Quelmar_WriteData(c.h, "SetAcquisitionStart=1"), 0);
    c.sensor->Acquisition().Trigger();
    FrameHandle_t* f = nullptr;
    // Without a callback the triggered scan waits in the scan buffer for GetFrame.
    ASSERT_EQ(Quelmar_GetFrame(c.h, &f, kPatienceMs), 0);
    // Held frames stay readable after a disconnect, until released.
    Quelmar_Disconnect(c.h);
    // Cleared so Connected's destructor does not disconnect a second time.
    c.h = nullptr;
    uint64_t id = 0;
    EXPECT_EQ(Quelmar_GetFrameID(f, &id), 0);
    EXPECT_EQ(Quelmar_ReleaseFrame(f), 0);
}

// Nobody takes the scans: the scan buffer keeps the newest two, and every
// scan it drops to make room is an SDK loss.
TEST(QuelmarFrames, ScansDroppedByAFullScanBufferAreSdkLosses)
{
    Connected c;
    ASSERT_NE(c.h, nullptr);
    c.sensor->ControlPort().SetFeature({"TriggerSource", EmuDescriptor::Kind::Int, "1", "0", "2", "RW"});
    ASSERT_EQ(Quelmar_WriteData(c.h, "SetAcquisitionStart=1"), 0);
    const int64_t lostBefore = ReadInt(c.h, "GetLostFramesSDK");
    // One scan at a time, so that the stream's input queue drops none.
    for (int64_t n = 1; n <= 4; ++n) {
        c.sensor->Acquisition().Trigger();
        const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
        // For the first two scans arrival shows as the output queue counter reaching n. From the
        // third on the buffer is full, so arrival shows as one more SDK loss: n=3 gives one loss
        // and n=4 gives two.
        auto arrived = [&] {
            return n <= 2 ? ReadInt(c.h, "GetOutputQueueCounter") == n
                          : ReadInt(c.h, "GetLostFramesSDK") == lostBefore + n - 2;
        };
        while (!arrived() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(arrived()) << n;
    }
    EXPECT_EQ(ReadInt(c.h, "GetLostFramesSDK"), lostBefore + 2);
    EXPECT_EQ(ReadInt(c.h, "GetLostFramesDevice"), 0);
    FrameHandle_t* f = nullptr;
    ASSERT_EQ(Quelmar_GetFrame(c.h, &f, kPatienceMs), 0);
    uint64_t first = 0;
    EXPECT_EQ(Quelmar_GetFrameID(f, &first), 0);
    EXPECT_EQ(Quelmar_ReleaseFrame(f), 0);
    ASSERT_EQ(Quelmar_GetFrame(c.h, &f, kPatienceMs), 0);
    uint64_t second = 0;
    EXPECT_EQ(Quelmar_GetFrameID(f, &second), 0);
    EXPECT_EQ(Quelmar_ReleaseFrame(f), 0);
    // The two kept scans come out oldest first, so their ids are consecutive.
    EXPECT_EQ(second, first + 1);
}

TEST(QuelmarFrames, UnregisteringReturnsScansToTheBuffer)
{
    Connected c;
    ASSERT_NE(c.h, nullptr);
    Collector collector;
    // Frames are released inside the callback, so none stay held and only Count is used.
    collector.release = true;
    ASSERT_EQ(collector.Register(c.h), 0);
    c.sensor->ControlPort().SetFeature({"TriggerSource", EmuDescriptor::Kind::Int, "1", "0", "2", "RW"});
    ASSERT_EQ(Quelmar_WriteData(c.h, "SetAcquisitionStart=1"), 0);
    c.sensor->Acquisition().Trigger();
    ASSERT_TRUE(collector.WaitFor(1));
    FrameHandle_t* f = nullptr;
    // While a callback is registered the scan went to it, so the scan buffer is empty and GetFrame
    // gives -202 within its 20 ms.
    EXPECT_EQ(Quelmar_GetFrame(c.h, &f, 20), -202);
    ASSERT_EQ(Quelmar_UnregisterFrameCallback(c.h), 0);
    // After unregistering, the next scan goes to the scan buffer and the callback's count stays at
    // one.
    c.sensor->Acquisition().Trigger();
    ASSERT_EQ(Quelmar_GetFrame(c.h, &f, kPatienceMs), 0);
    EXPECT_EQ(collector.Count(), 1u);
    EXPECT_EQ(Quelmar_ReleaseFrame(f), 0);
}

}  // namespace
