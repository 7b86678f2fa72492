#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>

// Parallel loops of the point-cloud filters on the calling thread's OpenMP
// team. The team lives as long as the thread that starts it, so a
// long-lived caller reuses it from scan to scan.
//
// Under ThreadSanitizer every loop runs on the calling thread alone: the
// OpenMP runtime is not instrumented, so its fork and join are invisible to
// it and every loop would be reported as a race. The division of the work
// is the same either way, and no result depends on the number of threads.

#if defined(__SANITIZE_THREAD__)
#define QTL_OPENMP_TEAMS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QTL_OPENMP_TEAMS 0
#endif
#endif
#ifndef QTL_OPENMP_TEAMS
#define QTL_OPENMP_TEAMS 1
#endif

// Threads worth using for `work` items when each thread should have at least
// `minimumPerThread` of them: a small scan runs on the caller alone, where
// waking a team costs more than the work (and far more on a busy machine,
// where every loop waits for the team's last thread to be scheduled).
inline int OpenMpTeamSize(int64_t work, int64_t minimumPerThread)
{
    if (!QTL_OPENMP_TEAMS)
        return 1;
    const int64_t worth = minimumPerThread > 0 ? work / minimumPerThread : work;
    return static_cast<int>(std::clamp<int64_t>(worth, 1, std::max(omp_get_max_threads(), 1)));
}

// Share t of T when count items are divided into contiguous shares, as
// OpenMP's static schedule divides them: count / T each, the first
// count % T shares one more.
struct OpenMpShare {
    int64_t first;
    int64_t end;
};
inline OpenMpShare OpenMpShareOf(int64_t count, int t, int T)
{
    const int64_t share = count / T;
    const int64_t extra = count % T;
    const int64_t first = t * share + std::min<int64_t>(t, extra);
    return {first, first + share + (t < extra ? 1 : 0)};
}

// body(first, end) once per thread of a team of `team` threads, on the
// thread's share of [0, count). The body must not throw.
template <typename Body>
void ForEachOpenMpShare(int64_t count, int team, Body&& body)
{
    if (team <= 1 || count <= 1) {
        body(int64_t{0}, count);
        return;
    }
#pragma omp parallel num_threads(team)
    {
        const OpenMpShare s = OpenMpShareOf(count, omp_get_thread_num(), omp_get_num_threads());
        body(s.first, s.end);
    }
}

// body(i) for every i in [0, count) on a team of `team` threads, one index
// at a time to whichever thread is free. The body must not throw.
template <typename Body>
void ForEachOpenMpIndex(int count, int team, Body&& body)
{
    if (team <= 1 || count <= 1) {
        for (int i = 0; i < count; ++i)
            body(i);
        return;
    }
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (int i = 0; i < count; ++i)
        body(i);
}
