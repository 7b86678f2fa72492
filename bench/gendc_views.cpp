// Parse time of the GenDC container views on a scan as the sensor sends it
// (Mono12 intensity, Confidence16 and Coord3D_ABC32f point cloud, each
// 1280 x 1024, plus the chunk component), against a plain memcpy of the same
// container, and against the same layout with 64 times fewer pixels: parsing
// reads headers only, so its time must not grow with the pixel data.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sdk/stream/GenDCContainer.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"

namespace {

std::vector<uint8_t> Scan(uint32_t width, uint32_t height) {
  Emu::EmuScan scan;
  scan.id = 1;
  scan.width = width;
  scan.height = height;
  scan.timestampNs = 123;
  return Emu::EmuGenDCBuilder::Build(scan);
}

void BM_Parse(benchmark::State& state) {
  const auto bytes = Scan(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  GenDCContainer container;
  for (auto _ : state) {
    const bool ok = container.SetData(bytes.data(), bytes.size(), false);
    auto crc = container.FindChunk(0x43523332);
    auto range = container.FindPart2D(0x026000C0);
    auto geometry = range->GetCheckedGeometry();
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(crc);
    benchmark::DoNotOptimize(geometry);
  }
  state.counters["container_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Parse)->Args({1280, 1024})->Args({160, 128});

void BM_Memcpy(benchmark::State& state) {
  const auto bytes = Scan(1280, 1024);
  std::vector<uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Memcpy);

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) realTime[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> realTime;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double large = reporter.realTime["BM_Parse/1280/1024"];
  const double small = reporter.realTime["BM_Parse/160/128"];
  const double copy = reporter.realTime["BM_Memcpy"];
  if (large > 0 && small > 0 && copy > 0) {
    std::printf("parse 1280x1024 / parse 160x128 (64x the pixel data): %.2f (about 1: independent of data size)\n",
                large / small);
    std::printf("memcpy of the 1280x1024 container / its parse: %.0f\n", copy / large);
  }
  return 0;
}
