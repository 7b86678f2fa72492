#pragma once
#include <cstdint>
#include <vector>

#include "core/modules/GenDCPartLayout.h"

namespace GenTLCore {

// One GenDC component with its parts, in part order.
struct GenDCComponentLayout {
  uint64_t typeId = 0;
  uint32_t format = 0;  // PFNC code
  uint32_t regionOffsetX = 0;
  uint32_t regionOffsetY = 0;
  uint16_t groupId = 0;
  uint16_t sourceId = 0;
  uint16_t regionId = 0;
  uint64_t timestamp = 0;
  std::vector<GenDCPartLayout> parts;
};

}  // namespace GenTLCore
