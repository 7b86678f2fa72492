/*
 * Reads the steady clock as nanoseconds and truncates them to whole milliseconds.
 */
#include "sdk/foundation/SteadyClock.h"

#include <chrono>

int64_t GetSteadyClockMs()
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
    return static_cast<int64_t>(ns / 1000000);
}
