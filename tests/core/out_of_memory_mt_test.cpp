// The acquisition thread running out of memory while it delivers a block.
// The scripted engine arms the failing allocator on the acquisition thread
// itself, so the test thread's own allocations never take the failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/api/support/DirectProducer.h"
#include "tests/core/support/FailingAllocator.h"

namespace QtlTest {
namespace {

constexpr uint64_t kModeRegister = 0x10000008;
constexpr uint32_t kNewestOnly = 2;

template <class F>
bool Eventually(F&& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// NewestOnly: with a block waiting in the output queue the push must take
// memory for the buffers it hands back, so the armed failure falls on it.
TEST(OutOfMemoryAcquisition, AFailedDeliveryReturnsTheBufferToTheEngineAndCountsALostBlock) {
  DirectProducer p;
  std::atomic<bool> armNext{false};
  p.stream->onFilledTaken = [&] {
    if (armNext.exchange(false)) qtltest::FailNextAllocationOnThisThread();
  };
  EVENT_HANDLE event = p.NewBufferEvent();
  ASSERT_EQ(p.WriteRegister(kModeRegister, kNewestOnly), GC_ERR_SUCCESS);
  BUFFER_HANDLE first = p.Alloc(64);
  BUFFER_HANDLE second = p.Alloc(64);
  ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, first), GC_ERR_SUCCESS);
  ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, second), GC_ERR_SUCCESS);
  ASSERT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);

  ASSERT_TRUE(p.stream->FillNext("a", 1));
  ASSERT_TRUE(p.stream->WaitResultsTaken(20000));
  ASSERT_TRUE(Eventually([&] { return p.stream->GetDeliveredSinceStart() == 1; }));

  const int failedBefore = qtltest::FailedAllocations();
  armNext = true;
  ASSERT_TRUE(p.stream->FillNext("b", 1));
  // Back in the engine, ready to be filled again.
  FakeBuffer* again = p.stream->TakeEmpty(20000);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Raw(again), second);
  EXPECT_EQ(qtltest::FailedAllocations(), failedBefore + 1) << "the failure fell on no allocation";

  uint64_t lost = 0;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_UNDERRUN, lost), GC_ERR_SUCCESS);
  EXPECT_EQ(lost, 1u);
  // Not counted towards the number to acquire.
  EXPECT_EQ(p.stream->GetDeliveredSinceStart(), 1u);
  bool8_t acquiring = 0;
  EXPECT_EQ(p.BufferInfo(second, BUFFER_INFO_IS_ACQUIRING, acquiring), GC_ERR_SUCCESS);
  EXPECT_EQ(acquiring, 1);
  // The earlier block still waits, alone and untouched.
  EXPECT_EQ(p.NextDelivered(event, 0), first);
  EXPECT_EQ(static_cast<char*>(DirectProducer::Buffer(first)->Memory())[0], 'a');
  EXPECT_EQ(p.NextDelivered(event, 0), nullptr);

  // The stream goes on: the returned buffer delivers the next block.
  ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, first), GC_ERR_SUCCESS);
  again->Fill("c", 1);
  p.stream->HandOver(again);
  EXPECT_EQ(p.NextDelivered(event, 20000), second);
  EXPECT_EQ(p.srv.DSStopAcquisition(p.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

}  // namespace
}  // namespace QtlTest
