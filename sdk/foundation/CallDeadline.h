#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// A bound on everything the calling thread waits for inside the SDK. A caller
// that must finish by a given time (opening a device connects the sensor and
// initialises it with dozens of commands, each of which may wait seconds for
// its answer) sets one around its calls: every wait for the sensor then ends
// by that time, and what is asked after it fails at once instead of waiting.
// The bound belongs to the thread that set it and ends with its scope.
class ScopedCallDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // An earlier deadline already set on this thread stays in force.
    explicit ScopedCallDeadline(Clock::time_point deadline);
    ~ScopedCallDeadline();
    ScopedCallDeadline(const ScopedCallDeadline&) = delete;
    ScopedCallDeadline& operator=(const ScopedCallDeadline&) = delete;

private:
    std::optional<Clock::time_point> previous_;
};

// The calling thread's deadline, if one is set.
std::optional<std::chrono::steady_clock::time_point> CallDeadline();
// True when the calling thread has a deadline and it has passed.
bool CallDeadlinePassed();
// When a wait of timeoutMs that starts now must end: now + timeoutMs, or the
// thread's deadline when that comes first.
std::chrono::steady_clock::time_point WaitEnd(uint32_t timeoutMs);
