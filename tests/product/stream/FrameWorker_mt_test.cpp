// The data stream's frame worker over a scripted SDK: what a buffer receives
// when a frame cannot be read or does not fit, frame Ids and the gap test,
// composite buffers, the engine's flush and stop, and the buffers-discarded
// event while the sensor's command channel is busy.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "product/GenTLBufferOV.h"
#include "product/GenTLDataStreamOV.h"
#include "product/SensorInterface.h"
#include "tests/product/sensor/support/SdkStandIn.h"
#include "tests/product/stream/support/StreamConsumer.h"

namespace QtlStreamTest {
namespace {

using GenTLCore::BufferBlock;
using GenTLCore::BufferFill;
using GenTLCore::CountedPtr;
using GenTLCore::GenTLBuffer;
using GenTLCore::SegmentFill;
using GenTLCore::StreamTag;
using GenTLCore::Virel::GenTLBufferOV;
using GenTLCore::Virel::GenTLDataStreamOV;
using GenTLCore::Virel::SensorInterface;
using GenTLCore::Virel::SensorSdkFunctions;
using GenTLCore::Virel::StreamFrameFunctions;
using GenTLCore::Virel::StreamTagOV;
using QtlSensorTest::SdkStandIn;

// ---- Scripted frames ----
struct ScriptedFrame {
  uint64_t id = 0;
  std::vector<uint8_t> bytes;
  // A nonzero status makes the matching accessor return it instead of the value. rawStatus governs
  // both GetRaw and GetRange.
  int idStatus = 0;
  int sizeStatus = 0;
  int rawStatus = 0;
};

std::mutex g_framesMutex;
// Scripts keyed by fake frame handle; Fixture::Deliver fills it and ~Fixture clears it.
std::map<FrameHandle_t*, ScriptedFrame> g_frames;

// A frame's script stays in place until the test clears the map (map nodes
// do not move when others are added), so its bytes are read without a copy.
const ScriptedFrame& Script(FrameHandle_t* frame) {
  std::lock_guard<std::mutex> lock(g_framesMutex);
  // operator[] inserts a default script (id 0, no bytes, statuses 0) for an unscripted frame, so
  // such a frame reads as empty.
  return g_frames[frame];
}

int GetId(FrameHandle_t* f, uint64_t* id) {
  const ScriptedFrame& s = Script(f);
  // The Id is written only on success; on failure the caller's value is left as it was.
  if (s.idStatus == 0) *id = s.id;
  return s.idStatus;
}
int GetSize(FrameHandle_t* f, uint64_t* size) {
  const ScriptedFrame& s = Script(f);
  if (s.sizeStatus == 0) *size = s.bytes.size();
  return s.sizeStatus;
}
int GetRaw(FrameHandle_t* f, void* buffer, int32_t room) {
  const ScriptedFrame& s = Script(f);
  if (s.rawStatus != 0) return s.rawStatus;
  // A buffer with less room than the frame gets -104 and no bytes; exactly enough room fits.
  if (static_cast<size_t>(room) < s.bytes.size()) return -104;
  std::memcpy(buffer, s.bytes.data(), s.bytes.size());
  return 0;
}
int GetRange(FrameHandle_t* f, uint64_t offset, void* buffer, uint64_t size) {
  const ScriptedFrame& s = Script(f);
  if (s.rawStatus != 0) return s.rawStatus;
  // Written as a subtraction so offset plus size cannot overflow. With 64 bytes, offset 60 and
  // size 8, 8 > 4 gives -103.
  if (offset > s.bytes.size() || size > s.bytes.size() - offset) return -103;
  std::memcpy(buffer, s.bytes.data() + offset, size);
  return 0;
}
// The frame accessors the engine is built with; all of them read g_frames.
const StreamFrameFunctions kScriptedFrames{&GetId, &GetSize, &GetRaw, &GetRange};

// ---- A command the test holds up ----
std::mutex g_slowMutex;
std::condition_variable g_slowChanged;
// Set once a GetExposureTime read is parked; g_slowRelease lets it go. Both are reset at the start
// of the test that uses them.
bool g_slowInside = false;
bool g_slowRelease = false;

int SlowReadData(SensorHandle_t* h, const char* query, char* buffer, int size) {
  // Only GetExposureTime is held; every other query, LostFramesTotal included, goes straight
  // through.
  if (std::string(query) == "GetExposureTime") {
    std::unique_lock<std::mutex> lock(g_slowMutex);
    g_slowInside = true;
    g_slowChanged.notify_all();
    g_slowChanged.wait(lock, [] { return g_slowRelease; });
  }
  return SdkStandIn::Functions().ReadData(h, query, buffer, size);
}

const SensorSdkFunctions& SlowSdk() {
  static SensorSdkFunctions functions = [] {
    SensorSdkFunctions f = SdkStandIn::Functions();
    f.ReadData = &SlowReadData;
    return f;
  }();
  return functions;
}

// The engine's hooks, open to the test.
class Engine : public GenTLDataStreamOV {
 public:
  using GenTLDataStreamOV::GenTLDataStreamOV;
  using GenTLDataStreamOV::CreateBuffer;
  using GenTLDataStreamOV::CreateCompositeBuffer;
  using GenTLDataStreamOV::QueueBufferToEngine;
  using GenTLDataStreamOV::ReclaimEngineBuffers;
  using GenTLDataStreamOV::StartEngine;
  using GenTLDataStreamOV::StopEngine;
  using GenTLDataStreamOV::WaitForFilledBuffer;
  using GenTLDataStreamOV::WriteCustomUInt32;
};

// Polls every millisecond until the condition holds, returning false once kFarMs has passed. The
// condition is always evaluated at least once.
template <class Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFarMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Fixture {
  SdkStandIn sdk;
  CountedPtr<SensorInterface> sensor;
  CountedPtr<Engine> engine;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> memory;
  // Frame handles start at Frame(1); each Deliver takes the next.
  int nextFrame = 1;

  explicit Fixture(const SensorSdkFunctions& functions = SdkStandIn::Functions(), int copyHelpers = -1) {
    // Scripted before the sensor exists, so every LostFramesTotal read gets "0" rather than the
    // -105 default.
    sdk.Answer("LostFramesTotal", "0");
    sensor = CountedPtr<SensorInterface>(new SensorInterface(SdkStandIn::Handle(), functions));
    engine = CountedPtr<Engine>(
        new Engine(CountedPtr<StreamTag>(new StreamTagOV("dev")), sensor, kScriptedFrames));
    // A negative count leaves the engine's own helper count in place.
    if (copyHelpers >= 0) engine->SetCopyHelpers(copyHelpers);
    EXPECT_TRUE(engine->StartEngine());
  }
  ~Fixture() {
    // The engine is stopped before the frame scripts go.
    engine->StopEngine();
    std::lock_guard<std::mutex> lock(g_framesMutex);
    g_frames.clear();
  }

  GenTLBuffer* Buffer(size_t size) {
    // Filled with 0xAB so bytes the worker did not write stand apart from copied ones.
    memory.push_back(std::make_unique<std::vector<uint8_t>>(size, 0xAB));
    CountedPtr<GenTLBuffer> b = engine->CreateBuffer(memory.back()->data(), size, nullptr, false);
    // kept holds a counted reference, so the raw pointer returned stays valid for the whole test.
    kept.push_back(b);
    return b.get();
  }
  GenTLBuffer* Composite(std::vector<size_t> sizes) {
    std::vector<BufferBlock> blocks;
    for (size_t size : sizes) {
      // Each segment gets its own allocation, so the segments are not contiguous.
      memory.push_back(std::make_unique<std::vector<uint8_t>>(size, 0xAB));
      blocks.push_back(BufferBlock{memory.back()->data(), size});
    }
    CountedPtr<GenTLBuffer> b = engine->CreateCompositeBuffer(blocks, nullptr, false);
    kept.push_back(b);
    return b.get();
  }
  // Hands a scripted frame to the SensorInterface as the SDK's thread does.
  FrameHandle_t* Deliver(const ScriptedFrame& script) {
    FrameHandle_t* frame = SdkStandIn::Frame(nextFrame++);
    {
      std::lock_guard<std::mutex> lock(g_framesMutex);
      g_frames[frame] = script;
    }
    // Fails if no callback is registered or 10 frames are already held.
    EXPECT_TRUE(sdk.Deliver(frame));
    return frame;
  }
  GenTLBuffer* Filled() {
    GenTLBuffer* b = nullptr;
    EXPECT_EQ(engine->WaitForFilledBuffer(b), GenTLDataStreamOV::EngineFilled);
    return b;
  }
  bool Released(FrameHandle_t* frame) {
    return WaitUntil([&] {
      const auto r = sdk.Released();
      return std::find(r.begin(), r.end(), frame) != r.end();
    });
  }
  size_t LostFramesQueries() {
    const auto calls = sdk.Calls();
    // Counts LostFramesTotal reads; the tests take each one as a buffers-discarded event.
    return std::count(calls.begin(), calls.end(), std::string("LostFramesTotal"));
  }

  std::vector<CountedPtr<GenTLBuffer>> kept;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // Bytes wrap modulo 256: Bytes(3, 254) is 254, 255, 0.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i);
  return v;
}

// Compares only these four fields of the fill.
bool SameFill(const BufferFill& a, const BufferFill& b) {
  return a.sizeFilled == b.sizeFilled && a.dataSize == b.dataSize && a.complete == b.complete &&
         a.largerThanBuffer == b.largerThanBuffer;
}

TEST(FrameWorker, AFrameThatCannotBeCopiedGivesAnIncompleteBufferAndTheWorkerGoesOn) {
  struct Case {
    const char* name;
    ScriptedFrame frame;
    BufferFill expected;
  };
  // Per case: size unreadable (sizeStatus -103), 200 bytes for a 100-byte buffer, and a failing
  // copy (rawStatus -103).
  const Case cases[] = {
      {"size unreadable", {5, Bytes(64, 1), 0, -103, 0}, {0, 0, 0, 0}},
      {"larger than the buffer", {5, Bytes(200, 1), 0, 0, 0}, {0, 200, 0, 1}},
      {"copy fails", {5, Bytes(64, 1), 0, 0, -103}, {0, 64, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    GenTLBuffer* first = f.Buffer(100);
    GenTLBuffer* second = f.Buffer(100);
    // The bad frame takes the first buffer; the good one must still reach the second, which shows
    // the worker goes on.
    f.engine->QueueBufferToEngine(*first);
    f.engine->QueueBufferToEngine(*second);
    FrameHandle_t* bad = f.Deliver(c.frame);
    ASSERT_EQ(f.Filled(), first);
    EXPECT_TRUE(SameFill(first->GetFill(), c.expected));
    EXPECT_TRUE(f.Released(bad));
    // The bad frame counts as one producer drop.
    EXPECT_EQ(f.sensor->ProducerDroppedFrames(), 1);
    EXPECT_TRUE(WaitUntil([&] { return f.LostFramesQueries() == 1u; }));  // one buffers-discarded event

    const ScriptedFrame good{6, Bytes(64, 9), 0, 0, 0};
    f.Deliver(good);
    ASSERT_EQ(f.Filled(), second);
    EXPECT_TRUE(SameFill(second->GetFill(), BufferFill{64, 64, 1, 0}));
    EXPECT_EQ(dynamic_cast<GenTLBufferOV*>(second)->FrameId(), 6u);
    EXPECT_TRUE(std::equal(good.bytes.begin(), good.bytes.end(), static_cast<uint8_t*>(second->GetBaseAddress())));
  }
}

TEST(FrameWorker, AnUnreadableIdGivesFrameIdZeroAndNoGapEvent) {
  Fixture f;
  // One buffer for each of the three frames.
  for (int i = 0; i < 3; ++i) f.engine->QueueBufferToEngine(*f.Buffer(100));
  f.Deliver({7, Bytes(10, 0), 0, 0, 0});
  EXPECT_EQ(dynamic_cast<GenTLBufferOV*>(f.Filled())->FrameId(), 7u);
  // idStatus -103 gives Frame Id 0. The Ids then run 7, 0, 8, and the gap test raises no event, as
  // the zero query count checks.
  f.Deliver({30, Bytes(10, 0), -103, 0, 0});
  EXPECT_EQ(dynamic_cast<GenTLBufferOV*>(f.Filled())->FrameId(), 0u);
  f.Deliver({8, Bytes(10, 0), 0, 0, 0});
  EXPECT_EQ(dynamic_cast<GenTLBufferOV*>(f.Filled())->FrameId(), 8u);
  EXPECT_EQ(f.LostFramesQueries(), 0u);
}

TEST(FrameWorker, WithTheSwitchOffNoEventAndNoQueryButTheDropsAreCounted) {
  Fixture f;
  // Writing 0 turns the event off. The calls are then cleared so only later reads of
  // LostFramesTotal count.
  ASSERT_EQ(f.engine->WriteCustomUInt32(GenTLDataStreamOV::RegEventNotification, 0), GC_ERR_SUCCESS);
  f.sdk.ClearCalls();
  FrameHandle_t* a = f.Deliver({1, Bytes(10, 0), 0, 0, 0});
  // No buffer is queued, so both frames are dropped, with Ids jumping from 1 to 5.
  FrameHandle_t* b = f.Deliver({5, Bytes(10, 0), 0, 0, 0});  // a gap as well
  EXPECT_TRUE(f.Released(a));
  EXPECT_TRUE(f.Released(b));
  // One frame more, into a buffer: the worker has dealt with the two before.
  f.engine->QueueBufferToEngine(*f.Buffer(100));
  f.Deliver({6, Bytes(10, 0), 0, 0, 0});
  EXPECT_NE(f.Filled(), nullptr);
  // Both drops are counted even though no event was raised.
  EXPECT_EQ(f.sensor->ProducerDroppedFrames(), 2);
  EXPECT_EQ(f.LostFramesQueries(), 0u);
}

TEST(FrameWorker, StopAnswersStoppedAtOnceAndTheFlushGivesInputThenFilledBuffers) {
  Fixture f;
  std::vector<GenTLBuffer*> b;
  for (int i = 0; i < 4; ++i) {
    b.push_back(f.Buffer(100));
    f.engine->QueueBufferToEngine(*b.back());
  }
  // The two frames fill b[0] and b[1] in queue order, leaving b[2] and b[3] queued.
  FrameHandle_t* one = f.Deliver({1, Bytes(10, 0), 0, 0, 0});
  FrameHandle_t* two = f.Deliver({2, Bytes(10, 0), 0, 0, 0});
  // Released only once its buffer waits in the engine's output.
  ASSERT_TRUE(f.Released(one));
  ASSERT_TRUE(f.Released(two));
  f.engine->StopEngine();
  GenTLBuffer* out = b[0];
  // out is preset to b[0]; the call overwrites it with nullptr.
  EXPECT_EQ(f.engine->WaitForFilledBuffer(out), GenTLDataStreamOV::EngineStopped);
  EXPECT_EQ(out, nullptr);
  std::vector<GenTLBuffer*> reclaimed;
  f.engine->ReclaimEngineBuffers(reclaimed);
  // Unfilled input buffers come back first, then the filled ones the consumer never fetched.
  EXPECT_EQ(reclaimed, (std::vector<GenTLBuffer*>{b[2], b[3], b[0], b[1]}));
}

TEST(FrameWorker, CompositeBuffersReceiveDescriptorAndDataInTheirSegments) {
  const std::vector<uint8_t> container = ContainerOf(4);
  // DescriptorSize is read little-endian from bytes 48 to 51; bytes 0x20, 0x01, 0, 0 give 288. The
  // uint32_t cast keeps the shift by 24 out of signed int.
  const uint64_t descriptor = container[48] | container[49] << 8 | container[50] << 16 | uint32_t(container[51]) << 24;
  ASSERT_LT(descriptor, container.size());
  const uint64_t data = container.size() - descriptor;

  Fixture f;
  // fits has 10 spare bytes in its data segment; tooSmall is one byte short.
  GenTLBuffer* fits = f.Composite({descriptor, data + 10});
  GenTLBuffer* tooSmall = f.Composite({descriptor, data - 1});
  f.engine->QueueBufferToEngine(*fits);
  f.engine->QueueBufferToEngine(*tooSmall);
  f.Deliver({4, container, 0, 0, 0});
  ASSERT_EQ(f.Filled(), fits);
  EXPECT_TRUE(SameFill(fits->GetFill(), BufferFill{container.size(), container.size(), 1, 0}));
  const std::vector<BufferBlock> segments = fits->GetSegments();
  const auto* s0 = static_cast<const uint8_t*>(segments[0].address);
  const auto* s1 = static_cast<const uint8_t*>(segments[1].address);
  EXPECT_TRUE(std::equal(container.begin(), container.begin() + descriptor, s0));
  EXPECT_TRUE(std::equal(container.begin() + descriptor, container.end(), s1));
  const std::vector<SegmentFill> fills = fits->GetSegmentFills();
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0].sizeFilled, descriptor);
  // The data segment reports the bytes written, not its capacity of data + 10.
  EXPECT_EQ(fills[1].sizeFilled, data);
  EXPECT_EQ(fills[1].complete, 1);

  f.Deliver({5, container, 0, 0, 0});
  ASSERT_EQ(f.Filled(), tooSmall);
  // Nothing counts as filled; the full size is reported along with largerThanBuffer.
  EXPECT_TRUE(SameFill(tooSmall->GetFill(), BufferFill{0, container.size(), 0, 1}));
  EXPECT_EQ(tooSmall->GetSegmentFills()[1].largerThanBuffer, 1);
  // Only the frame for tooSmall was dropped.
  EXPECT_EQ(f.sensor->ProducerDroppedFrames(), 1);
}

TEST(FrameWorker, CopyHelpersFollowTheProcessorsTheProcessMayUse) {
  // A container or taskset that grants two processors of many gets no
  // helpers: they would only take turns with the worker.
  cpu_set_t original;
  // Saved so each case can restore the process's affinity.
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  std::vector<int> cpus;
  // The allowed processor numbers, in ascending order.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &original)) cpus.push_back(cpu);
  struct Case {
    size_t processors;
    int helpers;
  };
  // Processor count to expected helpers: 1 and 2 give 0, 4 gives 1, 8 gives 3.
  for (const Case c : {Case{1, 0}, Case{2, 0}, Case{4, 1}, Case{8, 3}}) {
    if (c.processors > cpus.size()) continue;  // not on this machine
    SCOPED_TRACE(c.processors);
    cpu_set_t some;
    CPU_ZERO(&some);
    // Restricts the process to the first c.processors allowed processors.
    for (size_t i = 0; i < c.processors; ++i) CPU_SET(cpus[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(GenTLDataStreamOV::DefaultCopyHelpers(), c.helpers);
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
  }
}

TEST(FrameWorker, LargeFramesCopiedWithHelpersArriveByteForByte) {
  // Beyond a few MiB the worker shares the copy with helper threads, slice
  // by slice; the last slice is a short one.
  const size_t size = (5u << 20) + 12345;
  std::vector<uint8_t> container = Bytes(size, 3);
  const uint32_t descriptor = 1000;  // the composite copy reads DescriptorSize at byte 48
  // Stores 1000 in host byte order at bytes 48 to 51.
  std::memcpy(container.data() + 48, &descriptor, sizeof descriptor);
  // Each helper count gets a fresh Fixture, so drop counts start at zero.
  for (const int helpers : {0, 1, 3}) {
    SCOPED_TRACE(helpers);
    Fixture f(SdkStandIn::Functions(), helpers);
    GenTLBuffer* whole = f.Buffer(size);
    GenTLBuffer* composite = f.Composite({descriptor, size - descriptor});
    GenTLBuffer* failed = f.Buffer(size);
    GenTLBuffer* next = f.Buffer(size);
    // Queued in this order; each delivery below fills the next buffer.
    for (GenTLBuffer* b : {whole, composite, failed, next}) f.engine->QueueBufferToEngine(*b);

    f.Deliver({1, container, 0, 0, 0});
    ASSERT_EQ(f.Filled(), whole);
    EXPECT_TRUE(SameFill(whole->GetFill(), BufferFill{size, size, 1, 0}));
    EXPECT_TRUE(std::equal(container.begin(), container.end(), static_cast<uint8_t*>(whole->GetBaseAddress())));

    f.Deliver({2, container, 0, 0, 0});
    ASSERT_EQ(f.Filled(), composite);
    EXPECT_TRUE(SameFill(composite->GetFill(), BufferFill{size, size, 1, 0}));
    const std::vector<BufferBlock> segments = composite->GetSegments();
    EXPECT_TRUE(std::equal(container.begin(), container.begin() + descriptor,
                           static_cast<const uint8_t*>(segments[0].address)));
    EXPECT_TRUE(std::equal(container.begin() + descriptor, container.end(),
                           static_cast<const uint8_t*>(segments[1].address)));

    // rawStatus -103 makes both GetRaw and GetRange fail, whichever the copy uses.
    f.Deliver({3, container, 0, 0, -103});
    ASSERT_EQ(f.Filled(), failed);
    EXPECT_TRUE(SameFill(failed->GetFill(), BufferFill{0, size, 0, 0}));
    EXPECT_EQ(f.sensor->ProducerDroppedFrames(), 1);

    // A correct copy after the failure shows the worker and helpers went on.
    f.Deliver({4, container, 0, 0, 0});
    ASSERT_EQ(f.Filled(), next);
    EXPECT_TRUE(std::equal(container.begin(), container.end(), static_cast<uint8_t*>(next->GetBaseAddress())));
  }
}

TEST(FrameWorker, ABusyCommandChannelNeitherHoldsUpTheWorkerNorTheQueue) {
  {
    std::lock_guard<std::mutex> lock(g_slowMutex);
    // The globals outlive earlier tests in the process, so they are reset here.
    g_slowInside = false;
    g_slowRelease = false;
  }
  Fixture f(SlowSdk());
  f.sdk.Answer("LostFramesTotal", "4");
  // The first read answers 4, the sensor's last known device count. The script then switches to 9,
  // so a fresh query would be visible.
  ASSERT_EQ(f.sensor->LostFramesTotal().status, 0);
  f.sdk.Answer("LostFramesTotal", "9");
  // This read parks inside SlowReadData until released.
  std::thread slow([&] { f.sensor->GetExposureTime(); });
  {
    std::unique_lock<std::mutex> lock(g_slowMutex);
    ASSERT_TRUE(g_slowChanged.wait_for(lock, std::chrono::milliseconds(kFarMs), [] { return g_slowInside; }));
  }
  // No buffer: the frame is dropped; the event goes out with the last known
  // device count while the command is still in flight.
  FrameHandle_t* frame = f.Deliver({1, Bytes(10, 0), 0, 0, 0});
  EXPECT_TRUE(f.Released(frame));
  EXPECT_EQ(f.sensor->ProducerDroppedFrames(), 1);
  // 4, not 9: the event went out with the last known count instead of a new query while the
  // command is held.
  EXPECT_EQ(f.sensor->DeviceLostFrames(), 4);
  GenTLBuffer* b = f.Buffer(100);
  f.engine->QueueBufferToEngine(*b);
  f.Deliver({2, Bytes(10, 0), 0, 0, 0});
  // A buffer queued later is filled while the command is still held.
  EXPECT_EQ(f.Filled(), b);
  {
    std::lock_guard<std::mutex> lock(g_slowMutex);
    EXPECT_TRUE(g_slowInside);
    g_slowRelease = true;
  }
  // Notified after the unlock; join then waits for the held read to finish.
  g_slowChanged.notify_all();
  slow.join();
}

}  // namespace
}  // namespace QtlStreamTest
