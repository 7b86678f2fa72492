#include "sdk/foundation/Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#include <nmmintrin.h>
#define QTL_CRC_X86 1
#endif

namespace {

constexpr uint32_t kPoly = 0x82F63B78u;

constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (c >> 1) ^ kPoly : c >> 1;
        t[b] = c;
    }
    return t;
}

// Built at compile time: nothing to race on at first use.
constexpr std::array<uint32_t, 256> kTable = MakeTable();

uint32_t TableUpdate(uint32_t crc, const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        crc = (crc >> 8) ^ kTable[(crc ^ p[i]) & 0xFFu];
    return crc;
}

#ifdef QTL_CRC_X86

// Three independent instruction streams hide the instruction's latency; the
// partial registers are joined by "append N zero bytes" operators. Appending
// zeros is linear in the register, so the operator is a 32x32 bit matrix,
// applied here through four byte tables.
constexpr size_t kLong = 8192;
constexpr size_t kShort = 256;

struct ZeroShift {
    uint32_t t[4][256];

    explicit ZeroShift(size_t zeros)
    {
        uint32_t basis[32];
        static const unsigned char z[64] = {};
        for (int k = 0; k < 32; ++k) {
            uint32_t c = 1u << k;
            for (size_t left = zeros; left > 0;) {
                size_t n = left < sizeof z ? left : sizeof z;
                c = TableUpdate(c, z, n);
                left -= n;
            }
            basis[k] = c;
        }
        for (int j = 0; j < 4; ++j)
            for (uint32_t b = 0; b < 256; ++b) {
                uint32_t v = 0;
                for (int bit = 0; bit < 8; ++bit)
                    if (b & (1u << bit))
                        v ^= basis[j * 8 + bit];
                t[j][b] = v;
            }
    }

    uint32_t operator()(uint32_t crc) const
    {
        return t[0][crc & 0xFF] ^ t[1][(crc >> 8) & 0xFF] ^ t[2][(crc >> 16) & 0xFF] ^ t[3][crc >> 24];
    }
};

const ZeroShift& LongShift()
{
    static const ZeroShift s(kLong);
    return s;
}

const ZeroShift& ShortShift()
{
    static const ZeroShift s(kShort);
    return s;
}

inline uint64_t Load64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((target("sse4.2"))) uint32_t Interleaved(uint32_t crc, const unsigned char*& p, size_t& n,
                                                       size_t block, const ZeroShift& shift)
{
    while (n >= 3 * block) {
        uint64_t c0 = crc, c1 = 0, c2 = 0;
        const unsigned char* end = p + block;
        do {
            c0 = _mm_crc32_u64(c0, Load64(p));
            c1 = _mm_crc32_u64(c1, Load64(p + block));
            c2 = _mm_crc32_u64(c2, Load64(p + 2 * block));
            p += 8;
        } while (p < end);
        crc = shift(shift(static_cast<uint32_t>(c0)) ^ static_cast<uint32_t>(c1)) ^ static_cast<uint32_t>(c2);
        p += 2 * block;
        n -= 3 * block;
    }
    return crc;
}

__attribute__((target("sse4.2"))) uint32_t HardwareUpdate(uint32_t crc, const unsigned char* p, size_t n)
{
    if (n >= 3 * kShort) {
        crc = Interleaved(crc, p, n, kLong, LongShift());
        crc = Interleaved(crc, p, n, kShort, ShortShift());
    }
    uint64_t c = crc;
    for (; n >= 8; n -= 8, p += 8)
        c = _mm_crc32_u64(c, Load64(p));
    crc = static_cast<uint32_t>(c);
    for (; n > 0; --n, ++p)
        crc = _mm_crc32_u8(crc, *p);
    return crc;
}

bool DetectHardware()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2");
}

// Long ranges: carry-less multiplies fold 256 bytes at a time into four
// 512-bit accumulators, several times the CRC32 instruction's rate. In the
// reflected bit order a 64-bit lane holding a polynomial's coefficients from
// x^63 (bit 0) down, times a constant, gives the product times x; so folding
// a lane forward by d bits takes the constant x^(d-1) mod P, held in a
// lane's upper 32 bits.
constexpr uint64_t FoldConstant(unsigned d)
{
    uint32_t v = 0x80000000u;  // 1, in the register's bit order
    for (unsigned k = 0; k + 1 < d; ++k)
        v = (v >> 1) ^ ((v & 1u) ? kPoly : 0u);
    return static_cast<uint64_t>(v) << 32;
}

