#pragma once
#include "sdk/stream/GenDCPart2D.h"

// H.264 2D part (0x4203, header of at least 72 bytes).
class GenDCPart2D_H264 : public GenDCPart2D {
 public:
  using GenDCPart2D::GenDCPart2D;
};
