// Acquisition through the GenTL calls with a scripted engine: the test takes
// the buffers the stream hands to the engine, fills them and hands them
// over; the stream's acquisition thread delivers them into the new-buffer
// event, which the test reads with EventGetData.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/support/DirectProducer.h"

namespace QtlTest {
namespace {

// Upper bound, in milliseconds, for waits on a delivery that the acquisition thread should make
// almost at once. It is not used where the output queue is already known to be full.
constexpr uint64_t kWaitMs = 2000;

TEST(StreamAcquisition, AnnounceAndRevokeRefusedWhileAcquiring) {
  DirectProducer p;
  BUFFER_HANDLE b = p.Alloc(64);
  // The start succeeds with one announced but unqueued buffer: announcing is enough for the "no
  // buffers announced" check.
  ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  BUFFER_HANDLE h = nullptr;
  EXPECT_EQ(p.srv.DSAllocAndAnnounceBuffer(p.ds, 64, nullptr, &h), GC_ERR_BUSY);
  EXPECT_EQ(p.LastText(), "AnnounceBuffer: announcing buffers during acquisition not supported");
  char a[8];
  void* segments[1] = {a};
  size_t sizes[1] = {8};
  // The composite announce is refused with the same text as the plain one, so both announce paths
  // meet the same acquisition check.
  EXPECT_EQ(p.srv.DSAnnounceCompositeBuffer(p.ds, 1, segments, sizes, nullptr, &h), GC_ERR_BUSY);
  EXPECT_EQ(p.LastText(), "AnnounceBuffer: announcing buffers during acquisition not supported");
  EXPECT_EQ(p.srv.DSRevokeBuffer(p.ds, b, nullptr, nullptr), GC_ERR_BUSY);
  EXPECT_EQ(p.LastText(), "RevokeBuffer: revoking buffers during acquisition not supported");
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  // Once stopped, the same revoke that was refused now succeeds, so the BUSY answer came only from
  // the running acquisition.
  EXPECT_EQ(p.srv.DSRevokeBuffer(p.ds, b, nullptr, nullptr), GC_ERR_SUCCESS);
}

TEST(StreamAcquisition, AnnounceDuringAcquisitionWhenTheBrandingAllows) {
  auto* branding = new StreamTestBranding();
  branding->announceDuringAcquisition = true;
  DirectProducer p(branding);
  // With a required payload of 64 split into flows of 16 and 32, the checks below are traced as: a
  // 63-byte buffer is too small, one segment is fewer than two flows, and {40, 31} fails because
  // 31 < 32, even though 40 + 31 = 71 covers the payload.
  p.stream->requiresPayloadSize = true;
  p.stream->payloadSize = 64;
  p.stream->flows = {16, 32};
  p.Alloc(64);
  ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  BUFFER_HANDLE h = nullptr;
  EXPECT_EQ(p.srv.DSAllocAndAnnounceBuffer(p.ds, 63, nullptr, &h), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(p.LastText(), "AnnounceBuffer: the buffer announced while actively streaming is smaller than required");
  char a[64], b[64];
  void* segments[2] = {a, b};
  size_t one[1] = {64};
  EXPECT_EQ(p.srv.DSAnnounceCompositeBuffer(p.ds, 1, segments, one, nullptr, &h), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(p.LastText(),
            "AnnounceBuffer: the buffer announced while actively streaming has less segments than required");
  size_t small[2] = {40, 31};
  EXPECT_EQ(p.srv.DSAnnounceCompositeBuffer(p.ds, 2, segments, small, nullptr, &h), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(p.LastText(),
            "AnnounceBuffer: the buffer announced while actively streaming contains segments with size insufficient "
            "for the flow mapping table");
  // 32 ≥ 16 and 32 ≥ 32, with a total of 64, so every check passes during acquisition.
  size_t enough[2] = {32, 32};
  EXPECT_EQ(p.srv.DSAnnounceCompositeBuffer(p.ds, 2, segments, enough, nullptr, &h), GC_ERR_SUCCESS);
  // Turning off the preparation of user buffers makes the next announce fail with OUT_OF_MEMORY,
  // even though its size is acceptable.
  p.stream->prepareUserBuffers = false;
  EXPECT_EQ(p.srv.DSAllocAndAnnounceBuffer(p.ds, 64, nullptr, &h), GC_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(p.LastText(), "AnnounceBuffer: failed to prepare the buffer for streaming");
  size_t announced = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_ANNOUNCED, announced), GC_ERR_SUCCESS);
  // Only the buffer from before the start and the accepted composite buffer count. Each refused or
  // failed announce leaves the count unchanged.
  EXPECT_EQ(announced, 2u);
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

TEST(StreamAcquisition, DeliversFilledBuffersInOrder) {
  DirectProducer p;
  EVENT_HANDLE event = p.NewBufferEvent();
  std::vector<BUFFER_HANDLE> b;
  for (int i = 0; i < 3; ++i) {
    b.push_back(p.Alloc(64));
    ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, b.back()), GC_ERR_SUCCESS);
  }
  ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  // The variable starts at 0, so reading 1 proves the query wrote it.
  bool8_t grabbing = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_IS_GRABBING, grabbing), GC_ERR_SUCCESS);
  EXPECT_EQ(grabbing, 1);
  for (int i = 0; i < 3; ++i) {
    FakeFrame frame;
    frame.frameId = 100 + i;
    const std::string text = "frame " + std::to_string(i);
    // FillNext returns true when the engine held an empty buffer to fill. The three queued buffers
    // cover the three fills.
    ASSERT_TRUE(p.stream->FillNext(text.data(), text.size(), frame));
  }
  for (int i = 0; i < 3; ++i) {
    BUFFER_HANDLE got = p.NextDelivered(event, kWaitMs);
    // Delivery order follows queue order: b[0] comes first and carries frame id 100.
    ASSERT_EQ(got, b[i]);
    uint64_t id = 0;
    EXPECT_EQ(p.BufferInfo(got, BUFFER_INFO_FRAMEID, id), GC_ERR_SUCCESS);
    EXPECT_EQ(id, 100u + i);
    // The flag is preset to 1 so that reading 0 shows the query really cleared it.
    bool8_t flag = 1;
    EXPECT_EQ(p.BufferInfo(got, BUFFER_INFO_IS_QUEUED, flag), GC_ERR_SUCCESS);
    EXPECT_EQ(flag, 0);
  }
  uint64_t delivered = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_DELIVERED, delivered), GC_ERR_SUCCESS);
  EXPECT_EQ(delivered, 3u);

  // A buffer queued during the acquisition goes straight to the engine.
  ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, b[0]), GC_ERR_SUCCESS);
  bool8_t acquiring = 0;
  EXPECT_EQ(p.BufferInfo(b[0], BUFFER_INFO_IS_ACQUIRING, acquiring), GC_ERR_SUCCESS);
  EXPECT_EQ(acquiring, 1);
  // Only b[0] is with the engine. b[1] and b[2] were delivered and not queued again.
  EXPECT_EQ(p.stream->EngineEmptyCount(), 1u);
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  // Taken back from the engine: still queued, waiting for the next start.
  size_t queued = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_QUEUED, queued), GC_ERR_SUCCESS);
  EXPECT_EQ(queued, 1u);
  EXPECT_EQ(p.BufferInfo(b[0], BUFFER_INFO_IS_ACQUIRING, acquiring), GC_ERR_SUCCESS);
  EXPECT_EQ(acquiring, 0);
}

