#include "core/RecursiveMutex.h"

#include <new>

namespace GenTLCore {

RecursiveMutex::RecursiveMutex() : handle_(nullptr) {
  auto* m = new (std::nothrow) pthread_mutex_t;
  if (!m) return;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) {
    delete m;
    return;
  }
  bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  if (!ok) {
    delete m;
    return;
  }
  handle_ = m;
}

RecursiveMutex::~RecursiveMutex() {
  if (!handle_) return;
  pthread_mutex_destroy(handle_);
  delete handle_;
}

void RecursiveMutex::Lock() {
  if (handle_) pthread_mutex_lock(handle_);
}

bool RecursiveMutex::Unlock() {
  // A recursive pthread mutex refuses (EPERM) an unlock by a thread that does
  // not own it, so a stray unlock cannot release another thread's lock.
  return handle_ && pthread_mutex_unlock(handle_) == 0;
}

bool RecursiveMutex::TryLock() { return handle_ && pthread_mutex_trylock(handle_) == 0; }

}  // namespace GenTLCore
