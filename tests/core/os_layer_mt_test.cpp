// Recursive mutex, waitable and threads of the operating-system layer.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

#include "core/RecursiveMutex.h"
#include "core/SimpleThread.h"
#include "core/Waitable.h"

using namespace GenTLCore;
using namespace std::chrono_literals;

namespace {

bool OtherThreadCanLock(RecursiveMutex& m) {
  bool got = false;
  std::thread t([&] {
    got = m.TryLock();
    if (got) m.Unlock();
  });
  t.join();
  return got;
}

TEST(RecursiveMutex, OtherThreadGetsInOnlyAfterLastUnlock) {
  RecursiveMutex m;
  ASSERT_TRUE(m.IsValid());
  m.Lock();
  m.Lock();
  m.Lock();
  m.Unlock();
  EXPECT_FALSE(OtherThreadCanLock(m));
  m.Unlock();
  EXPECT_FALSE(OtherThreadCanLock(m));
  m.Unlock();
  EXPECT_TRUE(OtherThreadCanLock(m));
}

TEST(RecursiveMutex, BlockedLockerProceedsAfterRelease) {
  RecursiveMutex m;
  std::atomic<bool> entered{false};
  m.Lock();
  m.Lock();
  std::thread t([&] {
    m.Lock();
    entered = true;
    m.Unlock();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(entered);
  m.Unlock();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(entered);
  m.Unlock();
  t.join();
  EXPECT_TRUE(entered);
}

TEST(Waitable, OnePendingAbortAnswersOneWait) {
  Waitable w;
  ASSERT_TRUE(w.IsValid());
  WaitableLock lock(w);
  w.AbortOne();
  EXPECT_EQ(w.TimedWait(5.0), Waitable::Aborted);  // at once, no blocking
  EXPECT_EQ(w.TimedWait(0.02), Waitable::TimedOut);
  w.AbortOne();
  w.AbortOne();
  EXPECT_TRUE(w.ConsumeAbort());
  EXPECT_EQ(w.Wait(), Waitable::Aborted);
  EXPECT_FALSE(w.ConsumeAbort());
}

TEST(Waitable, AbortAllHoldsUntilReset) {
  Waitable w;
  WaitableLock lock(w);
  w.AbortAll();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w.TimedWait(5.0), Waitable::Aborted);
  EXPECT_TRUE(w.ConsumeAbort());
  EXPECT_TRUE(w.ConsumeAbort());  // the flag stays
  w.AbortOne();
  w.Reset();
  EXPECT_EQ(w.TimedWait(0), Waitable::TimedOut);  // flag and pending aborts gone
}

TEST(Waitable, ZeroTimeoutReturnsAtOnce) {
  Waitable w;
  WaitableLock lock(w);
  // A zero time-out taken as "forever" would hang: the test's time-out
  // reports that; what is asserted is the TimedOut answer.
  EXPECT_EQ(w.TimedWait(0), Waitable::TimedOut);
  EXPECT_EQ(w.TimedWaitNs(0), Waitable::TimedOut);
}

// A waiter on another thread; its result is read after join.
class Waiter {
 public:
  Waiter(Waitable& w, double seconds) : w_(w), seconds_(seconds) {
    t_ = std::thread([this] {
      WaitableLock lock(w_);
      waiting_ = true;
      result_ = w_.TimedWait(seconds_);
    });
  }
  void AwaitBlocked() {
    // The waiter holds the mutex until it blocks; taking the mutex after
    // seeing the flag proves it is inside the wait.
    while (!waiting_) std::this_thread::sleep_for(1ms);
    w_.Lock();
    w_.Unlock();
  }
  int Join() {
    t_.join();
    return result_;
  }

 private:
  Waitable& w_;
  double seconds_;
  std::atomic<bool> waiting_{false};
  int result_ = -1;
  std::thread t_;
};

TEST(Waitable, SignalWakesAndAbortsReachBlockedWaiters) {
  struct Case {
    const char* name;
    double seconds;
    void (*act)(Waitable&);
    int expected;
  };
  const Case cases[] = {
      {"signal, infinite", -1.0, [](Waitable& w) { w.Signal(); }, Waitable::Woken},
      {"signal, NaN is infinite", std::nan(""), [](Waitable& w) { w.Signal(); }, Waitable::Woken},
      {"signal, huge finite", 1e300, [](Waitable& w) { w.Signal(); }, Waitable::Woken},
      {"abort one", 30.0, [](Waitable& w) { w.AbortOne(); }, Waitable::Aborted},
      {"abort all", 30.0, [](Waitable& w) { w.AbortAll(); }, Waitable::Aborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Waitable w;
    Waiter waiter(w, c.seconds);
    waiter.AwaitBlocked();
    {
      WaitableLock lock(w);
      c.act(w);
    }
    EXPECT_EQ(waiter.Join(), c.expected);
  }
}

TEST(Waitable, HugeFiniteTimeoutDoesNotEndEarly) {
  // Deadlines far beyond the clock's range saturate instead of wrapping
  // into the past.
  for (double seconds : {1e10, 9.3e9, 1e18, 1e300}) {
    Waitable w;
    WaitableLock lock(w);
    w.AbortOne();
    EXPECT_EQ(w.TimedWait(seconds), Waitable::Aborted);
    Waitable w2;
    Waiter waiter(w2, seconds);
    std::this_thread::sleep_for(30ms);
    waiter.AwaitBlocked();
    {
      WaitableLock l2(w2);
      w2.AbortAll();
    }
    EXPECT_EQ(waiter.Join(), Waitable::Aborted) << seconds;
  }
  Waitable w3;
  WaitableLock l3(w3);
  w3.AbortOne();
  EXPECT_EQ(w3.TimedWaitNs(INT64_MAX), Waitable::Aborted);
}

class ProbeThread : public SimpleThread {
 public:
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  std::atomic<bool> allBlocked{false};
  ~ProbeThread() override { Join(); }

 protected:
  void Run() override {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    allBlocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                 sigismember(&mask, SIGUSR1) == 1 && sigismember(&mask, SIGALRM) == 1;
    ++runs;
    while (!release) std::this_thread::sleep_for(1ms);
  }
};

TEST(SimpleThread, BodyRunsWithSignalsBlockedAndSecondStartIsRefused) {
  ProbeThread t;
  ASSERT_TRUE(t.Start());
  EXPECT_FALSE(t.Start());
  EXPECT_TRUE(t.IsRunning());
  t.release = true;
  t.Join();
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(t.runs, 1);
  EXPECT_TRUE(t.allBlocked);
  // The creator's own mask is unchanged.
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGUSR1), 0);
  // Start after Join runs a new thread.
  ASSERT_TRUE(t.Start());
  t.Join();
  EXPECT_EQ(t.runs, 2);
}

TEST(SimpleThread, SchedulingStoredBeforeStartIsAppliedAtStart) {
  ProbeThread t;
  int policy = -1, priority = -1;
  ASSERT_TRUE(t.GetSchedulingParameters(policy, priority));
  EXPECT_EQ(policy, 0);
  EXPECT_EQ(priority, 0);
  // SCHED_IDLE needs no privilege, so the application can be observed.
  ASSERT_TRUE(t.SetSchedulingParameters(SCHED_IDLE, 0));
  ASSERT_TRUE(t.GetSchedulingParameters(policy, priority));
  EXPECT_EQ(policy, SCHED_IDLE);
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.GetSchedulingParameters(policy, priority));
  EXPECT_EQ(policy, SCHED_IDLE);
  EXPECT_EQ(priority, 0);
  t.ResetSchedulingParameters();  // a running thread keeps its scheduling
  ASSERT_TRUE(t.GetSchedulingParameters(policy, priority));
  EXPECT_EQ(policy, SCHED_IDLE);
  t.release = true;
  t.Join();
  ASSERT_TRUE(t.GetSchedulingParameters(policy, priority));
  EXPECT_EQ(policy, 0);
}

