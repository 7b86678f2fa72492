// Scans from an emulated sensor into the consumer's buffers, through the
// exported GenTL functions: what a delivered buffer holds and answers, start
// and stop, losses and their statistics, handling modes, two devices.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/TLLogMessage.h"
#include "product/GenTLDataStreamOV.h"
#include "product/SensorInterface.h"
#include "tests/product/stream/support/StreamConsumer.h"
#include "tools/sensor-emulator/EmuControlPort.h"
#include "tools/sensor-emulator/EmuDescriptor.h"
#include "tools/sensor-emulator/EmuFaults.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"

namespace QtlStreamTest {
namespace {

using GenTLCore::Virel::GenTLDataStreamOV;

// Addresses on the stream module's own port, which ReadStreamRegister and WriteStreamRegister
// reach through the ds handle. Each register holds one 32-bit value, packed and unpacked as four
// little-endian bytes by those helpers.
constexpr uint64_t kLostFramesAddress = 0x50000000;
constexpr uint64_t kEventSwitchAddress = 0x50000004;
constexpr uint64_t kModeAddress = 0x10000008;
constexpr uint64_t kAuxCountAddress = 0x20000010;
constexpr uint64_t kPolicyAddress = 0x20000004;
constexpr uint64_t kPriorityAddress = 0x20000008;
constexpr uint64_t kApplyPriorityAddress = 0x2000000C;

// Takes the right to real-time scheduling from the calling thread (the
// capability) and the process (the limit) until destroyed.
class WithoutRealTimeRights {
 public:
  // Only the soft RLIMIT_RTPRIO is lowered to 0 and the hard maximum is kept, so an unprivileged
  // process can raise the soft limit back in the destructor. If capget fails, only the limit is
  // changed.
  WithoutRealTimeRights() {
    getrlimit(RLIMIT_RTPRIO, &limit_);
    const rlimit none{0, limit_.rlim_max};
    setrlimit(RLIMIT_RTPRIO, &none);
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
    // Only the effective bit of CAP_SYS_NICE is cleared; the permitted set stays, so the
    // destructor's capset can restore it. The capability bits lie in two 32-bit words:
    // CAP_SYS_NICE is 23, giving word 0 and mask 1u << 23.
    dropped[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    syscall(SYS_capset, &header_, dropped);
  }
  // Restores in the reverse order of the constructor: the capability first, then the limit.
  ~WithoutRealTimeRights() {
    syscall(SYS_capset, &header_, saved_);
    setrlimit(RLIMIT_RTPRIO, &limit_);
  }
  // Whether the calling thread is refused SCHED_RR now.
  static bool Refused() {
    // Probes with the lowest SCHED_RR priority, 1. When the switch succeeds, the thread's former
    // policy and parameters are put back, so the probe leaves the thread as it found it.
    sched_param p{};
    p.sched_priority = 1;
    int policy = 0;
    sched_param old{};
    pthread_getschedparam(pthread_self(), &policy, &old);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &p) != 0) return true;
    pthread_setschedparam(pthread_self(), policy, &old);
    return false;
  }

