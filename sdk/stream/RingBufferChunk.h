#pragma once

#include "sdk/stream/RingBuffer.h"

// A ring of fixed-size entries in a plain heap array.
class RingBufferChunk : public RingBuffer {
public:
    RingBufferChunk(std::string name, std::shared_ptr<RingRegistry> registry);
    ~RingBufferChunk() override = default;

    int Create(uint32_t size, uint32_t entrySize) override;
};
