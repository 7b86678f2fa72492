#pragma once
// Waiting in the threaded stream tests: on a condition, with a far deadline
// against a hang instead of a bound on the time taken.

#include <chrono>
#include <thread>

namespace StreamTestWait {

// How long a test waits for something that must happen: far beyond what it
// takes on a loaded machine under a sanitizer, so that only a fault fails it.
inline constexpr std::chrono::seconds kPatience{30};

// Polls condition every millisecond; false when kPatience passed first.
template <typename Condition>
bool WaitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace StreamTestWait
