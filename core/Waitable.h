// A mutex and a condition variable with abort support: the wait primitive
// under the event queues and the buffer queues.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace GenTLCore {

class Waitable {
 public:
  // Results of Wait and TimedWait.
  enum WaitResult : int { Woken = 0, TimedOut = 1, Aborted = 2, Failed = 3 };

  Waitable();   // creates the mutex and the condition (monotonic clock)
  ~Waitable();  // destroys whichever exists
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;

  // The Waitable's own mutex. Every operation below except Lock and Unlock
  // is called with it held.
  void Lock();
  void Unlock();
  void lock() { Lock(); }
  void unlock() { Unlock(); }

  // Wakes one waiter; the abort state is untouched.
  void Signal();
  // Wakes every waiter; the abort state is untouched.
  void Broadcast();
  // Waits without time limit. A wake-up without a cause gives Woken: the
  // caller re-checks its own condition.
  int Wait();
  // As Wait with a limit in seconds; a negative value or NaN waits without
  // limit, 0 only checks. The deadline is taken on the monotonic clock, so
  // a change of the system clock does not move it.
  int TimedWait(double seconds);
  // As TimedWait with a limit in nanoseconds (negative: no limit).
  int TimedWaitNs(int64_t nanoseconds);

  // One more pending abort: the next wait (or ConsumeAbort) returns Aborted.
  void AbortOne();
  // Every wait returns Aborted until Reset.
  void AbortAll();
  // Clears the aborted flag and the pending aborts.
  void Reset();
  // True when aborted (the flag stays) or when a pending abort was consumed.
  bool ConsumeAbort();

  bool IsValid() const { return mutex_ != nullptr && cond_ != nullptr; }

 private:
  int WaitUntil(const struct timespec* deadline);

  pthread_mutex_t* mutex_;
  pthread_cond_t* cond_;
  int32_t pendingAborts_;
  bool aborted_;
};

// Holds a Waitable's mutex for one scope.
class WaitableLock {
 public:
  explicit WaitableLock(Waitable& w) : w_(w) { w_.Lock(); }
  ~WaitableLock() { w_.Unlock(); }
  WaitableLock(const WaitableLock&) = delete;
  WaitableLock& operator=(const WaitableLock&) = delete;

 private:
  Waitable& w_;
};

}  // namespace GenTLCore
