/*
 * Reads and rewrites GenICam chunk areas by walking the 8-byte trailers backwards from the end,
 * with Walk as the one shared traversal. Parse records each chunk it finds. ConvertTrailers first
 * walks the whole area and only then writes, zeroing a leading trailer and turning big-endian
 * trailers into little-endian ones.
 */
#include "core/modules/ChunkLayout.h"

#include <cstring>

namespace GenTLCore {

namespace {

// Builds the value from single bytes, so it works on any host byte order and any alignment of p.
uint32_t LoadU32(const uint8_t* p, bool bigEndian) {
  if (bigEndian) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  }
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void StoreU32Le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Walks the trailers from the end; calls visit(trailer offset, chunk offset,
// id, length) per chunk. False as soon as a trailer does not fit.
template <class Visit>
bool Walk(const uint8_t* data, uint64_t length, bool bigEndian, Visit&& visit) {
  uint64_t pos = length;
  // The walk ends only when pos lands exactly on 0. For example, length 20 with len 4 in the
  // trailer at 12 gives start 8; a trailer at 0 with len 0 then gives start 0, and the walk
  // succeeds.
  while (pos > 0) {
    // Between 1 and 7 bytes are left before pos, which cannot hold a trailer.
    if (pos < ChunkLayout::TrailerSize) return false;
    const uint64_t trailer = pos - ChunkLayout::TrailerSize;
    const uint32_t id = LoadU32(data + trailer, bigEndian);
    const uint32_t len = LoadU32(data + trailer + 4, bigEndian);
    // This rejects a length that runs past the area's start, so trailer - len cannot wrap below
    // zero.
    if (len > trailer) return false;
    const uint64_t start = trailer - len;
    visit(trailer, start, id, len);
    pos = start;
  }
  return true;
}

}  // namespace

bool ChunkLayout::Parse(const uint8_t* data, uint64_t length, bool bigEndian,
                        std::vector<SINGLE_CHUNK_DATA>& chunks) {
  if (length == 0) return true;
  if (data == nullptr) return false;
  const size_t before = chunks.size();
  const bool ok = Walk(data, length, bigEndian, [&](uint64_t, uint64_t start, uint32_t id, uint32_t len) {
    chunks.push_back(SINGLE_CHUNK_DATA{id, static_cast<ptrdiff_t>(start), len});
  });
  // Drops the records this call appended before it failed.
  if (!ok) chunks.resize(before);
  return ok;
}

bool ChunkLayout::ConvertTrailers(uint8_t* data, uint64_t length, bool bigEndian, bool leadingChunk,
                                  uint64_t& remaining) {
  if (length == 0) {
    remaining = 0;
    return true;
  }
  if (data == nullptr) return false;
  // First check the whole layout, so that a bad one changes nothing.
  std::vector<uint64_t> trailers;
  uint64_t leadingEnd = 0;
  const bool ok = Walk(data, length, bigEndian, [&](uint64_t trailer, uint64_t start, uint32_t, uint32_t) {
    trailers.push_back(trailer);
    // A valid walk always ends at 0, so the last chunk visited is the leading one.
    if (start == 0) leadingEnd = trailer + TrailerSize;
  });
  if (!ok) return false;
  if (leadingChunk) {
    // The walk ends with the chunk at offset 0.
    const uint64_t trailer = trailers.back();
    trailers.pop_back();
    std::memset(data + trailer, 0, TrailerSize);
    remaining = leadingEnd;
  } else {
    remaining = 0;
  }
  if (bigEndian) {
    for (uint64_t trailer : trailers) {
      // Each field is read as big-endian and stored little-endian over the same four bytes.
      StoreU32Le(data + trailer, LoadU32(data + trailer, true));
      StoreU32Le(data + trailer + 4, LoadU32(data + trailer + 4, true));
    }
  }
  return true;
}

}  // namespace GenTLCore
