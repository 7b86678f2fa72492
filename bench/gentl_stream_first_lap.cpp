// The first 1000 scans of a stream at the emulator's full rate, 1280 x 1024
// (21 MB containers) with 8 buffers queued, through QuelmarTL.cti: the scans
// lost (Ids never delivered, or delivered incomplete) and the time of scans
// 1-100 against the time of scans 101-200. Time of scans 1-100: from the send
// stamp of scan 1 to the receipt of scan 100; of scans 101-200: from there to
// the receipt of scan 200. The anchor, in the same round: a plain recv loop
// reading the same containers from the same emulator into one
// container-sized buffer.
//
// Each round loads the producer, streams twice (open 1 with nothing kept
// from before in the process, open 2 after a close) and unloads it. With
// QTL_BENCH_BASELINE_CTI naming an earlier build's QuelmarTL.cti, that one
// runs in every round too (before and after in one run). Also printed per
// open: the minor page faults per thread during scans 1-100 and 101-200
// (fresh pages touched on the way) and the process's memory after the 1000
// scans and after the close.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/GenTLBenchSupport.h"
#include "bench/StreamCpuSupport.h"
#include "sdk/stream/GenDCLayout.h"

namespace {

using QtlBench::MonotonicNs;

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 1024;
constexpr uint32_t kScans = 1000;
constexpr uint32_t kBuffers = 8;
constexpr int kOpens = 2;
constexpr uint64_t kWaitMs = 30000;
// The data stream's count of frames lost on the way (device and producer).
constexpr uint64_t kLostFrameCountAddress = 0x50000000;

// Minor page faults of this process's threads, summed by thread name.
std::map<std::string, uint64_t> FaultsByThread() {
  std::map<std::string, uint64_t> faults;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return faults;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // After the name: state ppid pgrp session tty_nr tpgid flags minflt.
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    uint64_t minflt = 0;
    for (int i = 0; i < 7 && rest >> field; ++i) {
    }
    if (rest >> minflt) faults[text.substr(open + 1, close - open - 1)] += minflt;
  }
  closedir(dir);
  return faults;
}

// Faults from `from` to `to`, per thread name, largest first, those of at
// least 1000 pages (4 MB).
std::string FaultGrowth(const std::map<std::string, uint64_t>& from, const std::map<std::string, uint64_t>& to) {
  std::vector<std::pair<uint64_t, std::string>> grown;
  for (const auto& [name, count] : to) {
    const auto before = from.find(name);
    const uint64_t delta = count - (before == from.end() ? 0 : std::min(count, before->second));
    if (delta >= 1000) grown.emplace_back(delta, name);
  }
  std::sort(grown.rbegin(), grown.rend());
  std::string text;
  for (const auto& [delta, name] : grown) {
    if (!text.empty()) text += ", ";
    text += name + " " + std::to_string(delta);
  }
  return text.empty() ? "none of 1000 or more" : text;
}

// VmRSS, RssShmem and VmSize of this process, in MiB.
std::string ProcessMemory() {
  std::ifstream status("/proc/self/status");
  std::string line, text;
  while (std::getline(status, line)) {
    for (const char* key : {"VmRSS:", "RssShmem:", "VmSize:"}) {
      if (line.rfind(key, 0) != 0) continue;
      const uint64_t kb = std::strtoull(line.c_str() + std::string(key).size(), nullptr, 10);
      if (!text.empty()) text += ", ";
      text += std::string(key, std::string(key).size() - 1) + " " + std::to_string(kb / 1024) + " MiB";
    }
  }
  return text;
}

// One stream's first kScans scans.
struct Run {
  uint32_t lost = kScans;
  std::string lostIds;  // as ranges, "38-40 77"
  int64_t producerLost = -1;  // the stream's lost-frame register, -1 unread
  double firstHundredMs = 0;   // send stamp of scan 1 to the receipt of scan 100
  double secondHundredMs = 0;  // receipt of scan 100 to the receipt of scan 200
  std::string faultsFirst, faultsSecond, memoryOpen, memoryClosed;
  bool ok = false;

  double Ratio() const { return secondHundredMs > 0 ? firstHundredMs / secondHundredMs : 0; }
};

