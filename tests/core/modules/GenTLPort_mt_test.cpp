#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/RegMapTestPort.h"

using namespace GenTLCore;
using namespace GenTLCore::Test;

namespace {

// Partial writes are read-modify-write cycles inside the map; the port's
// handle lock must keep two threads patching different bytes of one register
// from undoing each other's bytes.
TEST(PortThreads, ConcurrentPartialWritesToOneRegisterLoseNoByte) {
  RegMapTestPort port;
  port.Activate();
  port.Set<uint32_t>(100, 0);
  constexpr int Rounds = 2000;
  std::atomic<int> ready{0};
  auto patch = [&port, &ready](uint64_t offset) {
    // Both start together, so their cycles really interleave.
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 1; i <= Rounds; ++i) {
      const uint8_t b = static_cast<uint8_t>(i);
      size_t n = 1;
      ASSERT_EQ(port.WritePort(AdrU32A + offset, &b, &n), GC_ERR_SUCCESS);
      uint8_t back = 0;
      n = 1;
      ASSERT_EQ(port.ReadPort(AdrU32A + offset, &back, &n), GC_ERR_SUCCESS);
      ASSERT_EQ(back, b);
    }
  };
  std::thread a(patch, 0);
  std::thread b(patch, 1);
  a.join();
  b.join();
  const uint8_t last = static_cast<uint8_t>(Rounds);
  EXPECT_EQ(port.Value<uint32_t>(100), uint32_t(last) | uint32_t(last) << 8);
}

}  // namespace