// Addresses used through the remote port. The first two follow the scripts below: writes to the
// mode and auxiliary-count registers are refused while acquiring, and the active register reads 1
// from a successful start until an explicit stop, even after the thread has stopped grabbing.
constexpr uint64_t kModeRegister = 0x10000008;
constexpr uint64_t kActiveRegister = 0x1000000C;
constexpr uint64_t kAuxRegister = 0x20000010;

// Polls until `done` holds or two seconds pass.
template <class F>
bool Eventually(F&& done) {
  // A steady clock keeps the two-second deadline independent of wall-clock changes.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // A 1 ms sleep keeps the polling from spinning while the acquisition thread updates its
    // counters.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Each of these helpers reports a failed query through EXPECT, so the test is marked failed but
// still gets a value (zero) to compare.
uint64_t Underruns(DirectProducer& p) {
  uint64_t v = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_UNDERRUN, v), GC_ERR_SUCCESS);
  return v;
}

size_t AwaitingDelivery(DirectProducer& p) {
  size_t v = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_AWAIT_DELIVERY, v), GC_ERR_SUCCESS);
  return v;
}

bool Grabbing(DirectProducer& p) {
  bool8_t v = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_IS_GRABBING, v), GC_ERR_SUCCESS);
  return v != 0;
}

uint32_t Register(DirectProducer& p, uint64_t address) {
  uint32_t v = 0;
  EXPECT_EQ(p.ReadRegister(address, v), GC_ERR_SUCCESS);
  return v;
}

