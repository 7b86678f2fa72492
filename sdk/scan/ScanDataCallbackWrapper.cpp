/*
 * Delivers each accepted scan to the user's frame callback. The scan is handed to UserFrameMap to
 * be held, and the handle it returns goes to the callback together with userData. When the map has
 * no room the scan is refused, onRefused runs, and a warning is logged at most about once per
 * second. The callback's duration, measured with the injectable clock, is logged at debug level.
 */
#include "sdk/scan/ScanDataCallbackWrapper.h"

#include <chrono>
#include <string>

#include "sdk/core/UserFrameMap.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SteadyClock.h"

ScanDataCallbackWrapper::ScanDataCallbackWrapper(FrameCallback_t callback, void* userData,
                                                 std::function<void()> onRefused, Clock clock)
    : callback_(callback), userData_(userData), onRefused_(std::move(onRefused)), clock_(std::move(clock))
{
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

bool ScanDataCallbackWrapper::AddScan(std::shared_ptr<GenDCScan> scan)
{
    if (!scan) return false;
    auto& frames = UserFrameMap::Instance();
    // The check and the insertion are two holdings of the map's lock; the
    // lock is never held while the callback runs.
    if (!frames.HasRoom()) {
        if (onRefused_) onRefused_();
        const int64_t now = GetSteadyClockMs();
        int64_t last = lastWarningMs_.load();
        // The compare-exchange lets only one thread claim each one-second window. lastWarningMs_
        // starts a million ms back, so the first refusal warns.
        if (now - last >= 1000 && lastWarningMs_.compare_exchange_strong(last, now)) {
            SdkLogger::Instance().LogWarning("Frame [" + std::to_string(scan->GetFrameId()) +
                                             "] dropped - the user holds the maximum number of frames");
        }
        return false;
    }
    // The id is taken before scan is moved into the map.
    const uint64_t frameId = scan->GetFrameId();
    FrameHandle_t* handle = frames.Hold(std::move(scan));
    const auto start = clock_();
    // Without a callback the frame is still held and the scan counts as taken.
    if (callback_) callback_(handle, userData_);
    const auto end = clock_();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    SdkLogger::Instance().LogDebug("Frame [" + std::to_string(frameId) + "] calback executed.Duration: " +
                                   std::to_string(ms) + "[ms]");
    return true;
}
