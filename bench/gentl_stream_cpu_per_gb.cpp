// Whole-process CPU per GB delivered: the emulated sensor (a process of its
// own, so its sending stays out of the figures) streams 1280 x 1024 and
// 2048 x 1536 scans as fast as it can; this process takes them through
// QuelmarTL.cti with 8 buffers queued (EventGetData, queue again), and, as
// the reference in the same run, with a plain recv loop into one
// container-sized buffer. Both count the CPU time of this whole process
// (every thread, user and system) over the same number of scans, after the
// first lap of the SDK's receive ring (its first touch of fresh memory is
// another matter), and print CPU-seconds per GB and the producer's ratio to
// the recv loop. Each size runs three times, the paths alternating; the
// median ratio is printed at the end with the machine's load. With
// QTL_BENCH_BASELINE_CTI naming another build of QuelmarTL.cti (from before a
// change, say), each repetition runs that one too, right after the other,
// and its figures are printed beside them. A second recv loop writes each
// scan into the next part of memory as large as the SDK's receive ring
// (committed beforehand, as the ring is after its first lap), as the SDK's
// receive thread does: the part of the gap that is the ring's fresh memory.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/StreamCpuSupport.h"
#include "sdk/stream/GenDCNetworkEngine.h"

namespace {

constexpr uint32_t kBuffers = 8;
constexpr uint64_t kRawRingBytes = GenDCNetworkEngine::kStreamRawRingSize;

struct Size {
  uint32_t width, height, scans;
};
constexpr Size kSizes[] = {{1280, 1024, 200}, {2048, 1536, 80}};

// Scans left out before the measured ones: the ring's first lap and some.
uint32_t FirstLapScans(uint64_t container) { return static_cast<uint32_t>(kRawRingBytes / container) + 10; }

struct Run {
  double cpuSeconds = 0;
  double gigabytes = 0;
  double wallSeconds = 0;
  uint64_t missing = 0;  // frame-Id gaps (producer path)
  std::map<std::string, double> threadSeconds;  // producer path: CPU by thread name
  double PerGb() const { return gigabytes > 0 ? cpuSeconds / gigabytes : 0; }
};

// Per size: the runs of each path, in order.
std::map<int, std::vector<Run>> producerRuns, recvRuns, ringRecvRuns, beforeRuns;
std::string loadBefore;

double Seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

const char* BeforeBuild() {
  const char* path = std::getenv("QTL_BENCH_BASELINE_CTI");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

// cti: the build to load (null: the default one, DefaultProducerPath).
bool ProducerPath(const Size& size, Run& run, const char* cti) {
  // Loaded for this path only: whatever threads it keeps (a connection kept
  // for the next open, say) must not count against the recv loop's process.
  QtlBench::Producer producer(cti);
  if (!producer.Ok()) return false;
  const uint64_t container = Emu::EmuStreamSource::ContainerSize(size.width, size.height);
  QtlBench::ChildSensor sensor(size.width, size.height, 0);
  if (!sensor.Ok()) return false;
  const QtlConsumer::Api& api = producer.api;
  QtlConsumer::Session session(api);
  uint32_t payload = 0;
  if (!session.Open(producer.tl, producer.interfaceId, sensor.Address()) || !session.ReadPayloadSize(payload) ||
      !session.OpenStream(kBuffers, payload) || !session.Start())
    return false;
  const uint32_t skip = FirstLapScans(container);
  int64_t cpuStart = 0, wallStart = 0;
  uint64_t lastId = 0;
  QtlBench::ThreadsCpuByName threads;
  for (uint32_t i = 0; i < skip + size.scans; ++i) {
    if (i == skip) {
      threads.Take();
      cpuStart = QtlBench::ProcessCpuNs();
      wallStart = static_cast<int64_t>(QtlBench::MonotonicNs());
    }
    QtlConsumer::Delivered d;
    if (!session.Next(30000, d) || d.filled != container || !session.Requeue(d.buffer)) return false;
    if (i > skip && d.frameId > lastId + 1) run.missing += d.frameId - lastId - 1;
    lastId = d.frameId;
  }
  run.cpuSeconds = Seconds(QtlBench::ProcessCpuNs() - cpuStart);
  run.wallSeconds = Seconds(static_cast<int64_t>(QtlBench::MonotonicNs()) - wallStart);
  run.gigabytes = static_cast<double>(container) * size.scans / 1e9;
  for (const auto& [name, ns] : threads.Used()) run.threadSeconds[name] += Seconds(ns);
  return session.Close();
}

// ringSized: each scan into the next part of ring-sized memory, otherwise
// always into one container-sized buffer.
bool RecvPath(const Size& size, Run& run, bool ringSized) {
  const uint64_t container = Emu::EmuStreamSource::ContainerSize(size.width, size.height);
  QtlBench::ChildSensor sensor(size.width, size.height, 0);
  if (!sensor.Ok()) return false;
  const uint64_t bytes = ringSized ? kRawRingBytes : container;
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return false;
  auto* memory = static_cast<uint8_t*>(mapped);
  std::fill(memory, memory + bytes, uint8_t{0});  // touched once, as a consumer's buffer is
  uint64_t at = 0;
  QtlBench::PlainStream stream(sensor.Address());
  bool ok = stream.Ok();
  const uint32_t skip = FirstLapScans(container);
  int64_t cpuStart = 0, wallStart = 0;
  for (uint32_t i = 0; ok && i < skip + size.scans; ++i) {
    if (i == skip) {
      cpuStart = QtlBench::ProcessCpuNs();
      wallStart = static_cast<int64_t>(QtlBench::MonotonicNs());
    }
    if (at + container > bytes) at = 0;
    ok = stream.ReceiveAll(memory + at, container);
    if (ringSized) at += container;
  }
  run.cpuSeconds = Seconds(QtlBench::ProcessCpuNs() - cpuStart);
  run.wallSeconds = Seconds(static_cast<int64_t>(QtlBench::MonotonicNs()) - wallStart);
  run.gigabytes = static_cast<double>(container) * size.scans / 1e9;
  munmap(mapped, bytes);
  return ok;
}

void StreamCpuPerGb(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const Size& size = kSizes[index];
  if (loadBefore.empty()) loadBefore = QtlBench::LoadAverage();
  for (auto _ : state) {
    Run recv, ringRecv, producer, before;
    if (!RecvPath(size, recv, false) || !RecvPath(size, ringRecv, true)) {
      state.SkipWithError("recv loop failed (no emulator?)");
      return;
    }
    if (!ProducerPath(size, producer, nullptr) || (BeforeBuild() && !ProducerPath(size, before, BeforeBuild()))) {
      state.SkipWithError("stream through the producer failed");
      return;
    }
    recvRuns[index].push_back(recv);
    ringRecvRuns[index].push_back(ringRecv);
    producerRuns[index].push_back(producer);
    if (BeforeBuild()) beforeRuns[index].push_back(before);
    state.SetIterationTime(producer.wallSeconds);
    state.counters["cpu_s_per_GB"] = producer.PerGb();
    state.counters["recv_cpu_s_per_GB"] = recv.PerGb();
    state.counters["vs_recv"] = recv.PerGb() > 0 ? producer.PerGb() / recv.PerGb() : 0;
    state.counters["ring_recv_cpu_s_per_GB"] = ringRecv.PerGb();
    state.counters["vs_ring_recv"] = ringRecv.PerGb() > 0 ? producer.PerGb() / ringRecv.PerGb() : 0;
    state.counters["GBps"] = producer.gigabytes / producer.wallSeconds;
    state.counters["recv_GBps"] = recv.gigabytes / recv.wallSeconds;
    state.counters["missing"] = static_cast<double>(producer.missing);
  }
}

BENCHMARK(StreamCpuPerGb)->DenseRange(0, 1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);

double Median(const std::vector<double>& v) { return QtlBench::Percentile(v, 50); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average before: %s, after: %s\n", loadBefore.c_str(), QtlBench::LoadAverage().c_str());
  for (const auto& [index, runs] : producerRuns) {
    const Size& size = kSizes[index];
    const std::vector<Run>& plain = recvRuns[index];
    std::vector<double> producer, recv, ratio;
    uint64_t missing = 0;
    std::map<std::string, double> threadSeconds;
    double gigabytes = 0;
    for (size_t i = 0; i < runs.size() && i < plain.size(); ++i) {
      producer.push_back(runs[i].PerGb());
      recv.push_back(plain[i].PerGb());
      ratio.push_back(plain[i].PerGb() > 0 ? runs[i].PerGb() / plain[i].PerGb() : 0);
      missing += runs[i].missing;
      gigabytes += runs[i].gigabytes;
      for (const auto& [name, seconds] : runs[i].threadSeconds) threadSeconds[name] += seconds;
    }
    std::printf(
        "%ux%u, %u scans after the first %u, median of %zu: producer %.3f CPU-s/GB, recv loop into a "
        "container-sized buffer %.3f CPU-s/GB, ratio %.2f (goal at most 3); scans missing %llu\n",
        size.width, size.height, size.scans,
        FirstLapScans(Emu::EmuStreamSource::ContainerSize(size.width, size.height)), ratio.size(), Median(producer),
        Median(recv), Median(ratio), static_cast<unsigned long long>(missing));
    const std::vector<Run>& ringPlain = ringRecvRuns[index];
    std::vector<double> ringRecv, ringRatio;
    for (size_t i = 0; i < runs.size() && i < ringPlain.size(); ++i) {
      ringRecv.push_back(ringPlain[i].PerGb());
      ringRatio.push_back(ringPlain[i].PerGb() > 0 ? runs[i].PerGb() / ringPlain[i].PerGb() : 0);
    }
    std::printf("  recv loop into ring-sized memory %.3f CPU-s/GB, producer's ratio to it %.2f\n", Median(ringRecv),
                Median(ringRatio));
    std::printf("  producer path by thread (CPU-s/GB, all runs):");
    for (const auto& [name, seconds] : threadSeconds)
      if (seconds / gigabytes >= 0.0005) std::printf(" %s %.3f", name.c_str(), seconds / gigabytes);
    std::printf("\n");
    const std::vector<Run>& earlier = beforeRuns[index];
    if (earlier.empty()) continue;
    std::vector<double> before, beforeRatio;
    std::map<std::string, double> beforeThreads;
    double beforeGigabytes = 0;
    for (size_t i = 0; i < earlier.size() && i < plain.size(); ++i) {
      before.push_back(earlier[i].PerGb());
      beforeRatio.push_back(plain[i].PerGb() > 0 ? earlier[i].PerGb() / plain[i].PerGb() : 0);
      beforeGigabytes += earlier[i].gigabytes;
      for (const auto& [name, seconds] : earlier[i].threadSeconds) beforeThreads[name] += seconds;
    }
    std::printf("  before (%s): producer %.3f CPU-s/GB, ratio %.2f to the same recv loop runs; by thread:", BeforeBuild(),
                Median(before), Median(beforeRatio));
    for (const auto& [name, seconds] : beforeThreads)
      if (seconds / beforeGigabytes >= 0.0005) std::printf(" %s %.3f", name.c_str(), seconds / beforeGigabytes);
    std::printf("\n");
  }
  return 0;
}