// The buffer handling modes. Four user buffers are queued before the start;
// 'U' fills the next user buffer the engine holds, 'X' the auxiliary one.
// Each fill carries its own frame id (its position in the script), so the
// output queue shows whose content each delivered buffer holds.
TEST(StreamAcquisition, BufferHandlingModes) {
  // Each case fixes the mode register value and the auxiliary count, the fill script, the expected
  // frame ids, the expected underrun count and the empty buffers the engine holds in the end. That
  // last number is always the total buffers minus those delivered: for "UUX" with one auxiliary
  // block, 4 + 1 − 2 = 3.
  struct Case {
    const char* name;
    uint32_t mode;
    uint32_t aux;
    std::string script;
    std::vector<uint64_t> delivered;  // frame ids handed out, in order
    uint64_t lost;
    size_t engineHolds;  // empty buffers the engine holds in the end
  };
  const std::vector<Case> cases = {
      {"OldestFirst", 0, 0, "UUU", {0, 1, 2}, 0, 1},
      {"OldestFirst drops an auxiliary block", 0, 1, "UX", {0}, 1, 4},
      {"OldestFirstOverwrite: the oldest of two takes the auxiliary block", 1, 1, "UUX", {1, 2}, 1, 3},
      {"OldestFirstOverwrite, auxiliary block and empty output queue", 1, 1, "X", {}, 1, 5},
      {"NewestOnly returns every undelivered buffer", 2, 0, "UUUU", {3}, 3, 3},
      {"NewestOnly with an auxiliary block keeps the front buffer only", 2, 1, "UUX", {2}, 2, 4},
      {"NewestOnly, auxiliary block and empty output queue", 2, 1, "X", {}, 1, 5},
  };
  // Each case gets a fresh producer, so counters and queues never carry over from one case to the
  // next.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DirectProducer p;
    EVENT_HANDLE event = p.NewBufferEvent();
    ASSERT_EQ(p.WriteRegister(kModeRegister, k.mode), GC_ERR_SUCCESS);
    ASSERT_EQ(p.WriteRegister(kAuxRegister, k.aux), GC_ERR_SUCCESS);
    // The buffers are queued before the start, so all four reach the engine when acquisition
    // begins.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, p.Alloc(64)), GC_ERR_SUCCESS);
    ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // The auxiliary count written before the start is the count the stream uses.
    ASSERT_EQ(p.stream->GetNumAuxBuffers(), k.aux);
    for (size_t i = 0; i < k.script.size(); ++i) {
      // The script character picks the kind of block: 'X' asks the engine for its auxiliary
      // buffer, any other character for the next user buffer.
      FakeBuffer* b = p.stream->TakeEmptyOf(k.script[i] == 'X');
      ASSERT_NE(b, nullptr);
      FakeFrame frame;
      frame.frameId = i;
      const char tag = static_cast<char>('a' + i);
      // The one-byte tag 'a' + i lets the memory check below confirm which fill's data ended up in
      // a delivered buffer.
      b->Fill(&tag, 1, frame);
      p.stream->HandOver(b);
      // The next fill waits until this result has been taken, so the script's order is the order
      // the modes see.
      ASSERT_TRUE(p.stream->WaitResultsTaken());
    }
    // Counters change on the acquisition thread, so the final state is polled. The failure message
    // prints all three values to show which one differs.
    ASSERT_TRUE(Eventually([&] {
      return AwaitingDelivery(p) == k.delivered.size() && Underruns(p) == k.lost &&
             p.stream->EngineEmptyCount() == k.engineHolds;
    })) << "waiting " << AwaitingDelivery(p) << ", lost " << Underruns(p) << ", engine "
        << p.stream->EngineEmptyCount();
    for (uint64_t id : k.delivered) {
      // A zero timeout is enough, because the Eventually above already saw every expected buffer
      // waiting.
      BUFFER_HANDLE b = p.NextDelivered(event, 0);
      ASSERT_NE(b, nullptr);
      uint64_t frameId = 99;
      EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_FRAMEID, frameId), GC_ERR_SUCCESS);
      EXPECT_EQ(frameId, id);
      // Matching the tag to the frame id checks data and metadata together. In overwrite and
      // newest-only modes, a delivered frame id from an 'X' fill must come with that fill's tag.
      EXPECT_EQ(static_cast<char*>(DirectProducer::Buffer(b)->Memory())[0], static_cast<char>('a' + id));
    }
    EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  }
}

