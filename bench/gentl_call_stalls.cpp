// How long consumer calls take while 1280 x 1024 scans stream through
// QuelmarTL.cti as fast as the emulated sensor sends them: DSQueueBuffer and
// EventGetData on the consumer's thread, and GCReadPort of a remote device
// register (DeviceTemperatureCPU, a sensor command) and of the stream's
// LostFrameCount register (it waits for the sensor's command channel) on
// two polling threads.
//
// Two phases: plain streaming, and the sensor holding back its answer to one
// temperature query for kHoldMs. A held answer must delay only the reads
// waiting for the sensor, never DSQueueBuffer or the delivery of scans.
// Prints the median, p99 and worst time of each call per phase, the worst
// against the call's median in plain streaming and against a mutex lock
// round trip measured in the same run, and for the held phases the worst
// DSQueueBuffer and EventGetData while the answer was held, against the hold.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/GenTLBenchSupport.h"

namespace {

using QtlBench::MonotonicNs;
using QtlBench::Percentile;

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 1024;
constexpr int kHoldMs = 3000;
constexpr uint32_t kScans = 200;            // plain streaming
constexpr uint32_t kScansAfterHold = 20;    // held phases: scans after the held read returned
constexpr int kPollMs = 5;                  // the register threads' pause between reads
constexpr uint64_t kTemperatureCpuAddress = 0x500001D0;
constexpr uint64_t kLostFrameCountAddress = 0x50000000;  // stream register

struct Phase {
  const char* name;
  const char* held;  // the sensor command whose answer is held back, or null
};
constexpr Phase kPhases[] = {
    {"streaming", nullptr},
    {"temperature answer held", "GetTemperatureCPU"},
};

// One timed call: when it began and how long it took (ns).
struct Call {
  uint64_t start;
  uint64_t ns;
};

struct Calls {
  std::mutex mutex;
  std::vector<Call> calls;
  void Add(uint64_t start, uint64_t ns) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back({start, ns});
  }
};

// What one phase measured.
struct Result {
  std::map<std::string, std::vector<double>> us;  // call name -> durations
  bool held = false;
  double heldMs = 0;              // how long the held read took
  double queueWorstWhileHeldUs = 0;
  double eventWorstWhileHeldUs = 0;
  uint32_t scansWhileHeld = 0;
  bool measured = false;
};
Result results[std::size(kPhases)];
double mutexRoundTripUs = 0;

std::vector<double> Durations(const std::vector<Call>& calls) {
  std::vector<double> out;
  out.reserve(calls.size());
  for (const Call& c : calls) out.push_back(static_cast<double>(c.ns) / 1e3);
  return out;
}

// The worst duration of the calls that overlapped [from, to].
double WorstWithin(const std::vector<Call>& calls, uint64_t from, uint64_t to) {
  double worst = 0;
  for (const Call& c : calls)
    if (c.start <= to && c.start + c.ns >= from) worst = std::max(worst, static_cast<double>(c.ns) / 1e3);
  return worst;
}

