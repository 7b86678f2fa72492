#pragma once
#include <cstdint>

#include "sdk/stream/GenDCParseBudget.h"

// The bytes of one container as the views parse them: a pointer to the first
// byte of the container header and the number of bytes received. Every check
// compares 64-bit offsets against length, never pointers.
struct GenDCByteView {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  // Shared by every view made in one container parse; null leaves only the
  // per-component and per-part limits of the layout.
  GenDCParseBudget* budget = nullptr;

  // Bytes that remain from offset on; 0 when offset lies beyond the end.
  uint64_t Remaining(uint64_t offset) const { return offset <= length ? length - offset : 0; }
};
