#pragma once
// Shared by the benchmarks that weigh the CPU of the producer's stream
// threads: this process's threads found by name with their CPU time, and the
// cost of one memcpy of a container measured the same way (the producer and
// the emulated sensor come from GenTLBenchSupport.h).

#include <dirent.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/GenTLBenchSupport.h"
#include "tools/consumer/ProcessThreads.h"

namespace QtlBench {

// The threads the producer and its SDK name.
constexpr const char* kFrameWorker = "qtl-frameworker";    // copies each frame into a consumer buffer
constexpr const char* kAcquisition = "qtl-acquisition";    // hands filled buffers to EventGetData
constexpr const char* kSdkConsumer = "qtl-gendc-cons";     // the SDK's consumer thread (scan pipeline)
constexpr const char* kSdkDecoder = "qtl-gendc-dec";       // the SDK's decoder thread
constexpr const char* kSdkReceive = "qtl-receive";         // socket receive threads (control and stream)

using QtlConsumer::ThreadsNamed;

// CPU time of a thread of this process in ns (its per-thread scheduler
// clock, as pthread_getcpuclockid gives it); -1 when it has gone.
inline int64_t ThreadCpuNs(pid_t tid) {
  const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The summed CPU time of every thread with one name, between Take and Used.
class NamedThreadsCpu {
 public:
  explicit NamedThreadsCpu(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  // False when no thread carries the name.
  bool Take() {
    tids_ = ThreadsNamed(name_);
    start_.clear();
    for (pid_t tid : tids_) start_.push_back(ThreadCpuNs(tid));
    return !tids_.empty();
  }
  int64_t UsedNs() const {
    int64_t used = 0;
    for (size_t i = 0; i < tids_.size(); ++i) {
      const int64_t now = ThreadCpuNs(tids_[i]);
      if (now >= 0 && start_[i] >= 0) used += now - start_[i];
    }
    return used;
  }

 private:
  std::string name_;
  std::vector<pid_t> tids_;
  std::vector<int64_t> start_;
};

inline int64_t CallerCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// CPU time of one memcpy of bytes on the calling thread. Cold, as the worker
// meets it at worst: from a source that rotates through ring-sized memory
// (beyond the caches) into the next of `buffers` consumer-sized buffers. Hot
// (buffers 1): one source into one destination again and again, as far as
// the caches hold them. The mean over `copies` copies after a first pass
// that faults every page in; -1 without memory.
inline double MemcpyCpuNs(uint64_t bytes, int buffers, int copies) {
  constexpr uint64_t kSourceArea = 256ull << 20;
  const int sources =
      buffers == 1 ? 1 : static_cast<int>(std::max<uint64_t>(2, (kSourceArea + bytes - 1) / bytes));
  const uint64_t total = bytes * static_cast<uint64_t>(sources + buffers);
  void* mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return -1;
  auto* base = static_cast<uint8_t*>(mapped);
  std::memset(base, 0x5A, total);
  uint8_t* destinations = base + bytes * static_cast<uint64_t>(sources);
  int64_t used = 0;
  for (int i = 0; i < copies; ++i) {
    const uint8_t* from = base + bytes * static_cast<uint64_t>(i % sources);
    uint8_t* to = destinations + bytes * static_cast<uint64_t>(i % buffers);
    const int64_t start = CallerCpuNs();
    std::memcpy(to, from, bytes);
    used += CallerCpuNs() - start;
    asm volatile("" : : "r"(to) : "memory");
  }
  munmap(mapped, total);
  return static_cast<double>(used) / copies;
}

}  // namespace QtlBench