// Receipt times of scans by their Id (1 for the first scan the emulator
// sends), from which the two hundreds are timed.
struct Receipts {
  uint64_t at100 = 0, at200 = 0;
  std::map<std::string, uint64_t> faults0, faults100, faults200;
  std::vector<bool> delivered = std::vector<bool>(kScans + 1, false);

  // Notes a scan with its Id delivered whole at now. True while more are due.
  bool Note(uint64_t id, uint64_t now, bool whole) {
    if (id >= 1 && id <= kScans && whole) delivered[id] = true;
    if (at100 == 0 && id >= 100) {
      at100 = now;
      faults100 = FaultsByThread();
    }
    if (at200 == 0 && id >= 200) {
      at200 = now;
      faults200 = FaultsByThread();
    }
    return id < kScans;
  }

  // firstStamp: the send stamp of scan 1 (it may be among the lost).
  void Finish(Run& run, uint64_t firstStamp) const {
    run.lost = static_cast<uint32_t>(std::count(delivered.begin() + 1, delivered.end(), false));
    for (uint64_t id = 1; id <= kScans; ++id) {
      if (delivered[id] || (id > 1 && !delivered[id - 1])) continue;
      uint64_t last = id;
      while (last < kScans && !delivered[last + 1]) ++last;
      if (!run.lostIds.empty()) run.lostIds += " ";
      run.lostIds += last == id ? std::to_string(id) : std::to_string(id) + "-" + std::to_string(last);
    }
    run.ok = firstStamp != 0 && at100 > firstStamp && at200 > at100;
    if (!run.ok) return;
    run.firstHundredMs = static_cast<double>(at100 - firstStamp) / 1e6;
    run.secondHundredMs = static_cast<double>(at200 - at100) / 1e6;
    run.faultsFirst = FaultGrowth(faults0, faults100);
    run.faultsSecond = FaultGrowth(faults100, faults200);
  }
};

uint64_t ContainerId(const uint8_t* container) { return GenDCLayout::Load<uint64_t>(container + 16); }

// When the emulator stamped scan 1 just before sending it; 0 if it did not.
uint64_t FirstSendStamp(QtlBench::Sensor& sensor) {
  for (const auto& record : sensor.sensor->Scans().Log())
    if (record.id == 1) return record.stampNs;
  return 0;
}

Run PlainRecvRun() {
  Run run;
  const uint64_t container = Emu::EmuStreamSource::ContainerSize(kWidth, kHeight);
  std::vector<uint8_t> block(container);
  QtlBench::Sensor sensor(kWidth, kHeight, 0);
  if (!sensor.Ok()) return run;
  QtlBench::PlainStream stream(sensor);
  if (!stream.Ok()) return run;
  Receipts receipts;
  receipts.faults0 = FaultsByThread();
  for (;;) {
    if (!stream.ReceiveAll(block.data(), container)) break;
    if (!receipts.Note(ContainerId(block.data()), MonotonicNs(), true)) break;
  }
  receipts.Finish(run, FirstSendStamp(sensor));
  return run;
}

Run ProducerRun(QtlBench::Producer& producer) {
  Run run;
  const uint64_t container = Emu::EmuStreamSource::ContainerSize(kWidth, kHeight);
  QtlBench::Sensor sensor(kWidth, kHeight, 0);
  if (!sensor.Ok()) return run;
  QtlConsumer::Session session(producer.api);
  uint32_t payload = 0;
  if (!session.Open(producer.tl, producer.interfaceId, sensor.Address()) || !session.ReadPayloadSize(payload) ||
      !session.OpenStream(kBuffers, payload))
    return run;
  Receipts receipts;
  receipts.faults0 = FaultsByThread();
  if (!session.Start()) return run;
  for (;;) {
    QtlConsumer::Delivered d;
    if (!session.Next(kWaitMs, d)) break;
    const uint64_t now = MonotonicNs();
    const bool whole = !d.incomplete && d.filled == container && ContainerId(d.base) == d.frameId;
    const bool more = receipts.Note(d.frameId, now, whole);
    if (!session.Requeue(d.buffer) || !more) break;
  }
  run.memoryOpen = ProcessMemory();
  uint32_t counted = 0;
  size_t size = sizeof counted;
  if (producer.api.GCReadPort(session.Stream(), kLostFrameCountAddress, &counted, &size) == GC_ERR_SUCCESS)
    run.producerLost = counted;
  session.Close();
  run.memoryClosed = ProcessMemory();
  receipts.Finish(run, FirstSendStamp(sensor));
  return run;
}

