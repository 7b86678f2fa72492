#pragma once
#include <cstdint>

namespace GenTLCore {

// One part of a GenDC component as the descriptor writer lays it out and as
// the buffer-side reader finds it. The last three fields are set only by the
// reader when it locates the part's data in a buffer.
struct GenDCPartLayout {
  uint64_t dataSize = 0;
  uint64_t dataOffset = 0;  // container offset of the data
  uint16_t headerType = 0;
  uint16_t flowId = 0;
  uint64_t flowOffset = 0;
  uint32_t format = 0;  // PFNC code
  uint32_t sizeX = 0;
  uint32_t sizeY = 0;  // for 1D and chunk parts: the Size field
  uint16_t paddingX = 0;

  const void* dataAddress = nullptr;
  uint64_t dataLength = 0;
  bool outOfRange = false;
};

}  // namespace GenTLCore
