// Acquisition through the GenTL calls with a scripted engine: the test takes
// the buffers the stream hands to the engine, fills them and hands them
// over; the stream's acquisition thread delivers them into the new-buffer
// event, which the test reads with EventGetData.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/support/DirectProducer.h"

namespace QtlTest {
namespace {

constexpr uint64_t kWaitMs = 2000;

TEST(StreamAcquisition, AnnounceAndRevokeRefusedWhileAcquiring) {
  DirectProducer p;
  BUFFER_HANDLE b = p.Alloc(64);
  ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  BUFFER_HANDLE h = nullptr;
  EXPECT_EQ(p.srv.DSAllocAndAnnounceBuffer(p.ds, 64, nullptr, &h), GC_ERR_BUSY);
  EXPECT_EQ(p.LastText(), "AnnounceBuffer: announcing buffers during acquisition not supported");
  char a[8];
  void* segments[1] = {a};
  size_t sizes[1] = {8};
  EXPECT_EQ(p.srv.DSAnnounceCompositeBuffer(p.ds, 1, segments, sizes, nullptr, &h), GC_ERR_BUSY);
  EXPECT_EQ(p.LastText(), "AnnounceBuffer: announcing buffers during acquisition not supported");
  EXPECT_EQ(p.srv.DSRevokeBuffer(p.ds, b, nullptr, nullptr), GC_ERR_BUSY);
  EXPECT_EQ(p.LastText(), "RevokeBuffer: revoking buffers during acquisition not supported");
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  EXPECT_EQ(p.srv.DSRevokeBuffer(p.ds, b, nullptr, nullptr), GC_ERR_SUCCESS);
}

TEST(StreamAcquisition, AnnounceDuringAcquisitionWhenTheBrandingAllows) {
  auto* branding = new StreamTestBranding();
  branding->announceDuringAcquisition = true;
  DirectProducer p(branding);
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
  size_t enough[2] = {32, 32};
  EXPECT_EQ(p.srv.DSAnnounceCompositeBuffer(p.ds, 2, segments, enough, nullptr, &h), GC_ERR_SUCCESS);
  p.stream->prepareUserBuffers = false;
  EXPECT_EQ(p.srv.DSAllocAndAnnounceBuffer(p.ds, 64, nullptr, &h), GC_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(p.LastText(), "AnnounceBuffer: failed to prepare the buffer for streaming");
  size_t announced = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_ANNOUNCED, announced), GC_ERR_SUCCESS);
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
  bool8_t grabbing = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_IS_GRABBING, grabbing), GC_ERR_SUCCESS);
  EXPECT_EQ(grabbing, 1);
  for (int i = 0; i < 3; ++i) {
    FakeFrame frame;
    frame.frameId = 100 + i;
    const std::string text = "frame " + std::to_string(i);
    ASSERT_TRUE(p.stream->FillNext(text.data(), text.size(), frame));
  }
  for (int i = 0; i < 3; ++i) {
    BUFFER_HANDLE got = p.NextDelivered(event, kWaitMs);
    ASSERT_EQ(got, b[i]);
    uint64_t id = 0;
    EXPECT_EQ(p.BufferInfo(got, BUFFER_INFO_FRAMEID, id), GC_ERR_SUCCESS);
    EXPECT_EQ(id, 100u + i);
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
  EXPECT_EQ(p.stream->EngineEmptyCount(), 1u);
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  // Taken back from the engine: still queued, waiting for the next start.
  size_t queued = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_QUEUED, queued), GC_ERR_SUCCESS);
  EXPECT_EQ(queued, 1u);
  EXPECT_EQ(p.BufferInfo(b[0], BUFFER_INFO_IS_ACQUIRING, acquiring), GC_ERR_SUCCESS);
  EXPECT_EQ(acquiring, 0);
}

}  // namespace
}  // namespace QtlTest
