/*
 * Runs one body on every thread of a region, either an OpenMP parallel region or, under
 * ThreadSanitizer, plain std::threads. Each thread's exception is caught, and the first one kept
 * is rethrown on the caller after all threads have finished. StaticBlockOf divides count items
 * into contiguous shares in the same way for both builds.
 */
#include "sdk/foundation/ParallelRegion.h"

#include <omp.h>

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define QTL_PARALLEL_REGION_THREADS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QTL_PARALLEL_REGION_THREADS 1
#endif
#endif

namespace {

class FirstError {
public:
    void Keep(std::exception_ptr e)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Later exceptions are dropped, and which one comes first depends on thread timing.
        if (!error_)
            error_ = std::move(e);
    }
    void Rethrow()
    {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
};

} // namespace

void RunParallelRegion(const std::function<void(int thread, int threads)>& body)
{
    FirstError error;
    auto guarded = [&](int t, int n) {
        try {
            body(t, n);
        } catch (...) {
            error.Keep(std::current_exception());
        }
    };
#ifdef QTL_PARALLEL_REGION_THREADS
    const int n = omp_get_max_threads() > 0 ? omp_get_max_threads() : 1;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(n - 1));
    try {
        for (int t = 1; t < n; ++t)
            threads.emplace_back(guarded, t, n);
    } catch (const std::system_error&) {
        // No more threads: the shares not started run here instead.
    }
    // If only k threads were started, shares k+1 to n-1 run here in turn, so every share from 0 to
    // n-1 still runs exactly once.
    for (int t = static_cast<int>(threads.size()) + 1; t < n; ++t)
        guarded(t, n);
    guarded(0, n);
    for (auto& th : threads)
        th.join();
#else
#pragma omp parallel
    guarded(omp_get_thread_num(), omp_get_num_threads());
#endif
    error.Rethrow();
}

StaticBlock StaticBlockOf(long long count, int thread, int threads)
{
    if (threads < 1 || count <= 0)
        return {0, thread == 0 ? (count > 0 ? count : 0) : 0};
    const long long share = count / threads;
    const long long extra = count % threads;
    // Example: 10 rows over 3 threads give [0,4), [4,7) and [7,10).
    const long long first = thread * share + (thread < extra ? thread : extra);
    return {first, first + share + (thread < extra ? 1 : 0)};
}
