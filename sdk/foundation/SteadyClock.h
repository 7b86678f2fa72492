#pragma once

#include <cstdint>

// Monotonic milliseconds with an arbitrary epoch: only differences mean
// anything. Unaffected by changes of the wall clock.
int64_t GetSteadyClockMs();