constexpr unsigned kFoldBits = 256 * 8;
constexpr uint64_t kFoldLow = FoldConstant(kFoldBits + 64);  // for a lane's first 8 bytes
constexpr uint64_t kFoldHigh = FoldConstant(kFoldBits);      // for its last 8
constexpr size_t kFoldMin = 1024;

bool DetectFolding()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq") &&
           __builtin_cpu_supports("sse4.2");
}

__attribute__((target("avx512f,vpclmulqdq,sse4.2"))) inline __m512i Fold(__m512i x, __m512i k, const unsigned char* p)
{
    const __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
    const __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, _mm512_loadu_si512(p), 0x96);
}

// n >= 256. The start value is added to the first four bytes (which is what
// a CRC register does to the bytes it meets); the accumulators are then a
// 256-byte range with the same remainder as everything folded, taken by the
// instruction from a zero start.
__attribute__((target("avx512f,vpclmulqdq,sse4.2"))) uint32_t FoldUpdate(uint32_t crc, const unsigned char* p, size_t n)
{
    __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i x1 = _mm512_loadu_si512(p + 64);
    __m512i x2 = _mm512_loadu_si512(p + 128);
    __m512i x3 = _mm512_loadu_si512(p + 192);
    p += 256;
    n -= 256;
    const auto lo = static_cast<long long>(kFoldLow), hi = static_cast<long long>(kFoldHigh);
    const __m512i k = _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
    for (; n >= 256; p += 256, n -= 256) {
        x0 = Fold(x0, k, p);
        x1 = Fold(x1, k, p + 64);
        x2 = Fold(x2, k, p + 128);
        x3 = Fold(x3, k, p + 192);
    }
    alignas(64) unsigned char folded[256];
    _mm512_store_si512(folded, x0);
    _mm512_store_si512(folded + 64, x1);
    _mm512_store_si512(folded + 128, x2);
    _mm512_store_si512(folded + 192, x3);
    return HardwareUpdate(HardwareUpdate(0, folded, sizeof folded), p, n);
}

bool FoldingAvailable()
{
    static const bool available = DetectFolding();
    return available;
}

#endif

} // namespace

bool Crc32cHardwareAvailable()
{
#ifdef QTL_CRC_X86
    static const bool available = DetectHardware();
    return available;
#else
    return false;
#endif
}

uint32_t Crc32cUpdateHardware(uint32_t crc, const void* data, size_t length)
{
    if (length == 0 || data == nullptr)
        return crc;
    const auto* p = static_cast<const unsigned char*>(data);
#ifdef QTL_CRC_X86
    if (length >= kFoldMin && FoldingAvailable())
        return FoldUpdate(crc, p, length);
    if (Crc32cHardwareAvailable())
        return HardwareUpdate(crc, p, length);
#endif
    return TableUpdate(crc, p, length);
}

uint32_t Crc32cUpdate(const void* bytes, uint32_t count, uint32_t crc)
{
    if (count == 0 || bytes == nullptr)
        return crc;
    return TableUpdate(crc, static_cast<const unsigned char*>(bytes), count);
}

bool Crc32cUpdateRoute(Crc32cRoute route, uint32_t crc, const void* data, size_t length, uint32_t* result)
{
    bool available = route == Crc32cRoute::Table;
#ifdef QTL_CRC_X86
    available = available || (route == Crc32cRoute::Instruction && Crc32cHardwareAvailable()) ||
                (route == Crc32cRoute::Folding && FoldingAvailable());
#endif
    if (!available)
        return false;
    const auto* p = static_cast<const unsigned char*>(data);
    if (length == 0 || p == nullptr) {
        *result = crc;
        return true;
    }
#ifdef QTL_CRC_X86
    // Folding needs 256 bytes; shorter ranges take the instruction, as
    // Crc32cUpdateHardware does below its threshold.
    if (route == Crc32cRoute::Folding && length >= 256) {
        *result = FoldUpdate(crc, p, length);
        return true;
    }
    if (route != Crc32cRoute::Table) {
        *result = HardwareUpdate(crc, p, length);
        return true;
    }
#endif
    *result = TableUpdate(crc, p, length);
    return true;
}
