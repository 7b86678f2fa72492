#pragma once

#include <cstdint>

// One entry of the own-protocol decoder's output ring: a whole container
// found in the raw ring. The bytes stay in the raw ring (they are not
// copied); position is the raw ring's monotonic byte position of data[0], so
// a reader can tell whether the receiver has overwritten them since.
struct RingChunkEntry {
    uint32_t id;            // the sync pattern value
    uint32_t length;        // the container's length field, trailer included
    const uint8_t* data;    // first byte of the container inside the raw ring's mapping
    uint64_t position;      // raw ring position of data[0]
};

static_assert(sizeof(RingChunkEntry) == 24, "entries are packed into a chunk ring of fixed-size slots");
