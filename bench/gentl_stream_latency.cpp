// Latency of 1280 x 1024 scans from the emulated sensor's send stamp (taken
// just before it sends a container, in the container's timestamp chunk) to
// the return of EventGetData through QuelmarTL.cti, at 10 Hz, 30 Hz and as
// fast as the emulator sends. The reference, in the same run: the same
// stamp-to-receipt latency of a plain loopback recv loop reading the same
// containers from the same emulator (receipt = the container's last byte
// in). Prints p50 and p99 of both and their ratio, from the first scan on,
// for the raw ring's first lap (the scans until the receive ring of the
// stream, 768 MiB, is first full) and for the steady state after it apart.
// With QTL_BENCH_BASELINE_CTI naming an earlier build's QuelmarTL.cti, that
// one is measured in the same run too (before and after).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/GenTLBenchSupport.h"
#include "bench/StreamCpuSupport.h"
#include "sdk/stream/GenDCLayout.h"
#include "sdk/stream/GenDCNetworkEngine.h"

namespace {

using QtlBench::MonotonicNs;
using QtlBench::Percentile;

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 1024;
// The stream's receive ring: the scans that fill it once are its first lap.
constexpr uint64_t kRingBytes = GenDCNetworkEngine::kStreamRawRingSize;

struct Rate {
  double hz;  // 0: as fast as the emulator sends
  uint32_t scans;
};
constexpr Rate kRates[] = {{10, 100}, {30, 150}, {0, 300}};

uint32_t FirstLapScans() {
  const uint64_t container = Emu::EmuStreamSource::ContainerSize(kWidth, kHeight);
  return static_cast<uint32_t>((kRingBytes + container - 1) / container);
}

// Which scans of a stream a figure covers.
enum class Part { FirstLap, Steady };
constexpr Part kParts[] = {Part::FirstLap, Part::Steady};
const char* PartName(Part part) { return part == Part::FirstLap ? "first lap" : "steady"; }

std::string RateName(const Rate& rate) {
  return rate.hz > 0 ? std::to_string(static_cast<int>(rate.hz)) + " Hz" : std::string("full rate");
}

// Latencies in milliseconds by path, rate and part, pooled over
// repetitions; scans lost by path and rate.
std::map<std::string, std::vector<double>> samples;
std::map<std::string, uint64_t> lost;

std::string Key(const std::string& path, const Rate& rate) { return path + " " + RateName(rate); }
std::string Key(const std::string& path, const Rate& rate, Part part) {
  return Key(path, rate) + " " + PartName(part);
}

// One stream's latencies by scan, from the first scan on; the first lap's
// scans by their Id (the emulator numbers its scans from 1).
struct Stream {
  std::vector<double> firstLap, steady;
  uint64_t firstNs = 0, lastNs = 0, lastId = 0, count = 0;

  void Add(uint64_t id, uint64_t stamp, uint64_t now) {
    if (count++ == 0) firstNs = now;
    lastNs = now;
    lastId = std::max(lastId, id);
    (id <= FirstLapScans() ? firstLap : steady).push_back(static_cast<double>(now - stamp) / 1e6);
  }

