/*
 * Wraps a heap-allocated pthread mutex and a condition variable on the monotonic clock, and adds
 * two abort modes checked around every wait: a count of single aborts, each consumed by one wait,
 * and a flag that aborts every wait until Reset. Timed waits turn a relative limit into an
 * absolute monotonic deadline that saturates instead of overflowing. When creation fails the
 * pointers stay null, so locking does nothing and waits return Failed.
 */
#include "core/Waitable.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <new>

namespace GenTLCore {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

// now + ns on the monotonic clock, saturated at the largest representable
// deadline. False when the clock cannot be read.
bool MonotonicDeadline(int64_t ns, timespec& out) {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
  const int64_t maxSec = std::numeric_limits<time_t>::max();
  // For ns 2,500,000,000 and now.tv_nsec 700,000,000: addSec 2 and addNs 500,000,000, so nsec
  // 1,200,000,000 carries to 200,000,000 and addSec 3.
  int64_t addSec = ns / kNsPerSecond;
  int64_t addNs = ns % kNsPerSecond;
  int64_t sec = now.tv_sec;
  int64_t nsec = now.tv_nsec + addNs;
  if (nsec >= kNsPerSecond) {
    nsec -= kNsPerSecond;
    ++addSec;
  }
  // Compared by subtraction so that the sum cannot overflow; a deadline out of reach becomes the
  // last representable instant.
  if (addSec > maxSec - sec) {
    out.tv_sec = static_cast<time_t>(maxSec);
    out.tv_nsec = kNsPerSecond - 1;
    return true;
  }
  out.tv_sec = static_cast<time_t>(sec + addSec);
  out.tv_nsec = static_cast<long>(nsec);
  return true;
}

}  // namespace

Waitable::Waitable() : mutex_(nullptr), cond_(nullptr), pendingAborts_(0), aborted_(false) {
  auto* m = new (std::nothrow) pthread_mutex_t;
  if (!m) return;
  if (pthread_mutex_init(m, nullptr) != 0) {
    delete m;
    return;
  }
  mutex_ = m;
  auto* c = new (std::nothrow) pthread_cond_t;
  pthread_condattr_t attr;
  bool ok = c && pthread_condattr_init(&attr) == 0;
  if (ok) {
    // The clock must match the one MonotonicDeadline reads, or timed waits would measure against
    // another clock.
    ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(c, &attr) == 0;
    pthread_condattr_destroy(&attr);
  }
  if (!ok) {
    delete c;
    pthread_mutex_destroy(mutex_);
    delete mutex_;
    mutex_ = nullptr;
    return;
  }
  cond_ = c;
}

Waitable::~Waitable() {
  if (cond_) {
    pthread_cond_destroy(cond_);
    delete cond_;
  }
  if (mutex_) {
    pthread_mutex_destroy(mutex_);
    delete mutex_;
  }
}

void Waitable::Lock() {
  if (mutex_) pthread_mutex_lock(mutex_);
}

void Waitable::Unlock() {
  if (mutex_) pthread_mutex_unlock(mutex_);
}

void Waitable::Signal() {
  if (cond_) pthread_cond_signal(cond_);
}

void Waitable::Broadcast() {
  if (cond_) pthread_cond_broadcast(cond_);
}

bool Waitable::ConsumeAbort() {
  if (aborted_) return true;
  if (pendingAborts_ > 0) {
    --pendingAborts_;
    return true;
  }
  return false;
}

int Waitable::WaitUntil(const timespec* deadline) {
  if (!cond_ || !mutex_) return Failed;
  // Checked before and after the wait: an abort posted before the call returns at once, and one
  // posted during the wait wins over a wake-up or a timeout.
  if (ConsumeAbort()) return Aborted;
  int rc = deadline ? pthread_cond_timedwait(cond_, mutex_, deadline) : pthread_cond_wait(cond_, mutex_);
  if (ConsumeAbort()) return Aborted;
  if (rc == 0) return Woken;
  if (rc == ETIMEDOUT) return TimedOut;
  return Failed;
}

int Waitable::Wait() { return WaitUntil(nullptr); }

int Waitable::TimedWait(double seconds) {
  if (!(seconds >= 0.0)) return WaitUntil(nullptr);  // negative or NaN
  // Whole nanoseconds, saturated: a huge finite limit waits (practically) for ever.
  const double ns = std::floor(seconds * 1e9);
  const int64_t maxNs = std::numeric_limits<int64_t>::max();
  // 9.2e18 lies just below the int64_t maximum, so larger values, infinity included, saturate
  // instead of overflowing the conversion.
  return TimedWaitNs(ns >= 9.2e18 ? maxNs : static_cast<int64_t>(ns));
}

int Waitable::TimedWaitNs(int64_t nanoseconds) {
  if (nanoseconds < 0) return WaitUntil(nullptr);
  if (!cond_ || !mutex_) return Failed;
  timespec deadline{};
  if (!MonotonicDeadline(nanoseconds, deadline)) return Failed;
  return WaitUntil(&deadline);
}

void Waitable::AbortOne() {
  // Capped so that repeated aborts cannot overflow the count.
  if (pendingAborts_ < std::numeric_limits<int32_t>::max()) ++pendingAborts_;
  Signal();
}

void Waitable::AbortAll() {
  aborted_ = true;
  Broadcast();
}

void Waitable::Reset() {
  aborted_ = false;
  pendingAborts_ = 0;
}

}  // namespace GenTLCore
