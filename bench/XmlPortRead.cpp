// Reading a 1 MB module XML through a port at 0xF0000000 in chunks of 4 B,
// 1 KiB and whole, with single and stacked port reads. Each run prints the
// cost per byte and its ratio to one memcpy per byte measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/BrandingControl.h"
#include "core/DefaultBranding.h"
#include "core/modules/GenTLVirtualRemoteDevice.h"

using namespace GenTLCore;

namespace {

constexpr size_t XmlSize = 1 << 20;
constexpr uint64_t XmlAddress = 0xF0000000;

class BenchBranding : public DefaultBranding {
 public:
  BenchBranding() : xml_(XmlSize, 'x') {
    for (size_t i = 0; i < xml_.size(); ++i) xml_[i] = static_cast<char>('a' + i % 23);
  }
  std::string GetRemoteDeviceXml() const override { return xml_; }
  std::string GetRemoteDeviceXmlFileName() const override { return "bench.xml"; }

 private:
  std::string xml_;
};

GenTLVirtualRemoteDevice& Device() {
  static GenTLVirtualRemoteDevice* device = [] {
    BrandingControl::Instance()->Install(CountedPtr<GenTLBranding>(new BenchBranding));
    // No device tag: the port is marked unusable, which reads do not look at.
    auto* d = new GenTLVirtualRemoteDevice(CountedPtr<DeviceTag>());
    d->Activate();
    return d;
  }();
  return *device;
}

// Nanoseconds per byte of a plain memcpy of the whole text, measured now.
double MemcpyNsPerByte(const std::vector<char>& src, std::vector<char>& dst) {
  constexpr int Rounds = 64;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < Rounds; ++i) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / (double(Rounds) * src.size());
}

void Report(benchmark::State& state, double seconds, std::vector<char>& dst) {
  const double ours = seconds * 1e9 / (double(state.iterations()) * XmlSize);
  std::vector<char> src(XmlSize, 'y');
  const double memcpyCost = MemcpyNsPerByte(src, dst);
  state.counters["ns_per_byte"] = ours;
  state.counters["memcpy_ns_per_byte"] = memcpyCost;
  state.counters["ratio_vs_memcpy"] = ours / memcpyCost;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(XmlSize));
}

void BM_ReadPort(benchmark::State& state) {
  GenTLVirtualRemoteDevice& device = Device();
  const size_t chunk = size_t(state.range(0));
  std::vector<char> dst(XmlSize);
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (size_t at = 0; at < XmlSize; at += chunk) {
      size_t n = std::min(chunk, XmlSize - at);
      if (device.ReadPort(XmlAddress + at, dst.data() + at, &n) != 0) state.SkipWithError("read failed");
    }
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Report(state, seconds, dst);
}

void BM_ReadPortStacked(benchmark::State& state) {
  GenTLVirtualRemoteDevice& device = Device();
  const size_t chunk = size_t(state.range(0));
  std::vector<char> dst(XmlSize);
  std::vector<PORT_REGISTER_STACK_ENTRY> entries;
  for (size_t at = 0; at < XmlSize; at += chunk)
    entries.push_back({XmlAddress + at, dst.data() + at, std::min(chunk, XmlSize - at)});
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    size_t count = entries.size();
    if (device.ReadPortStacked(entries.data(), &count) != 0) state.SkipWithError("stacked read failed");
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Report(state, seconds, dst);
}

BENCHMARK(BM_ReadPort)->Arg(4)->Arg(1024)->Arg(XmlSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPortStacked)->Arg(4)->Arg(1024)->Arg(XmlSize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
