#pragma once
// Counters and switches shared between the test producer and the tests that
// load it: the producer exports QtlTestProducerState, the tests find it with
// dlsym. Plain atomics so that both sides agree on the layout.

#include <atomic>
#include <cstddef>

struct TestProducerState {
  // Library hooks.
  std::atomic<int> initTLSpecific{0};
  std::atomic<int> uninitTLSpecific{0};
  std::atomic<int> systemsCreated{0};
  std::atomic<bool> libraryBuiltUnderProductBranding{false};
  std::atomic<int> libraryFactoryCalls{0};
  // Module calls that undo or end something.
  std::atomic<int> unannounced{0};
  std::atomic<int> revoked{0};
  std::atomic<int> undoneRegistrations{0};
  // Switches.
  std::atomic<bool> failStreamClose{false};
  std::atomic<int> throwInGetNumInterfaces{0};
  std::atomic<int> openDelayMicroseconds{0};  // DevGetPort and StmOpen wait this long  // 0 no, 1 std::bad_alloc, 2 std::runtime_error
  // Raw handles of the modules and remote devices whose close hook ran, in
  // order.
  static constexpr size_t kMaxClosed = 64;
  std::atomic<size_t> closedCount{0};
  void* closed[kMaxClosed] = {};

  void NoteClosed(void* handle) {
    const size_t i = closedCount.fetch_add(1);
    if (i < kMaxClosed) closed[i] = handle;
  }
};

extern "C" {
// The state of the loaded test producer.
using QtlTestProducerStateFn = TestProducerState* (*)();
// Runs the service initialisation once more with the producer's factories;
// returns 1 when it answered the active service object.
using QtlTestInitializeAgainFn = int (*)();
// Queues `text` on the error event of the module behind `handle`; 0 when done.
using QtlTestFireErrorFn = int (*)(void* handle, const char* text);
// The fake engine of the stream behind `ds` fills the next buffer it was
// given with `size` bytes of `data` and hands it over; 0 when done, -1 when
// no buffer came within `timeoutMs`.
using QtlTestFillNextFn = int (*)(void* ds, const void* data, size_t size, int timeoutMs);
}
