// A mutex that its owning thread may lock again, behind a one-word handle.
#pragma once

#include <pthread.h>

namespace GenTLCore {

class RecursiveMutex {
 public:
  // Creates the mutex; on failure the handle stays empty and every operation
  // is a no-op.
  RecursiveMutex();
  ~RecursiveMutex();
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock();
  // Releases one level; true when it did. Unlocking a mutex the calling
  // thread does not hold has no effect and answers false.
  bool Unlock();
  // True when the calling thread now holds the mutex (one more level).
  bool TryLock();
  bool IsValid() const { return handle_ != nullptr; }

  // BasicLockable, for std::lock_guard and std::unique_lock.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

 private:
  pthread_mutex_t* handle_;
};

// Holds a RecursiveMutex for one scope.
class RecursiveLock {
 public:
  explicit RecursiveLock(RecursiveMutex& m) : m_(m) { m_.Lock(); }
  ~RecursiveLock() { m_.Unlock(); }
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

 private:
  RecursiveMutex& m_;
};

// Lets go of one level of a RecursiveMutex the calling thread holds, for
// one scope (a slow call that must not keep others waiting on the mutex),
// and takes it again at the scope's end. A mutex the thread does not hold
// is left alone.
class RecursiveUnlock {
 public:
  explicit RecursiveUnlock(RecursiveMutex& m) : m_(m), released_(m_.Unlock()) {}
  ~RecursiveUnlock() {
    if (released_) m_.Lock();
  }
  RecursiveUnlock(const RecursiveUnlock&) = delete;
  RecursiveUnlock& operator=(const RecursiveUnlock&) = delete;

 private:
  RecursiveMutex& m_;
  const bool released_;
};

}  // namespace GenTLCore
