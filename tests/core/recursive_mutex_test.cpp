// Misuse of the recursive mutex that the thread sanitizer would report by
// design, so it runs in the single-threaded tests only.
#include <gtest/gtest.h>

#include "core/RecursiveMutex.h"

namespace {

TEST(RecursiveMutex, UnlockWithoutLockChangesNothing) {
  GenTLCore::RecursiveMutex m;
  m.Unlock();
  m.Unlock();
  ASSERT_TRUE(m.TryLock());  // still free, depth not negative
  m.Unlock();
  m.Lock();
  m.Lock();
  m.Unlock();
  m.Unlock();
  m.Unlock();  // one too many
  ASSERT_TRUE(m.TryLock());
  m.Unlock();
}

}  // namespace
