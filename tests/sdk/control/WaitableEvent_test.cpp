/*
 * Checks a WaitableEvent's results on a single thread. Each table row creates an event with a
 * reset mode and an initial state, then applies Set and Reset calls that must each return 0. It
 * then makes one wait with the row's timeout and a zero-time wait right after, so the second
 * result shows whether the first wait consumed the signal. A separate test covers WaitLocked,
 * which waits while the caller already holds the lock taken by Lock.
 */
#include "sdk/control/WaitableEvent.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct EventDeleter {
    void operator()(WaitableEvent* e) const { WaitableEvent::Destroy(e); }
};
using EventPtr = std::unique_ptr<WaitableEvent, EventDeleter>;

TEST(WaitableEvent, SingleThreadCases) {
    enum Op { Set, Reset };
    const struct {
        const char* name;
        bool manual;
        bool initial;
        // Set and Reset calls, applied in order after Create and before the first wait.
        std::vector<Op> before;
        // Timeout of the first wait; kInfinite appears only where the event is already set, so
        // that wait returns at once.
        uint64_t timeoutMs;
        int first;
        int second;  // a zero-time wait right after
    } cases[] = {
        {"unset, zero time", false, false, {}, 0, ETIMEDOUT, ETIMEDOUT},
        {"unset, short time", false, false, {}, 20, ETIMEDOUT, ETIMEDOUT},
        {"auto, set, zero time consumes", false, false, {Set}, 0, 0, ETIMEDOUT},
        {"manual, set, zero time stays", true, false, {Set}, 0, 0, 0},
        {"auto, initial true", false, true, {}, 20, 0, ETIMEDOUT},
        {"manual, initial true", true, true, {}, 20, 0, 0},
        {"auto, set before bounded wait", false, false, {Set}, 10000, 0, ETIMEDOUT},
        {"auto, set before infinite wait", false, false, {Set}, WaitableEvent::kInfinite, 0, ETIMEDOUT},
        {"manual, set then reset", true, false, {Set, Reset}, 0, ETIMEDOUT, ETIMEDOUT},
        {"manual, initial true then reset", true, true, {Reset}, 20, ETIMEDOUT, ETIMEDOUT},
        {"auto, two sets are one", false, false, {Set, Set}, 0, 0, ETIMEDOUT},
    };
    for (const auto& c : cases) {
        EventPtr event(WaitableEvent::Create(c.manual, c.initial));
        for (Op op : c.before) {
            EXPECT_EQ(op == Set ? WaitableEvent::Set(event.get()) : WaitableEvent::Reset(event.get()), 0);
        }
        // The row name is streamed so that a failure names its case.
        EXPECT_EQ(WaitableEvent::Wait(event.get(), c.timeoutMs), c.first) << c.name;
        EXPECT_EQ(WaitableEvent::Wait(event.get(), 0), c.second) << c.name;
    }
}

TEST(WaitableEvent, WaitLockedUnderCallersLock) {
    EventPtr event(WaitableEvent::Create(false, false));
    ASSERT_EQ(WaitableEvent::Lock(event.get()), 0);
    EXPECT_EQ(WaitableEvent::WaitLocked(event.get(), 0), ETIMEDOUT);
    EXPECT_EQ(WaitableEvent::WaitLocked(event.get(), 5), ETIMEDOUT);
    ASSERT_EQ(WaitableEvent::Unlock(event.get()), 0);
    // Set runs between Unlock and Lock; the signal it leaves is what the next WaitLocked consumes
    // and returns 0 for.
    WaitableEvent::Set(event.get());
    WaitableEvent::Lock(event.get());
    EXPECT_EQ(WaitableEvent::WaitLocked(event.get(), 0), 0);
    WaitableEvent::Unlock(event.get());
}

} // namespace
