#pragma once
// Reads the descriptor of a GenDC container that lies in a GenTL buffer and
// locates the data of every part: in the buffer's one block by DataOffset,
// or, for a composite buffer, in the block of each part's flow by FlowId and
// FlowOffset. A malformed descriptor leaves the reader invalid and empty;
// parts whose data lies outside their block stay listed, marked out of range
// (users test the flag before they touch the data). A descriptor with more
// components or parts than GenDCParseBudget allows is malformed.
//
// All bounds are checked on 64-bit offsets and sizes, never by forming
// pointers past a block.

#include <cstdint>
#include <vector>

#include "core/modules/BufferBlock.h"
#include "core/modules/GenDCComponentLayout.h"
#include "core/modules/GenDCPartLayout.h"

namespace GenTLCore {

class GenDCContainerReader {
 public:
  struct Range {
    const void* address;
    uint64_t length;
  };

  // Single-block mode: the container lies in `block`.
  explicit GenDCContainerReader(const BufferBlock& block);
  // Flow mode over a copy of `blocks` (one per flow); the descriptor lies in
  // the first. An empty list reads as one empty block.
  explicit GenDCContainerReader(const std::vector<BufferBlock>& blocks);

  // 0 when not valid; else the largest of the descriptor size and every
  // part's DataOffset + DataSize (saturated).
  uint64_t GetContainerExtent() const;

  // Copies of the chunk parts (HeaderType 0x4000), in component and part order.
  static std::vector<GenDCPartLayout> CollectChunkParts(const std::vector<GenDCComponentLayout>& components);
  // True when both addresses are set and the range lies wholly in the block.
  static bool RangeWithin(const Range& range, const BufferBlock& block);

  std::vector<BufferBlock> blocks;
  bool singleBlock;
  bool valid = false;
  uint32_t descriptorSize = 0;
  std::vector<GenDCComponentLayout> components;

 private:
  void Parse();
  bool ParseComponents(const uint8_t* base, uint64_t size, uint32_t count);
  bool ParsePart(const uint8_t* base, uint64_t size, uint64_t offset, GenDCPartLayout& part) const;
  void Locate(GenDCPartLayout& part) const;
};

}  // namespace GenTLCore
