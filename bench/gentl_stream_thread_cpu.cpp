// CPU of the stream's threads: the producer's frame worker (and the helpers
// that share its copy of large frames), the framework's acquisition thread
// and the SDK's consumer thread (the SDK's decoder and
// socket receive threads beside them, for the whole path), found by their
// names, with the stream started and the device idle, and while an emulated
// sensor streams 1280 x 1024 and 2048 x 1536 scans as fast as it can to a
// consumer that takes each buffer with EventGetData and queues it again.
// Idle comes twice: after DSStartAcquisition before AcquisitionStart, and
// after AcquisitionStop with the stream still started. Prints each thread's
// CPU ms per second of wall time in each phase (idle should be about 0) and
// while streaming its ms per frame; the three threads' CPU per frame (the
// worker's with its helpers') set
// against one memcpy of the container measured on this thread in the same
// run; and the idle CPU per second of the three against a second of wall time.
//
// Then the whole process, with the emulated sensor in a process of its own:
// a device open with its acquisition running and a sensor that sends nothing
// (after the first scan), and the same while it streams 1280 x 1024 scans at
// 10 Hz; CPU of the whole process as a percentage of one core (the goal:
// under 2 % with nothing sent), with every thread that used any, and at 10 Hz
// the control channel's decoder and consumer threads apart (they have
// nothing to do while the sensor only streams). With QTL_BENCH_BASELINE_CTI
// naming another build of QuelmarTL.cti, each of these phases runs through
// that build too, right after, and is printed beside.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/StreamCpuSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBuffers = 6;
constexpr uint32_t kWarmup = 2 * kBuffers;
constexpr auto kIdleTime = std::chrono::seconds(2);

struct Size {
  uint32_t width, height, frames;
};
constexpr Size kSizes[] = {{1280, 1024, 150}, {2048, 1536, 60}};

const char* const kNames[] = {QtlBench::kFrameWorker, QtlBench::kFrameCopy,   QtlBench::kAcquisition,
                              QtlBench::kSdkConsumer, QtlBench::kSdkDecoder, QtlBench::kSdkReceive};
constexpr size_t kThreads = sizeof kNames / sizeof kNames[0];
// Worker (with the helpers that share its copy), acquisition, SDK consumer.
constexpr size_t kNamedByTheIssue = 4;
// A machine with few processors has no copy helpers.
bool Optional(const char* name) { return std::strcmp(name, QtlBench::kFrameCopy) == 0; }

struct Phase {
  double seconds = 0;
  double ns[kThreads] = {};
  double MsPerSecond(size_t i) const { return seconds > 0 ? ns[i] / 1e6 / seconds : 0; }
};

struct Figures {
  Phase idleBeforeStart, streaming, idleAfterStop;
  uint32_t frames = 0;
  double memcpyNs = 0;
  double ThreePerFrameNs() const {
    double sum = 0;
    for (size_t i = 0; i < kNamedByTheIssue; ++i) sum += streaming.ns[i];
    return frames > 0 ? sum / frames : 0;
  }
  double IdleThreeMsPerSecond() const {
    double worst = 0;
    for (const Phase* p : {&idleBeforeStart, &idleAfterStop}) {
      double sum = 0;
      for (size_t i = 0; i < kNamedByTheIssue; ++i) sum += p->MsPerSecond(i);
      worst = std::max(worst, sum);
    }
    return worst;
  }
};
std::map<int, Figures> last;

// CPU of every named thread while body runs.
template <class Body>
bool Measure(Phase& phase, Body body) {
  std::vector<QtlBench::NamedThreadsCpu> cpu;
  for (const char* name : kNames) {
    cpu.emplace_back(name);
    if (!cpu.back().Take() && !Optional(name)) {
      std::fprintf(stderr, "no thread named %s\n", name);
      return false;
    }
  }
  const Clock::time_point start = Clock::now();
  const bool ok = body();
  phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (size_t i = 0; i < kThreads; ++i) phase.ns[i] = static_cast<double>(cpu[i].UsedNs());
  return ok;
}

bool WriteCommand(const QtlConsumer::Api& api, PORT_HANDLE remote, uint64_t address, const char* what) {
  const uint32_t one = 1;
  size_t size = sizeof one;
  return api.Check(api.GCWritePort(remote, address, &one, &size), what);
}

