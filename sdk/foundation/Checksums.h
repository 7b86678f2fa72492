#pragma once

#include <cstdint>

// Simple 8-bit checks over a selection of bytes: byte i takes part when bit
// (i % 32) of mask is set, so the pattern repeats every 32 bytes.
uint32_t MaskedXor(const void* bytes, uint32_t count, uint32_t mask);
uint8_t MaskedByteSum(const void* bytes, uint32_t count, uint32_t mask);

enum ChecksumFinding : int32_t { ChecksumFound = 0, ChecksumNoData = 1, ChecksumNotFound = 2 };

// Tells whether expected is the byte sum or the XOR of all count bytes and
// prints the finding to standard output.
int32_t VerifyChecksum(const void* bytes, uint32_t count, uint8_t expected);
