// A register read on the remote device of an opened device, against the
// SDK's own Quelmar_ReadData of the same text in the same run: one register
// the SDK answers itself (OutlierFilter_Val, "GetOutlierFilter") and one it
// forwards to the emulated sensor (ExposureTime_Val, "GetExposureTime").
// Median and p99 of each path and the ratio of the medians are printed; the
// register path should add microseconds, not milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLRemoteDevice.h"
#include "product/DeviceTagOV.h"
#include "product/GenTLLocalDeviceOV.h"
#include "product/RemoteDeviceRegisterTable.h"
#include "product/SensorInterface.h"
#include "sdk/core/QuelmarSdk.h"
#include "tools/sensor-emulator/LoopbackLease.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace {

using namespace GenTLCore;
using namespace GenTLCore::Virel;
using Clock = std::chrono::steady_clock;

// Reads per path; 1000 samples put the p99 at sorted index 990.
constexpr int kSamples = 1000;

struct Percentiles {
  double median = 0;
  double p99 = 0;
};

// Sorts a copy. For an even count the median is the upper middle value; min keeps the p99 index in
// range, so 1 sample gives index 0 for both figures.
Percentiles Summarise(std::vector<double> us) {
  if (us.empty()) return {};
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

double Us(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

// Opens a device against an emulator on a leased loopback address, then alternates a register read
// and an SDK read of the same value.
void RegisterAgainstSdk(benchmark::State& state, uint32_t id, const char* query) {
  LoopbackLease lease;
  if (!lease.Ok()) {
    state.SkipWithError("no loopback address");
    return;
  }
  SensorEmulator::Config config;
  config.address = lease.Address();
  SensorEmulator emulator(config);
  if (!emulator.Start()) {
    state.SkipWithError("emulator did not start");
    return;
  }
  auto* tag = new DeviceTagOV();
  tag->SetIpAddress(lease.Address());
  tag->SetReachable(true);
  CountedPtr<GenTLLocalDeviceOV> local(new GenTLLocalDeviceOV(CountedPtr<DeviceTag>(tag)));
  local->Activate();
  local->SetRequestedAccess(DEVICE_ACCESS_CONTROL);
  CountedPtr<GenTLRemoteDevice> remote;
  // DevGetPort fills remote only after Open succeeds; the emulator is stopped on either failure.
  if (local->Open() != GC_ERR_SUCCESS || local->DevGetPort(remote) != GC_ERR_SUCCESS) {
    state.SkipWithError("device did not open");
    emulator.Stop();
    return;
  }
  SensorHandle_t* handle = local->GetSensorInterface()->Handle();
  // The register's address is looked up by id and then used for every ReadPort.
  const uint64_t address = FindRemoteDeviceRegister(id)->address;

  std::vector<double> registerUs, sdkUs;
  bool failed = false;
  for (auto _ : state) {
    for (int i = 0; i < kSamples && !failed; ++i) {
      uint32_t value = 0;
      size_t size = sizeof value;
      // r1 ends the register read and starts the SDK read, so the two paths alternate within each
      // sample under the same conditions.
      const auto r0 = Clock::now();
      failed |= remote->ReadPort(address, &value, &size) != GC_ERR_SUCCESS;
      const auto r1 = Clock::now();
      char answer[1024];
      // A nonzero result from Quelmar_ReadData counts as a failure, as does any ReadPort status
      // other than GC_ERR_SUCCESS.
      failed |= Quelmar_ReadData(handle, query, answer, sizeof answer) != 0;
      const auto s1 = Clock::now();
      registerUs.push_back(Us(r0, r1));
      sdkUs.push_back(Us(r1, s1));
    }
  }
  // The samples taken before a failure are still summarised and reported.
  if (failed) state.SkipWithError("a read failed");
  const Percentiles reg = Summarise(registerUs);
  const Percentiles sdk = Summarise(sdkUs);
  state.counters["register_median_us"] = reg.median;
  state.counters["sdk_median_us"] = sdk.median;
  state.counters["ratio"] = sdk.median > 0 ? reg.median / sdk.median : 0;
  std::printf("%-18s register read: median %.1f us, p99 %.1f us | Quelmar_ReadData(\"%s\"): median %.1f us, "
              "p99 %.1f us | ratio %.2f, added %.1f us\n",
              FindRemoteDeviceRegister(id)->name, reg.median, reg.p99, query, sdk.median, sdk.p99,
              sdk.median > 0 ? reg.median / sdk.median : 0.0, reg.median - sdk.median);
  // The remote port is dropped before the local device closes, and the emulator stops last,
  // reversing the setup order.
  remote = {};
  local->Close();
  emulator.Stop();
}

// This register is answered inside the SDK, so the difference between the two paths is the
// register path's own overhead.
void BM_OutlierFilterAnsweredBySdk(benchmark::State& state) {
  RegisterAgainstSdk(state, RemoteReg::OutlierFilterEnable_Val, "GetOutlierFilter");
}
// This register is forwarded to the emulated sensor, so both paths include a round trip to the
// emulator.
void BM_ExposureTimeForwardedToSensor(benchmark::State& state) {
  RegisterAgainstSdk(state, RemoteReg::ExposureTime_Val, "GetExposureTime");
}

BENCHMARK(BM_OutlierFilterAnsweredBySdk)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExposureTimeForwardedToSensor)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