// Runs by path ("recv", or a producer's label with its open), in round order.
std::map<std::string, std::vector<Run>> runs;
std::vector<std::string> order;

void Keep(const std::string& path, const Run& run) {
  if (runs.find(path) == runs.end()) order.push_back(path);
  runs[path].push_back(run);
}

std::string OpenLabel(const std::string& producer, int open) {
  return producer + ", open " + std::to_string(open) + (open == 1 ? " (first in the process)" : " (after a close)");
}

void FirstLapRound(benchmark::State& state) {
  for (auto _ : state) {
    const uint64_t start = MonotonicNs();
    const Run recv = PlainRecvRun();
    if (!recv.ok) {
      state.SkipWithError("recv loop incomplete");
      return;
    }
    Keep("recv", recv);
    for (const auto& [label, path] : QtlBench::ProducersToCompare()) {
      QtlBench::Producer producer(path.c_str());
      if (!producer.Ok()) {
        state.SkipWithError("cannot load the producer");
        return;
      }
      for (int open = 1; open <= kOpens; ++open) Keep(OpenLabel(label, open), ProducerRun(producer));
    }
    state.SetIterationTime(static_cast<double>(MonotonicNs() - start) / 1e9);
  }
}

// Three rounds unless --benchmark_repetitions says otherwise.
BENCHMARK(FirstLapRound)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string loadBefore = QtlBench::LoadAverage();
  std::vector<char*> args(argv, argv + argc);
  std::string rounds = "--benchmark_repetitions=3";
  if (std::none_of(args.begin(), args.end(),
                   [](const char* a) { return std::string(a).rfind("--benchmark_repetitions", 0) == 0; }))
    args.push_back(rounds.data());
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("First %u scans at full rate, %ux%u (%.1f MB), %u buffers queued; load average before %s, after %s\n",
              kScans, kWidth, kHeight, static_cast<double>(Emu::EmuStreamSource::ContainerSize(kWidth, kHeight)) / 1e6,
              kBuffers, loadBefore.c_str(), QtlBench::LoadAverage().c_str());
  std::vector<double> recvRatios;
  for (const Run& run : runs["recv"]) recvRatios.push_back(run.Ratio());
  const double recvRatio = Median(recvRatios);
  for (const std::string& path : order) {
    std::vector<double> ratios;
    std::string lost;
    for (const Run& run : runs[path]) {
      if (!lost.empty()) lost += " ";
      lost += run.ok ? std::to_string(run.lost) : std::string("-");
      if (run.ok) ratios.push_back(run.Ratio());
    }
    const double ratio = Median(ratios);
    std::printf("  %-44s lost %-11s scans 1-100 / 101-200: median %.2fx", path.c_str(), lost.c_str(), ratio);
    if (path != "recv" && recvRatio > 0) std::printf(" (%.2fx the recv loop's)", ratio / recvRatio);
    std::printf("\n");
    for (const Run& run : runs[path]) {
      if (!run.ok) {
        std::printf("      incomplete\n");
        continue;
      }
      std::printf("      %.0f ms / %.0f ms = %.2fx, lost %u", run.firstHundredMs, run.secondHundredMs, run.Ratio(),
                  run.lost);
      if (run.producerLost >= 0)
        std::printf(" (the stream's lost-frame count: %lld)", static_cast<long long>(run.producerLost));
      if (!run.lostIds.empty()) std::printf(", Ids %s", run.lostIds.c_str());
      std::printf("\n");
      std::printf("        page faults, scans 1-100: %s\n", run.faultsFirst.c_str());
      std::printf("        page faults, scans 101-200: %s\n", run.faultsSecond.c_str());
      if (!run.memoryOpen.empty())
        std::printf("        memory after the scans: %s; after the close: %s\n", run.memoryOpen.c_str(),
                    run.memoryClosed.c_str());
    }
  }
  return 0;
}
