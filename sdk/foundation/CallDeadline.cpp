/*
 * Holds the calling thread's deadline in one thread_local. Each ScopedCallDeadline saves the value
 * it found and restores it when destroyed, so scopes must end in reverse order of creation.
 */
#include "sdk/foundation/CallDeadline.h"

namespace {
thread_local std::optional<std::chrono::steady_clock::time_point> t_deadline;
}  // namespace

ScopedCallDeadline::ScopedCallDeadline(Clock::time_point deadline) : previous_(t_deadline)
{
    if (!t_deadline || deadline < *t_deadline)
        t_deadline = deadline;
}

ScopedCallDeadline::~ScopedCallDeadline()
{
    t_deadline = previous_;
}

std::optional<std::chrono::steady_clock::time_point> CallDeadline()
{
    return t_deadline;
}

bool CallDeadlinePassed()
{
    return t_deadline && std::chrono::steady_clock::now() >= *t_deadline;
}

std::chrono::steady_clock::time_point WaitEnd(uint32_t timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Example: with a timeoutMs of 5000 and a deadline 2 s away, the wait ends in 2 s.
    return t_deadline && *t_deadline < end ? *t_deadline : end;
}
