// A log line whose writing meets an allocation failure must not end the
// process. This binary's operator new can be told to fail once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/TLLogMessage.h"
#include "tests/core/support/StderrCapture.h"

namespace {
std::atomic<bool> g_failNextAllocation{false};

void* Allocate(std::size_t n) noexcept {
  if (g_failNextAllocation.exchange(false)) return nullptr;
  return std::malloc(n != 0 ? n : 1);
}
}  // namespace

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

namespace {

TEST(LogOutOfMemory, WritingALineNeedsNoMemory) {
  qtltest::StderrCapture capture;
  {
    GenTLCore::TLLogMessage line("Event", GenTLCore::LogLevelError);
    line << "a text far longer than any short-string buffer holds" << std::endl;
    g_failNextAllocation = true;
  }
  const bool unused = g_failNextAllocation.exchange(false);
  EXPECT_TRUE(unused) << "writing the line asked for memory";
  const std::string out = capture.Take();
  EXPECT_NE(out.find("Event       Error   "), std::string::npos) << out;
  EXPECT_NE(out.find("    a text far longer than any short-string buffer holds\n"), std::string::npos) << out;
}

}  // namespace
