// Costs of the framework's hottest primitives, each against a plain
// reference measured in the same run:
//  - an uncontended RecursiveMutex lock/unlock vs a plain and a raw recursive
//    pthread mutex;
//  - a disabled log site vs a bare relaxed load and compare.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>

#include "core/RecursiveMutex.h"
#include "core/TLLogMessage.h"

namespace {

void BM_RecursiveMutexLockUnlock(benchmark::State& state) {
  GenTLCore::RecursiveMutex m;
  for (auto _ : state) {
    m.Lock();
    m.Unlock();
  }
}
BENCHMARK(BM_RecursiveMutexLockUnlock);

void BM_PlainPthreadMutexLockUnlock(benchmark::State& state) {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  for (auto _ : state) {
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
    // ClobberMemory acts as a compiler memory barrier, so the lock and unlock cannot be merged or
    // dropped.
    benchmark::ClobberMemory();
  }
  pthread_mutex_destroy(&m);
}
BENCHMARK(BM_PlainPthreadMutexLockUnlock);

void BM_RawRecursivePthreadMutexLockUnlock(benchmark::State& state) {
  pthread_mutex_t m;
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  // The type must be set before pthread_mutex_init; the attribute can then be destroyed without
  // changing the mutex already created.
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m, &a);
  pthread_mutexattr_destroy(&a);
  for (auto _ : state) {
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
    benchmark::ClobberMemory();
  }
  pthread_mutex_destroy(&m);
}
BENCHMARK(BM_RawRecursivePthreadMutexLockUnlock);

void BM_DisabledLogSite(benchmark::State& state) {
  // Sets level 0 so that the Debug site below is timed in its disabled state.
  GenTLCore::CurrentLogLevel = 0;
  int i = 0;
  for (auto _ : state) {
    QTL_LOG("Library", GenTLCore::LogLevelDebug) << "value " << i << std::endl;
    ++i;
    // Keeps i observable so the loop cannot be removed.
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(BM_DisabledLogSite);

// Stays 0 here, so the branch is never taken; being atomic, the compare cannot be folded away.
std::atomic<uint64_t> g_level{0};
void BM_BareRelaxedCompare(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    if (g_level.load(std::memory_order_relaxed) >= 5) std::puts("never");
    ++i;
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(BM_BareRelaxedCompare);

// Keeps the per-iteration times so that ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Records each run's adjusted real time per iteration under its benchmark name, skipping runs
  // with zero iterations, then hands the runs to the normal console output; a later run with the
  // same name overwrites the earlier entry.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const char* what, const std::string& ours, const std::string& ref) {
    // Prints nothing if either run was not recorded or the reference time is not positive, which
    // avoids a division by zero; for example, 20 ns against 16 ns prints 1.25x.
    if (!ns_.count(ours) || !ns_.count(ref) || ns_[ref] <= 0) return;
    std::printf("%s: %.2fx the reference (%.2f ns vs %.2f ns)\n", what, ns_[ours] / ns_[ref], ns_[ours],
                ns_[ref]);
  }

 private:
  // Benchmark name to per-iteration real time, as reported by the run.
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // The reporter fills its times during this call, so the ratios can only be printed after it
  // returns.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("RecursiveMutex lock/unlock vs plain pthread mutex", "BM_RecursiveMutexLockUnlock",
                      "BM_PlainPthreadMutexLockUnlock");
  reporter.PrintRatio("RecursiveMutex lock/unlock vs raw recursive pthread mutex",
                      "BM_RecursiveMutexLockUnlock", "BM_RawRecursivePthreadMutexLockUnlock");
  reporter.PrintRatio("disabled log site vs bare relaxed compare", "BM_DisabledLogSite",
                      "BM_BareRelaxedCompare");
  benchmark::Shutdown();
  return 0;
}
