#include "sdk/control/AnswerWait.h"

#include <algorithm>

#include "sdk/foundation/CallDeadline.h"

namespace {
// How often a waiting request looks at the connection.
constexpr std::chrono::milliseconds kConnectionCheckStep{20};
// How long an answer may still take through the receive pipeline once the
// connection is seen down.
constexpr std::chrono::milliseconds kLateAnswerGrace{200};
}  // namespace

AnswerWaitResult WaitForAnswer(uint32_t timeoutMs, const ConnectionCheck& connected,
                               const std::function<bool(std::chrono::steady_clock::time_point)>& answered)
{
    using Clock = std::chrono::steady_clock;
    // The steady clock: a change of the wall clock neither lengthens nor
    // shortens the wait.
    const Clock::time_point end = WaitEnd(timeoutMs);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (answered(connected ? std::min(end, now + kConnectionCheckStep) : end))
            return AnswerWaitResult::Answered;
        if (connected && !connected())
            return answered(Clock::now() + kLateAnswerGrace) ? AnswerWaitResult::Answered
                                                             : AnswerWaitResult::ConnectionLost;
        if (Clock::now() >= end)
            return AnswerWaitResult::TimedOut;
    }
}
