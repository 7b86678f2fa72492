/*
 * Copies blocks with non-temporal stores on x86-64. The store width, 64 or 16 bytes, is detected
 * once per process. Other targets, and blocks under 4096 bytes, use memcpy. A streamed copy uses
 * memcpy up to an aligned destination, streams aligned chunks, copies the tail with memcpy and
 * ends with a store fence.
 */
#include "sdk/foundation/StreamingCopy.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// One page. Below it memcpy is used, which also keeps CopyHead's head (at most 63 bytes) from
// exceeding n.
constexpr size_t kMinStreamed = 4096;

#if defined(__x86_64__)

// Copies the bytes before the destination reaches a multiple of `align` as
// usual (n is a page or more, so they are all there) and steps past them.
inline void CopyHead(uint8_t*& to, const uint8_t*& from, size_t& n, size_t align) {
    // Distance to the next multiple of align: a destination ending in 0x28 with align 16 gives (16
    // - 8) & 15 = 8, and an already aligned one gives (16 - 0) & 15 = 0.
    const size_t head = (align - (reinterpret_cast<uintptr_t>(to) & (align - 1))) & (align - 1);
    std::memcpy(to, from, head);
    to += head;
    from += head;
    n -= head;
}

void Copy16(uint8_t* to, const uint8_t* from, size_t n) {
    CopyHead(to, from, n, 16);
    size_t i = 0;
    // to + i is now 16-aligned, as the stream store needs; the source may be unaligned, so it is
    // read with unaligned loads.
    for (; i + 64 <= n; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
    }
    std::memcpy(to + i, from + i, n - i);
    // Orders the stream stores before any later store, so a hand-over after the call sees the
    // bytes.
    _mm_sfence();
}

// One store per destination line: the line leaves the write-combining buffer
// whole, without waiting for its other quarters.
__attribute__((target("avx512f"))) void Copy64(uint8_t* to, const uint8_t* from, size_t n) {
    CopyHead(to, from, n, 64);
    size_t i = 0;
    for (; i + 256 <= n; i += 256) {
        const __m512i a = _mm512_loadu_si512(from + i);
        const __m512i b = _mm512_loadu_si512(from + i + 64);
        const __m512i c = _mm512_loadu_si512(from + i + 128);
        const __m512i d = _mm512_loadu_si512(from + i + 192);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(to + i), a);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(to + i + 64), b);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(to + i + 128), c);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(to + i + 192), d);
    }
    // Remaining whole 64-byte lines, fewer than four.
    for (; i + 64 <= n; i += 64)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(to + i), _mm512_loadu_si512(from + i));
    std::memcpy(to + i, from + i, n - i);
    _mm_sfence();
}

int DetectWidth() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") ? 64 : 16;
}

#endif

} // namespace

int CopyStreamingWidth() {
#if defined(__x86_64__)
    // Detected on the first call only; the static initialisation is thread-safe.
    static const int width = DetectWidth();
    return width;
#else
    return 0;
#endif
}

bool CopyStreamingWithWidth(int width, uint8_t* to, const uint8_t* from, size_t n) {
    if (width != 0 && width != 16 && width != 64)
        return false;
    // A width above the processor's is refused: off x86-64 the maximum is 0, so 16 and 64 both
    // return false.
    if (width > CopyStreamingWidth())
        return false;
    if (n == 0)
        return true;  // either pointer may then be null, which memcpy may not be given
#if defined(__x86_64__)
    if (n >= kMinStreamed && width == 64) {
        Copy64(to, from, n);
        return true;
    }
    if (n >= kMinStreamed && width == 16) {
        Copy16(to, from, n);
        return true;
    }
#endif
    std::memcpy(to, from, n);
    return true;
}

void CopyStreaming(uint8_t* to, const uint8_t* from, size_t n) {
    CopyStreamingWithWidth(CopyStreamingWidth(), to, from, n);
}
