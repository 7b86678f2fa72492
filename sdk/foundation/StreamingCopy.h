#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

// Copies n bytes with stores that bypass the caches where the processor has
// them, for blocks of a scan that are read again only after they have left
// the caches anyway (a frame, a consumer's buffer): filling the caches with
// them would only cost a read of each destination line before it is
// written. Blocks under a page are copied as usual. The bytes are in memory
// before anything written after the call, such as the hand-over of the block
// to another thread.
inline void CopyStreaming(uint8_t* to, const uint8_t* from, size_t n) {
    if (n == 0)
        return;  // either pointer may then be null, which memcpy may not be given
#if defined(__x86_64__)
    constexpr size_t kMinStreamed = 4096;
    if (n >= kMinStreamed) {
        const size_t head = (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15;
        std::memcpy(to, from, head);
        to += head;
        from += head;
        n -= head;
        size_t i = 0;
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
        _mm_sfence();
        return;
    }
#endif
    std::memcpy(to, from, n);
}
