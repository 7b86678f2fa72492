#pragma once
#include "sdk/stream/GenDCPart.h"

// 1D part (0x4100, 0x41F0); base of the XML and chunk parts. Its Size field
// never exceeds DataSize (a part claiming more is refused when parsed).
class GenDCPart1D : public GenDCPart {
 public:
  using GenDCPart::GenDCPart;
  uint64_t GetSize() const override;
  uint16_t GetPadding() const;
};
