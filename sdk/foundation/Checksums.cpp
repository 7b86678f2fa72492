/*
 * Computes 8-bit sums and XORs, either over bytes picked by a mask that repeats every 32 bytes or
 * over the whole range, and reports to standard output which of the two matches an expected byte.
 */
#include "sdk/foundation/Checksums.h"

#include <iostream>

namespace {

void PrintHex(const char* label, uint32_t value)
{
    std::cout << label << std::hex << value << std::dec << std::endl;
}

// Folds the bytes whose bit in the mask (repeating every 32 bytes) is set.
template <class T, class Fold>
T FoldMasked(const void* bytes, uint32_t count, uint32_t mask, Fold fold)
{
    T acc = 0;
    if (bytes == nullptr)
        return acc;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < count; ++i)
        if (mask & (1u << (i % 32)))
            acc = fold(acc, p[i]);
    return acc;
}

} // namespace

uint32_t MaskedXor(const void* bytes, uint32_t count, uint32_t mask)
{
    // The accumulator is 32 bits wide, but an XOR of bytes never sets any bit above the lowest
    // eight.
    return FoldMasked<uint32_t>(bytes, count, mask, [](uint32_t x, uint8_t b) { return x ^ b; });
}

uint8_t MaskedByteSum(const void* bytes, uint32_t count, uint32_t mask)
{
    return FoldMasked<uint8_t>(bytes, count, mask,
                               [](uint8_t sum, uint8_t b) { return static_cast<uint8_t>(sum + b); });
}

int32_t VerifyChecksum(const void* bytes, uint32_t count, uint8_t expected)
{
    if (bytes == nullptr)
        return ChecksumNoData;
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint8_t sum = 0;
    uint8_t x = 0;
    for (uint32_t i = 0; i < count; ++i) {
        sum = static_cast<uint8_t>(sum + p[i]);
        x ^= p[i];
    }
    // The sum is tried first, so when the sum and the XOR happen to be equal the finding is
    // reported as a checksum.
    if (expected == sum) {
        PrintHex("Found Checksum: 0x", sum);
        return ChecksumFound;
    }
    if (expected == x) {
        PrintHex("Found XOR: 0x", x);
        return ChecksumFound;
    }
    PrintHex("Should Be: 0x", expected);
    PrintHex("Checksum: 0x", sum);
    PrintHex("XOR: 0x", x);
    return ChecksumNotFound;
}
