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
  // Work done: offset table entries read (component and part offsets).
  // Bounded by kMaxComponents + kMaxParts, whatever the tables claim.
  uint64_t offsetsRead = 0;

  bool TakePart() { return partsLeft > 0 ? (--partsLeft, true) : false; }
  bool TakeChunk() { return chunksLeft > 0 ? (--chunksLeft, true) : false; }
  // A component that lists more parts than are left cannot be parsed whole:
  // it is refused before any of its parts is visited or room for them made.
  bool HasParts(uint64_t count) const { return count <= partsLeft; }
  uint32_t PartsTaken() const { return kMaxParts - partsLeft; }
  uint32_t ChunksTaken() const { return kMaxChunks - chunksLeft; }
};