// Holds its thread until released, so its name can be read from outside.
class NameProbe : public SimpleThread {
 public:
  std::atomic<pid_t> tid{0};
  std::atomic<bool> release{false};
  ~NameProbe() override { Join(); }

 protected:
  void Run() override {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    while (!release) std::this_thread::sleep_for(1ms);
  }
};

TEST(SimpleThread, StartGivesTheStoredNameCutToFifteenCharacters) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {{"qtl-acquisition", "qtl-acquisition"}, {"a-name-far-too-long", "a-name-far-too-"}};
  for (const Case& c : cases) {
    NameProbe t;
    t.SetName(c.name);
    ASSERT_TRUE(t.Start());  // named by the time Start returns
    while (t.tid == 0) std::this_thread::sleep_for(1ms);
    std::ifstream comm("/proc/self/task/" + std::to_string(t.tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, c.expected);
    t.release = true;
  }
}

TEST(SimpleThread, RaisePriorityAsksForRoundRobinOneAboveCaller) {
  ProbeThread t;
  ASSERT_TRUE(t.RaisePriority());  // not running: only stored
  int policy = -1, priority = -1;
  ASSERT_TRUE(t.GetSchedulingParameters(policy, priority));
  EXPECT_EQ(policy, SCHED_RR);
  EXPECT_EQ(priority, 1);  // the test thread runs SCHED_OTHER at priority 0
  EXPECT_TRUE(IsSchedulingPolicyImplemented());
}

class Owner {
 public:
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  int Work() {
    ++calls;
    while (!stop) std::this_thread::sleep_for(1ms);
    return 7;
  }
};

TEST(MemFunThread, RunsTheBoundMemberFunction) {
  Owner owner;
  owner.stop = true;
  MemFunThread t(&owner, &Owner::Work);
  ASSERT_TRUE(t.Start());
  t.Join();
  EXPECT_EQ(owner.calls, 1);

  MemFunThread empty;  // no executor: the body does nothing
  ASSERT_TRUE(empty.Start());
  empty.Join();
}

TEST(MemFunThread, DestroyedWhileRunningJoinsFirst) {
  Owner owner;
  auto* t = new MemFunThread(&owner, &Owner::Work);
  ASSERT_TRUE(t->Start());
  while (owner.calls == 0) std::this_thread::sleep_for(1ms);
  std::thread stopper([&] {
    std::this_thread::sleep_for(30ms);
    owner.stop = true;
  });
  delete t;  // must wait for the body instead of freeing its executor
  EXPECT_TRUE(owner.stop);
  stopper.join();
}

}  // namespace
