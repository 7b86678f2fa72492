/*
 * Generates and checks the counter stream: the unaligned head and tail go byte by byte, and the
 * aligned middle goes eight bytes at a time.
 */
#include "tools/sensor-emulator/EmuPatterns.h"

#include <cstring>

namespace EmuPatterns {

namespace {
uint8_t CounterByte(uint64_t k)
{
    // Returns byte k % 8 of the counter k / 8, taken little-endian.
    return static_cast<uint8_t>((k / 8) >> (8 * (k % 8)));
}
}  // namespace

void AppendCounterBytes(uint64_t offset, size_t length, std::vector<uint8_t>& out)
{
    const size_t at = out.size();
    out.resize(at + length);
    uint8_t* p = out.data() + at;
    size_t i = 0;
    // Example, offset 5 and length 20: bytes 5 to 7 go one by one, then counters 1 and 2 as whole
    // words, then byte 24 alone.
    for (; i < length && (offset + i) % 8 != 0; ++i)
        p[i] = CounterByte(offset + i);
    for (; i + 8 <= length; i += 8) {
        const uint64_t word = (offset + i) / 8;
        // Copying the word directly relies on the host being little-endian.
        std::memcpy(p + i, &word, 8);  // x86-64: little-endian
    }
    for (; i < length; ++i)
        p[i] = CounterByte(offset + i);
}

size_t FindCounterMismatch(const uint8_t* data, size_t length, uint64_t offset)
{
    size_t i = 0;
    for (; i < length && (offset + i) % 8 != 0; ++i)
        if (data[i] != CounterByte(offset + i))
            return i;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        if (word != (offset + i) / 8) {
            // The word differs, so one of its eight bytes does, and this scan always stops within
            // them.
            for (size_t j = i;; ++j)
                if (data[j] != CounterByte(offset + j))
                    return j;
        }
    }
    for (; i < length; ++i)
        if (data[i] != CounterByte(offset + i))
            return i;
    return length;
}

}  // namespace EmuPatterns