void StreamThreadsCpu(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const Size& size = kSizes[index];
  const uint64_t container = Emu::EmuStreamSource::ContainerSize(size.width, size.height);
  QtlBench::Producer producer;
  if (!producer.Ok()) {
    state.SkipWithError("cannot load the producer");
    return;
  }
  const QtlConsumer::Api& api = producer.api;
  for (auto _ : state) {
    QtlBench::Sensor sensor(size.width, size.height);
    if (!sensor.Ok()) {
      state.SkipWithError("no emulator");
      return;
    }
    QtlConsumer::Session session(api);
    uint32_t payload = 0;
    if (!session.Open(producer.tl, producer.interfaceId, sensor.lease.Address()) ||
        !session.ReadPayloadSize(payload) || !session.OpenStream(kBuffers, payload)) {
      state.SkipWithError("cannot open the stream through the producer");
      return;
    }
    // The stream and the device are started and stopped here step by step
    // (the session would do both at once); its Close undoes the rest.
    bool ok = api.Check(api.DSStartAcquisition(session.Stream(), ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                        "DSStartAcquisition");
    Figures f;
    const auto idle = [] {
      std::this_thread::sleep_for(kIdleTime);
      return true;
    };
    ok = ok && Measure(f.idleBeforeStart, idle);
    ok = ok && WriteCommand(api, session.Remote(), QtlConsumer::kAcquisitionStartAddress, "AcquisitionStart");
    const auto take = [&](uint32_t count) {
      for (uint32_t i = 0; i < count; ++i) {
        QtlConsumer::Delivered d;
        if (!session.Next(30000, d) || d.filled != container || !session.Requeue(d.buffer)) return false;
      }
      return true;
    };
    ok = ok && take(kWarmup);
    ok = ok && Measure(f.streaming, [&] { return take(size.frames); });
    f.frames = size.frames;
    ok = ok && WriteCommand(api, session.Remote(), QtlConsumer::kAcquisitionStopAddress, "AcquisitionStop");
    // Scans still on their way are delivered first.
    if (ok) {
      QtlConsumer::Delivered d;
      while (session.Next(200, d)) session.Requeue(d.buffer);
    }
    ok = ok && Measure(f.idleAfterStop, idle);
    api.Check(api.DSStopAcquisition(session.Stream(), ACQ_STOP_FLAGS_DEFAULT), "DSStopAcquisition");
    session.Close();
    if (!ok) {
      state.SkipWithError("stream incomplete");
      return;
    }
    f.memcpyNs = QtlBench::MemcpyCpuNs(container, kBuffers, 20);
    state.SetIterationTime(f.streaming.seconds);
    for (size_t i = 0; i < kNamedByTheIssue; ++i) {
      const std::string name = kNames[i];
      state.counters[name + "_idle_ms_per_s"] =
          std::max(f.idleBeforeStart.MsPerSecond(i), f.idleAfterStop.MsPerSecond(i));
      state.counters[name + "_ms_per_frame"] = f.streaming.ns[i] / 1e6 / f.frames;
    }
    state.counters["three_per_frame_vs_memcpy"] = f.memcpyNs > 0 ? f.ThreePerFrameNs() / f.memcpyNs : 0;
    state.counters["fps"] = f.frames / f.streaming.seconds;
    last[index] = f;
  }
}

// Counters per thread make the table wide: the summary after the run says it
// per thread and phase.
BENCHMARK(StreamThreadsCpu)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Whole-process CPU while the acquisition runs, as % of one core.
struct ProcessPhase {
  double seconds = 0;
  double processNs = 0;
  std::map<std::string, int64_t> threads;
  double PercentOfCore() const { return seconds > 0 ? processNs / 1e9 / seconds * 100 : 0; }
  double PercentOfCore(const std::string& name) const {
    const auto it = threads.find(name);
    return it == threads.end() || seconds <= 0 ? 0 : static_cast<double>(it->second) / 1e9 / seconds * 100;
  }
};
constexpr auto kProcessPhaseTime = std::chrono::seconds(3);
constexpr double kNothingSentHz = 0.001;  // one scan at the start, the next in 1000 s
constexpr double kSlowStreamHz = 10;
std::map<int, ProcessPhase> processPhases;  // 0: nothing sent, 1: 10 Hz
std::map<int, ProcessPhase> beforePhases;   // the same through QTL_BENCH_BASELINE_CTI
std::string processLoad;

// One phase through the build cti (null: the default one), loaded for it
// alone. An empty error text on success.
std::string MeasureProcessPhase(int index, const char* cti, ProcessPhase& phase) {
  const double rate = index == 0 ? kNothingSentHz : kSlowStreamHz;
  const Size& size = kSizes[0];
  const uint64_t container = Emu::EmuStreamSource::ContainerSize(size.width, size.height);
  QtlBench::Producer producer(cti);
  if (!producer.Ok()) return "cannot load the producer";
  const QtlConsumer::Api& api = producer.api;
  QtlBench::ChildSensor sensor(size.width, size.height, rate);
  if (!sensor.Ok()) return "no emulator program";
  QtlConsumer::Session session(api);
  uint32_t payload = 0;
  if (!session.Open(producer.tl, producer.interfaceId, sensor.Address()) || !session.ReadPayloadSize(payload) ||
      !session.OpenStream(kBuffers, payload) || !session.Start())
    return "cannot start the stream through the producer";
  // The first scan (with nothing sent after it) or a few at 10 Hz: every
  // thread and ring is at work before the measurement.
  const uint32_t first = index == 0 ? 1 : 5;
  bool ok = true;
  for (uint32_t i = 0; ok && i < first; ++i) {
    QtlConsumer::Delivered d;
    ok = session.Next(30000, d) && d.filled == container && session.Requeue(d.buffer);
  }
  if (index == 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  QtlBench::ThreadsCpuByName threads;
  threads.Take();
  const int64_t cpuStart = QtlBench::ProcessCpuNs();
  const Clock::time_point start = Clock::now();
  if (index == 0) {
    std::this_thread::sleep_for(kProcessPhaseTime);
  } else {
    // Take and queue again whatever comes, as a consumer does.
    while (ok && Clock::now() - start < kProcessPhaseTime) {
      QtlConsumer::Delivered d;
      ok = session.Next(30000, d) && session.Requeue(d.buffer);
    }
  }
  phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  phase.processNs = static_cast<double>(QtlBench::ProcessCpuNs() - cpuStart);
  phase.threads = threads.Used();
  session.Close();
  return ok ? std::string() : "stream incomplete";
}

const char* BeforeBuild() {
  const char* path = std::getenv("QTL_BENCH_BASELINE_CTI");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

void AcquisitionProcessCpu(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ProcessPhase phase, before;
    std::string error = MeasureProcessPhase(index, nullptr, phase);
    if (error.empty() && BeforeBuild()) error = MeasureProcessPhase(index, BeforeBuild(), before);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(phase.seconds);
    state.counters["process_pct_of_core"] = phase.PercentOfCore();
    state.counters["control_channel_pct_of_core"] =
        phase.PercentOfCore("qtl-qur-dec") + phase.PercentOfCore("qtl-qur-cons");
    processPhases[index] = phase;
    if (BeforeBuild()) beforePhases[index] = before;
    processLoad = QtlBench::LoadAverage();
  }
}

BENCHMARK(AcquisitionProcessCpu)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [index, f] : last) {
    const Size& size = kSizes[index];
    const double mb = static_cast<double>(Emu::EmuStreamSource::ContainerSize(size.width, size.height)) / 1e6;
    std::printf("%ux%u scans (%.1f MB), %.1f frames/s while streaming:\n", size.width, size.height, mb,
                f.frames / f.streaming.seconds);
    std::printf("  %-16s %18s %18s %18s %16s\n", "thread", "idle before start", "streaming", "idle after stop",
                "streaming");
    std::printf("  %-16s %18s %18s %18s %16s\n", "", "(CPU ms/s)", "(CPU ms/s)", "(CPU ms/s)", "(CPU ms/frame)");
    for (size_t i = 0; i < kThreads; ++i)
      std::printf("  %-16s %18.3f %18.1f %18.3f %16.3f\n", kNames[i], f.idleBeforeStart.MsPerSecond(i),
                  f.streaming.MsPerSecond(i), f.idleAfterStop.MsPerSecond(i), f.streaming.ns[i] / 1e6 / f.frames);
    std::printf(
        "  worker + acquisition + SDK consumer: %.3f ms CPU per frame against %.3f ms for one memcpy of the "
        "container (ratio %.2f); idle %.3f ms CPU per second of wall time (ratio %.5f)\n",
        f.ThreePerFrameNs() / 1e6, f.memcpyNs / 1e6, f.memcpyNs > 0 ? f.ThreePerFrameNs() / f.memcpyNs : 0,
        f.IdleThreeMsPerSecond(), f.IdleThreeMsPerSecond() / 1e3);
  }
  const auto print = [](const char* build, int index, const ProcessPhase& phase) {
    std::printf(
        "Acquisition running, %s (sensor in another process)%s%s, load average %s: whole process %.3f %% of one "
        "core%s; control channel's decoder and consumer %.3f %%\n",
        index == 0 ? "sensor sending nothing" : "1280x1024 scans at 10 Hz", build != nullptr ? ", before: " : "",
        build != nullptr ? build : "", processLoad.c_str(), phase.PercentOfCore(),
        index == 0 ? " (goal: under 2 %)" : "", phase.PercentOfCore("qtl-qur-dec") + phase.PercentOfCore("qtl-qur-cons"));
    std::printf("  by thread (%% of one core):");
    for (const auto& [name, ns] : phase.threads)
      if (phase.PercentOfCore(name) >= 0.001) std::printf(" %s %.3f", name.c_str(), phase.PercentOfCore(name));
    std::printf("\n");
  };
  for (const auto& [index, phase] : processPhases) {
    print(nullptr, index, phase);
    if (beforePhases.count(index) != 0) print(BeforeBuild(), index, beforePhases[index]);
  }
  return 0;
}
