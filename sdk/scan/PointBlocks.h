#pragma once

// Four x y z points of a dense cloud at a time, as three SSE vectors of x, y
// and z. SSE2 is part of every x86-64 processor; elsewhere the filters take
// their one-point loops only. Vector operations round each lane exactly as
// the scalar operation does, so a filter gives the same bits either way as
// long as it keeps the order of its operations.
#if defined(__SSE2__)
#include <emmintrin.h>
#define QTL_POINT_BLOCKS 1
#else
#define QTL_POINT_BLOCKS 0
#endif

#if QTL_POINT_BLOCKS
namespace point_blocks {

// How far ahead of the pass to prefetch, in floats: the hardware prefetcher
// alone leaves these interleaved passes waiting on memory. Prefetching past
// the end of the cloud is harmless (a prefetch never faults).
inline constexpr int kPrefetchAhead = 1024;

inline void Prefetch(const float* p)
{
    _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead), _MM_HINT_T0);
}

// The 12 floats of four points as they lie in memory.
struct Raw {
    __m128 a, b, c; // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3
};

struct Planar {
    __m128 x, y, z;
};

inline Raw Load(const float* p)
{
    return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8)};
}

inline void Store(float* p, const Raw& r)
{
    _mm_storeu_ps(p, r.a);
    _mm_storeu_ps(p + 4, r.b);
    _mm_storeu_ps(p + 8, r.c);
}

inline Planar Deinterleave(const Raw& r)
{
    const __m128 b2c1 = _mm_shuffle_ps(r.b, r.c, _MM_SHUFFLE(1, 1, 2, 2));
    const __m128 x = _mm_shuffle_ps(r.a, b2c1, _MM_SHUFFLE(2, 0, 3, 0));
    const __m128 a1b0 = _mm_shuffle_ps(r.a, r.b, _MM_SHUFFLE(0, 0, 1, 1));
    const __m128 b3c2 = _mm_shuffle_ps(r.b, r.c, _MM_SHUFFLE(2, 2, 3, 3));
    const __m128 y = _mm_shuffle_ps(a1b0, b3c2, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 a2b1 = _mm_shuffle_ps(r.a, r.b, _MM_SHUFFLE(1, 1, 2, 2));
    const __m128 c0c3 = _mm_shuffle_ps(r.c, r.c, _MM_SHUFFLE(3, 3, 0, 0));
    const __m128 z = _mm_shuffle_ps(a2b1, c0c3, _MM_SHUFFLE(2, 0, 2, 0));
    return {x, y, z};
}

inline Raw Interleave(const Planar& p)
{
    const __m128 xy01 = _mm_unpacklo_ps(p.x, p.y); // x0 y0 x1 y1
    const __m128 xy23 = _mm_unpackhi_ps(p.x, p.y); // x2 y2 x3 y3
    const __m128 z0x1 = _mm_shuffle_ps(p.z, xy01, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 a = _mm_shuffle_ps(xy01, z0x1, _MM_SHUFFLE(2, 0, 1, 0));
    const __m128 y1z1 = _mm_shuffle_ps(xy01, p.z, _MM_SHUFFLE(1, 1, 3, 3));
    const __m128 b = _mm_shuffle_ps(y1z1, xy23, _MM_SHUFFLE(1, 0, 2, 0));
    const __m128 z2x3 = _mm_shuffle_ps(p.z, xy23, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 y3z3 = _mm_shuffle_ps(xy23, p.z, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 c = _mm_shuffle_ps(z2x3, y3z3, _MM_SHUFFLE(2, 0, 2, 0));
    return {a, b, c};
}

// All bits set in the lanes of the points whose x, y and z all compare
// equal to zero (either sign), the mark of a missing point.
inline __m128 InvalidLanes(const Planar& p)
{
    const __m128 zero = _mm_setzero_ps();
    return _mm_and_ps(_mm_and_ps(_mm_cmpeq_ps(p.x, zero), _mm_cmpeq_ps(p.y, zero)), _mm_cmpeq_ps(p.z, zero));
}

// A per-point lane mask spread over the three coordinates of each point,
// in memory order.
inline Raw Spread(__m128 m)
{
    return {_mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 0, 0)), _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 2, 1, 1)),
            _mm_shuffle_ps(m, m, _MM_SHUFFLE(3, 3, 3, 2))};
}

// where ? a : b, lane by lane.
inline __m128 Select(__m128 where, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(where, a), _mm_andnot_ps(where, b));
}

} // namespace point_blocks
#endif
