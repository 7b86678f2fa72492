// The stream's threads carry names (so that tools and the benchmarks can find
// them), and none of them spins while the stream is started and the device
// sends nothing: before the acquisition starts and after it stops.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "product/GenTLDataStreamOV.h"
#include "tests/product/stream/support/StreamConsumer.h"
#include "tools/consumer/ProcessThreads.h"

namespace QtlStreamTest {
namespace {

using namespace std::chrono_literals;

const char* const kThreads[] = {"qtl-frameworker", "qtl-acquisition", "qtl-gendc-cons"};

using QtlConsumer::ThreadsNamed;

template <class Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFarMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A thread that polls without sleeping is never seen asleep: running or
// waiting for a processor, the kernel lists it runnable however busy the
// machine. One that waits is asleep but for its short wake-ups.
void ExpectIdle(const std::vector<pid_t>& tids, const std::vector<std::string>& names, const char* phase) {
  constexpr int kSamples = 40;
  std::vector<int> asleep(tids.size(), 0);
  for (int n = 0; n < kSamples; ++n) {
    for (size_t i = 0; i < tids.size(); ++i) {
      const char state = QtlConsumer::ThreadState(tids[i]);
      ASSERT_NE(state, 0) << names[i] << " " << phase << ": gone";
      if (state != 'R') ++asleep[i];
    }
    std::this_thread::sleep_for(10ms);
  }
  for (size_t i = 0; i < tids.size(); ++i)
    EXPECT_GT(asleep[i], 0) << names[i] << " " << phase << ": runnable in all " << kSamples << " samples";
}

TEST(StreamThreads, NamedAndIdleWhileTheDeviceSendsNothing) {
  TestSensor sensor;
  ASSERT_TRUE(sensor.Ok());
  Consumer c(sensor.Address());
  ASSERT_TRUE(c.Ok());
  const std::vector<BUFFER_HANDLE> buffers = c.AnnounceAndQueue(2, c.PayloadSize());
  ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
  std::vector<pid_t> tids;
  std::vector<std::string> names;
  for (const char* name : kThreads) {
    ASSERT_TRUE(WaitUntil([&] { return ThreadsNamed(name).size() == 1; })) << name;
    tids.push_back(ThreadsNamed(name).front());
    names.push_back(name);
  }
  // The helpers that share the copy of large frames with the worker.
  const std::vector<pid_t> copiers = ThreadsNamed("qtl-framecopy");
  ASSERT_EQ(copiers.size(), static_cast<size_t>(GenTLCore::Virel::GenTLDataStreamOV::DefaultCopyHelpers()));
  for (const pid_t copier : copiers) {
    tids.push_back(copier);
    names.push_back("qtl-framecopy");
  }
  ExpectIdle(tids, names, "before the acquisition starts");

  c.AcquisitionStart();
  ASSERT_TRUE(sensor.Trigger());
  BUFFER_HANDLE b = c.Next();
  ASSERT_NE(b, nullptr);
  c.AcquisitionStop();
  ExpectIdle(tids, names, "after the acquisition stopped");

  // The stream's own threads end with the stream; the SDK's stays with the
  // connection.
  ASSERT_EQ(c.Stop(), GC_ERR_SUCCESS);
  EXPECT_TRUE(ThreadsNamed("qtl-frameworker").empty());
  EXPECT_TRUE(ThreadsNamed("qtl-acquisition").empty());
  EXPECT_TRUE(ThreadsNamed("qtl-framecopy").empty());
  EXPECT_EQ(ThreadsNamed("qtl-gendc-cons").size(), 1u);
}

}  // namespace
}  // namespace QtlStreamTest
