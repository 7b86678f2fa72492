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
// A wait that only a wake-up can end: were the wake-up missed, the wait
// would outlast the test's time-out and fail the test.
constexpr int64_t kLongerThanTheTestUs = 3600LL * 1000 * 1000;

// A 64 KiB ring with a writer that has begun writing at `at` and a reader.
class RingCommitSignal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(writer.Create(1 << 16, 1), 0);
        ASSERT_EQ(reader.Attach(), 0);
        ASSERT_EQ(writer.BeginWrite(at, space), 0);
    }
    void TearDown() override { writer.EndWrite(); }

    std::shared_ptr<RingRegistry> registry = std::make_shared<RingRegistry>();
    RingBufferRAW writer{"raw", registry};
    RingBufferRAW reader{"raw", registry};
    uint8_t* at = nullptr;
    uint32_t space = 0;
};

TEST_F(RingCommitSignal, ACommitWakesTheWaitingReader)
{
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
}

// A reader that names the position it waits for is woken by the commit that
// reaches it, however small the commits before it; one that waits for a
// position far ahead is still woken by NotifyCommit, as Stop does it.
TEST_F(RingCommitSignal, AReaderWaitingForAPositionIsWokenWhenItIsReached)
{
    constexpr int kRounds = 100;
    constexpr uint64_t kAhead = 7;  // commits of one byte each per round
    std::atomic<int> reached{0};
    std::atomic<int> timedOut{0};
    std::atomic<uint64_t> target{0};
    std::thread readerThread([&] {
        for (int i = 0; i < kRounds; ++i) {
            const uint64_t want = reader.GetWritePosition() + kAhead;
            target.store(want);
            // Returns early at times (a commit between the look and the
            // sleep): look again, as the decoder does.
            for (;;) {
                const uint32_t seen = reader.CommitSequence();
                if (reader.GetWritePosition() >= want)
                    break;
                const auto start = Clock::now();
                reader.WaitForCommit(seen, kFallbackUs, want);
                if (Clock::now() - start >= 60s)
                    timedOut.fetch_add(1);
            }
            reached.fetch_add(1);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        uint64_t want = 0;
        while (reached.load() != i || (want = target.exchange(0)) == 0)
            std::this_thread::yield();
        while (writer.GetWritePosition() < want) {
            *at = static_cast<uint8_t>(i);
            uint32_t count = 1;
            ASSERT_EQ(writer.CommitWrite(at, count), 0);
        }
        while (reached.load() == i)
            std::this_thread::yield();
    }
    readerThread.join();
    EXPECT_EQ(reached.load(), kRounds);
    EXPECT_EQ(timedOut.load(), 0);

    // Far ahead: commits below the position leave the reader asleep (a
    // reader waiting for any commit would return at each of them, paced
    // apart so that it is asleep when they come); NotifyCommit ends the
    // wait, as Stop does.
    constexpr int kBelow = 20;
    const uint64_t far = reader.GetWritePosition() + (1u << 30);
    std::atomic<int> returns{0};
    std::atomic<bool> stop{false};
    std::thread farReader([&] {
        while (!stop.load()) {
            const uint32_t seen = reader.CommitSequence();
            if (stop.load())
                break;
            reader.WaitForCommit(seen, kLongerThanTheTestUs, far);
            returns.fetch_add(1);
        }
    });
    for (int i = 0; i < kBelow; ++i) {
        std::this_thread::sleep_for(5ms);
        uint32_t count = 1;
        EXPECT_EQ(writer.CommitWrite(at, count), 0);
    }
    std::this_thread::sleep_for(5ms);
    // Only a commit between the reader's look and its sleep returns it.
    EXPECT_LT(returns.load(), kBelow / 2) << "commits below the position woke the reader";
    // NotifyCommit ends the wait: the reader returns from it. (The notify
    // counts as a commit, so a reader between its look and its sleep
    // returns at once too.) Were the wake-up missed, the reader would
    // sleep past the test's time-out.
    RingBufferRAW stopper("raw", registry);
    ASSERT_EQ(stopper.Attach(), 0);
    const int beforeNotify = returns.load();
    stopper.NotifyCommit();
    while (returns.load() == beforeNotify)
        std::this_thread::yield();
    stop.store(true);
    stopper.NotifyCommit();
    farReader.join();
}

TEST_F(RingCommitSignal, AWaitForAnOlderSequenceReturnsAtOnce)
{
    const uint32_t seen = writer.CommitSequence();
    uint32_t count = 1;
    ASSERT_EQ(writer.CommitWrite(at, count), 0);
    EXPECT_NE(writer.CommitSequence(), seen);
    // The commit came before the wait, so it must return at once.
    writer.WaitForCommit(seen, kLongerThanTheTestUs);
    // A ring object without a ring neither waits nor fails.
    RingBufferRAW none("none", registry);
    none.NotifyCommit();
    none.WaitForCommit(none.CommitSequence(), kFallbackUs);
}

}  // namespace
