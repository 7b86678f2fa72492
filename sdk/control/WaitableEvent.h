#pragma once

#include <pthread.h>

#include <cstdint>

// An event one thread sets and others wait for, with manual or automatic
// reset. Waits are timed on the monotonic clock, so wall-clock changes do
// not stretch or cut them. Results are errno values: 0 signalled, ETIMEDOUT
// (110) when the time ran out or a zero-time wait found the event busy.
class WaitableEvent {
public:
    static constexpr uint64_t kInfinite = ~uint64_t{0};

    static WaitableEvent* Create(bool manualReset, bool initialState);
    // ms 0: do not wait (and do not block on the mutex); kInfinite: no limit.
    static int Wait(WaitableEvent* event, uint64_t ms);
    // As Wait, for a caller that already holds the event's mutex.
    static int WaitLocked(WaitableEvent* event, uint64_t ms);
    static int Set(WaitableEvent* event);
    static int Reset(WaitableEvent* event);
    static int Destroy(WaitableEvent* event);

    // The event's mutex, for callers of WaitLocked.
    static int Lock(WaitableEvent* event);
    static int Unlock(WaitableEvent* event);

    WaitableEvent(const WaitableEvent&) = delete;
    WaitableEvent& operator=(const WaitableEvent&) = delete;

private:
    WaitableEvent() = default;
    ~WaitableEvent() = default;

    pthread_condattr_t condAttr_{};
    pthread_cond_t cond_{};
    pthread_mutex_t mutex_{};
    bool autoReset_ = true;
    bool signalled_ = false;
};
