#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) continued from the
// caller's start value. Neither routine inverts at the start or the end: pass
// 0xFFFFFFFF to begin a standard CRC and compare the raw register (or invert
// it yourself for the standard check value). Both give identical results, so
// a range may be split across calls and routines freely.

// Uses the SSE4.2 CRC32 instruction when the processor has it, otherwise the
// table routine. Safe for any alignment; a length of 0 returns crc.
uint32_t Crc32cUpdateHardware(uint32_t crc, const void* data, size_t length);

// Byte-wise table routine (portable reference).
uint32_t Crc32cUpdate(const void* bytes, uint32_t count, uint32_t crc);

// True when Crc32cUpdateHardware runs on the processor instruction.
bool Crc32cHardwareAvailable();

// The routines Crc32cUpdateHardware chooses from, by name, for tests and
// benchmarks: the table, the CRC32 instruction (three interleaved streams)
// and carry-less-multiply folding (512-bit registers; Crc32cUpdateHardware
// takes it for ranges of 1 KiB or more, by name it folds from 256 bytes and
// leaves shorter ranges to the instruction). False, leaving *result alone,
// when the processor lacks it.
enum class Crc32cRoute { Table, Instruction, Folding };
bool Crc32cUpdateRoute(Crc32cRoute route, uint32_t crc, const void* data, size_t length, uint32_t* result);
