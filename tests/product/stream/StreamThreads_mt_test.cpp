// The stream's threads carry names (so that tools and the benchmarks can find
// them), and none of them spins while the stream is started and the device
// sends nothing: before the acquisition starts and after it stops.
#include <dirent.h>
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/product/stream/support/StreamConsumer.h"

namespace QtlStreamTest {
namespace {

using namespace std::chrono_literals;

const char* const kThreads[] = {"qtl-frameworker", "qtl-acquisition", "qtl-gendc-cons"};

// Ids of this process's threads that carry name.
std::vector<pid_t> ThreadsNamed(const std::string& name) {
  std::vector<pid_t> found;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  closedir(dir);
  return found;
}

// CPU time of a thread of this process, through its per-thread clock.
double CpuSeconds(pid_t tid) {
  const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFarMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A thread that polls without sleeping takes a good part of a core however
// busy the machine; one that waits takes a few hundred microseconds a second.
void ExpectIdle(const std::vector<pid_t>& tids, const char* phase) {
  std::vector<double> before;
  for (pid_t tid : tids) before.push_back(CpuSeconds(tid));
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(400ms);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (size_t i = 0; i < tids.size(); ++i) {
    const double used = CpuSeconds(tids[i]) - before[i];
    ASSERT_GE(before[i], 0) << kThreads[i];
    EXPECT_LT(used, wall * 0.05) << kThreads[i] << " " << phase << ": " << used * 1e3 << " ms of CPU in " << wall * 1e3
                                 << " ms";
  }
}

TEST(StreamThreads, NamedAndIdleWhileTheDeviceSendsNothing) {
  TestSensor sensor;
  ASSERT_TRUE(sensor.Ok());
  Consumer c(sensor.Address());
  ASSERT_TRUE(c.Ok());
  const std::vector<BUFFER_HANDLE> buffers = c.AnnounceAndQueue(2, c.PayloadSize());
  ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
  std::vector<pid_t> tids;
  for (const char* name : kThreads) {
    ASSERT_TRUE(WaitUntil([&] { return ThreadsNamed(name).size() == 1; })) << name;
    tids.push_back(ThreadsNamed(name).front());
  }
  ExpectIdle(tids, "before the acquisition starts");

  c.AcquisitionStart();
  ASSERT_TRUE(sensor.Trigger());
  BUFFER_HANDLE b = c.Next();
  ASSERT_NE(b, nullptr);
  c.AcquisitionStop();
  ExpectIdle(tids, "after the acquisition stopped");

  // The stream's own threads end with the stream; the SDK's stays with the
  // connection.
  ASSERT_EQ(c.Stop(), GC_ERR_SUCCESS);
  EXPECT_TRUE(ThreadsNamed("qtl-frameworker").empty());
  EXPECT_TRUE(ThreadsNamed("qtl-acquisition").empty());
  EXPECT_EQ(ThreadsNamed("qtl-gendc-cons").size(), 1u);
}

}  // namespace
}  // namespace QtlStreamTest
