// What the transport wrote into one segment of a buffer. For a contiguous
// buffer the segments are virtual and lie one after the other in its single
// block, each taking its segment size; for a composite buffer record i
// describes block i.
#pragma once

#include <cstdint>

namespace GenTLCore {

struct SegmentFill {
  uint64_t sizeFilled = 0;
  uint64_t dataSize = 0;
  uint64_t segmentSize = 0;
  uint8_t complete = 0;
  uint8_t largerThanBuffer = 0;
  uint8_t completenessUndetermined = 0;
};

}  // namespace GenTLCore
