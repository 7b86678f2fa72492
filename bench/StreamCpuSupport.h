#pragma once
// Shared by the benchmarks that weigh the CPU of the producer's stream
// threads: this process's threads found by name with their CPU time, the
// whole process's CPU time, the cost of one memcpy of a container measured
// the same way, and an emulated sensor in a process of its own, so that its
// CPU stays out of this process's figures (the producer and the in-process
// emulated sensor come from GenTLBenchSupport.h).

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/GenTLBenchSupport.h"
#include "tools/consumer/ProcessThreads.h"

namespace QtlBench {

// The threads the producer and its SDK name.
constexpr const char* kFrameWorker = "qtl-frameworker";    // copies each frame into a consumer buffer
constexpr const char* kFrameCopy = "qtl-framecopy";        // share that copy for large frames (none on small machines)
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


// CPU time of the whole process (every thread, user and system) in ns.
inline int64_t ProcessCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The machine's load averages as /proc/loadavg gives them ("1.02 0.87 0.50").
inline std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// CPU time of every thread of this process summed by thread name, between
// Take and Used (threads that start or end in between count only for the
// part both ends saw).
class ThreadsCpuByName {
 public:
  void Take() { start_ = Snapshot(); }
  std::map<std::string, int64_t> Used() const {
    std::map<std::string, int64_t> used;
    for (const auto& [tid, now] : Snapshot()) {
      const auto was = start_.find(tid);
      if (was != start_.end()) used[now.first] += now.second - was->second.second;
    }
    return used;
  }

 private:
  // tid -> (name, CPU ns)
  static std::map<pid_t, std::pair<std::string, int64_t>> Snapshot() {
    std::map<pid_t, std::pair<std::string, int64_t>> threads;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return threads;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      const int64_t cpu = ThreadCpuNs(tid);
      if (std::getline(comm, name) && cpu >= 0) threads[tid] = {name, cpu};
    }
    closedir(dir);
    return threads;
  }
  std::map<pid_t, std::pair<std::string, int64_t>> start_;
};

// A whole emulated sensor (the project's sensor-emulator program with
// --sensor) in a child process, on a leased loopback address; rate 0 streams
// as fast as it can; a serial number of its own (empty: the emulator's) lets
// several be open at once. Ended with SIGTERM when the object goes.
class ChildSensor {
 public:
  ChildSensor(uint32_t width, uint32_t height, double rate, const std::string& serialNumber = "") {
#ifdef QTL_EMULATOR_PATH
    if (!lease_.Ok()) return;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string scene = std::to_string(width) + "x" + std::to_string(height);
    const std::string scanRate = std::to_string(rate);
    std::vector<std::string> args = {QTL_EMULATOR_PATH, "--sensor", "--address", lease_.Address(),
                                     "--scene",         scene,      "--scan-rate", scanRate};
    if (!serialNumber.empty()) {
      args.push_back("--serial-number");
      args.push_back(serialNumber);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, QTL_EMULATOR_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      close(out[0]);
      return;
    }
    // It prints one line once its ports are bound.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
      char chunk[256];
      const ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      line.append(chunk, static_cast<size_t>(n));
    }
    close(out[0]);
    ready_ = line.find("sensor on") != std::string::npos;
    if (!ready_) std::fprintf(stderr, "sensor-emulator did not start: %s\n", line.c_str());
#else
    (void)width, (void)height, (void)rate, (void)serialNumber;
#endif
  }
  ~ChildSensor() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  ChildSensor(const ChildSensor&) = delete;
  ChildSensor& operator=(const ChildSensor&) = delete;

  bool Ok() const { return ready_; }
  const std::string& Address() const { return lease_.Address(); }

 private:
  LoopbackLease lease_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace QtlBench
