#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// How a request on the control connection waits for the sensor's answer: up
// to its time-out, cut short by the calling thread's call deadline (see
// CallDeadline.h), and no longer than it takes to see the connection go
// down, since a sensor whose connection has closed or failed will not answer.
// A live connection that stays silent still waits for the whole time-out.
enum class AnswerWaitResult { Answered, TimedOut, ConnectionLost };

// The control connection's state (true while up). Empty: not watched.
using ConnectionCheck = std::function<bool()>;

// answered(until) waits for the answer until the given time and says whether
// it is there; it is asked again in short steps while the connection is
// watched. An answer that arrives just as the connection ends (the sensor
// answered and then closed) still counts: after the connection is seen down
// the answer has a moment to come through the receive pipeline.
AnswerWaitResult WaitForAnswer(uint32_t timeoutMs, const ConnectionCheck& connected,
                               const std::function<bool(std::chrono::steady_clock::time_point)>& answered);
