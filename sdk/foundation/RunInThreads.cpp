/*
 * Runs one callable per row band on worker threads and waits for all of them. The constructor
 * fixes the thread count and the band size. operator() derives each band from its index, starts a
 * thread for it, joins every thread, then rethrows the first exception any band raised.
 */
#include "sdk/foundation/RunInThreads.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace br {

RunInThreads::RunInThreads(int total, int threads) : total_(std::max(total, 0))
{
    if (threads <= 0)
        threads = static_cast<int>(std::thread::hardware_concurrency());
    threadCount_ = std::max(threads, 1);
    // Ceiling division in 64 bits, so a total near INT_MAX cannot overflow; for example, a total
    // of 10 on 4 threads gives a band size of 3.
    bandSize_ = static_cast<int>((static_cast<long long>(total_) + threadCount_ - 1) / threadCount_);
}

void RunInThreads::operator()(const std::function<void(const Context&)>& work)
{
    std::mutex errorMutex;
    std::exception_ptr error;
    auto runBand = [&](int first, int end, int index) {
        try {
            Context ctx{first, end, index, [this] {
                            const int now = progress_.fetch_add(1) + 1;
                            return total_ > 0 ? static_cast<int>(now * 100.0 / total_) : 100;
                        }};
            work(ctx);
        } catch (...) {
            std::lock_guard<std::mutex> guard(errorMutex);
            if (!error)
                error = std::current_exception();
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(threadCount_));
    for (int i = 0; i < threadCount_; ++i) {
        // With band size 3 and total 10 the bands are [1,3), [3,6), [6,9) and [9,10); row 0 is cut
        // from the first band.
        const long long first = std::max<long long>(1, static_cast<long long>(i) * bandSize_);
        const long long end = std::min<long long>(static_cast<long long>(i + 1) * bandSize_, total_);
        if (first >= end)
            continue;
        try {
            threads.emplace_back(runBand, static_cast<int>(first), static_cast<int>(end), i);
        } catch (const std::system_error&) {
            // The band runs here synchronously, so the bands after it start only once it has
            // ended.
            runBand(static_cast<int>(first), static_cast<int>(end), i);
        }
    }
    for (auto& t : threads)
        t.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace br
