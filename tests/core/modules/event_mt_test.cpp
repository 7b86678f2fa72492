// Event queues across threads: blocked waits end on data, kill and
// unregistration; stolen wake-ups; the event's own mutex against the handle
// lock; the new-buffer hooks under load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/modules/GenTLNewBufferEvent.h"
#include "support/EventTestSupport.h"
#include "support/TestModule.h"

using namespace GenTLCore;
using namespace std::chrono_literals;
using qtltest::FakeBuffer;
using qtltest::IntEvent;
using qtltest::LastError;

namespace {

struct WaitOutcome {
  // rc is written last under the mutex, so any value other than 1 tells Done that value, text and
  // duration are already set.
  GC_ERROR rc = 1;  // 1: still waiting
  int value = -1;
  std::string text;
  std::chrono::milliseconds took{0};
};

// Runs one GetEventData on its own thread.
class Waiter {
 public:
  Waiter(IntEvent& ev, uint64_t timeout) {
    // Captures the event by reference, so the event must outlive the Waiter. The destructor joins,
    // so destroying a Waiter blocks while its call still waits.
    thread_ = std::thread([this, &ev, timeout] {
      const auto start = std::chrono::steady_clock::now();
      int value = -1;
      size_t size = sizeof(value);
      const GC_ERROR rc = ev.GetEventData(&value, &size, timeout);
      std::lock_guard<std::mutex> lock(mutex_);
      outcome_.took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      outcome_.value = value;
      // The last error is read on the waiter's own thread straight after the call; the text stays
      // empty on success.
      outcome_.text = rc ? LastError().text : "";
      outcome_.rc = rc;
    });
  }
  ~Waiter() { Join(); }
  bool Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcome_.rc != 1;
  }
  // Waits up to `limit` for the call to return.
  bool DoneWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Polls Done once a millisecond until it holds or the limit passes.
    while (!Done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  WaitOutcome Outcome() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcome_;
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  WaitOutcome outcome_;
};

TEST(EventWait, InfiniteWaitEndsOnDataAndNotOnStolenWakeups) {
  IntEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  Waiter waiter(ev, GENTL_INFINITE);
  // Lets the waiter enter its wait before anything is pushed.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(waiter.Done());
  // Push and take the element back at once: the woken waiter often finds the
  // queue empty and must go on waiting.
  int stolen = 0;
  for (int i = 0; i < 300 && !waiter.Done(); ++i) {
    ASSERT_TRUE(ev.PushEvent(i));
    int value;
    size_t size = sizeof(value);
    // stolen counts the elements this thread took before the waiter could.
    if (ev.GetEventData(&value, &size, 0) == GC_ERR_SUCCESS) ++stolen;
  }
  if (!waiter.Done()) {
    // The waiter never won a race, so one more element ends its wait.
    ASSERT_TRUE(ev.PushEvent(1000));
  }
  ASSERT_TRUE(waiter.DoneWithin(5s));
  const WaitOutcome out = waiter.Outcome();
  EXPECT_EQ(out.rc, GC_ERR_SUCCESS) << out.text;
  EXPECT_GE(out.value, 0);
  // Each element went either to this thread or to the waiter, and the waiter took exactly one.
  EXPECT_EQ(ev.GetNumDelivered(), static_cast<uint64_t>(stolen) + 1);
}

TEST(EventWait, FiniteWaitRunsOutItsTimeDespiteStolenWakeups) {
  // Three rounds repeat a race that depends on timing.
  for (int round = 0; round < 3; ++round) {
    IntEvent ev;
    ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
    Waiter waiter(ev, 300);
    std::this_thread::sleep_for(20ms);
    const auto until = std::chrono::steady_clock::now() + 150ms;
    while (std::chrono::steady_clock::now() < until && !waiter.Done()) {
      ASSERT_TRUE(ev.PushEvent(1));
      int value;
      size_t size = sizeof(value);
      // The result is ignored because either thread may win the element.
      ev.GetEventData(&value, &size, 0);
    }
    ASSERT_TRUE(waiter.DoneWithin(5s));
    const WaitOutcome out = waiter.Outcome();
    // Data when the waiter won a race, otherwise its full time: never "no data".
    if (out.rc == GC_ERR_TIMEOUT) {
      // A timeout must have run its full 300 ms, with 5 ms of slack, even though elements kept
      // arriving for the first 150 ms.
      EXPECT_GE(out.took, 295ms);
      EXPECT_EQ(out.text, "GetEventData: wait operation timed out");
    } else {
      EXPECT_EQ(out.rc, GC_ERR_SUCCESS) << out.text;
    }
  }
}

TEST(EventWait, FiniteWaitEndsWithDataPushedLater) {
  IntEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  Waiter waiter(ev, 10000);
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(ev.PushEvent(5));
  ASSERT_TRUE(waiter.DoneWithin(5s));
  EXPECT_EQ(waiter.Outcome().rc, GC_ERR_SUCCESS);
  EXPECT_EQ(waiter.Outcome().value, 5);
}

TEST(EventWait, OneKillEndsExactlyOneOfTwoWaiters) {
  IntEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  Waiter a(ev, GENTL_INFINITE), b(ev, GENTL_INFINITE);
  std::this_thread::sleep_for(50ms);
  ev.Kill();
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!a.Done() && !b.Done() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  // Gives a second wake-up time to show before checking that only one waiter ended.
  std::this_thread::sleep_for(100ms);
  ASSERT_NE(a.Done(), b.Done());
  Waiter& killed = a.Done() ? a : b;
  Waiter& other = a.Done() ? b : a;
  EXPECT_EQ(killed.Outcome().rc, GC_ERR_ABORT);
  // The one kill was used up by one waiter; the other still takes data.
  ASSERT_TRUE(ev.PushEvent(3));
  ASSERT_TRUE(other.DoneWithin(5s));
  EXPECT_EQ(other.Outcome().rc, GC_ERR_SUCCESS);
  EXPECT_EQ(other.Outcome().value, 3);
}

TEST(EventWait, UnregistrationWakesEveryWaiter) {
  IntEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  std::vector<std::unique_ptr<Waiter>> waiters;
  waiters.push_back(std::make_unique<Waiter>(ev, GENTL_INFINITE));
  waiters.push_back(std::make_unique<Waiter>(ev, GENTL_INFINITE));
  // This waiter waits a finite 60 s, so only the unregistration can end it within the 5 s checked
  // below.
  waiters.push_back(std::make_unique<Waiter>(ev, 60000));
  std::this_thread::sleep_for(50ms);
  ev.Close();
  for (auto& w : waiters) {
    ASSERT_TRUE(w->DoneWithin(5s));
    EXPECT_EQ(w->Outcome().rc, GC_ERR_ABORT);
  }
}

// Event operations use the event's own mutex only: while another thread holds
// the event handle's lock, a push, a kill and a flush still reach the waiter.
TEST(EventWait, EventOperationsDoNotNeedTheHandleLock) {
  IntEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  std::promise<void> locked, release;
  std::thread holder([&] {
    // Holds the handle lock until the main thread releases it after the steps.
    ev.Lock();
    locked.set_value();
    release.get_future().wait();
    ev.Unlock();
  });
  locked.get_future().wait();

  auto steps = std::async(std::launch::async, [&] {
    Waiter first(ev, GENTL_INFINITE);
    std::this_thread::sleep_for(20ms);
    ev.PushEvent(1);
    const bool gotData = first.DoneWithin(5s) && first.Outcome().rc == GC_ERR_SUCCESS;
    Waiter second(ev, GENTL_INFINITE);
    std::this_thread::sleep_for(20ms);
    ev.Kill();
    const bool killed = second.DoneWithin(5s) && second.Outcome().rc == GC_ERR_ABORT;
    ev.PushEvent(2);
    ev.Flush();
    // After the kill has been consumed, a push still queues and a flush empties the queue.
    return gotData && killed && ev.GetNumInQueue() == 0;
  });
  const bool finished = steps.wait_for(10s) == std::future_status::ready;
  // Released whether or not the steps finished, so the holder thread can be joined.
  release.set_value();
  holder.join();
  ASSERT_TRUE(finished) << "an event operation waited for the handle lock";
  EXPECT_TRUE(steps.get());
}

// The acquisition side pushes with every kind while the consumer takes
// buffers and other threads hold buffer locks; every buffer must come back to
// the free list exactly once.
TEST(NewBufferEventLoad, BuffersCirculateWithoutLossOrDuplicates) {
  GenTLNewBufferEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  constexpr int kBuffers = 8;
  std::vector<std::unique_ptr<FakeBuffer>> buffers;
  for (int i = 0; i < kBuffers; ++i) buffers.push_back(std::make_unique<FakeBuffer>(i));

  std::mutex freeMutex;
  std::vector<BUFFER_HANDLE> freeList;
  std::set<BUFFER_HANDLE> freeSet;
  std::atomic<int> duplicates{0};
  // Every buffer returned to the free list passes through here; a handle already in the set counts
  // as a duplicate.
  auto giveBack = [&](BUFFER_HANDLE h) {
    std::lock_guard<std::mutex> lock(freeMutex);
    if (!freeSet.insert(h).second) ++duplicates;
    freeList.push_back(h);
  };
  auto takeFree = [&]() -> BUFFER_HANDLE {
    std::lock_guard<std::mutex> lock(freeMutex);
    if (freeList.empty()) return nullptr;
    BUFFER_HANDLE h = freeList.front();
    // Takes from the front, so buffers are reused in the order they came back.
    freeList.erase(freeList.begin());
    freeSet.erase(h);
    return h;
  };
  for (auto& b : buffers) giveBack(b->Handle());

  std::atomic<bool> producing{true};
  std::thread producer([&] {
    for (int i = 0; i < 3000; ++i) {
      BUFFER_HANDLE h = takeFree();
      if (h == nullptr) {
        std::this_thread::yield();
        continue;
      }
      // Marked queued before the push, as a buffer handed to the event would be.
      GenTLNewBufferEvent::BufferFromHandle(h)->SetQueued(true);
      // kind cycles through append and the three displacing kinds.
      const unsigned kind = static_cast<unsigned>(i % 4);
      std::vector<BUFFER_HANDLE> handed;
      if (kind == PushAppend) {
        ev.PushBuffer(h, nullptr);
      } else if (ev.PushBufferDisplacing(h, nullptr, kind, handed)) {
        // A successful displacing push that is not return-all copied this buffer's content into a
        // waiting one, so this buffer itself is free again.
        if (kind != PushNewestOnlyReturnAll) giveBack(h);  // its content was copied
      } else {
        // A displacing push fails when nothing is waiting, so the buffer is appended instead.
        ev.PushBuffer(h, nullptr);
      }
      // Buffers the event handed back go straight to the free list.
      for (BUFFER_HANDLE back : handed) giveBack(back);
    }
    producing = false;
  });
  std::thread consumer([&] {
    void* out[2];
    for (;;) {
      size_t size = sizeof(out);
      // A 5 ms timeout lets the loop notice that the producer has stopped.
      const GC_ERROR rc = ev.GetEventData(out, &size, 5);
      if (rc == GC_ERR_SUCCESS) {
        giveBack(out[0]);
      } else if (!producing && ev.GetNumInQueue() == 0) {
        break;
      }
    }
  });
  std::thread inspector([&] {
    while (producing) {
      for (auto& b : buffers) {
        // Takes each buffer's lock while the event works on the same buffers.
        b->Lock();
        (void)b->queued.load();
        b->Unlock();
      }
      std::this_thread::yield();
    }
  });
  producer.join();
  consumer.join();
  inspector.join();
  EXPECT_EQ(duplicates, 0);
  // All eight buffers are back, each exactly once.
  EXPECT_EQ(freeSet.size(), static_cast<size_t>(kBuffers));
}

// Registration is serialised with every other operation on the module.
TEST(ModuleEvents, RegistrationWaitsForTheModuleLock) {
  qtltest::TestModule m;
  m.InitStandardEvents(true, false, 0);
  // The module lock is held, so the registration below must wait for it.
  m.Lock();
  auto reg = std::async(std::launch::async, [&] {
    CountedPtr<GenTLEvent> ev;
    return m.RegisterEvent(EVENT_ERROR, ev);
  });
  // Still blocked after 50 ms.
  EXPECT_EQ(reg.wait_for(50ms), std::future_status::timeout);
  // Firing does not need the module lock.
  EXPECT_FALSE(m.FireErrorEvent("not registered yet"));
  m.Unlock();
  // Unlocking lets the waiting registration through.
  EXPECT_EQ(reg.get(), GC_ERR_SUCCESS);
}

}  // namespace
