// Latency of 1280 x 1024 scans from the emulated sensor's send stamp (taken
// just before it sends a container, in the container's timestamp chunk) to
// the return of EventGetData through QuelmarTL.cti, at 10 Hz, 30 Hz and as
// fast as the emulator sends. The reference, in the same run: the same
// stamp-to-receipt latency of a plain loopback recv loop reading the same
// containers from the same emulator (receipt = the container's last byte
// in). Prints p50 and p99 of both and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/GenTLBenchSupport.h"

namespace {

using QtlBench::MonotonicNs;
using QtlBench::Percentile;

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 1024;
// The first scans of a stream pay for warming up (page faults in fresh
// buffers, the SDK's ring): not counted.
constexpr uint32_t kWarmUp = 3;

struct Rate {
  double hz;  // 0: as fast as the emulator sends
  uint32_t scans;
};
constexpr Rate kRates[] = {{10, 60}, {30, 150}, {0, 300}};

std::string RateName(const Rate& rate) {
  return rate.hz > 0 ? std::to_string(static_cast<int>(rate.hz)) + " Hz" : std::string("full rate");
}

// Latencies in milliseconds by path and rate, pooled over repetitions.
std::map<std::string, std::vector<double>> samples;

std::string Key(const char* path, const Rate& rate) { return std::string(path) + " " + RateName(rate); }

void Report(benchmark::State& state, const std::vector<double>& latencies, uint64_t firstNs, uint64_t lastNs) {
  state.SetIterationTime(static_cast<double>(lastNs - firstNs) / 1e9);
  state.counters["p50_ms"] = Percentile(latencies, 50);
  state.counters["p99_ms"] = Percentile(latencies, 99);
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
    std::vector<double> latencies;
    uint64_t first = 0, last = 0;
    for (uint32_t i = 0; i < kWarmUp + rate.scans; ++i) {
      if (!stream.ReceiveAll(block.data(), container)) break;
      const uint64_t now = MonotonicNs();
      uint64_t stamp = 0;
      if (!QtlBench::SendStamp(block.data(), container, stamp)) break;
      if (i < kWarmUp) continue;
      if (latencies.empty()) first = now;
      last = now;
      latencies.push_back(static_cast<double>(now - stamp) / 1e6);
    }
    if (latencies.size() < rate.scans) {
      state.SkipWithError("stream incomplete");
      return;
    }
    Report(state, latencies, first, last);
    auto& pool = samples[Key("recv", rate)];
    pool.insert(pool.end(), latencies.begin(), latencies.end());
  }
}

template <class T>
bool BufferInfo(const QtlConsumer::Api& api, const QtlConsumer::Session& session, BUFFER_HANDLE buffer,
                BUFFER_INFO_CMD command, T& value) {
  INFO_DATATYPE type = 0;
  size_t size = sizeof value;
  return api.Check(api.DSGetBufferInfo(session.Stream(), buffer, command, &type, &value, &size), "DSGetBufferInfo");
}

void GenTLEventGetDataLatency(benchmark::State& state) {
  const Rate& rate = kRates[state.range(0)];
  QtlBench::Producer producer;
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
    std::vector<double> latencies;
    uint64_t first = 0, last = 0;
    for (uint32_t i = 0; i < kWarmUp + rate.scans; ++i) {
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
      if (i < kWarmUp) continue;
      if (latencies.empty()) first = now;
      last = now;
      latencies.push_back(static_cast<double>(now - stamp) / 1e6);
    }
    session.Close();
    if (latencies.size() < rate.scans) {
      state.SkipWithError("stream incomplete");
      return;
    }
    Report(state, latencies, first, last);
    auto& pool = samples[Key("gentl", rate)];
    pool.insert(pool.end(), latencies.begin(), latencies.end());
  }
}

BENCHMARK(PlainRecvLatency)->DenseRange(0, 2)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(GenTLEventGetDataLatency)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Repetitions(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("Send stamp to receipt, %ux%u scans (%.1f MB):\n", kWidth, kHeight,
              static_cast<double>(Emu::EmuStreamSource::ContainerSize(kWidth, kHeight)) / 1e6);
  for (const Rate& rate : kRates) {
    const std::vector<double>& recv = samples[Key("recv", rate)];
    const std::vector<double>& gentl = samples[Key("gentl", rate)];
    if (recv.empty() || gentl.empty()) {
      std::printf("  %-9s: not measured\n", RateName(rate).c_str());
      continue;
    }
    const double r50 = Percentile(recv, 50), r99 = Percentile(recv, 99);
    const double g50 = Percentile(gentl, 50), g99 = Percentile(gentl, 99);
    std::printf("  %-9s: plain recv p50 %.2f ms p99 %.2f ms (%zu scans); EventGetData p50 %.2f ms p99 %.2f ms "
                "(%zu scans): %.2fx and %.2fx the plain loop\n",
                RateName(rate).c_str(), r50, r99, recv.size(), g50, g99, gentl.size(), r50 > 0 ? g50 / r50 : 0.0,
                r99 > 0 ? g99 / r99 : 0.0);
  }
  return 0;
}
