/*
 * Implements an event on a pthread mutex, a condition variable bound to CLOCK_MONOTONIC, and a
 * signalled flag. Set raises the flag under the mutex, then wakes one waiter for an auto-reset
 * event or all waiters for a manual one. A waiter clears the flag again when the event is
 * auto-reset, so one Set lets one wait through. Wait locks the mutex, or only tries to lock it for
 * a zero wait, and hands over to WaitLocked. Destroy must follow the last waiter's return.
 */
#include "sdk/control/WaitableEvent.h"

#include <cerrno>
#include <ctime>

WaitableEvent* WaitableEvent::Create(bool manualReset, bool initialState) {
    auto* event = new WaitableEvent();
    pthread_condattr_init(&event->condAttr_);
    // The clock must be set on the attribute before the condition is initialized; WaitLocked
    // computes its deadlines on the same clock.
    pthread_condattr_setclock(&event->condAttr_, CLOCK_MONOTONIC);
    pthread_cond_init(&event->cond_, &event->condAttr_);
    pthread_mutex_init(&event->mutex_, nullptr);
    event->signalled_ = false;
    event->autoReset_ = !manualReset;
    // An initially signalled event goes through Set, so the first wait returns at once.
    if (initialState) Set(event);
    return event;
}

int WaitableEvent::WaitLocked(WaitableEvent* event, uint64_t ms) {
    if (!event->signalled_) {
        if (ms == 0) return ETIMEDOUT;
        if (ms == kInfinite) {
            // Waiting loops on the flag because of spurious wakeups, and because another waiter
            // may already have consumed an auto-reset signal.
            while (!event->signalled_) {
                const int r = pthread_cond_wait(&event->cond_, &event->mutex_);
                if (r != 0) return r;
            }
        } else {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            // Unsigned nanoseconds: a huge ms saturates instead of wrapping into the past.
            const uint64_t nowNs = static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
            // For example, ms = 2^63 exceeds maxMs, so the deadline stops just below 2^64
            // nanoseconds instead of wrapping into the past.
            const uint64_t maxMs = (~uint64_t{0} - nowNs) / 1000000ULL;
            const uint64_t deadlineNs = nowNs + (ms > maxMs ? maxMs : ms) * 1000000ULL;
            timespec deadline{};
            deadline.tv_sec = static_cast<time_t>(deadlineNs / 1000000000ULL);
            deadline.tv_nsec = static_cast<long>(deadlineNs % 1000000000ULL);
            while (!event->signalled_) {
                const int r = pthread_cond_timedwait(&event->cond_, &event->mutex_, &deadline);
                // When the deadline passes with the flag still clear, ETIMEDOUT is returned and
                // the flag is left untouched.
                if (r != 0) return r;
            }
        }
    }
    // A manual-reset event stays signalled for the other waiters.
    if (event->autoReset_) event->signalled_ = false;
    return 0;
}

int WaitableEvent::Wait(WaitableEvent* event, uint64_t ms) {
    if (ms == 0) {
        // A busy mutex counts as a timeout, so a zero wait never blocks.
        if (pthread_mutex_trylock(&event->mutex_) != 0) return ETIMEDOUT;
    } else {
        pthread_mutex_lock(&event->mutex_);
    }
    const int r = WaitLocked(event, ms);
    pthread_mutex_unlock(&event->mutex_);
    return r;
}

int WaitableEvent::Set(WaitableEvent* event) {
    pthread_mutex_lock(&event->mutex_);
    event->signalled_ = true;
    pthread_mutex_unlock(&event->mutex_);
    // The wake-up comes after the unlock; a waiter checks the flag under the mutex before
    // sleeping, so no signal is lost.
    if (event->autoReset_) {
        pthread_cond_signal(&event->cond_);
    } else {
        pthread_cond_broadcast(&event->cond_);
    }
    return 0;
}

int WaitableEvent::Reset(WaitableEvent* event) {
    pthread_mutex_lock(&event->mutex_);
    // Reset only clears the flag and wakes nobody.
    event->signalled_ = false;
    pthread_mutex_unlock(&event->mutex_);
    return 0;
}

int WaitableEvent::Destroy(WaitableEvent* event) {
    pthread_cond_destroy(&event->cond_);
    pthread_condattr_destroy(&event->condAttr_);
    pthread_mutex_destroy(&event->mutex_);
    delete event;
    return 0;
}

int WaitableEvent::Lock(WaitableEvent* event) { return pthread_mutex_lock(&event->mutex_); }

int WaitableEvent::Unlock(WaitableEvent* event) { return pthread_mutex_unlock(&event->mutex_); }
