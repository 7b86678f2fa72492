// The frame worker's cost per frame against one memcpy of the container, in
// the same run. The product copies each frame once, from the SDK's ring into
// the consumer's buffer; everything else the worker does (take the frame,
// check its Id, fire the frame event, hand the buffer on, release the frame)
// should be small beside that copy. An emulated sensor streams 1280 x 1024
// and 2048 x 1536 scans as fast as it can through QuelmarTL.cti to a consumer
// that takes each buffer with EventGetData and queues it again; the thread
// CPU time of the worker and of the helpers that share its copy of large
// frames over the measured frames is divided by the frames delivered and
// set against the CPU time of one memcpy of the same number of bytes on
// this thread: cold (from ring-sized memory into the next of the
// consumer-sized buffers) and hot (one source into one destination again).
// Prints, per size, the worker's ms per frame, the memcpys' ms and the
// ratios (about 1 means the worker costs one copy), from the repetition with
// the median ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/StreamCpuSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBuffers = 6;
constexpr uint32_t kWarmup = 2 * kBuffers;  // every buffer's pages faulted in

struct Size {
  uint32_t width, height, frames;
};
constexpr Size kSizes[] = {{1280, 1024, 150}, {2048, 1536, 60}};

struct Figures {
  double workerNs = 0;  // per delivered frame
  double memcpyNs = 0;     // cold
  double memcpyHotNs = 0;
  double fps = 0;
  uint64_t notDelivered = 0;  // Ids the sensor sent that never reached a buffer
  double Ratio() const { return memcpyNs > 0 ? workerNs / memcpyNs : 0; }
};
std::map<int, std::vector<Figures>> runs;

void WorkerCostPerFrame(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const Size& size = kSizes[index];
  const uint64_t container = Emu::EmuStreamSource::ContainerSize(size.width, size.height);
  QtlBench::Producer producer;
  if (!producer.Ok()) {
    state.SkipWithError("cannot load the producer");
    return;
  }
  for (auto _ : state) {
    QtlBench::Sensor sensor(size.width, size.height);
    if (!sensor.Ok()) {
      state.SkipWithError("no emulator");
      return;
    }
    QtlConsumer::Session session(producer.api);
    uint32_t payload = 0;
    if (!session.Open(producer.tl, producer.interfaceId, sensor.lease.Address()) ||
        !session.ReadPayloadSize(payload) || !session.OpenStream(kBuffers, payload) || !session.Start()) {
      state.SkipWithError("cannot stream through the producer");
      return;
    }
    QtlBench::NamedThreadsCpu worker(QtlBench::kFrameWorker);
    QtlBench::NamedThreadsCpu helpers(QtlBench::kFrameCopy);  // share the copy of large frames
    bool ok = true;
    const auto take = [&](QtlConsumer::Delivered& d) {
      ok = ok && session.Next(30000, d) && d.filled == container && !d.incomplete && session.Requeue(d.buffer);
      return ok;
    };
    QtlConsumer::Delivered d;
    for (uint32_t i = 0; i < kWarmup && take(d);) ++i;
    helpers.Take();  // none on a machine with few processors
    if (!ok || !worker.Take() || QtlBench::ThreadsNamed(QtlBench::kFrameWorker).size() != 1) {
      state.SkipWithError("no frames, or the frame worker cannot be told apart");
      return;
    }
    const uint64_t firstId = d.frameId;
    const Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < size.frames && take(d);) ++i;
    const int64_t used = worker.UsedNs() + helpers.UsedNs();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t lastId = d.frameId;
    session.Close();
    if (!ok) {
      state.SkipWithError("stream incomplete");
      return;
    }
    Figures f;
    f.workerNs = static_cast<double>(used) / size.frames;
    f.fps = size.frames / seconds;
    f.notDelivered = lastId - firstId - size.frames;
    // The copy it is weighed against, on this thread in the same run.
    f.memcpyNs = QtlBench::MemcpyCpuNs(container, kBuffers, 20);
    f.memcpyHotNs = QtlBench::MemcpyCpuNs(container, 1, 20);
    if (f.memcpyNs <= 0 || f.memcpyHotNs <= 0) {
      state.SkipWithError("no memory for the memcpy");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["worker_ms_per_frame"] = f.workerNs / 1e6;
    state.counters["memcpy_ms"] = f.memcpyNs / 1e6;
    state.counters["memcpy_hot_ms"] = f.memcpyHotNs / 1e6;
    state.counters["worker_vs_memcpy"] = f.Ratio();
    state.counters["worker_vs_memcpy_hot"] = f.workerNs / f.memcpyHotNs;
    state.counters["fps"] = f.fps;
    state.counters["ids_not_delivered"] = static_cast<double>(f.notDelivered);
    runs[index].push_back(f);
  }
}

BENCHMARK(WorkerCostPerFrame)
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto& [index, all] : runs) {
    std::sort(all.begin(), all.end(), [](const Figures& a, const Figures& b) { return a.Ratio() < b.Ratio(); });
    const Figures& f = all[all.size() / 2];
    const Size& size = kSizes[index];
    const double mb = static_cast<double>(Emu::EmuStreamSource::ContainerSize(size.width, size.height)) / 1e6;
    std::printf(
        "%ux%u scans (%.1f MB): frame worker %.2f ms CPU per frame at %.1f frames/s (%llu Ids not delivered); one "
        "memcpy of the container %.2f ms CPU from ring-sized memory, %.2f ms hot: worker / memcpy = %.2f (%.2f "
        "against the hot one)\n",
        size.width, size.height, mb, f.workerNs / 1e6, f.fps, static_cast<unsigned long long>(f.notDelivered),
        f.memcpyNs / 1e6, f.memcpyHotNs / 1e6, f.Ratio(), f.workerNs / f.memcpyHotNs);
  }
  return 0;
}
