#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Test streams whose every byte can be checked on arrival: the stream is the
// sequence of 64-bit little-endian counters 0, 1, 2, ... so byte k of the
// stream is byte k % 8 of the counter k / 8.
namespace EmuPatterns {

// Appends the counter stream bytes [offset, offset + length) to out.
void AppendCounterBytes(uint64_t offset, size_t length, std::vector<uint8_t>& out);

// Index of the first byte in [data, data + length) that differs from the
// counter stream at offset, or length when all match.
size_t FindCounterMismatch(const uint8_t* data, size_t length, uint64_t offset);

}  // namespace EmuPatterns
