// Latency of the data stream's delivery path: from the moment the engine
// hands a filled buffer over to the moment the consumer's EventGetData on the
// new-buffer event returns it, with a fake engine ticking at 1 kHz and
// 10 kHz, 2 to 64 buffers of 1, 8 and 32 MB.
//
// Two buffer handlings are compared:
//   OldestFirst            the engine fills the consumer's buffers only; the
//                          delivery copies nothing.
//   NewestOnly + aux       whenever a buffer still waits for the consumer the
//                          engine fills the auxiliary buffer, whose content
//                          the stream copies into the waiting buffer (the
//                          extra copy of a whole frame).
// The consumer needs a little longer per buffer than the engine's period, so
// buffers do wait. The engine marks buffers filled without writing them (its
// own cost is not the stream's); the copy moves the whole frame.
//
// Each run prints p50 and p99 of the latency in microseconds and, measured in
// the same run, a plain memcpy of one frame and the ratio p50 / memcpy.
// The 64-buffer runs of 32 MB map 2 GB of address space; only touched pages
// are committed.

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/api/producer/FakeTransport.h"

namespace QtlTest {
TestProducerState& State() {
  static TestProducerState state;
  return state;
}
}  // namespace QtlTest

namespace {

using namespace GenTLCore;
using namespace QtlTest;
using Clock = std::chrono::steady_clock;

uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// Consumer memory that is committed only where it is written.
class Arena {
 public:
  explicit Arena(size_t bytes) : size_(bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  ~Arena() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  char* At(size_t offset) const { return base_ + offset; }
  bool Ok() const { return base_ != nullptr; }

 private:
  char* base_;
  size_t size_;
};

double MemcpyUs(size_t bytes) {
  std::vector<char> from(bytes, 1);
  std::vector<char> to(bytes, 0);
  std::memcpy(to.data(), from.data(), bytes);  // warm both
  const int rounds = 5;
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    from[i] = static_cast<char>(i);
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

// args: rate (Hz), buffers, megabytes, newest-only with aux (0/1)
void BM_DeliveryLatency(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const size_t buffers = static_cast<size_t>(state.range(1));
  const size_t bytes = static_cast<size_t>(state.range(2)) << 20;
  const bool newestWithAux = state.range(3) != 0;
  const auto period = std::chrono::nanoseconds(1000000000 / rate);
  const auto consumerWork = period + period / 4;
  const int frames = rate / 5;  // 200 ms of engine time

  Arena arena(buffers * bytes);
  if (!arena.Ok()) {
    state.SkipWithError("no address space for the buffers");
    return;
  }
  std::vector<uint64_t> latencies;
  latencies.reserve(static_cast<size_t>(frames) * 2);

  for (auto _ : state) {
    auto* stream = new FakeStream();
    CountedPtr<GenTLDataStream> keep(stream);
    stream->Activate();
    if (stream->Open() != GC_ERR_SUCCESS) {
      state.SkipWithError("stream did not open");
      return;
    }
    uint32_t mode = newestWithAux ? GenTLDataStream::NewestOnly : GenTLDataStream::OldestFirst;
    size_t size = sizeof mode;
    stream->WritePort(0x10000008, &mode, &size);
    uint32_t aux = newestWithAux ? 1 : 0;
    size = sizeof aux;
    stream->WritePort(0x20000010, &aux, &size);
    for (size_t i = 0; i < buffers; ++i) {
      CountedPtr<GenTLBuffer> b;
      stream->AnnounceBuffer(arena.At(i * bytes), bytes, nullptr, b);
      stream->QueueBuffer(b->GetHandle());
    }
    CountedPtr<GenTLNewBufferEvent> event = stream->GetNewBufferEvent();
    stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);

    std::atomic<bool> done{false};
    std::thread engine([&] {
      auto next = Clock::now();
      for (int i = 0; i < frames; ++i) {
        next += period;
        std::this_thread::sleep_until(next);
        const bool waiting = event->GetNumInQueue() > 0;
        FakeBuffer* b = stream->TakeEmptyOf(newestWithAux && waiting, 0);
        if (b == nullptr) continue;  // the consumer holds every buffer
        {
          RecursiveLock lock(b->GetLock());
          b->frame.timestamp = NowNs();
          b->SetFilled(BufferFill{bytes, bytes, 1, 0});
        }
        stream->HandOver(b);
      }
      done = true;
    });

    while (!done.load() || event->GetNumInQueue() > 0) {
      S_EVENT_NEW_BUFFER data{};
      size_t n = sizeof data;
      if (event->GetEventData(&data, &n, 20) != GC_ERR_SUCCESS) continue;
      const uint64_t now = NowNs();
      uint64_t stamp = 0;
      INFO_DATATYPE type = 0;
      size_t stampSize = sizeof stamp;
      stream->GetBufferInfo(data.BufferHandle, BUFFER_INFO_TIMESTAMP, &type, &stamp, &stampSize);
      latencies.push_back(now - stamp);
      std::this_thread::sleep_for(consumerWork);
      stream->QueueBuffer(data.BufferHandle);
    }
    engine.join();
    stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
    stream->Close();
  }

  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double q) {
    if (latencies.empty()) return 0.0;
    return latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))] / 1000.0;
  };
  const double copyUs = MemcpyUs(bytes);
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["delivered"] = static_cast<double>(latencies.size());
  state.counters["memcpy_us"] = copyUs;
  state.counters["p50/memcpy"] = copyUs > 0 ? percentile(0.50) / copyUs : 0;
}

void Grid(benchmark::internal::Benchmark* b) {
  for (int rate : {1000, 10000})
    for (int buffers : {2, 8, 64})
      for (int mb : {1, 8, 32})
        for (int newest : {0, 1}) b->Args({rate, buffers, mb, newest});
}

BENCHMARK(BM_DeliveryLatency)->Apply(Grid)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
