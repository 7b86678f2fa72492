#pragma once
#include <memory>
#include <vector>

#include "sdk/stream/GenDCChunk.h"
#include "sdk/stream/GenDCPart1D.h"

// Chunk part (0x4000): its chunk area is the first Size bytes of its data,
// chunks laid out payload first and then an 8-byte trailer (id, length). The
// list is built once, walking from the end of the area, so the chunk nearest
// the end comes first.
class GenDCPartChunk : public GenDCPart1D {
 public:
  GenDCPartChunk(Key key, const uint8_t* header, uint8_t* data, uint64_t dataOffset, uint64_t dataSize)
      : GenDCPart1D(key, header, data, dataOffset, dataSize) {}

  std::vector<std::shared_ptr<GenDCChunk>> GetChunks() const { return chunks_; }
  // The first chunk with that id in list order, or empty.
  std::shared_ptr<GenDCChunk> FindChunk(uint32_t chunkId) const;
  // CopyData of the first chunk with that id; false when there is none.
  bool CopyChunkData(uint32_t chunkId, void* destination, uint64_t capacity) const;

 private:
  friend class GenDCPart;
  // Walks the chunk area; false leaves the part unusable.
  bool BuildChunkList(GenDCParseBudget* budget);

  std::vector<std::shared_ptr<GenDCChunk>> chunks_;
};
