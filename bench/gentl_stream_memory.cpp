// What the producer's memory does over opens and closes: 4 emulated sensors
// (the sensor-emulator program, each in a process of its own on a leased
// loopback address, 1280 x 1024 at 10 Hz) are opened through QuelmarTL.cti
// with 4 producer-allocated buffers each, streamed for 1 s and closed, 10
// times in one process; then TLClose, GCCloseLib and dlclose. Printed after
// each step: the process's anonymous and shared resident memory (RssAnon,
// RssShmem of /proc/self/status), its open file descriptors and how many of
// them are memory files; at the end, the growth of RssAnon from the first
// close to the last and what GCCloseLib left. Memory that grows with the
// payload should go back to the system when it is released: the figures
// after the closes should stay near the first one, and after GCCloseLib the
// descriptors should be back to those before GCInitLib.
//
// Each build runs in a fresh child process (the allocator's state is the
// process's): this build, and first, with QTL_BENCH_BASELINE_CTI naming an
// earlier build's QuelmarTL.cti, that one (before and after in one run).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/StreamCpuSupport.h"
#include "tools/consumer/ProcessDescriptors.h"

namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 1024;
constexpr double kRate = 10;
constexpr int kSensors = 4;
constexpr uint32_t kBuffers = 4;
constexpr int kCycles = 10;
constexpr auto kStreamFor = std::chrono::seconds(1);

struct Memory {
  uint64_t anonKb = 0, shmemKb = 0;
  int fds = 0, memfds = 0;
};

Memory Measure() {
  Memory m;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) m.anonKb = std::strtoull(line.c_str() + 8, nullptr, 10);
    if (line.rfind("RssShmem:", 0) == 0) m.shmemKb = std::strtoull(line.c_str() + 9, nullptr, 10);
  }
  for (const auto& open : QtlConsumer::OpenDescriptors()) {
    ++m.fds;
    if (open.second.rfind("/memfd:", 0) == 0) ++m.memfds;
  }
  return m;
}

void Print(const char* step, const Memory& m) {
  std::printf("    %-34s RssAnon %6.1f MiB  RssShmem %6.1f MiB  fds %3d (memfd %d)\n", step, m.anonKb / 1024.0,
              m.shmemKb / 1024.0, m.fds, m.memfds);
}

// Opens every sensor, streams for kStreamFor, closes them; the buffers
// delivered, or -1 when a step failed.
long Cycle(const QtlConsumer::Api& api, IF_HANDLE itf, const std::vector<std::unique_ptr<QtlBench::ChildSensor>>& sensors) {
  std::vector<std::unique_ptr<QtlConsumer::Session>> sessions;
  for (const auto& sensor : sensors) {
    sessions.push_back(std::make_unique<QtlConsumer::Session>(api));
    uint32_t payload = 0;
    QtlConsumer::Session& s = *sessions.back();
    if (!s.OpenOn(itf, sensor->Address()) || !s.ReadPayloadSize(payload) || !s.OpenStream(kBuffers, payload) ||
        !s.Start())
      return -1;
  }
  long delivered = 0;
  const auto end = std::chrono::steady_clock::now() + kStreamFor;
  while (std::chrono::steady_clock::now() < end) {
    for (auto& s : sessions) {
      EVENT_NEW_BUFFER_DATA data{};
      size_t size = sizeof data;
      // Only what is there: a wait per sensor would let the others' queues run dry.
      if (api.EventGetData(s->NewBufferEvent(), &data, &size, 0) != GC_ERR_SUCCESS) continue;
      ++delivered;
      if (!s->Requeue(data.BufferHandle)) return -1;
    }
    usleep(2000);
  }
  for (auto& s : sessions)
    if (!s->Close()) return -1;
  return delivered;
}

// The whole sequence for one build, in this (child) process; the exit code
// says whether every step succeeded.
int MeasureBuild(const std::string& cti, const std::vector<std::unique_ptr<QtlBench::ChildSensor>>& sensors) {
  Print("before dlopen", Measure());
  void* library = dlopen(cti.c_str(), RTLD_NOW | RTLD_LOCAL);
  QtlConsumer::Api api;
  if (library == nullptr || !api.Load(library)) return 2;
  const Memory beforeInit = Measure();
  Print("after dlopen, before GCInitLib", beforeInit);
  TL_HANDLE tl = nullptr;
  char id[512] = {};
  size_t size = sizeof id;
  if (!api.Check(api.GCInitLib(), "GCInitLib") || !api.Check(api.TLOpen(&tl), "TLOpen") ||
      !api.Check(api.TLUpdateInterfaceList(tl, nullptr, 1000), "TLUpdateInterfaceList") ||
      !api.Check(api.TLGetInterfaceID(tl, 0, id, &size), "TLGetInterfaceID"))
    return 3;
  Memory first;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    IF_HANDLE itf = nullptr;
    if (!api.Check(api.TLOpenInterface(tl, id, &itf), "TLOpenInterface")) return 4;
    const long delivered = Cycle(api, itf, sensors);
    if (!api.Check(api.IFClose(itf), "IFClose")) return 4;
    if (delivered < 0) return 4;
    const Memory now = Measure();
    if (cycle == 1) first = now;
    const std::string step = "cycle " + std::to_string(cycle) + " closed (" + std::to_string(delivered) + " scans)";
    Print(step.c_str(), now);
  }
  const Memory last = Measure();
  if (!api.Check(api.TLClose(tl), "TLClose")) return 5;
  if (!api.Check(api.GCCloseLib(), "GCCloseLib")) return 5;
  const Memory closed = Measure();
  Print("after TLClose, GCCloseLib", closed);
  dlclose(library);
  Print("after dlclose", Measure());
  std::printf("    RssAnon from the first close to the last: %+.1f MiB; after GCCloseLib: RssShmem %.1f MiB, "
              "%d memfd, %+d fds against before GCInitLib\n",
              (static_cast<double>(last.anonKb) - static_cast<double>(first.anonKb)) / 1024.0,
              closed.shmemKb / 1024.0, closed.memfds, closed.fds - beforeInit.fds);
  return 0;
}

void OpenStreamCloseCycles(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::unique_ptr<QtlBench::ChildSensor>> sensors;
    for (int i = 0; i < kSensors; ++i) {
      sensors.push_back(std::make_unique<QtlBench::ChildSensor>(kWidth, kHeight, kRate, std::to_string(70001 + i)));
      if (!sensors.back()->Ok()) {
        state.SkipWithError("cannot start the sensor emulator");
        return;
      }
    }
    for (const auto& [label, path] : QtlBench::ProducersToCompare()) {
      std::printf("  %s (%s), load average %s\n", label.c_str(), path.c_str(), QtlBench::LoadAverage().c_str());
      std::fflush(stdout);
      const pid_t child = fork();
      if (child == 0) {
        const int code = MeasureBuild(path, sensors);
        std::fflush(stdout);
        _exit(code);
      }
      int status = 0;
      if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError(("the run of " + label + " failed").c_str());
        return;
      }
    }
  }
}

BENCHMARK(OpenStreamCloseCycles)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  std::printf("%d sensors %ux%u at %.0f Hz, %u buffers each, opened, streamed %lld s and closed %d times; "
              "load average %s\n",
              kSensors, kWidth, kHeight, kRate, kBuffers, static_cast<long long>(kStreamFor.count()), kCycles,
              QtlBench::LoadAverage().c_str());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average at the end %s\n", QtlBench::LoadAverage().c_str());
  return 0;
}
