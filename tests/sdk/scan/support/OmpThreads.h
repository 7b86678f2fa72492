#pragma once

#include <omp.h>

// The OpenMP thread count of the calling thread for one scope.
class OmpThreads {
public:
    explicit OmpThreads(int n) : before_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~OmpThreads() { omp_set_num_threads(before_); }
    OmpThreads(const OmpThreads&) = delete;
    OmpThreads& operator=(const OmpThreads&) = delete;

private:
    int before_;
};
