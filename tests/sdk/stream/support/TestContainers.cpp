/*
 * Builds GenDC containers and reads and writes their fields with memcpy in host byte order at a
 * byte offset. MakeTestContainer places each component header directly before its single 2D part
 * header, then appends the data bytes.
 */
#include "TestContainers.h"

#include <cstring>

// No bounds check: offset plus the field width must lie inside the vector.
void PutU16(std::vector<uint8_t>& b, size_t o, uint16_t v) { std::memcpy(b.data() + o, &v, 2); }
void PutU32(std::vector<uint8_t>& b, size_t o, uint32_t v) { std::memcpy(b.data() + o, &v, 4); }
void PutU64(std::vector<uint8_t>& b, size_t o, uint64_t v) { std::memcpy(b.data() + o, &v, 8); }
uint64_t GetU64(const std::vector<uint8_t>& b, size_t o) {
    uint64_t v;
    std::memcpy(&v, b.data() + o, 8);
    return v;
}

std::vector<uint8_t> MakeTestContainer(uint64_t id, uint64_t dataSize, uint32_t components) {
    const uint64_t headerSize = 56 + 8ull * components;
    const uint64_t componentSize = 48 + 8;  // one part offset each
    const uint64_t partSize = 56;
    // Example with two components: header 56 + 16 = 72, plus 2 × (56 + 56) = 224 for the
    // components and parts, so the descriptor is 296 bytes.
    const uint64_t descriptorSize = headerSize + components * (componentSize + partSize);
    std::vector<uint8_t> c(descriptorSize + dataSize, 0);

    std::memcpy(c.data(), "GNDC", 4);
    c[4] = 1;
    PutU16(c, 8, 0x1000);
    PutU32(c, 12, static_cast<uint32_t>(headerSize));
    PutU64(c, 16, id);
    PutU64(c, 32, dataSize);
    PutU64(c, 40, descriptorSize);
    PutU32(c, 48, static_cast<uint32_t>(descriptorSize));
    PutU32(c, 52, components);

    uint64_t dataAt = descriptorSize;
    for (uint32_t i = 0; i < components; ++i) {
        const uint64_t comp = headerSize + i * (componentSize + partSize);
        const uint64_t part = comp + componentSize;
        // Each part gets dataSize / components bytes and the last also takes the remainder: 10
        // bytes over 3 components gives 3, 3 and 4.
        const uint64_t partData = dataSize / components + (i + 1 == components ? dataSize % components : 0);
        PutU64(c, 56 + 8ull * i, comp);
        PutU16(c, comp + 0, 0x2000);
        PutU32(c, comp + 4, static_cast<uint32_t>(componentSize));
        PutU64(c, comp + 32, 1);           // intensity
        PutU32(c, comp + 40, 0x01080001);  // Mono8
        PutU16(c, comp + 46, 1);
        PutU64(c, comp + 48, part);
        PutU16(c, part + 0, 0x4200);
        PutU32(c, part + 4, static_cast<uint32_t>(partSize));
        PutU32(c, part + 8, 0x01080001);
        PutU16(c, part + 14, 1);
        // part + 16 takes the offset within the data area and part + 32 the absolute offset; both
        // advance together through dataAt.
        PutU64(c, part + 16, dataAt - descriptorSize);
        PutU64(c, part + 24, partData);
        PutU64(c, part + 32, dataAt);
        // The part is described as partData by 1 pixels.
        PutU32(c, part + 40, static_cast<uint32_t>(partData));
        PutU32(c, part + 44, 1);
        dataAt += partData;
    }
    // Each data byte is id * 31 + offset * 7 truncated to 8 bits, so the pattern depends on both
    // the id and the absolute position.
    for (uint64_t i = descriptorSize; i < c.size(); ++i)
        c[i] = static_cast<uint8_t>(id * 31 + i * 7);
    return c;
}