 private:
  // Kept whole so the destructor can restore both the soft and the hard value.
  rlimit limit_{};
  // Set up once in the constructor (version 3, pid 0 for the calling thread) and reused by the
  // destructor's capset.
  __user_cap_header_struct header_{};
  // Version 3 of the capability ABI uses two data words, one for bits 0 to 31 and one for bits 32
  // to 63.
  __user_cap_data_struct saved_[2]{};
};

// Assembles four bytes from at onward as a little-endian value. For example, 01 00 00 00 gives 1.
// The top byte is widened before the shift by 24, because a promoted int would overflow for bytes
// of 0x80 and above. The caller must make sure at + 3 lies inside b.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

uint64_t FrameIdOf(Consumer& c, BUFFER_HANDLE b) {
  uint64_t id = 0;
  // A failed query is recorded as a test failure, but the function still returns 0. A caller that
  // compares Ids then fails a second time instead of stopping.
  EXPECT_EQ(c.Info(b, BUFFER_INFO_FRAMEID, id), GC_ERR_SUCCESS);
  return id;
}

// Scans whose Ids follow a list (then go on counting after its end).
EmuAcquisition::ScanMaker IdsFrom(std::vector<uint64_t> ids) {
  // Scan indexes start at 1. For the list {7, 9}, index 1 gives 7, index 2 gives 9 and index 3
  // gives 1003. The list is captured by copy, so the maker outlives the argument.
  return [ids](uint64_t index) { return ContainerOf(index <= ids.size() ? ids[index - 1] : 1000 + index); };
}

TEST(Streaming, ScansArriveByteForByteWithTheirBufferInformation) {
  TestSensor sensor;
  ASSERT_TRUE(sensor.Ok());
  Consumer c(sensor.Address());
  ASSERT_TRUE(c.Ok());
  const size_t payload = c.PayloadSize();
  ASSERT_EQ(payload, ContainerSize());
  const std::vector<BUFFER_HANDLE> buffers = c.AnnounceAndQueue(3, payload);
  ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
  c.AcquisitionStart();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sensor.Trigger());
    BUFFER_HANDLE b = c.Next();
    // Buffers are filled in the order they were queued, so the i-th scan must land in the i-th
    // announced buffer.
    ASSERT_EQ(b, buffers[i]);  // in queue order
    const uint64_t id = FrameIdOf(c, b);
    const std::vector<uint8_t> bytes = c.Bytes(b);
    EXPECT_EQ(bytes, ContainerOf(id)) << "scan " << id;
    // The container's CRC chunk (last chunk payload) checks.
    ASSERT_GT(bytes.size(), 16u);
    // The CRC32C is computed with seed ~0u over every byte before the last 16. It must equal the
    // 32-bit value stored at size − 16.
    EXPECT_EQ(U32(bytes, bytes.size() - 16), Emu::EmuGenDCBuilder::Crc32c(bytes.data(), bytes.size() - 16, ~0u));
    EXPECT_EQ(U32(bytes, 0), 0x43444E47u);

