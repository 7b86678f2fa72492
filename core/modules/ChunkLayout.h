// GenICam chunk data: every chunk is its data followed by an 8-byte trailer
// {chunk ID u32, chunk length u32}; a chunk area is read from its end
// backwards until its first byte is reached exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/GenTL.h"

namespace GenTLCore {

class ChunkLayout {
 public:
  static constexpr uint64_t TrailerSize = 8;

  // Appends one record per chunk, last chunk first, with offsets counted from
  // `data`. False when the area is not a valid chunk layout; `chunks` is then
  // as it was. An empty area is valid and adds nothing.
  static bool Parse(const uint8_t* data, uint64_t length, bool bigEndian, std::vector<SINGLE_CHUNK_DATA>& chunks);

  // Checks the layout of an area and, with bigEndian, rewrites every trailer
  // kept to little-endian in place. With leadingChunk the chunk that starts
  // the area is not a chunk of its own: its trailer is zeroed and
  // `remaining` is its size with the trailer; else `remaining` is 0. False
  // (nothing changed) for an invalid layout.
  static bool ConvertTrailers(uint8_t* data, uint64_t length, bool bigEndian, bool leadingChunk,
                              uint64_t& remaining);
};

}  // namespace GenTLCore
