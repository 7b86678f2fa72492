#include "sdk/foundation/Checksums.h"

#include <iostream>

namespace {

void PrintHex(const char* label, uint32_t value)
{
    std::cout << label << std::hex << value << std::dec << std::endl;
}

} // namespace

uint32_t MaskedXor(const void* bytes, uint32_t count, uint32_t mask)
{
    if (bytes == nullptr)
        return 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t x = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (mask & (1u << (i % 32)))
            x ^= p[i];
    return x;
}

uint8_t MaskedByteSum(const void* bytes, uint32_t count, uint32_t mask)
{
    if (bytes == nullptr)
        return 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint8_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (mask & (1u << (i % 32)))
            sum = static_cast<uint8_t>(sum + p[i]);
    return sum;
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
