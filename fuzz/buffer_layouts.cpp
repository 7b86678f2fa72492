// The layouts the producer reads out of a filled buffer, over whatever bytes
// the sensor sent: the GenDC descriptor in one block or spread over flow
// blocks, and the chunk trailers of GEV and U3V payloads. Every part located
// in range is touched, so AddressSanitizer sees any range that leaves its
// block; chunk conversion must keep a refused layout unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/modules/ChunkLayout.h"
#include "core/modules/GenDCContainerReader.h"

using namespace GenTLCore;

namespace {

volatile uint8_t sink;

void Touch(const GenDCContainerReader& reader) {
  for (const GenDCComponentLayout& component : reader.components) {
    for (const GenDCPartLayout& part : component.parts) {
      if (part.outOfRange || part.dataLength == 0) continue;
      const auto* p = static_cast<const uint8_t*>(part.dataAddress);
      sink = p[0];
      sink = p[part.dataLength - 1];
    }
  }
  sink = static_cast<uint8_t>(reader.GetContainerExtent());
  sink = static_cast<uint8_t>(GenDCContainerReader::CollectChunkParts(reader.components).size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: where the flow blocks split the rest; the rest: the bytes.
  const uint8_t split = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);  // exact-size heap copy

  Touch(GenDCContainerReader(BufferBlock{bytes.empty() ? nullptr : bytes.data(), bytes.size()}));

  // The same bytes as a descriptor block and two flow blocks, each its own
  // exact-size allocation.
  const size_t first = std::min<size_t>(bytes.size(), 56u + 8u * (split & 0x3F));
  const size_t second = (bytes.size() - first) / 2;
  std::vector<uint8_t> a(bytes.begin(), bytes.begin() + first);
  std::vector<uint8_t> b(bytes.begin() + first, bytes.begin() + first + second);
  std::vector<uint8_t> c(bytes.begin() + first + second, bytes.end());
  auto block = [](std::vector<uint8_t>& v) { return BufferBlock{v.empty() ? nullptr : v.data(), v.size()}; };
  Touch(GenDCContainerReader(std::vector<BufferBlock>{block(a), block(b), block(c)}));

  for (bool bigEndian : {false, true}) {
    std::vector<SINGLE_CHUNK_DATA> chunks;
    if (ChunkLayout::Parse(bytes.data(), bytes.size(), bigEndian, chunks)) {
      for (const SINGLE_CHUNK_DATA& chunk : chunks) {
        if (chunk.ChunkOffset < 0 || static_cast<size_t>(chunk.ChunkOffset) > bytes.size() ||
            chunk.ChunkLength > bytes.size() - static_cast<size_t>(chunk.ChunkOffset))
          abort();  // a chunk outside the payload
      }
    }
    std::vector<uint8_t> converted = bytes;
    uint64_t remaining = 0;
    if (!ChunkLayout::ConvertTrailers(converted.data(), converted.size(), bigEndian, split & 1, remaining)) {
      if (converted != bytes) abort();  // a refused layout was changed
    } else if (remaining > converted.size()) {
      abort();
    }
  }
  return 0;
}