    size_t value = 0;
    EXPECT_EQ(c.Info(b, BUFFER_INFO_PAYLOADTYPE, value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 11u);
    EXPECT_EQ(c.Info(b, BUFFER_INFO_DATA_SIZE, value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, ContainerSize());
    bool8_t flag = 1;
    EXPECT_EQ(c.Info(b, BUFFER_INFO_IMAGEPRESENT, flag), GC_ERR_SUCCESS);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(c.Info(b, BUFFER_INFO_IS_INCOMPLETE, flag), GC_ERR_SUCCESS);
    EXPECT_EQ(flag, 0);
    int32_t endianness = 0;
    EXPECT_EQ(c.Info(b, BUFFER_INFO_PIXEL_ENDIANNESS, endianness), GC_ERR_SUCCESS);
    EXPECT_EQ(endianness, 1);
    // Width has no answer for this payload. The query fails with GC_ERR_NO_DATA and leaves the
    // exact message below as the library's last error, so rewording that message breaks this
    // check.
    EXPECT_EQ(c.Info(b, BUFFER_INFO_WIDTH, value), GC_ERR_NO_DATA);
    EXPECT_EQ(Consumer::LastErrorText(), "GetBufferInfo: width should be queried from GenDC descriptor for GenDC payload");
    uint64_t stamp = 0;
    EXPECT_EQ(c.Info(b, BUFFER_INFO_TIMESTAMP, stamp), GC_ERR_NOT_AVAILABLE);
    size_t chunks = 0;
    EXPECT_EQ(DSGetBufferChunkData(c.ds, b, nullptr, &chunks), GC_ERR_NO_DATA);
    // rfind(prefix, 0) == 0 is a starts-with test: only the message's prefix is fixed for the
    // chunk query.
    EXPECT_EQ(Consumer::LastErrorText().rfind("GetBufferInfo:", 0), 0u);
    uint32_t parts = 0;
    EXPECT_EQ(DSGetNumBufferParts(c.ds, b, &parts), GC_ERR_NO_DATA);
  }
  // A buffer handed back is filled again by the next scan.
  ASSERT_EQ(DSQueueBuffer(c.ds, buffers[0]), GC_ERR_SUCCESS);
  ASSERT_TRUE(sensor.Trigger());
  EXPECT_EQ(c.Next(), buffers[0]);
  c.AcquisitionStop();
  EXPECT_EQ(c.Stop(), GC_ERR_SUCCESS);
}

TEST(Streaming, ThePayloadSizeIsAskedOfTheSensorAtTheStart) {
  TestSensor sensor;
  ASSERT_TRUE(sensor.Ok());
  Consumer c(sensor.Address());
  ASSERT_TRUE(c.Ok());
  ASSERT_EQ(c.PayloadSize(), ContainerSize());  // read and cached
  c.AnnounceAndQueue(1, ContainerSize());
  // The sensor's scans grew since (another region, say).
  sensor.Emulator().ControlPort().SetFeature(
      {"PayloadSize", EmuDescriptor::Kind::Int, std::to_string(ContainerSize() + 64), "", "", "RO"});
  // The announced buffer is ContainerSize() bytes, but the sensor now reports ContainerSize() +
  // 64. Start must read the size again and refuse, rather than use the cached value.
  EXPECT_EQ(c.Start(), GC_ERR_BUFFER_TOO_SMALL);
}

TEST(Streaming, PayloadTypeIsLoggedOnlyFromLevelOne) {
  TestSensor sensor;
  ASSERT_TRUE(sensor.Ok());
  Consumer c(sensor.Address());
  ASSERT_TRUE(c.Ok());
  BUFFER_HANDLE b = c.AnnounceAndQueue(1, ContainerSize()).front();
  ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
  c.AcquisitionStart();
  ASSERT_TRUE(sensor.Trigger());
  ASSERT_EQ(c.Next(), b);
  c.AcquisitionStop();
  ASSERT_EQ(c.Stop(), GC_ERR_SUCCESS);  // nothing else logs meanwhile

  // Saved so the lambda can put the global log level back after each probe.
  const uint64_t level = GenTLCore::CurrentLogLevel.load();
  // Sends file descriptor 2 to a per-process temporary file, sets the level, makes one
  // payload-type query, then restores the level and stderr, reads the file back and counts the log
  // lines. stderr is flushed before each dup2, so earlier output stays out of the file and the
  // probe's output reaches it.
  auto linesAt = [&](uint64_t at) {
    fflush(stderr);
    const std::string path = "/tmp/qtl_stream_log_" + std::to_string(getpid());
    const int saved = dup(2);
    FILE* f = fopen(path.c_str(), "w");
    dup2(fileno(f), 2);
    GenTLCore::CurrentLogLevel.store(at);
    size_t type = 0;
    EXPECT_EQ(c.Info(b, BUFFER_INFO_PAYLOADTYPE, type), GC_ERR_SUCCESS);
    GenTLCore::CurrentLogLevel.store(level);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(f);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path.c_str());
    size_t count = 0;
    // Each search starts one character after the previous hit, so every occurrence is counted
    // once.
    for (size_t at = text.str().find("[Buffer] Payload Type : 11"); at != std::string::npos;
         at = text.str().find("[Buffer] Payload Type : 11", at + 1))
      ++count;
    return count;
  };
  // At level 0 the query writes no line; at level 1 it writes exactly one.
  EXPECT_EQ(linesAt(0), 0u);
  EXPECT_EQ(linesAt(1), 1u);
}

