// Event queue latency and throughput against a plain mutex, condition
// variable and deque queue measured in the same run:
//  - push-to-wake: a thread blocked in an infinite EventGetData is handed one
//    element; time from the push to the return;
//  - kill-to-return: the same thread is released by EventKill;
//  - throughput: one producer pushes, 1 or 4 consumers take.
// Each prints our figure, the plain queue's and their ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/modules/GenTLNewBufferEvent.h"

using namespace GenTLCore;
using Clock = std::chrono::steady_clock;

namespace {

// The reference: the smallest blocking queue with an abort count.
class PlainQueue {
 public:
  void Push(uintptr_t v) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(v);
    }
    cond_.notify_one();
  }
  void Kill() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++aborts_;
    }
    cond_.notify_one();
  }
  // False when aborted.
  bool Pop(uintptr_t& v) {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [&] { return aborts_ > 0 || !queue_.empty(); });
    if (aborts_ > 0) {
      --aborts_;
      return false;
    }
    v = queue_.front();
    queue_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<uintptr_t> queue_;
  int aborts_ = 0;
};

struct OurQueue {
  GenTLNewBufferEvent event;
  void Push(uintptr_t v) { event.PushBuffer(nullptr, reinterpret_cast<void*>(v)); }
  void Kill() { event.Kill(); }
  bool Pop(uintptr_t& v) {
    S_EVENT_NEW_BUFFER data;
    size_t size = sizeof(data);
    if (event.GetEventData(&data, &size, GENTL_INFINITE) != GC_ERR_SUCCESS) return false;
    v = reinterpret_cast<uintptr_t>(data.pUserPointer);
    return true;
  }
};

// One blocked taker; each round the caller wakes it with `wake` and the taker
// stores the latency. Returns the mean in microseconds.
template <class Queue>
double WakeLatencyUs(Queue& q, int rounds, bool byKill) {
  std::atomic<int64_t> sent{0};
  std::atomic<int> done{0};
  std::atomic<bool> stop{false};
  double total = 0;
  std::thread taker([&] {
    while (!stop) {
      uintptr_t v;
      q.Pop(v);
      const int64_t now = Clock::now().time_since_epoch().count();
      total += double(now - sent.load());
      done.fetch_add(1);
    }
  });
  for (int i = 0; i < rounds; ++i) {
    // Let the taker block again before the next wake.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    const int before = done.load();
    if (i == rounds - 1) stop = true;
    sent = Clock::now().time_since_epoch().count();
    if (byKill)
      q.Kill();
    else
      q.Push(1);
    while (done.load() == before) std::this_thread::yield();
  }
  taker.join();
  const double ns = total * 1e9 * Clock::period::num / Clock::period::den / rounds;
  return ns / 1000.0;
}

void ReportRatio(benchmark::State& state, const char* name, double ours, double plain) {
  state.counters[std::string(name) + "_ours"] = ours;
  state.counters[std::string(name) + "_plain"] = plain;
  state.counters["ratio_vs_plain"] = ours / plain;
}

void BM_PushToWake(benchmark::State& state) {
  double ours = 0, plain = 0;
  for (auto _ : state) {
    OurQueue o;
    PlainQueue p;
    ours += WakeLatencyUs(o, 200, false);
    plain += WakeLatencyUs(p, 200, false);
  }
  ReportRatio(state, "us", ours / state.iterations(), plain / state.iterations());
}

void BM_KillToReturn(benchmark::State& state) {
  double ours = 0, plain = 0;
  for (auto _ : state) {
    OurQueue o;
    PlainQueue p;
    ours += WakeLatencyUs(o, 200, true);
    plain += WakeLatencyUs(p, 200, true);
  }
  ReportRatio(state, "us", ours / state.iterations(), plain / state.iterations());
}

// Seconds for one producer to move `items` elements to `consumers` takers.
template <class Queue>
double MoveItems(int consumers, int items) {
  Queue q;
  std::vector<std::thread> takers;
  std::atomic<int64_t> sum{0};
  const auto t0 = Clock::now();
  for (int c = 0; c < consumers; ++c)
    takers.emplace_back([&] {
      uintptr_t v;
      int64_t local = 0;
      while (q.Pop(v) && v != 0) local += int64_t(v);
      sum += local;
    });
  for (int i = 1; i <= items; ++i) q.Push(uintptr_t(i));
  for (int c = 0; c < consumers; ++c) q.Push(0);  // one end marker each
  for (auto& t : takers) t.join();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (sum != int64_t(items) * (items + 1) / 2) return -1;
  return s;
}

void BM_Throughput(benchmark::State& state) {
  const int consumers = int(state.range(0));
  constexpr int Items = 200000;
  double ours = 0, plain = 0;
  for (auto _ : state) {
    const double o = MoveItems<OurQueue>(consumers, Items);
    const double p = MoveItems<PlainQueue>(consumers, Items);
    if (o < 0 || p < 0) state.SkipWithError("elements lost");
    ours += o;
    plain += p;
  }
  const double n = double(Items) * state.iterations();
  ReportRatio(state, "Mitems_per_s", n / ours / 1e6, n / plain / 1e6);
  // Throughput: higher is better, so report plain time over ours as well.
  state.counters["ratio_vs_plain"] = ours / plain;
}

BENCHMARK(BM_PushToWake)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KillToReturn)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Throughput)->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