  void Keep(benchmark::State& state, const std::string& path, const Rate& rate) const {
    std::vector<double> all = firstLap;
    all.insert(all.end(), steady.begin(), steady.end());
    state.SetIterationTime(static_cast<double>(lastNs - firstNs) / 1e9);
    state.counters["p50_ms"] = Percentile(all, 50);
    state.counters["p99_ms"] = Percentile(all, 99);
    state.counters["lost"] = static_cast<double>(lastId - count);
    auto& first = samples[Key(path, rate, Part::FirstLap)];
    first.insert(first.end(), firstLap.begin(), firstLap.end());
    auto& rest = samples[Key(path, rate, Part::Steady)];
    rest.insert(rest.end(), steady.begin(), steady.end());
    lost[Key(path, rate)] += lastId - count;
  }
};

uint64_t ContainerId(const void* container) {
  return GenDCLayout::Load<uint64_t>(static_cast<const uint8_t*>(container) + 16);
}

void PlainRecvLatency(benchmark::State& state) {
  const Rate& rate = kRates[state.range(0)];
  const uint64_t container = Emu::EmuStreamSource::ContainerSize(kWidth, kHeight);
  std::vector<uint8_t> block(container);
  for (auto _ : state) {
    QtlBench::Sensor sensor(kWidth, kHeight, rate.hz);
    if (!sensor.Ok()) {
      state.SkipWithError("no emulator");
      return;
    }
    QtlBench::PlainStream stream(sensor);
    if (!stream.Ok()) {
      state.SkipWithError("cannot connect to the emulator");
      return;
    }
    Stream latencies;
    while (latencies.lastId < rate.scans) {
      if (!stream.ReceiveAll(block.data(), container)) break;
      const uint64_t now = MonotonicNs();
      uint64_t stamp = 0;
      if (!QtlBench::SendStamp(block.data(), container, stamp)) break;
      latencies.Add(ContainerId(block.data()), stamp, now);
    }
    if (latencies.lastId < rate.scans) {
      state.SkipWithError("stream incomplete");
      return;
    }
    latencies.Keep(state, "recv", rate);
  }
}

template <class T>
bool BufferInfo(const QtlConsumer::Api& api, const QtlConsumer::Session& session, BUFFER_HANDLE buffer,
                BUFFER_INFO_CMD command, T& value) {
  INFO_DATATYPE type = 0;
  size_t size = sizeof value;
  return api.Check(api.DSGetBufferInfo(session.Stream(), buffer, command, &type, &value, &size), "DSGetBufferInfo");
}

// state.range(0): the rate; state.range(1): the producer
// (QtlBench::ProducersToCompare).
void GenTLEventGetDataLatency(benchmark::State& state) {
  const Rate& rate = kRates[state.range(0)];
  const auto producers = QtlBench::ProducersToCompare();
  const auto& [label, path] = producers.at(static_cast<size_t>(state.range(1)));
  state.SetLabel(label);
  QtlBench::Producer producer(path.c_str());
  if (!producer.Ok()) {
    state.SkipWithError("cannot load the producer");
    return;
  }
  const QtlConsumer::Api& api = producer.api;
  for (auto _ : state) {
    QtlBench::Sensor sensor(kWidth, kHeight, rate.hz);
    if (!sensor.Ok()) {
      state.SkipWithError("no emulator");
      return;
    }
    QtlConsumer::Session session(api);
    uint32_t payload = 0;
    if (!session.Open(producer.tl, producer.interfaceId, sensor.Address()) || !session.ReadPayloadSize(payload) ||
        !session.OpenStream(4, payload) || !session.Start()) {
      state.SkipWithError("cannot stream through the producer");
      return;
    }
    Stream latencies;
    while (latencies.lastId < rate.scans) {
      EVENT_NEW_BUFFER_DATA delivered{};
      size_t size = sizeof delivered;
      if (!api.Check(api.EventGetData(session.NewBufferEvent(), &delivered, &size, 30000), "EventGetData")) break;
      const uint64_t now = MonotonicNs();
      void* base = nullptr;
      size_t filled = 0;
      const bool info = BufferInfo(api, session, delivered.BufferHandle, BUFFER_INFO_BASE, base) &&
                        BufferInfo(api, session, delivered.BufferHandle, BUFFER_INFO_SIZE_FILLED, filled);
      uint64_t stamp = 0;
      if (!info || !QtlBench::SendStamp(static_cast<const uint8_t*>(base), filled, stamp)) break;
      if (!session.Requeue(delivered.BufferHandle)) break;
      latencies.Add(ContainerId(base), stamp, now);
    }
    session.Close();
    if (latencies.lastId < rate.scans) {
      state.SkipWithError("stream incomplete");
      return;
    }
    latencies.Keep(state, label, rate);
  }
}

BENCHMARK(PlainRecvLatency)->DenseRange(0, 2)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string loadBefore = QtlBench::LoadAverage();
  const int64_t producers = static_cast<int64_t>(QtlBench::ProducersToCompare().size());
  benchmark::RegisterBenchmark("GenTLEventGetDataLatency", GenTLEventGetDataLatency)
      ->ArgsProduct({{0, 1, 2}, benchmark::CreateDenseRange(0, producers - 1, 1)})
      ->Iterations(1)
      ->Repetitions(2)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("Send stamp to receipt, %ux%u scans (%.1f MB), from the first scan; first lap: scans 1-%u (the "
              "768 MiB receive ring filled once); load average before %s, after %s\n",
              kWidth, kHeight, static_cast<double>(Emu::EmuStreamSource::ContainerSize(kWidth, kHeight)) / 1e6,
              FirstLapScans(), loadBefore.c_str(), QtlBench::LoadAverage().c_str());
  for (const Rate& rate : kRates) {
    for (const Part part : kParts) {
      const std::vector<double>& recv = samples[Key("recv", rate, part)];
      const double r50 = Percentile(recv, 50), r99 = Percentile(recv, 99);
      std::printf("  %-9s %-9s: plain recv p50 %.2f ms p99 %.2f ms (%zu scans)\n", RateName(rate).c_str(),
                  PartName(part), r50, r99, recv.size());
      for (const auto& [label, path] : QtlBench::ProducersToCompare()) {
        const std::vector<double>& gentl = samples[Key(label, rate, part)];
        if (recv.empty() || gentl.empty()) {
          std::printf("      %-10s: not measured\n", label.c_str());
          continue;
        }
        const double g50 = Percentile(gentl, 50), g99 = Percentile(gentl, 99);
        std::printf("      %-10s: EventGetData p50 %.2f ms p99 %.2f ms (%zu scans, %llu lost in the whole "
                    "streams): %.2fx and %.2fx the plain loop\n",
                    label.c_str(), g50, g99, gentl.size(),
                    static_cast<unsigned long long>(lost[Key(label, rate)]), r50 > 0 ? g50 / r50 : 0.0,
                    r99 > 0 ? g99 / r99 : 0.0);
      }
    }
  }
  return 0;
}
