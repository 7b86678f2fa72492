// What the transport wrote into a buffer for one frame.
#pragma once

#include <cstdint>

namespace GenTLCore {

struct BufferFill {
  uint64_t sizeFilled = 0;  // bytes written
  uint64_t dataSize = 0;    // bytes of the frame's data (may exceed the room when it was cut)
  uint8_t complete = 0;     // 0: the frame is incomplete
  uint8_t largerThanBuffer = 0;  // the frame was cut to the buffer's room
};

}  // namespace GenTLCore
