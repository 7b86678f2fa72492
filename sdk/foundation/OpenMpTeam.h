#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

// Parallel loops of the point-cloud filters on the calling thread's OpenMP
// team. The team lives as long as the thread that starts it, so a
// long-lived caller reuses it from scan to scan.
//
// ThreadSanitizer does not see the hand-over to the team and back inside
// the OpenMP runtime (it is not instrumented): the loops tell it, so that it
// checks the work on the team's threads like any other.

#if defined(__SANITIZE_THREAD__)
#define QTL_OPENMP_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QTL_OPENMP_TSAN 1
#endif
#endif
#ifdef QTL_OPENMP_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace openmp_team {

inline void Release([[maybe_unused]] void* at)
{
#ifdef QTL_OPENMP_TSAN
    __tsan_release(at);
#endif
}

inline void Acquire([[maybe_unused]] void* at)
{
#ifdef QTL_OPENMP_TSAN
    __tsan_acquire(at);
#endif
}

// work(thread, threads) on every thread of a team of `team` threads. Only
// the hand-over is exempt from ThreadSanitizer; work is checked.
template <typename Work>
__attribute__((no_sanitize("thread"))) void Run(int team, const Work& work)
{
    char fork = 0, join = 0;
    Release(&fork);
#pragma omp parallel num_threads(team)
    {
        Acquire(&fork);
        work(omp_get_thread_num(), omp_get_num_threads());
        Release(&join);
    }
    Acquire(&join);
}

} // namespace openmp_team

// Points of a cloud per thread below which a pass that costs about one copy
// of them (the point filters' passes) is not worth another thread.
inline constexpr int64_t kOpenMpPointsPerThread = 64 * 1024;

// Threads worth using for `work` items when each thread should have at least
// `minimumPerThread` of them: a small scan runs on the caller alone, where
// waking a team costs more than the work (and far more on a busy machine,
// where every loop waits for the team's last thread to be scheduled).
inline int OpenMpTeamSize(int64_t work, int64_t minimumPerThread)
{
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
void ForEachOpenMpShare(int64_t count, int team, const Body& body)
{
    if (team <= 1 || count <= 1) {
        body(int64_t{0}, count);
        return;
    }
    openmp_team::Run(team, [&](int t, int T) {
        const OpenMpShare s = OpenMpShareOf(count, t, T);
        body(s.first, s.end);
    });
}

// body(i) for every i in [0, count) on a team of `team` threads, one index
// at a time to whichever thread is free (a thread the system holds back
// costs at most the index it holds). The body must not throw.
template <typename Body>
void ForEachOpenMpIndex(int count, int team, const Body& body)
{
    if (team <= 1 || count <= 1) {
        for (int i = 0; i < count; ++i)
            body(i);
        return;
    }
    std::atomic<int> next{0};
    openmp_team::Run(team, [&](int, int) {
        for (int i; (i = next.fetch_add(1)) < count;)
            body(i);
    });
}