TEST(StreamAcquisition, ImplicitStopAfterTheNumberToAcquire) {
  DirectProducer p;
  EVENT_HANDLE event = p.NewBufferEvent();
  std::vector<BUFFER_HANDLE> b;
  for (int i = 0; i < 3; ++i) {
    b.push_back(p.Alloc(64));
    ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, b.back()), GC_ERR_SUCCESS);
  }
  // The count of 2 is below the three queued buffers, so one buffer stays unfilled with the engine
  // after the implicit stop.
  ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, 2), GC_ERR_SUCCESS);
  ASSERT_TRUE(p.stream->FillNext("1", 1));
  ASSERT_TRUE(p.stream->FillNext("2", 1));
  ASSERT_TRUE(Eventually([&] { return !Grabbing(p); }));
  EXPECT_TRUE(Eventually([&] { return p.stream->stopDeviceCalls.load() == 1; }));
  // After the implicit stop the acquisition still counts as started. That is why the next start is
  // refused as already started.
  EXPECT_EQ(Register(p, kActiveRegister), 1u);
  EXPECT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, 2), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(p.LastText(), "StartAcquisition: acquisition already started");
  // Both delivered; a buffer queued now waits in the input queue.
  ASSERT_EQ(p.NextDelivered(event, 0), b[0]);
  ASSERT_EQ(p.NextDelivered(event, 0), b[1]);
  ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, b[0]), GC_ERR_SUCCESS);
  // With grabbing over, a newly queued buffer stays in the input queue instead of reaching the
  // engine.
  EXPECT_EQ(p.stream->GetInputQueueSize(), 1u);

  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  EXPECT_EQ(p.stream->stopDeviceCalls.load(), 1);  // not asked twice
  // The explicit stop is what clears the active register after an implicit stop.
  EXPECT_EQ(Register(p, kActiveRegister), 0u);
  // The engine's unfilled buffer joined the waiting one.
  EXPECT_EQ(p.stream->GetInputQueueSize(), 2u);
  EXPECT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  // The restart hands both waiting buffers to the engine.
  EXPECT_EQ(p.stream->EngineEmptyCount(), 2u);
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

TEST(StreamAcquisition, LostBlocksCountAcrossStartsUntilReopened) {
  DirectProducer p;
  // One auxiliary block with the mode left unset. The comment at the hand-over records that such a
  // block is dropped in OldestFirst, which counts as an underrun.
  ASSERT_EQ(p.WriteRegister(kAuxRegister, 1), GC_ERR_SUCCESS);
  p.Alloc(64);
  // The underrun count is 1 after the first round and 2 after the second, so stopping and
  // restarting does not reset it.
  for (uint64_t round = 1; round <= 2; ++round) {
    ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    FakeBuffer* aux = p.stream->TakeEmptyOf(true);
    ASSERT_NE(aux, nullptr);
    aux->Fill("x", 1);
    p.stream->HandOver(aux);  // OldestFirst: dropped
    ASSERT_TRUE(Eventually([&] { return Underruns(p) == round; }));
    ASSERT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  }
  ASSERT_EQ(p.srv.DSClose(p.ds), GC_ERR_SUCCESS);
  ASSERT_EQ(p.srv.DevOpenDataStream(p.dev, "DS0", &p.ds), GC_ERR_SUCCESS);
  // Closing and reopening the stream is what brings the underrun count back to 0.
  EXPECT_EQ(Underruns(p), 0u);
}

