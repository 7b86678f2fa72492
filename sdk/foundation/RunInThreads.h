#pragma once

#include <atomic>
#include <functional>

namespace br {

// Splits rows 1 .. total-1 into equal bands, one per thread, and runs a
// callable once per non-empty band on a thread of its own. Row 0 is never
// handed out: the callers treat it as border.
class RunInThreads {
public:
    struct Context {
        int firstRow;    // inclusive
        int endRow;      // exclusive
        int threadIndex; // 0-based; the band's slot in per-band results
        // Adds one to the shared progress count; answers it in percent of total.
        std::function<int()> progress;
    };

    // threads 0 means the hardware concurrency; a machine that reports none
    // counts as one thread.
    explicit RunInThreads(int total, int threads = 0);
    RunInThreads(const RunInThreads&) = delete;
    RunInThreads& operator=(const RunInThreads&) = delete;

    int ThreadCount() const { return threadCount_; }
    int BandSize() const { return bandSize_; }

    // Returns after every band has ended. A band whose thread cannot be
    // started runs on the caller. The first exception of a band is rethrown
    // here after all bands have ended.
    void operator()(const std::function<void(const Context&)>& work);

private:
    int total_;
    int threadCount_;
    int bandSize_;
    std::atomic<int> progress_{0};
};

} // namespace br
