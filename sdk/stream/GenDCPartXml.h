#pragma once
#include "sdk/stream/GenDCPart1D.h"

// GenICam XML part (0x4001).
class GenDCPartXml : public GenDCPart1D {
 public:
  using GenDCPart1D::GenDCPart1D;
};
