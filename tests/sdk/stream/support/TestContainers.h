#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Small GenDC containers for decoder tests: a container header, `components`
// components of one 2D part each, and `dataSize` data bytes split over the
// parts. The data bytes are a pattern of the Id, so a copy can be checked.
std::vector<uint8_t> MakeTestContainer(uint64_t id, uint64_t dataSize, uint32_t components = 1);

// Field writers for corrupting a container in place.
void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
void PutU64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value);
uint64_t GetU64(const std::vector<uint8_t>& bytes, size_t offset);