// A thread reading one 4-byte register every kPollMs until stopped.
void PollRegister(const QtlConsumer::Api& api, PORT_HANDLE port, uint64_t address, const std::atomic<bool>& stop,
                  Calls& calls) {
  while (!stop.load()) {
    uint32_t value = 0;
    size_t size = sizeof value;
    const uint64_t start = MonotonicNs();
    const GC_ERROR rc = api.GCReadPort(port, address, &value, &size);
    const uint64_t end = MonotonicNs();
    if (rc != GC_ERR_SUCCESS) api.Check(rc, "GCReadPort");
    calls.Add(start, end - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

void MeasureMutexRoundTrip() {
  std::mutex m;
  constexpr int kRounds = 1000000;
  const uint64_t start = MonotonicNs();
  for (int i = 0; i < kRounds; ++i) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
  mutexRoundTripUs = static_cast<double>(MonotonicNs() - start) / kRounds / 1e3;
}

void CallTimes(benchmark::State& state) {
  const size_t index = static_cast<size_t>(state.range(0));
  const Phase& phase = kPhases[index];
  if (mutexRoundTripUs == 0) MeasureMutexRoundTrip();
  QtlBench::Producer producer;
  if (!producer.Ok()) {
    state.SkipWithError("cannot load the producer");
    return;
  }
  const QtlConsumer::Api& api = producer.api;
  for (auto _ : state) {
    QtlBench::Sensor sensor(kWidth, kHeight, 0);
    if (!sensor.Ok()) {
      state.SkipWithError("no emulator");
      return;
    }
    QtlConsumer::Session session(api);
    uint32_t payload = 0;
    if (!session.Open(producer.tl, producer.interfaceId, sensor.Address()) || !session.ReadPayloadSize(payload) ||
        !session.OpenStream(4, payload) || !session.Start()) {
      state.SkipWithError("cannot start streaming");
      return;
    }

    Calls queue, event, temperature, lost;
    std::atomic<bool> stop{false};
    std::thread temperatureReader(PollRegister, std::cref(api), session.Remote(), kTemperatureCpuAddress,
                                  std::cref(stop), std::ref(temperature));
    std::thread lostReader(PollRegister, std::cref(api), session.Stream(), kLostFrameCountAddress, std::cref(stop),
                           std::ref(lost));

    uint64_t holdFrom = 0, holdTo = 0;
    uint32_t scans = 0;
    uint32_t scansAfter = 0;
    bool failed = false;
    Calls& heldReads = temperature;
    for (;;) {
      if (phase.held != nullptr && holdFrom == 0 && scans == 10) {
        holdFrom = MonotonicNs();
        sensor.sensor->Scans().DelayAnswer(phase.held, kHoldMs, 1);
      }
      EVENT_NEW_BUFFER_DATA delivered{};
      size_t length = sizeof delivered;
      uint64_t start = MonotonicNs();
      const GC_ERROR rc = api.EventGetData(session.NewBufferEvent(), &delivered, &length, 30000);
      uint64_t end = MonotonicNs();
      if (!api.Check(rc, "EventGetData")) {
        failed = true;
        break;
      }
      event.Add(start, end - start);
      start = MonotonicNs();
      const GC_ERROR queued = api.DSQueueBuffer(session.Stream(), delivered.BufferHandle);
      end = MonotonicNs();
      if (!api.Check(queued, "DSQueueBuffer")) {
        failed = true;
        break;
      }
      queue.Add(start, end - start);
      ++scans;
      if (phase.held == nullptr) {
        if (scans >= kScans) break;
        continue;
      }
      if (holdTo == 0 && holdFrom != 0) {
        // The held read is over once a read that began after the hold was
        // set has taken about as long as the hold.
        std::lock_guard<std::mutex> lock(heldReads.mutex);
        for (const Call& c : heldReads.calls)
          if (c.start + c.ns >= holdFrom && c.ns >= static_cast<uint64_t>(kHoldMs) * 900000ull) holdTo = c.start + c.ns;
      }
      if (holdTo != 0 && ++scansAfter >= kScansAfterHold) break;
      if (holdFrom != 0 && holdTo == 0 && MonotonicNs() - holdFrom > 10ull * kHoldMs * 1000000ull) break;  // never held
    }
    stop.store(true);
    temperatureReader.join();
    lostReader.join();
    session.Close();
    if (failed || (phase.held != nullptr && holdTo == 0)) {
      std::fprintf(stderr, "%u scans; %s\n", scans, failed ? "a call failed" : "no read waited for the held answer");
      state.SkipWithError("stream incomplete");
      return;
    }

    Result& r = results[index];
    r.measured = true;
    r.us["DSQueueBuffer"] = Durations(queue.calls);
    r.us["EventGetData"] = Durations(event.calls);
    r.us["GCReadPort(DeviceTemperatureCPU)"] = Durations(temperature.calls);
    r.us["GCReadPort(stream LostFrameCount)"] = Durations(lost.calls);
    if (phase.held != nullptr) {
      r.held = true;
      double longest = 0;
      for (const Call& c : heldReads.calls) longest = std::max(longest, static_cast<double>(c.ns) / 1e6);
      r.heldMs = longest;
      r.queueWorstWhileHeldUs = WorstWithin(queue.calls, holdFrom, holdTo);
      r.eventWorstWhileHeldUs = WorstWithin(event.calls, holdFrom, holdTo);
      r.scansWhileHeld = 0;
      for (const Call& c : event.calls)
        if (c.start >= holdFrom && c.start + c.ns <= holdTo) ++r.scansWhileHeld;
    }
    state.SetIterationTime(static_cast<double>(MonotonicNs() - (queue.calls.empty() ? 0 : queue.calls.front().start)) /
                           1e9);
    state.counters["DSQueueBuffer_worst_us"] = Percentile(r.us["DSQueueBuffer"], 100);
    state.counters["scans"] = scans;
  }
}

BENCHMARK(CallTimes)->DenseRange(0, static_cast<int64_t>(std::size(kPhases)) - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("Call times while %ux%u scans stream at full rate (mutex lock round trip %.3f us):\n", kWidth, kHeight,
              mutexRoundTripUs);
  const Result& plain = results[0];
  for (size_t i = 0; i < std::size(kPhases); ++i) {
    const Result& r = results[i];
    if (!r.measured) {
      std::printf("  %s: not measured\n", kPhases[i].name);
      continue;
    }
    std::printf("  %s:\n", kPhases[i].name);
    for (const auto& [name, us] : r.us) {
      const double median = Percentile(us, 50);
      const double worst = Percentile(us, 100);
      std::printf("    %-34s %6zu calls: median %9.1f us, p99 %9.1f us, worst %9.1f us", name.c_str(), us.size(),
                  median, Percentile(us, 99), worst);
      auto reference = plain.us.find(name);
      if (reference != plain.us.end() && !reference->second.empty())
        std::printf(" = %.0fx the median in plain streaming", worst / std::max(Percentile(reference->second, 50), 1e-3));
      if (name == "DSQueueBuffer" && mutexRoundTripUs > 0)
        std::printf(", %.0fx a mutex round trip", worst / mutexRoundTripUs);
      std::printf("\n");
    }
    if (r.held) {
      std::printf("    held read took %.0f ms; while it was held: DSQueueBuffer worst %.1f us (%.4f %% of the hold), "
                  "EventGetData worst %.1f ms (%.2f %% of the hold), %u scans delivered\n",
                  r.heldMs, r.queueWorstWhileHeldUs, 100.0 * r.queueWorstWhileHeldUs / 1e3 / r.heldMs,
                  r.eventWorstWhileHeldUs / 1e3, 100.0 * r.eventWorstWhileHeldUs / 1e3 / r.heldMs, r.scansWhileHeld);
    }
  }
  return 0;
}
