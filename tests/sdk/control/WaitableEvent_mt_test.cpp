/*
 * Exercises a WaitableEvent across threads while the test thread sets the event and checks return
 * codes. In each test a second thread either holds the event's mutex, blocks in Wait, or races
 * other waiters. Wait returns 0 on success and ETIMEDOUT when it gives up, and a zero timeout
 * turns it into a poll. The tests show three things: a held mutex makes even a signalled zero-time
 * wait report ETIMEDOUT, an auto-reset event hands one Set to one waiter, and a manual-reset event
 * releases every waiter and stays signalled.
 */
#include "sdk/control/WaitableEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Lets unique_ptr free each event through WaitableEvent::Destroy, so a failed EXPECT still
// releases it.
struct EventDeleter {
    void operator()(WaitableEvent* e) const { WaitableEvent::Destroy(e); }
};
using EventPtr = std::unique_ptr<WaitableEvent, EventDeleter>;

constexpr uint64_t kFarMs = 30000;  // only against a hang

TEST(WaitableEventThreads, ZeroTimeWaitIsBusyWhileAnotherThreadHoldsTheMutex) {
    EventPtr event(WaitableEvent::Create(true, true));  // signalled: only the lock can refuse
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        WaitableEvent::Lock(event.get());
        // Published only after Lock has returned, so the zero-time wait below surely meets a held
        // mutex.
        locked = true;
        while (!release) std::this_thread::yield();
        WaitableEvent::Unlock(event.get());
    });
    while (!locked) std::this_thread::yield();
    // A zero-time wait does not block for the mutex; it gives up with ETIMEDOUT as if the event
    // were unsignalled.
    EXPECT_EQ(WaitableEvent::Wait(event.get(), 0), ETIMEDOUT);
    release = true;
    holder.join();
    // Once the holder unlocks, the same poll succeeds because the manual-reset event is still
    // signalled.
    EXPECT_EQ(WaitableEvent::Wait(event.get(), 0), 0);
}

TEST(WaitableEventThreads, SetWakesABlockedWaiter) {
    EventPtr event(WaitableEvent::Create(false, false));
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = WaitableEvent::Wait(event.get(), WaitableEvent::kInfinite); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block (not required)
    WaitableEvent::Set(event.get());
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(WaitableEvent::Wait(event.get(), 0), ETIMEDOUT);  // consumed
}

TEST(WaitableEventThreads, AutoResetOneSetReleasesOneWaiter) {
    EventPtr event(WaitableEvent::Create(false, false));
    std::atomic<int> done{0};
    auto wait = [&] {
        if (WaitableEvent::Wait(event.get(), kFarMs) == 0) ++done;
    };
    std::thread a(wait);
    std::thread b(wait);
    WaitableEvent::Set(event.get());
    // Polls for up to about 30 s, stopping as soon as one waiter finishes; if one Set had freed
    // both waiters, the check below would see 2.
    for (int i = 0; i < 30000 && done.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(done.load(), 1);
    // The second Set lets the other waiter out; without it, join would wait until kFarMs runs out
    // and done would stay 1.
    WaitableEvent::Set(event.get());
    a.join();
    b.join();
    EXPECT_EQ(done.load(), 2);
}

TEST(WaitableEventThreads, ManualResetReleasesAllWaitersAndStaysSet) {
    EventPtr event(WaitableEvent::Create(true, false));
    std::atomic<int> done{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (WaitableEvent::Wait(event.get(), kFarMs) == 0) ++done;
        });
    }
    // Some waiters may not be waiting yet when Set runs; with manual reset they still return 0
    // because the state stays signalled.
    WaitableEvent::Set(event.get());
    for (auto& t : waiters) t.join();
    EXPECT_EQ(done.load(), 3);
    // Releasing all three waiters did not clear a manual-reset event, so a later poll still
    // succeeds.
    EXPECT_EQ(WaitableEvent::Wait(event.get(), 0), 0);
}

} // namespace
