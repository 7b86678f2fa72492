// Copies of one counted pointer made and dropped on many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/modules/CountedPtr.h"

using GenTLCore::CountedPtr;

namespace {

struct Tracked {
  explicit Tracked(std::atomic<int>* d) : deleted(d) {}
  virtual ~Tracked() { ++*deleted; }
  std::atomic<int>* deleted;
};

TEST(CountedPtrThreads, ConcurrentCopiesDeleteOnceAtTheLastRelease) {
  std::atomic<int> deleted{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  {
    CountedPtr<Tracked> shared(new Tracked(&deleted));
    for (int t = 0; t < 8; ++t) {
      // Each thread gets its own copy and makes and drops many more, all
      // starting together.
      threads.emplace_back([copy = shared, &go] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 20000; ++i) {
          CountedPtr<Tracked> a(copy);
          CountedPtr<Tracked> b;
          b = a;
        }
      });
    }
  }  // the creator's reference goes first: a thread's release is the last
  EXPECT_EQ(deleted, 0);
  go = true;
  for (auto& t : threads) t.join();
  threads.clear();
  EXPECT_EQ(deleted, 1);
}

}  // namespace
