// The raw ring's commit signal: a reader waiting for bytes is woken by the
// writer's next commit, not by the end of its timed wait. Each wait here has
// a fallback far beyond the test's own patience, so a wake-up that never
// came shows as a wait that ran into its fallback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "sdk/stream/RingBufferRAW.h"
#include "sdk/stream/RingRegistry.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t kFallbackUs = 120LL * 1000 * 1000;  // 120 s: never reached when woken

TEST(RingCommitSignal, ACommitWakesTheWaitingReader)
{
    auto registry = std::make_shared<RingRegistry>();
    RingBufferRAW writer("raw", registry);
    ASSERT_EQ(writer.Create(1 << 16, 1), 0);
    RingBufferRAW reader("raw", registry);
    ASSERT_EQ(reader.Attach(), 0);
    uint8_t* at = nullptr;
    uint32_t space = 0;
    ASSERT_EQ(writer.BeginWrite(at, space), 0);

    // Many hand-overs, each with the reader asleep (or about to be) when the
    // commit comes: none may be lost.
    constexpr int kRounds = 200;
    std::atomic<int> woken{0};
    std::atomic<bool> waiting{false};
    std::thread readerThread([&] {
        for (int i = 0; i < kRounds; ++i) {
            const uint32_t seen = reader.CommitSequence();
            waiting.store(true);
            const auto start = Clock::now();
            reader.WaitForCommit(seen, kFallbackUs);
            if (Clock::now() - start < 60s)  // woken, not timed out
                woken.fetch_add(1);
            while (reader.CommitSequence() == seen) {
            }
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        while (!waiting.exchange(false))
            std::this_thread::yield();
        *at = static_cast<uint8_t>(i);
        uint32_t count = 1;
        ASSERT_EQ(writer.CommitWrite(at, count), 0);
    }
    readerThread.join();
    EXPECT_EQ(woken.load(), kRounds);
    writer.EndWrite();
}

TEST(RingCommitSignal, AWaitForAnOlderSequenceReturnsAtOnce)
{
    auto registry = std::make_shared<RingRegistry>();
    RingBufferRAW writer("raw", registry);
    ASSERT_EQ(writer.Create(1 << 16, 1), 0);
    uint8_t* at = nullptr;
    uint32_t space = 0;
    ASSERT_EQ(writer.BeginWrite(at, space), 0);
    const uint32_t seen = writer.CommitSequence();
    uint32_t count = 1;
    ASSERT_EQ(writer.CommitWrite(at, count), 0);
    EXPECT_NE(writer.CommitSequence(), seen);
    // The commit came before the wait, so it must return at once; were it
    // missed, this wait would outlast the test's time-out and fail the test.
    constexpr int64_t kLongerThanTheTestUs = 3600LL * 1000 * 1000;
    writer.WaitForCommit(seen, kLongerThanTheTestUs);
    writer.EndWrite();
    // A ring object without a ring neither waits nor fails.
    RingBufferRAW none("none", registry);
    none.NotifyCommit();
    none.WaitForCommit(none.CommitSequence(), kFallbackUs);
}

}  // namespace
