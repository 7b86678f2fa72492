#pragma once
#include <cstdint>

// Caps the views one container parse may make. Component and part offsets may
// alias, so without a cap a small container could ask for billions of views
// (every component header naming the same 65535 parts, every chunk part the
// same chunk area).
struct GenDCParseBudget {
  static constexpr uint32_t kMaxComponents = 1024;
  static constexpr uint32_t kMaxParts = 4096;
  static constexpr uint32_t kMaxChunks = 65536;

  uint32_t partsLeft = kMaxParts;
  uint32_t chunksLeft = kMaxChunks;

  bool TakePart() { return partsLeft > 0 ? (--partsLeft, true) : false; }
  bool TakeChunk() { return chunksLeft > 0 ? (--chunksLeft, true) : false; }
};