TEST(Streaming, StartAndStopInALoopGiveEveryBufferBack) {
  TestSensor sensor;
  ASSERT_TRUE(sensor.Ok());
  Consumer c(sensor.Address());
  ASSERT_TRUE(c.Ok());
  const std::vector<BUFFER_HANDLE> buffers = c.AnnounceAndQueue(3, ContainerSize());
  // Four rounds over the same three buffers. Each round must leave all three queued again, or a
  // later Start would run short.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
    EXPECT_TRUE(c.Stream().IsWorkerRunning());
    c.AcquisitionStart();
    ASSERT_TRUE(sensor.Trigger());
    BUFFER_HANDLE b = c.Next();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(c.Bytes(b), ContainerOf(FrameIdOf(c, b)));
    // Stopped while the device still acquires and the worker waits.
    ASSERT_EQ(c.Stop(), GC_ERR_SUCCESS);
    EXPECT_FALSE(c.Stream().IsWorkerRunning());
    // The device is stopped only after the stream, so the stream's Stop is tested while scans can
    // still arrive.
    c.AcquisitionStop();
    // The delivered buffer goes back to the input queue. Each round therefore starts with the same
    // three queued buffers.
    ASSERT_EQ(DSQueueBuffer(c.ds, b), GC_ERR_SUCCESS);
  }
  // Every buffer came back from the engine: none is stranded as queued.
  ASSERT_EQ(DSFlushQueue(c.ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  for (BUFFER_HANDLE b : buffers) EXPECT_EQ(DSRevokeBuffer(c.ds, b, nullptr, nullptr), GC_ERR_SUCCESS);
}

// One scenario of Id sequences and the number of buffers-discarded events it must raise.
struct LossCase {
  const char* name;
  std::vector<uint64_t> ids;
  size_t restartAfter;  // frames before a stop and start; 0: none
  // The expected count of BuffersDiscardedEventId events over the whole sequence.
  int discardEvents;
};

TEST(Streaming, IdGapsAndDecreasesFireBuffersDiscarded) {
  // A repeated Id is neither a gap nor a decrease, so it raises 0 events. Going from 7 to 9 raises
  // 1, and from 9 to 3 raises 1. In the last case the stream restarts after 7 and 8, so 20 is the
  // first frame after a start and the jump from 8 is not counted.
  const LossCase cases[] = {
      {"repeat", {7, 8, 8, 9}, 0, 0},
      {"gap", {7, 9}, 0, 1},
      {"decrease", {9, 3}, 0, 1},
      {"first after a start", {7, 8, 20}, 2, 0},
  };
  for (const LossCase& lc : cases) {
    SCOPED_TRACE(lc.name);
    TestSensor sensor(IdsFrom(lc.ids));
    ASSERT_TRUE(sensor.Ok());
    Consumer c(sensor.Address());
    ASSERT_TRUE(c.Ok());
    c.RegisterModuleEvents();
    c.AnnounceAndQueue(lc.ids.size(), ContainerSize());
    ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
    c.AcquisitionStart();
    for (size_t i = 0; i < lc.ids.size(); ++i) {
      // The stream restarts before the frame at index restartAfter is triggered. The device's
      // acquisition stays on throughout.
      if (lc.restartAfter != 0 && i == lc.restartAfter) {
        ASSERT_EQ(c.Stop(), GC_ERR_SUCCESS);
        ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
      }
      ASSERT_TRUE(sensor.Trigger());
      BUFFER_HANDLE b = c.Next();
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(FrameIdOf(c, b), lc.ids[i]);
    }
    int discarded = 0;
    int arrived = 0;
    // Events are collected once, after all frames, and every frame must have raised exactly one
    // frame-arrived event.
    for (const auto& [id, data] : c.DrainModuleEvents()) {
      if (id == GenTLDataStreamOV::BuffersDiscardedEventId) ++discarded;
      if (id == GenTLDataStreamOV::FrameArrivedEventId) ++arrived;
    }
    EXPECT_EQ(discarded, lc.discardEvents);
    EXPECT_EQ(arrived, static_cast<int>(lc.ids.size()));  // one per frame
    c.AcquisitionStop();
    EXPECT_EQ(c.Stop(), GC_ERR_SUCCESS);
  }
}

uint64_t Underruns(Consumer& c) {
  // Starts at all ones, so a value the library never wrote shows up as a mismatch instead of
  // passing as 0.
  uint64_t value = ~0ull;
  INFO_DATATYPE type = 0;
  size_t size = sizeof value;
  EXPECT_EQ(DSGetInfo(c.ds, STREAM_INFO_NUM_UNDERRUN, &type, &value, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(type, INFO_DATATYPE_UINT64);
  return value;
}

// Every 5th container carries a wrong CRC: the SDK drops it after receiving
// it and counts it as its own loss, once; the lost-frame register and the
// buffers-discarded events include it, and it is no underrun.
TEST(Streaming, FramesDroppedForABadCrcAreCountedOnce) {
  // Ids 5 and 10 are divisible by 5 among 1 to 11, so two containers are corrupted and two drops
  // are expected in all.
  TestSensor sensor([](uint64_t id) {
    std::vector<uint8_t> bytes = ContainerOf(id);
    if (id % 5 == 0) Emu::ApplyFault(bytes, Emu::EmuFault::StandardCrc);
    return bytes;
  });
  ASSERT_TRUE(sensor.Ok());
  Consumer c(sensor.Address());
  ASSERT_TRUE(c.Ok());
  c.RegisterModuleEvents();
  c.AnnounceAndQueue(10, ContainerSize());
  ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
  c.AcquisitionStart();
  uint32_t bad = 0;
  std::vector<std::vector<uint8_t>> discarded;  // data of each buffers-discarded event
  // Runs to 11 so that the scan after the second bad one (Id 10) also arrives and shows the gap.
  for (uint64_t id = 1; id <= 11; ++id) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(sensor.Trigger());
    if (id % 5 == 0) {
      // One scan at a time, and the drop counted before the next is sent.
      ++bad;
      ASSERT_TRUE(WaitUntil([&] { return c.ReadStreamRegister(kLostFramesAddress) == bad; }));
      continue;
    }
    BUFFER_HANDLE b = c.Next();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(FrameIdOf(c, b), id);
    // Events are drained after each delivered frame, so each event is matched to the gap just
    // crossed.
    for (const auto& [event, data] : c.DrainModuleEvents())
      if (event == GenTLDataStreamOV::BuffersDiscardedEventId) discarded.push_back(data);
  }
  EXPECT_EQ(c.ReadStreamRegister(kLostFramesAddress), 2u);
  EXPECT_EQ(Underruns(c), 0u);
  // The Id gaps before 6 and 11, each with the drop already counted.
  ASSERT_EQ(discarded.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    // Eight bytes: two 32-bit counts.
    ASSERT_EQ(discarded[i].size(), 8u);
    // The device count is cumulative: 1 at the first event (after the drop of 5) and 2 at the
    // second (after the drop of 10).
    EXPECT_EQ(U32(discarded[i], 0), i + 1);  // device (the sensor core's total)
    EXPECT_EQ(U32(discarded[i], 4), 0u);     // producer
  }
  c.AcquisitionStop();
  EXPECT_EQ(c.Stop(), GC_ERR_SUCCESS);
}

TEST(Streaming, FramesWithoutABufferAreDroppedAndCounted) {
  // The sensor core itself misses 3 scans (Ids 4 to 6).
  TestSensor sensor(IdsFrom({1, 2, 3, 7, 8}));
  ASSERT_TRUE(sensor.Ok());
  Consumer c(sensor.Address());
  ASSERT_TRUE(c.Ok());
  EXPECT_EQ(c.ReadStreamRegister(kLostFramesAddress), 0u);  // a new stream
  c.RegisterModuleEvents();
  const std::vector<BUFFER_HANDLE> buffers = c.AnnounceAndQueue(2, ContainerSize());
  ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
  c.AcquisitionStart();
  // Two buffers, four frames: both filled in queue order, the rest dropped.
  // One scan at a time, so that the SDK's own pipeline drops none under load.
  ASSERT_TRUE(sensor.Trigger());
  EXPECT_EQ(c.Next(), buffers[0]);
  ASSERT_TRUE(sensor.Trigger());
  EXPECT_EQ(c.Next(), buffers[1]);
  // Ids 3 and 7 find no free buffer. After each trigger the test waits for the producer's drop
  // count to reach 1, then 2, before going on.
  for (int32_t drops = 1; drops <= 2; ++drops) {
    ASSERT_TRUE(sensor.Trigger());
    ASSERT_TRUE(WaitUntil([&] { return c.Sensor().ProducerDroppedFrames() == drops; }));
  }
  EXPECT_EQ(FrameIdOf(c, buffers[0]), 1u);
  EXPECT_EQ(FrameIdOf(c, buffers[1]), 2u);
  std::vector<uint8_t> last;
  int discarded = 0;
  uint64_t id = 0;
  std::vector<uint8_t> data;
  // Events of other kinds are skipped. Reading stops at the third buffers-discarded event, whose
  // data is kept in last.
  while (discarded < 3 && c.NextModuleEvent(id, data)) {
    if (id != GenTLDataStreamOV::BuffersDiscardedEventId) continue;
    ++discarded;
    last = data;
  }
  ASSERT_EQ(discarded, 3);  // the drop of 3, the gap before 7, the drop of 7
  ASSERT_EQ(last.size(), 8u);
  EXPECT_EQ(U32(last, 0), 3u);  // device
  EXPECT_EQ(U32(last, 4), 2u);  // producer
  // The 3 Ids the sensor skipped (4 to 6) plus the 2 producer drops give 5.
  EXPECT_EQ(c.ReadStreamRegister(kLostFramesAddress), 5u);
  // Underruns count only frames that arrived with no buffer free (Ids 3 and 7), not the Ids the
  // sensor never sent.
  EXPECT_EQ(Underruns(c), 2u);  // the two frames without a buffer, not the sensor's gap

  // The switch: any non-zero value reads 1; off, no event but the count grows.
  ASSERT_EQ(c.WriteStreamRegister(kEventSwitchAddress, 7), GC_ERR_SUCCESS);
  EXPECT_EQ(c.ReadStreamRegister(kEventSwitchAddress), 1u);
  ASSERT_EQ(c.WriteStreamRegister(kEventSwitchAddress, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(c.ReadStreamRegister(kEventSwitchAddress), 0u);
  // Id 8 also finds no buffer. With the events switched off, it only raises the lost count from 5
  // to 6 and the producer's drops to 3.
  ASSERT_TRUE(sensor.Trigger());
  ASSERT_TRUE(WaitUntil([&] { return c.Sensor().ProducerDroppedFrames() == 3; }));
  EXPECT_EQ(c.ReadStreamRegister(kLostFramesAddress), 6u);
  for (const auto& event : c.DrainModuleEvents())
    EXPECT_NE(event.first, GenTLDataStreamOV::BuffersDiscardedEventId);
  // Underruns count on across acquisitions until the stream is opened again.
  ASSERT_EQ(c.Stop(), GC_ERR_SUCCESS);
  ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
  // Stop and Start keep the count: 2 from before plus the drop of Id 8.
  EXPECT_EQ(Underruns(c), 3u);

  // A lost sensor: the read fails with the command's converted error.
  c.AcquisitionStop();
  ASSERT_EQ(c.Stop(), GC_ERR_SUCCESS);
  // With the emulator stopped, the stream's register read has to ask the sensor and fail.
  sensor.Emulator().Stop();
  GC_ERROR rc = GC_ERR_SUCCESS;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFarMs);
  // The comma operator makes the read first and then tests its code. The loop polls every 20 ms
  // until a read fails, and the deadline bounds the wait to kFarMs.
  while (c.ReadStreamRegister(kLostFramesAddress, &rc), rc == GC_ERR_SUCCESS) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  GC_ERROR code = 0;
  // The library's last error names the command and carries the same code as the failed read.
  EXPECT_NE(Consumer::LastErrorText(&code).find("Command LostFramesTotal failed with code"), std::string::npos);
  EXPECT_EQ(code, rc);
}

TEST(Streaming, HandlingModesWithAuxiliaryBuffersDeliverWholeContainers) {
  for (uint32_t mode : {1u, 2u}) {  // OldestFirstOverwrite, NewestOnly
    SCOPED_TRACE(mode);
    TestSensor sensor;
    ASSERT_TRUE(sensor.Ok());
    Consumer c(sensor.Address());
    ASSERT_TRUE(c.Ok());
    ASSERT_EQ(c.WriteStreamRegister(kModeAddress, mode), GC_ERR_SUCCESS);
    // Two auxiliary buffers are set before Start, in addition to the two user buffers announced
    // below.
    ASSERT_EQ(c.WriteStreamRegister(kAuxCountAddress, 2), GC_ERR_SUCCESS);
    c.AnnounceAndQueue(2, ContainerSize());
    ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
    c.AcquisitionStart();
    // More scans than user buffers: the auxiliary ones overwrite or displace.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(sensor.Trigger());
    // Waits until the sensor interface has no frames queued, so all six scans have been taken in
    // before the device stops.
    ASSERT_TRUE(WaitUntil([&] { return c.Sensor().QueuedFrames() == 0; }));
    c.AcquisitionStop();
    // The worker may still be copying the last frames it took: the first
    // delivery is waited for, the rest are taken as they come.
    int delivered = 0;
    // The first delivery uses Next's default timeout; later ones wait 200 ms, and the first
    // timeout ends the loop. How many frames arrive depends on the mode and on timing, so only at
    // least one is required.
    for (BUFFER_HANDLE b = c.Next(); b != nullptr; b = c.Next(200)) {
      ++delivered;
      EXPECT_EQ(c.Bytes(b), ContainerOf(FrameIdOf(c, b)));
    }
    EXPECT_GE(delivered, 1);
    EXPECT_EQ(c.Stop(), GC_ERR_SUCCESS);
  }
}

TEST(Streaming, StreamIdentity) {
  TestSensor sensor;
  ASSERT_TRUE(sensor.Ok());
  Consumer c(sensor.Address());
  ASSERT_TRUE(c.Ok());
  INFO_DATATYPE type = 0;
  char device[256] = {};
  size_t size = sizeof device;
  ASSERT_EQ(DevGetInfo(c.dev, DEVICE_INFO_ID, &type, device, &size), GC_ERR_SUCCESS);
  char stream[256] = {};
  size = sizeof stream;
  ASSERT_EQ(DevGetDataStreamID(c.dev, 0, stream, &size), GC_ERR_SUCCESS);
  // The stream Id is a fixed prefix followed by the device's own Id.
  EXPECT_EQ(std::string(stream), std::string("QUELMARTL_STM0_") + device);
  EXPECT_EQ(c.Stream().GetDisplayName(), "Primary data stream of the device");
}

TEST(Streaming, WorkerSchedulingFollowsTheStreamThreadRegistersAndARefusalDoesNotStopTheStart) {
  TestSensor sensor;
  ASSERT_TRUE(sensor.Ok());
  Consumer c(sensor.Address());
  ASSERT_TRUE(c.Ok());
  BUFFER_HANDLE b = c.AnnounceAndQueue(1, ContainerSize()).front();
  {
    WithoutRealTimeRights unprivileged;
    // Skips where the SCHED_RR probe still succeeds: with the rights removed, the setup cannot
    // make the request fail.
    if (!WithoutRealTimeRights::Refused()) GTEST_SKIP() << "real-time scheduling cannot be refused here";
    // The worker is asked for SCHED_RR at priority 5, and the last write sets the apply register
    // to 1.
    ASSERT_EQ(c.WriteStreamRegister(kPolicyAddress, SCHED_RR), GC_ERR_SUCCESS);
    ASSERT_EQ(c.WriteStreamRegister(kPriorityAddress, 5), GC_ERR_SUCCESS);
    ASSERT_EQ(c.WriteStreamRegister(kApplyPriorityAddress, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
  }
  int policy = -1;
  int priority = -1;
  ASSERT_TRUE(c.Stream().WorkerScheduling(policy, priority));
  // The request was refused, yet Start succeeded and the worker runs under the default policy.
  EXPECT_EQ(policy, SCHED_OTHER);  // refused, and running all the same
  c.AcquisitionStart();
  ASSERT_TRUE(sensor.Trigger());
  EXPECT_EQ(c.Next(), b);
  c.AcquisitionStop();
  ASSERT_EQ(c.Stop(), GC_ERR_SUCCESS);
}

TEST(Streaming, GenDCDescriptionAndCompositeBuffersByTheFlowTable) {
  TestSensor sensor;
  ASSERT_TRUE(sensor.Ok());
  Consumer c(sensor.Address());
  ASSERT_TRUE(c.Ok());
  INFO_DATATYPE type = 0;
  std::vector<uint8_t> descriptor(4096);
  size_t size = descriptor.size();
  // The descriptor buffer is 4096 bytes; the call writes the real length back into size, which
  // trims the vector.
  ASSERT_EQ(DSGetInfo(c.ds, STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR, &type, descriptor.data(), &size), GC_ERR_SUCCESS);
  descriptor.resize(size);
  EXPECT_EQ(descriptor, c.Sensor().GetGenDCDescriptor());
  std::vector<uint8_t> table(256);
  size = table.size();
  ASSERT_EQ(DSGetInfo(c.ds, STREAM_INFO_FLOW_TABLE, &type, table.data(), &size), GC_ERR_SUCCESS);
  table.resize(size);
  EXPECT_EQ(table, c.Sensor().GetGenDCFlowMappingTable());
  uint32_t flows = 0;
  ASSERT_EQ(DSGetNumFlows(c.ds, &flows), GC_ERR_SUCCESS);
  ASSERT_EQ(flows, 2u);
  size_t flowSize[2] = {};
  for (uint32_t i = 0; i < 2; ++i) {
    size = sizeof flowSize[i];
    ASSERT_EQ(DSGetFlowInfo(c.ds, i, FLOW_INFO_SIZE, &type, &flowSize[i], &size), GC_ERR_SUCCESS);
  }
  // Flow 0 must be exactly as large as the descriptor, so a composite buffer built from the flow
  // sizes splits the container at the descriptor's end.
  EXPECT_EQ(flowSize[0], descriptor.size());

  // A composite buffer announced by the flow table: descriptor, then data.
  std::vector<uint8_t> segment0(flowSize[0]);
  std::vector<uint8_t> segment1(flowSize[1]);
  void* segments[2] = {segment0.data(), segment1.data()};
  size_t sizes[2] = {segment0.size(), segment1.size()};
  BUFFER_HANDLE b = nullptr;
  ASSERT_EQ(DSAnnounceCompositeBuffer(c.ds, 2, segments, sizes, nullptr, &b), GC_ERR_SUCCESS);
  ASSERT_EQ(DSQueueBuffer(c.ds, b), GC_ERR_SUCCESS);
  ASSERT_EQ(c.Start(), GC_ERR_SUCCESS);
  c.AcquisitionStart();
  ASSERT_TRUE(sensor.Trigger());
  ASSERT_EQ(c.Next(), b);
  const std::vector<uint8_t> container = ContainerOf(FrameIdOf(c, b));
  // The 32-bit value at offset 48 of the container is taken as the length of the part that goes to
  // segment 0. Bytes [0, head) must be in segment 0 and the rest at the start of segment 1.
  const size_t head = U32(container, 48);
  ASSERT_LE(head, segment0.size());
  EXPECT_TRUE(std::equal(container.begin(), container.begin() + head, segment0.begin()));
  EXPECT_TRUE(std::equal(container.begin() + head, container.end(), segment1.begin()));
  size_t filled = 0;
  size = sizeof filled;
  ASSERT_EQ(DSGetBufferSegmentInfo(c.ds, b, 1, SEGMENT_INFO_SIZE_FILLED, &type, &filled, &size), GC_ERR_SUCCESS);
  // Segment 1 reports only the bytes after head as filled.
  EXPECT_EQ(filled, container.size() - head);
  // The stream goes on: the next scan fills the buffer again.
  ASSERT_EQ(DSQueueBuffer(c.ds, b), GC_ERR_SUCCESS);
  ASSERT_TRUE(sensor.Trigger());
  EXPECT_EQ(c.Next(), b);
  c.AcquisitionStop();
  ASSERT_EQ(c.Stop(), GC_ERR_SUCCESS);
}

TEST(Streaming, TwoDevicesStreamAtOnce) {
  TestSensor first;
  TestSensor second;
  ASSERT_TRUE(first.Ok() && second.Ok());
  // Free run: scans flow without Trigger(), which is why the loop below only waits for buffers.
  first.FreeRun();
  second.FreeRun();
  Consumer a(first.Address());
  ASSERT_TRUE(a.Ok());
  // b shares a's system and interface. Being declared later, b is destroyed first, so it closes
  // only its device before a closes the system and the library.
  Consumer b(second.Address(), &a);
  ASSERT_TRUE(b.Ok());
  for (Consumer* c : {&a, &b}) {
    c->AnnounceAndQueue(3, ContainerSize());
    ASSERT_EQ(c->Start(), GC_ERR_SUCCESS);
    c->AcquisitionStart();
  }
  for (int i = 0; i < 10; ++i) {
    for (Consumer* c : {&a, &b}) {
      BUFFER_HANDLE buffer = c->Next();
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(c->Bytes(buffer), ContainerOf(FrameIdOf(*c, buffer)));
      // Each buffer goes back at once, so three buffers per device keep cycling through the ten
      // rounds.
      ASSERT_EQ(DSQueueBuffer(c->ds, buffer), GC_ERR_SUCCESS);
    }
  }
  for (Consumer* c : {&a, &b}) {
    c->AcquisitionStop();
    EXPECT_EQ(c->Stop(), GC_ERR_SUCCESS);
  }
}

TEST(Streaming, AConsumerThatExitsWhileStreamingEndsCleanly) {
  // All stdio buffers are flushed before fork, so pending output is not written twice, once by
  // each process.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TestSensor sensor;
    sensor.FreeRun();
    // Allocated on the heap and never deleted, so no destructor closes the library. The process
    // ends with it still open.
    auto* c = new Consumer(sensor.Address());  // never closed
    // _exit codes 2, 3 and 4 tell the parent which step failed. _exit skips exit handlers, so such
    // a failure says nothing about them.
    if (!c->Ok()) _exit(2);
    c->AnnounceAndQueue(3, ContainerSize());
    if (c->Start() != GC_ERR_SUCCESS) _exit(3);
    c->AcquisitionStart();
    for (int i = 0; i < 5; ++i) {
      BUFFER_HANDLE b = c->Next();
      if (b == nullptr) _exit(4);
      DSQueueBuffer(c->ds, b);
    }
    // std::exit runs static destructors and atexit handlers but does not destroy locals such as
    // sensor, so the library's own unload path is what must end the streaming.
    std::exit(0);  // no GCCloseLib: the library's unload stops the devices
  }
  int status = 0;
  // Polls without blocking for up to kFarMs. A child still running after that is killed and
  // reaped, so the test does not hang.
  if (!WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; })) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the consumer process did not end";
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace QtlStreamTest
