// The acquisition thread running out of memory while it delivers a block.
// This binary's operator new can be told to fail the next allocation of one
// thread; the scripted engine arms it on the acquisition thread itself, so
// the test thread's own allocations never take the failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "tests/api/support/DirectProducer.h"

namespace {
thread_local bool t_failNextAllocation = false;
std::atomic<int> g_failedAllocations{0};

void* Allocate(std::size_t n) noexcept {
  if (t_failNextAllocation) {
    t_failNextAllocation = false;
    g_failedAllocations.fetch_add(1);
    return nullptr;
  }
  return std::malloc(n != 0 ? n : 1);
}
}  // namespace

// Every plain form is replaced together, so that memory from one of them is
// never handed to another allocator's delete.
void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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
    if (armNext.exchange(false)) t_failNextAllocation = true;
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

  armNext = true;
  ASSERT_TRUE(p.stream->FillNext("b", 1));
  // Back in the engine, ready to be filled again.
  FakeBuffer* again = p.stream->TakeEmpty(20000);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Raw(again), second);
  EXPECT_EQ(g_failedAllocations.load(), 1) << "the failure fell on no allocation";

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
