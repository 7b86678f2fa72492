/*
 * Replaces the global allocation functions so that every plain and nothrow new goes through
 * Allocate, which takes memory from malloc unless a failure is armed. Allocate then returns null
 * exactly once. A process-wide atomic flag or a per-thread flag arms that failure, and a counter
 * records each failure made on purpose. The throwing forms turn the null into std::bad_alloc.
 */
#include "tests/core/support/FailingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_failNext{false};
thread_local bool t_failNext = false;
std::atomic<int> g_failed{0};

void* Allocate(std::size_t n) noexcept {
  // The thread's own flag is tested first, so a failure armed for this thread leaves a pending
  // process-wide one armed. The exchange clears the global flag atomically, so only one thread can
  // consume it.
  if (t_failNext || g_failNext.exchange(false)) {
    t_failNext = false;
    g_failed.fetch_add(1);
    return nullptr;
  }
  // A zero-byte request is rounded up to one byte, because operator new must hand back a usable
  // pointer even for size 0.
  return std::malloc(n != 0 ? n : 1);
}

}  // namespace

namespace qtltest {

void FailNextAllocation() { g_failNext = true; }
void FailNextAllocationOnThisThread() { t_failNext = true; }
bool NothingAllocated() { return g_failNext.exchange(false); }
int FailedAllocations() { return g_failed.load(); }

}  // namespace qtltest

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
