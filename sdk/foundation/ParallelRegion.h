#pragma once

#include <functional>

// Runs body(thread, threads) once on every thread of an OpenMP parallel
// region with the default number of threads; the body divides its work by
// the two numbers itself. The first exception thrown by any thread is
// rethrown on the caller after the region has ended (an exception must never
// leave an OpenMP region).
//
// Under ThreadSanitizer the region runs on plain threads, as many as
// omp_get_max_threads() reports: the OpenMP runtime is not instrumented, so
// its fork and join would not be seen and every region would look racy.
// The body and its division of work are the same in both builds.
void RunParallelRegion(const std::function<void(int thread, int threads)>& body);

// Rows [first, end) of thread t when count rows are divided statically over
// threads: every thread count / threads rows, the first count % threads
// threads one more.
struct StaticBlock {
    long long first;
    long long end;
};
StaticBlock StaticBlockOf(long long count, int thread, int threads);
