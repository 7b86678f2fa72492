// Cost of the producer front on the per-call path: an exported call's work
// through the direct service layer (pool lookup under the library lock, a
// counted share, the module call) against the module call alone, for a port
// query (GCGetPortInfo), buffer queries (DSGetBufferInfo of the size, and of
// the filled size, timestamp and frame id of a filled buffer) and
// DSQueueBuffer, on 1 to 8 threads that each use their own data stream. Every run also counts the
// heap allocations per call, which must be zero.
//
// The logging service layer at log level 0 (call logging switched on at load
// but not written) against the direct layer alone, for the port and buffer
// queries: its cost is one level test per call, so the ratio must stay
// within 1.05.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/GenTLSrvDirect.h"
#include "core/GenTLSrvLogged.h"
#include "tests/api/producer/FakeTransport.h"

namespace {
// Per thread, so that the benchmark's own threads do not count.
thread_local uint64_t t_allocations = 0;
}  // namespace

void* operator new(size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace QtlTest {
TestProducerState& State() {
  static TestProducerState state;
  return state;
}
}  // namespace QtlTest

namespace {

using namespace GenTLCore;
using namespace QtlTest;

constexpr int kMaxThreads = 8;

FakeBuffer* FakeBufferOf(BUFFER_HANDLE h) { return dynamic_cast<FakeBuffer*>(static_cast<GenTLHandle*>(h)); }

struct Fixture {
  GenTLSrvDirect* direct = nullptr;
  GenTLSrv* logged = nullptr;
  DS_HANDLE streams[kMaxThreads] = {};
  BUFFER_HANDLE buffers[kMaxThreads] = {};
  BUFFER_HANDLE queueBuffers[kMaxThreads] = {};
  GenTLDataStream* streamObjects[kMaxThreads] = {};

  Fixture() {
    auto* library = new FakeLibrary();
    direct = new GenTLSrvDirect(CountedPtr<GenTLLibrary>(library), true);
    TL_HANDLE tl = nullptr;
    IF_HANDLE itf = nullptr;
    DEV_HANDLE dev = nullptr;
    char itfId[128] = {};
    char devId[128] = {};
    size_t itfSize = sizeof itfId;
    size_t devSize = sizeof devId;
    if (direct->GCInitLib() != 0 || direct->TLOpen(&tl) != 0 || direct->TLUpdateInterfaceList(tl, nullptr, 0) != 0 ||
        direct->TLGetInterfaceID(tl, 0, itfId, &itfSize) != 0 || direct->TLOpenInterface(tl, itfId, &itf) != 0 ||
        direct->IFUpdateDeviceList(itf, nullptr, 0) != 0 || direct->IFGetDeviceID(itf, 0, devId, &devSize) != 0 ||
        direct->IFOpenDevice(itf, devId, DEVICE_ACCESS_CONTROL, &dev) != 0) {
      std::abort();
    }
    for (int i = 0; i < kMaxThreads; ++i) {
      auto* stream = new FakeStream();
      CountedPtr<GenTLDataStream> counted(stream);
      stream->Activate();
      if (library->AddHandle(counted, dev, &streams[i]) != 0) std::abort();
      if (direct->DSAllocAndAnnounceBuffer(streams[i], 4096, nullptr, &buffers[i]) != 0) std::abort();
      if (direct->DSAllocAndAnnounceBuffer(streams[i], 4096, nullptr, &queueBuffers[i]) != 0) std::abort();
      FakeFrame frame;
      frame.timestamp = 1234;
      frame.frameId = 5;
      FakeBufferOf(buffers[i])->Fill("frame", 5, frame);
      streamObjects[i] = stream;
    }
    logged = new GenTLSrvLogged(*direct);
  }
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// Times the front's calls (the benchmark loop) and then as many plain module
// calls, in the same run, and reports both per call, their ratio, the
// throughput over all threads and the allocations per front call. The
// counters are named after `frontName` and `moduleName`.
template <class Front, class Module>
void Compare(benchmark::State& state, Front&& front, Module&& module, const std::string& frontName = "front",
             const std::string& moduleName = "module") {
  using Clock = std::chrono::steady_clock;
  const uint64_t allocationsBefore = t_allocations;
  const auto frontStart = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(front());
  const auto frontEnd = Clock::now();
  const uint64_t allocations = t_allocations - allocationsBefore;

  const auto iterations = state.iterations();
  const auto moduleStart = Clock::now();
  for (benchmark::IterationCount i = 0; i < iterations; ++i) benchmark::DoNotOptimize(module());
  const auto moduleEnd = Clock::now();

  const double n = static_cast<double>(iterations);
  const double frontNs = std::chrono::duration<double, std::nano>(frontEnd - frontStart).count() / n;
  const double moduleNs = std::chrono::duration<double, std::nano>(moduleEnd - moduleStart).count() / n;
  state.counters["calls/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters[frontName + "_ns"] = benchmark::Counter(frontNs, benchmark::Counter::kAvgThreads);
  state.counters[moduleName + "_ns"] = benchmark::Counter(moduleNs, benchmark::Counter::kAvgThreads);
  state.counters[frontName + "/" + moduleName] = benchmark::Counter(frontNs / moduleNs, benchmark::Counter::kAvgThreads);
  state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(allocations) / n, benchmark::Counter::kAvgThreads);
}

void BM_GCGetPortInfo(benchmark::State& state) {
  Fixture& f = Shared();
  const int i = state.thread_index();
  bool8_t little = 0;
  INFO_DATATYPE type = 0;
  size_t size = sizeof little;
  Compare(
      state,
      [&] {
        size = sizeof little;
        return f.direct->GCGetPortInfo(f.streams[i], PORT_INFO_LITTLE_ENDIAN, &type, &little, &size);
      },
      [&] {
        size = sizeof little;
        return f.streamObjects[i]->GetPortInfo(PORT_INFO_LITTLE_ENDIAN, &type, &little, &size);
      });
}

// Buffer information queries; the argument is the command (the size, and the
// data-related queries of a filled buffer).
void BM_DSGetBufferInfo(benchmark::State& state) {
  Fixture& f = Shared();
  const int i = state.thread_index();
  const auto cmd = static_cast<BUFFER_INFO_CMD>(state.range(0));
  uint64_t value = 0;
  INFO_DATATYPE type = 0;
  size_t size = sizeof value;
  Compare(
      state,
      [&] {
        size = sizeof value;
        return f.direct->DSGetBufferInfo(f.streams[i], f.buffers[i], cmd, &type, &value, &size);
      },
      [&] {
        size = sizeof value;
        return f.streamObjects[i]->GetBufferInfo(f.buffers[i], cmd, &type, &value, &size);
      });
}

// Queueing a buffer (taken out of the input queue again by a flush of the
// module, so the next round can queue it anew).
void BM_DSQueueBuffer(benchmark::State& state) {
  Fixture& f = Shared();
  const int i = state.thread_index();
  Compare(
      state,
      [&] {
        const GC_ERROR rc = f.direct->DSQueueBuffer(f.streams[i], f.queueBuffers[i]);
        f.streamObjects[i]->FlushQueue(ACQ_QUEUE_ALL_DISCARD);
        return rc;
      },
      [&] {
        const GC_ERROR rc = f.streamObjects[i]->QueueBuffer(f.queueBuffers[i]);
        f.streamObjects[i]->FlushQueue(ACQ_QUEUE_ALL_DISCARD);
        return rc;
      });
}

// The logging layer below level Info against the direct layer.
void BM_LoggedLevel0_GCGetPortInfo(benchmark::State& state) {
  Fixture& f = Shared();
  const int i = state.thread_index();
  bool8_t little = 0;
  INFO_DATATYPE type = 0;
  size_t size = sizeof little;
  Compare(
      state,
      [&] {
        size = sizeof little;
        return f.logged->GCGetPortInfo(f.streams[i], PORT_INFO_LITTLE_ENDIAN, &type, &little, &size);
      },
      [&] {
        size = sizeof little;
        return f.direct->GCGetPortInfo(f.streams[i], PORT_INFO_LITTLE_ENDIAN, &type, &little, &size);
      },
      "logged", "direct");
}

void BM_LoggedLevel0_DSGetBufferInfo(benchmark::State& state) {
  Fixture& f = Shared();
  const int i = state.thread_index();
  size_t value = 0;
  INFO_DATATYPE type = 0;
  size_t size = sizeof value;
  Compare(
      state,
      [&] {
        size = sizeof value;
        return f.logged->DSGetBufferInfo(f.streams[i], f.buffers[i], BUFFER_INFO_SIZE, &type, &value, &size);
      },
      [&] {
        size = sizeof value;
        return f.direct->DSGetBufferInfo(f.streams[i], f.buffers[i], BUFFER_INFO_SIZE, &type, &value, &size);
      },
      "logged", "direct");
}

BENCHMARK(BM_GCGetPortInfo)->ThreadRange(1, kMaxThreads)->UseRealTime();
BENCHMARK(BM_DSGetBufferInfo)
    ->Arg(BUFFER_INFO_SIZE)
    ->Arg(BUFFER_INFO_SIZE_FILLED)
    ->Arg(BUFFER_INFO_TIMESTAMP)
    ->Arg(BUFFER_INFO_FRAMEID)
    ->ThreadRange(1, kMaxThreads)
    ->UseRealTime();
BENCHMARK(BM_DSQueueBuffer)->ThreadRange(1, kMaxThreads)->UseRealTime();
BENCHMARK(BM_LoggedLevel0_GCGetPortInfo)->ThreadRange(1, kMaxThreads)->UseRealTime();
BENCHMARK(BM_LoggedLevel0_DSGetBufferInfo)->ThreadRange(1, kMaxThreads)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
