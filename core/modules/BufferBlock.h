// One memory block of a buffer: a contiguous buffer has one, a composite
// buffer one per segment.
#pragma once

#include <cstdint>

namespace GenTLCore {

struct BufferBlock {
  void* address = nullptr;
  uint64_t size = 0;
};

}  // namespace GenTLCore
