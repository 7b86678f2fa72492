/*
 * Makes a chunk-kind ring over a heap array from nothrow new, so a failed allocation shows as a
 * null array and Create returns -1; FinishCreate then takes ownership and registers the head.
 */
#include "sdk/stream/RingBufferChunk.h"

#include <new>

namespace {
class HeapMemory : public RingMemory {
public:
    explicit HeapMemory(size_t size) : bytes(new (std::nothrow) uint8_t[size]) {}
    std::unique_ptr<uint8_t[]> bytes;
};
}  // namespace

RingBufferChunk::RingBufferChunk(std::string name, std::shared_ptr<RingRegistry> registry)
    : RingBuffer(std::move(name), KindChunk, std::move(registry))
{
}

int RingBufferChunk::Create(uint32_t size, uint32_t entrySize)
{
    if (base_ || !registry_ || FindHead())
        return -1;
    // There must be room for at least one entry; an entrySize of 0 would divide by zero in
    // FinishCreate.
    if (entrySize == 0 || size < entrySize)
        return -1;
    auto memory = std::make_unique<HeapMemory>(size);
    if (!memory->bytes)
        return -1;
    uint8_t* base = memory->bytes.get();
    if (FinishCreate(std::move(memory), base, size, entrySize) != 0)
        return -1;
    mapLength_ = size;
    return 0;
}