TEST(StreamAcquisition, StartChecksInOrder) {
  DirectProducer p;
  // Each call below breaks one more condition than the calls after it fix, so the order of
  // refusals shows the order of checks. The persistence state is checked before the flags, the
  // flags before the buffer count, then announced buffers, payload, sizes, segments, and finally
  // the transport steps.
  auto start = [&](ACQ_START_FLAGS flags, uint64_t n) { return p.srv.DSStartAcquisition(p.ds, flags, n); };
  // Every later condition also holds while each check is shown.
  ASSERT_EQ(p.WriteRegister(0x0E000008, 1), GC_ERR_SUCCESS);  // register streaming begins
  EXPECT_EQ(start(1, 0), GC_ERR_BUSY);
  EXPECT_EQ(p.LastText(), "StartAcquisition: not allowed during active persistence operation");
  // After this write the start no longer answers BUSY, so the flag check that follows is reached.
  ASSERT_EQ(p.WriteRegister(0x0E00000C, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(start(1, 0), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.LastText(), "StartAcquisition: the requested acquisition start flag(s) not implemented");
  EXPECT_EQ(start(0, 0), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(p.LastText(), "StartAcquisition: the consumer requested to acquire zero buffers");
  EXPECT_EQ(start(0, 5), GC_ERR_INVALID_BUFFER);
  EXPECT_EQ(p.LastText(), "StartAcquisition: no buffers announced, nothing to be acquired");

  p.stream->requiresPayloadSize = true;
  char a[32], b[64];
  void* segments[2] = {a, b};
  size_t sizes[2] = {32, 64};
  BUFFER_HANDLE composite = nullptr;
  // The composite buffer's segments give 32 + 64 = 96 bytes in total: a payload of 97 is too
  // small, 96 fits.
  ASSERT_EQ(p.srv.DSAnnounceCompositeBuffer(p.ds, 2, segments, sizes, nullptr, &composite), GC_ERR_SUCCESS);
  EXPECT_EQ(start(0, 5), GC_ERR_ERROR);
  EXPECT_EQ(p.LastText(), "StartAcquisition: the reported stream payload size is zero, nothing to be acquired");
  p.stream->payloadSize = 97;
  EXPECT_EQ(start(0, 5), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(p.LastText(), "StartAcquisition: one or more of the announced buffers are smaller than required");
  p.stream->payloadSize = 96;
  p.stream->flows = {32, 64, 8};
  // Three flows against two segments fail the segment count.
  EXPECT_EQ(start(0, 5), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(p.LastText(),
            "StartAcquisition: one or more of the announced composite buffers has less segments than required");
  p.stream->flows = {32, 65};
  // 65 > 64 in the second segment fails the per-segment size check.
  EXPECT_EQ(start(0, 5), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(p.LastText(),
            "StartAcquisition: one or more of the announced composite buffers contains segments with size "
            "insufficient for the flow mapping table");
  p.stream->flows = {32, 64};

  // Transport refusals: their codes come back unchanged, and whatever was
  // configured is undone.
  p.stream->configureResult = GC_ERR_IO;
  EXPECT_EQ(start(0, 5), GC_ERR_IO);
  p.stream->configureResult = GC_ERR_SUCCESS;
  p.stream->prepareUserBuffers = false;
  // Configuring failed just before without a deconfigure, so the count of 1 here comes only from
  // this prepare failure: a failed configure has nothing to undo.
  EXPECT_EQ(start(0, 5), GC_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(p.LastText(), "StartAcquisition: failed to prepare the buffers for streaming");
  EXPECT_EQ(p.stream->deconfigureCalls.load(), 1);
  p.stream->prepareUserBuffers = true;
  p.stream->startDeviceResult = GC_ERR_TIMEOUT;
  EXPECT_EQ(start(0, 5), GC_ERR_TIMEOUT);
  // A device that refuses to start also triggers a deconfigure, bringing the count to 2. The
  // active register stays 0 because no start completed.
  EXPECT_EQ(p.stream->deconfigureCalls.load(), 2);
  p.stream->startDeviceResult = GC_ERR_SUCCESS;
  EXPECT_EQ(Register(p, kActiveRegister), 0u);

  ASSERT_EQ(start(0, 5), GC_ERR_SUCCESS);
  EXPECT_EQ(start(0, 5), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(p.LastText(), "StartAcquisition: acquisition already started");
  // Settings are locked while acquiring.
  EXPECT_EQ(p.WriteRegister(kModeRegister, 1), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(p.LastText(), "Cannot change the buffer handling mode during active acquisition");
  EXPECT_EQ(p.WriteRegister(kAuxRegister, 1), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(p.LastText(), "Cannot change the number of auxiliary buffers during active acquisition");
  EXPECT_EQ(p.WriteRegister(0x0E000000, 1), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(p.LastText(), "Core features refused to prepare for feature persistence operation.");
  EXPECT_EQ(p.WriteRegister(0x0E000008, 1), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(p.LastText(), "Core registers refused to prepare for register streaming operation.");
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

TEST(StreamAcquisition, AuxiliaryBufferSizes) {
  struct Case {
    const char* name;
    bool requiresPayload;
    uint64_t payload;
    bool prepareAux;
    size_t count;
    uint64_t size;
  };
  for (const Case& k : {Case{"payload size", true, 1000, true, 3, 1000},
                        Case{"largest announced buffer", false, 0, true, 3, 4096},
                        Case{"aux buffers that cannot be prepared", false, 0, false, 0, 0}}) {
    SCOPED_TRACE(k.name);
    DirectProducer p;
    p.stream->requiresPayloadSize = k.requiresPayload;
    p.stream->payloadSize = k.payload;
    p.stream->prepareAuxBuffers = k.prepareAux;
    ASSERT_EQ(p.WriteRegister(kAuxRegister, 3), GC_ERR_SUCCESS);
    p.Alloc(2048);
    p.Alloc(4096);
    ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Three auxiliary buffers are requested. Their size is the payload (1000) when the stream
    // requires one, otherwise the largest announced buffer (4096 of 2048 and 4096). When they
    // cannot be prepared, none exist, yet the start still succeeds.
    EXPECT_EQ(p.stream->GetNumAuxBuffers(), k.count);
    for (size_t i = 0; i < k.count; ++i) {
      FakeBuffer* aux = p.stream->TakeEmptyOf(true);
      ASSERT_NE(aux, nullptr);
      EXPECT_EQ(aux->GetBufferSize(), k.size);
    }
    // One request beyond the count comes back empty, so there are exactly k.count auxiliary
    // buffers.
    EXPECT_EQ(p.stream->TakeEmptyOf(true, 0), nullptr);
    EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  }
}

TEST(StreamAcquisition, StopFlagsAndStopWithoutStart) {
  DirectProducer p;
  p.Alloc(64);
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(p.LastText(), "StopAcquisition: attempt to stop acquisition when it is not started");
  // The branding switch turns a stop without a start from RESOURCE_IN_USE into success.
  p.branding.stopWhenNotStarted = true;
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);

  ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  // The flag value 2 is refused as not implemented, but the register and grabbing checks that
  // follow show the acquisition ended anyway.
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, 2), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.LastText(), "StopAcquisition: the requested acquisition stop flag(s) not implemented");
  EXPECT_EQ(Register(p, kActiveRegister), 0u);  // stopped all the same
  EXPECT_FALSE(Grabbing(p));
  ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_KILL), GC_ERR_SUCCESS);

  // A device that fails to stop turns the stop into -1010, stopped anyway.
  ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  p.stream->stopDeviceResult = false;
  // The stop reports GC_ERR_IO with its own text, yet the active register is cleared as for a good
  // stop.
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_IO);
  EXPECT_EQ(p.LastText(), "StopAcquisition: failed to stop the streaming");
  EXPECT_EQ(Register(p, kActiveRegister), 0u);
}

TEST(StreamAcquisition, EngineFailureMakesTheStreamUnusableUntilClosed) {
  // Both engine status values are expected to have the same effect on the stream.
  for (int status : {2, 3}) {
    DirectProducer p;
    BUFFER_HANDLE b = p.Alloc(64);
    ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    p.stream->Post(status);
    ASSERT_TRUE(Eventually([&] { return !Grabbing(p); }));
    // The rejection is checked before waiting for the device stop, so the queue refusal does not
    // depend on that stop having finished.
    EXPECT_EQ(p.srv.DSQueueBuffer(p.ds, b), GC_ERR_ACCESS_DENIED);
    EXPECT_TRUE(Eventually([&] { return p.stream->stopDeviceCalls.load() == 1; }));
    EXPECT_EQ(p.LastText(), "QueueBuffer: the stream is marked as non-functional, check and reopen the device.");
    EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // The stop after the failure succeeds without asking the device to stop a second time.
    EXPECT_EQ(p.stream->stopDeviceCalls.load(), 1);
    ASSERT_EQ(p.srv.DSClose(p.ds), GC_ERR_SUCCESS);
    ASSERT_EQ(p.srv.DevOpenDataStream(p.dev, "DS0", &p.ds), GC_ERR_SUCCESS);
    // A reopened stream accepts buffers again, so the non-functional mark belongs to the closed
    // stream object.
    EXPECT_EQ(p.srv.DSQueueBuffer(p.ds, p.Alloc(64)), GC_ERR_SUCCESS);
  }
}

TEST(StreamAcquisition, UnknownEngineStatusEndsTheThreadOnly) {
  DirectProducer p;
  BUFFER_HANDLE b = p.Alloc(64);
  ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  p.stream->Post(7);
  // The thread took the status, yet grabbing continues and queueing still works. Only the explicit
  // stop calls the device stop.
  ASSERT_TRUE(p.stream->WaitResultsTaken());
  EXPECT_TRUE(Grabbing(p));
  EXPECT_EQ(p.srv.DSQueueBuffer(p.ds, b), GC_ERR_SUCCESS);
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  EXPECT_EQ(p.stream->stopDeviceCalls.load(), 1);
}

TEST(StreamAcquisition, AFilledStatusWithoutABufferIsSkipped) {
  DirectProducer p;
  EVENT_HANDLE event = p.NewBufferEvent();
  BUFFER_HANDLE b = p.Alloc(64);
  ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, b), GC_ERR_SUCCESS);
  ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  // A filled status with no buffer counts no underrun, and the next real fill delivers b normally.
  p.stream->Post(GenTLCore::GenTLDataStream::EngineFilled);
  // The thread goes on waiting: the next block is delivered.
  ASSERT_TRUE(p.stream->FillNext("x", 1));
  EXPECT_EQ(p.NextDelivered(event, kWaitMs), b);
  EXPECT_EQ(Underruns(p), 0u);
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

TEST(StreamAcquisition, StopEndsAWaitingThreadByStoppingTheEngineFirst) {
  DirectProducer p;
  p.Alloc(64);
  ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  // The thread blocks in the engine's wait; only stopping the engine ends it.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  // Each teardown step runs exactly once: engine stop, device stop, deconfigure.
  EXPECT_EQ(p.stream->stopEngineCalls.load(), 1);
  EXPECT_EQ(p.stream->stopDeviceCalls.load(), 1);
  EXPECT_EQ(p.stream->deconfigureCalls.load(), 1);
}

TEST(StreamAcquisition, EngineOrThreadThatCannotStartUndoesTheStart) {
  struct Case {
    bool engineFails;
    const char* text;
  };
  for (const Case& c : {Case{true, "StartAcquisition: failed to start the acquisition engine"},
                        Case{false, "StartAcquisition: failed to start the acquisition thread"}}) {
    SCOPED_TRACE(c.text);
    DirectProducer p;
    BUFFER_HANDLE b = p.Alloc(64);
    ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, b), GC_ERR_SUCCESS);
    (c.engineFails ? p.stream->failEngineStart : p.stream->failThreadStart) = true;
    // A failed engine or thread start rolls back every earlier step: the device is stopped, the
    // stream is deconfigured, the active register stays 0, and the queued buffer goes back to the
    // input queue.
    EXPECT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_ERROR);
    EXPECT_EQ(p.LastText(), c.text);
    EXPECT_EQ(Register(p, kActiveRegister), 0u);
    EXPECT_FALSE(Grabbing(p));
    EXPECT_EQ(p.stream->stopDeviceCalls.load(), 1);
    EXPECT_EQ(p.stream->deconfigureCalls.load(), 1);
    // The buffer is waiting again, not stranded in the engine.
    EXPECT_EQ(p.stream->GetInputQueueSize(), 1u);
    EXPECT_EQ(p.stream->EngineEmptyCount(), 0u);

    p.stream->failEngineStart = false;
    p.stream->failThreadStart = false;
    ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // With the failure switched off, the same buffer reaches the engine on the next start.
    EXPECT_EQ(p.stream->EngineEmptyCount(), 1u);
    EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  }
}

TEST(StreamAcquisition, FlushesEndTheAcquisition) {
  for (ACQ_QUEUE_TYPE op : {ACQ_QUEUE_ALL_TO_INPUT, ACQ_QUEUE_ALL_DISCARD}) {
    DirectProducer p;
    BUFFER_HANDLE b = p.Alloc(64);
    ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, b), GC_ERR_SUCCESS);
    ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // A flush during acquisition ends it. The later stop is then refused as not started, and the
    // buffer stays in the input queue only for ALL_TO_INPUT.
    ASSERT_EQ(p.srv.DSFlushQueue(p.ds, op), GC_ERR_SUCCESS);
    EXPECT_EQ(Register(p, kActiveRegister), 0u);
    EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(p.stream->GetInputQueueSize(), op == ACQ_QUEUE_ALL_TO_INPUT ? 1u : 0u);
  }
}

TEST(StreamAcquisition, ConsumerAndAcquisitionThreadsMeetOnlyAtTheQueues) {
  // A consumer thread takes, reads and requeues while the engine fills as
  // fast as it can, in every mode with an auxiliary buffer.
  for (uint32_t mode : {0u, 1u, 2u}) {
    DirectProducer p;
    EVENT_HANDLE event = p.NewBufferEvent();
    ASSERT_EQ(p.WriteRegister(kModeRegister, mode), GC_ERR_SUCCESS);
    ASSERT_EQ(p.WriteRegister(kAuxRegister, 1), GC_ERR_SUCCESS);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, p.Alloc(256)), GC_ERR_SUCCESS);
    ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    std::atomic<bool> done{false};
    // The engine thread fills without pause. Its 5 ms FillNext timeout makes it check `done` even
    // while no empty buffer is available.
    std::thread engine([&] {
      std::vector<char> frame(200, 'f');
      uint64_t id = 0;
      while (!done.load()) {
        FakeFrame f;
        f.frameId = ++id;
        p.stream->FillNext(frame.data(), frame.size(), f, 5);
      }
    });
    // Run until a good number of round trips happened; the deadline only
    // guards against a hang.
    int taken = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // 50 round trips, each one delivered, checked for its 200 filled bytes of the 256 and queued
    // again.
    while (taken < 50 && std::chrono::steady_clock::now() < deadline) {
      BUFFER_HANDLE b = p.NextDelivered(event, 50);
      // A 50 ms timeout without a delivery just tries again until the deadline.
      if (b == nullptr) continue;
      ++taken;
      size_t filled = 0;
      EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_SIZE_FILLED, filled), GC_ERR_SUCCESS);
      EXPECT_EQ(filled, 200u);
      EXPECT_EQ(p.srv.DSQueueBuffer(p.ds, b), GC_ERR_SUCCESS);
    }
    // The acquisition is stopped while the engine thread still runs. That thread is then ended and
    // joined before the producer goes out of scope.
    EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    done = true;
    engine.join();
    EXPECT_EQ(taken, 50) << mode;
  }
}

}  // namespace
}  // namespace QtlTest
