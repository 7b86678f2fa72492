// A sensor command whose answer is slow must hold up only the calls that
// wait for the sensor: the consumer's buffer calls on the stream go on.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/product/stream/support/StreamConsumer.h"
#include "tools/sensor-emulator/EmuControlPort.h"

namespace QtlStreamTest {
namespace {

constexpr uint64_t kLostFramesAddress = 0x50000000;       // stream register
constexpr uint64_t kTemperatureCpuAddress = 0x500001D0;   // remote device register, a sensor query

// Whether a thread of this process is blocked (its scheduler state 'S').
bool Blocked(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

TEST(SlowSensorCommand, BufferCallsReturnWhileAStreamRegisterReadWaitsBehindAHeldAnswer) {
  TestSensor sensor;
  ASSERT_TRUE(sensor.Ok());
  Consumer c(sensor.Address());
  ASSERT_TRUE(c.Ok());
  const size_t payload = c.PayloadSize();
  c.AnnounceAndQueue(1, payload);
  BUFFER_HANDLE spare = c.Announce(payload);
  ASSERT_NE(spare, nullptr);
  ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
  c.AcquisitionStart();

  // A remote register read whose answer the sensor holds back: it keeps the
  // sensor's command channel until the answer comes.
  EmuScriptedIo& io = sensor.Emulator().ControlPort().Io();
  io.SetHold(true);
  std::atomic<bool> remoteDone{false};
  GC_ERROR remoteRc = GC_ERR_ERROR;
  std::thread remoteRead([&] {
    float value = 0;
    size_t size = sizeof value;
    remoteRc = GCReadPort(c.remote, kTemperatureCpuAddress, &value, &size);
    remoteDone = true;
  });
  ASSERT_TRUE(io.WaitForHeld(1, kFarMs));

  // The stream's lost-frame register waits for that channel too.
  std::atomic<pid_t> lostTid{0};
  std::atomic<bool> lostDone{false};
  GC_ERROR lostRc = GC_ERR_ERROR;
  std::thread lostRead([&] {
    lostTid = static_cast<pid_t>(syscall(SYS_gettid));
    c.ReadStreamRegister(kLostFramesAddress, &lostRc);
    lostDone = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return lostTid.load() != 0 && Blocked(lostTid.load()); }));

  // Meanwhile the consumer queues a buffer and flushes.
  std::atomic<bool> callsDone{false};
  GC_ERROR queued = GC_ERR_ERROR;
  GC_ERROR flushed = GC_ERR_ERROR;
  std::thread consumer([&] {
    queued = DSQueueBuffer(c.ds, spare);
    flushed = DSFlushQueue(c.ds, ACQ_QUEUE_INPUT_TO_OUTPUT);
    callsDone = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return callsDone.load(); }))
      << "DSQueueBuffer or DSFlushQueue waited for the held sensor answer";
  EXPECT_FALSE(remoteDone.load());  // the answer is still held: the calls did not wait for it
  EXPECT_FALSE(lostDone.load());

  io.ReleaseHeld();
  consumer.join();
  remoteRead.join();
  lostRead.join();
  EXPECT_EQ(queued, GC_ERR_SUCCESS);
  EXPECT_EQ(flushed, GC_ERR_SUCCESS);
  EXPECT_EQ(remoteRc, GC_ERR_SUCCESS);
  EXPECT_EQ(lostRc, GC_ERR_SUCCESS);
  EXPECT_EQ(c.Stop(), GC_ERR_SUCCESS);
}

}  // namespace
}  // namespace QtlStreamTest
