// The buffer module's own state: fill records, queueing, copying a filled
// buffer into another (overwrite modes), growing auxiliary memory, buffer
// numbering, and the GenDC chunk walk and trailer conversion.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/api/support/DirectProducer.h"
#include "tests/support/PageMapping.h"

namespace QtlTest {
namespace {

using GenTLCore::BufferBlock;
using GenTLCore::BufferFill;
using GenTLCore::CountedPtr;
using GenTLCore::GenTLBuffer;
using GenTLCore::SegmentFill;
using GenTLCore::StreamTag;

bool SameFill(const BufferFill& a, const BufferFill& b) {
  return a.sizeFilled == b.sizeFilled && a.dataSize == b.dataSize && a.complete == b.complete &&
         a.largerThanBuffer == b.largerThanBuffer;
}

bool SameSegment(const SegmentFill& a, const SegmentFill& b) {
  return a.sizeFilled == b.sizeFilled && a.dataSize == b.dataSize && a.segmentSize == b.segmentSize &&
         a.complete == b.complete && a.largerThanBuffer == b.largerThanBuffer &&
         a.completenessUndetermined == b.completenessUndetermined;
}

TEST(BufferModule, FillQueueAndMemory) {
  FakeBuffer own(nullptr, 32, nullptr, false, CountedPtr<StreamTag>());
  ASSERT_NE(own.GetBaseAddress(), nullptr);
  EXPECT_EQ(own.GetUserAllocatedBase(), nullptr);
  const auto* bytes = static_cast<const uint8_t*>(own.GetBaseAddress());
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 32), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(own.GetLogID(), "");  // no tag, no number

  own.SetFilled(BufferFill{100, 120, 1, 0});
  const std::vector<SegmentFill> one = own.GetSegmentFills();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(SameSegment(one[0], SegmentFill{100, 120, 120, 1, 0, 0}));

  own.SetAcquiring(true);
  own.SetQueued(false);  // keeps the fill state, leaves the engine
  EXPECT_TRUE(own.IsFilled());
  EXPECT_FALSE(own.IsAcquiring());
  own.SetQueued(true);  // clears it
  EXPECT_FALSE(own.IsFilled());
  EXPECT_TRUE(SameFill(own.GetFill(), BufferFill{}));
  EXPECT_TRUE(own.GetSegmentFills().empty());

  char memory[8];
  FakeBuffer consumer(memory, sizeof memory, nullptr, false, CountedPtr<StreamTag>());
  EXPECT_EQ(consumer.GetUserAllocatedBase(), memory);
  FakeBuffer composite({BufferBlock{memory, 4}, BufferBlock{memory + 4, 4}}, nullptr, CountedPtr<StreamTag>());
  EXPECT_EQ(composite.GetUserAllocatedBase(), nullptr);
  EXPECT_EQ(composite.GetTotalSize(), 8u);
  // Sizes that add up beyond 64 bits give the largest size, not a wrapped one.
  FakeBuffer huge({BufferBlock{memory, 4}, BufferBlock{memory + 4, SIZE_MAX}}, nullptr, CountedPtr<StreamTag>());
  EXPECT_EQ(huge.GetTotalSize(), UINT64_MAX);
}

TEST(BufferModule, BuffersOfAStreamAreNumbered) {
  CountedPtr<StreamTag> tag(new FakeStreamTag());
  FakeBuffer a(nullptr, 4, nullptr, false, tag);
  FakeBuffer b(nullptr, 4, nullptr, false, tag);
  const std::string prefix = a.GetLogID().substr(0, a.GetLogID().rfind("_BUF") + 4);
  ASSERT_FALSE(prefix.empty());
  const uint64_t n = std::stoull(a.GetLogID().substr(prefix.size()));
  EXPECT_EQ(b.GetLogID(), prefix + std::to_string(n + 1));
}

TEST(BufferModule, CopyIntoContiguousBufferCutsToItsRoom) {
  std::vector<uint8_t> frame(100);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  FakeBuffer aux(nullptr, 100, nullptr, true, CountedPtr<StreamTag>());
  FakeFrame meta;
  meta.frameId = 9;
  aux.Fill(frame.data(), 100, meta);

  struct Case {
    size_t room;
    BufferFill expected;
  };
  for (const Case& k : {Case{128, BufferFill{100, 100, 1, 0}}, Case{100, BufferFill{100, 100, 1, 0}},
                        Case{60, BufferFill{60, 60, 0, 1}}}) {
    std::vector<uint8_t> memory(k.room + 1, 0xEE);  // one guard byte
    FakeBuffer target(memory.data(), k.room, nullptr, false, CountedPtr<StreamTag>());
    target.CopyContentFrom(static_cast<GenTLBuffer&>(aux));
    EXPECT_TRUE(SameFill(target.GetFill(), k.expected)) << k.room;
    const size_t copied = std::min<size_t>(k.room, 100);
    EXPECT_EQ(std::memcmp(memory.data(), frame.data(), copied), 0) << k.room;
    EXPECT_EQ(memory[k.room], 0xEE) << k.room;
    EXPECT_EQ(target.frame.frameId, 9u);
    EXPECT_EQ(target.GetSegmentFills().size(), 1u);
  }
}

TEST(BufferModule, CopyIntoCompositeBufferFollowsTheSourceSegments) {
  // Source: 3 virtual segments (10 bytes data in 16, 8 in 8, 4 in 8) in one block.
  std::vector<uint8_t> frame(32);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i + 1);
  FakeBuffer source(nullptr, 32, nullptr, true, CountedPtr<StreamTag>());
  source.Fill(frame.data(), 32);
  source.SetFilled(BufferFill{32, 32, 1, 0}, {SegmentFill{10, 10, 16, 1, 0, 0}, SegmentFill{8, 8, 8, 1, 0, 0},
                                              SegmentFill{4, 4, 8, 1, 0, 0}});

  struct Case {
    const char* name;
    std::vector<size_t> blocks;
    BufferFill fill;
    std::vector<SegmentFill> segments;
  };
  const std::vector<Case> cases = {
      {"room for everything", {16, 8, 8}, BufferFill{28, 28, 1, 0},
       {SegmentFill{10, 10, 16, 1, 0, 0}, SegmentFill{8, 8, 8, 1, 0, 0}, SegmentFill{4, 4, 8, 1, 0, 0}}},
      {"second block too small", {16, 5, 8}, BufferFill{28, 28, 0, 1},
       {SegmentFill{10, 10, 16, 1, 0, 0}, SegmentFill{5, 5, 8, 0, 1, 0}, SegmentFill{4, 4, 8, 1, 0, 0}}},
      // Fewer blocks than segments with data: incomplete even though each fits.
      {"fewer blocks", {16, 8}, BufferFill{24, 24, 0, 1},
       {SegmentFill{10, 10, 16, 1, 0, 0}, SegmentFill{8, 8, 8, 1, 0, 0}}},
  };
  for (const Case& k : cases) {
    std::vector<std::vector<uint8_t>> memory;
    std::vector<BufferBlock> blocks;
    for (size_t size : k.blocks) memory.emplace_back(size + 1, 0xEE);
    for (size_t i = 0; i < k.blocks.size(); ++i) blocks.push_back(BufferBlock{memory[i].data(), k.blocks[i]});
    FakeBuffer target(blocks, nullptr, CountedPtr<StreamTag>());
    target.CopyContentFrom(static_cast<GenTLBuffer&>(source));
    EXPECT_TRUE(SameFill(target.GetFill(), k.fill)) << k.name;
    const std::vector<SegmentFill> got = target.GetSegmentFills();
    ASSERT_EQ(got.size(), k.segments.size()) << k.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(SameSegment(got[i], k.segments[i])) << k.name << " " << i;
    // Block i holds the source's segment i (its offset in the source block).
    const size_t offsets[] = {0, 16, 24};
    for (size_t i = 0; i < k.blocks.size(); ++i) {
      const size_t n = std::min<size_t>(k.blocks[i], k.segments[i].dataSize);
      EXPECT_EQ(std::memcmp(memory[i].data(), frame.data() + offsets[i], n), 0) << k.name << " " << i;
      EXPECT_EQ(memory[i][k.blocks[i]], 0xEE) << k.name << " " << i;
    }
  }
}

TEST(BufferModule, CopyIntoCompositeBufferWithALyingSegmentDataSize) {
  // The second record claims almost 2^64 bytes: only what the source holds is
  // copied, and the frame's data size is not cut to a wrapped-around end.
  std::vector<uint8_t> frame(32, 0x5A);
  FakeBuffer source(nullptr, 32, nullptr, true, CountedPtr<StreamTag>());
  source.Fill(frame.data(), 32);
  source.SetFilled(BufferFill{32, 32, 1, 0},
                   {SegmentFill{8, 8, 8, 1, 0, 0}, SegmentFill{24, UINT64_MAX - 4, 24, 1, 0, 0}});
  std::vector<uint8_t> first(8), second(64, 0xEE);
  FakeBuffer target({BufferBlock{first.data(), first.size()}, BufferBlock{second.data(), second.size()}}, nullptr,
                    CountedPtr<StreamTag>());
  target.CopyContentFrom(static_cast<GenTLBuffer&>(source));
  EXPECT_TRUE(SameFill(target.GetFill(), BufferFill{32, 32, 1, 0}));
  EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.begin() + 24), std::vector<uint8_t>(24, 0x5A));
  EXPECT_EQ(second[24], 0xEE);
}

TEST(BufferModule, GrowAuxiliaryMemory) {
  FakeBuffer aux(nullptr, 16, nullptr, true, CountedPtr<StreamTag>());
  void* before = aux.GetBaseAddress();
  std::memset(before, 0x5A, 16);
  EXPECT_TRUE(aux.GrowAuxiliaryMemory(8));
  EXPECT_EQ(aux.GetBaseAddress(), before);
  EXPECT_EQ(aux.memoryChanges.load(), 0);
  EXPECT_TRUE(aux.GrowAuxiliaryMemory(4096));
  EXPECT_EQ(aux.GetBufferSize(), 4096u);
  EXPECT_EQ(aux.memoryChanges.load(), 1);
  // The bytes held so far stay; the new ones are zero.
  const auto* grown = static_cast<const uint8_t*>(aux.GetBaseAddress());
  EXPECT_EQ(std::vector<uint8_t>(grown, grown + 16), std::vector<uint8_t>(16, 0x5A));
  EXPECT_EQ(std::vector<uint8_t>(grown + 16, grown + 4096), std::vector<uint8_t>(4080, 0));
  // A size there is no memory for fails and leaves the buffer as it was.
  EXPECT_FALSE(aux.GrowAuxiliaryMemory(UINT64_MAX));
  EXPECT_EQ(aux.GetBaseAddress(), grown);
  EXPECT_EQ(aux.GetBufferSize(), 4096u);
  EXPECT_EQ(aux.memoryChanges.load(), 1);
  EXPECT_EQ(std::vector<uint8_t>(grown, grown + 16), std::vector<uint8_t>(16, 0x5A));

  FakeBuffer user(nullptr, 16, nullptr, false, CountedPtr<StreamTag>());
  EXPECT_FALSE(user.GrowAuxiliaryMemory(32));
  char memory[8];
  FakeBuffer composite({BufferBlock{memory, 8}}, nullptr, CountedPtr<StreamTag>());
  EXPECT_FALSE(composite.GrowAuxiliaryMemory(32));
}

// Memory as large as a scan that buffers allocated goes back to the system
// with them, also once the C library's heap would keep such blocks (its
// threshold for mapping them on their own rises with any large block freed
// in the process): opening and closing streams again and again must not
// make the consumer's process grow.
TEST(BufferModule, ScanSizedProducerMemoryGoesBackToTheSystemWithItsBuffer) {
  constexpr uint64_t kScan = 21u << 20;  // a 1280 x 1024 container
  void* large = std::malloc(30u << 20);
  ASSERT_NE(large, nullptr);
  static_cast<volatile char*>(large)[0] = 1;
  std::free(large);
  const void* announced = nullptr;
  const void* auxiliary = nullptr;
  {
    FakeBuffer own(nullptr, kScan, nullptr, false, CountedPtr<StreamTag>());
    FakeBuffer aux(nullptr, 16, nullptr, true, CountedPtr<StreamTag>());
    ASSERT_TRUE(aux.GrowAuxiliaryMemory(kScan));
    announced = own.GetBaseAddress();
    auxiliary = aux.GetBaseAddress();
    ASSERT_TRUE(QtlTestMemory::IsMapped(announced));
    ASSERT_TRUE(QtlTestMemory::IsMapped(auxiliary));
  }
  EXPECT_FALSE(QtlTestMemory::IsMapped(announced));
  EXPECT_FALSE(QtlTestMemory::IsMapped(auxiliary));
}

std::vector<uint8_t> Trailer(uint32_t id, uint32_t length, bool big) {
  std::vector<uint8_t> out;
  for (uint32_t v : {id, length})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
  return out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(BufferModule, GenDCChunkWalk) {
  const std::vector<uint8_t> data(6, 0x11);
  std::vector<uint8_t> area = Concat({data, Trailer(5, 6, false), Trailer(6, 0, false)});
  std::vector<SINGLE_CHUNK_DATA> chunks;
  ASSERT_EQ(GenTLBuffer::ParseGenDCChunks(area.data(), area.size(), chunks), GC_ERR_SUCCESS);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].ChunkID, 6u);
  EXPECT_EQ(chunks[0].ChunkOffset, 14);
  EXPECT_EQ(chunks[1].ChunkOffset, 0);
  EXPECT_EQ(chunks[1].ChunkLength, 6u);

  EXPECT_EQ(GenTLBuffer::ParseGenDCChunks(area.data(), 0, chunks), GC_ERR_SUCCESS);
  EXPECT_EQ(chunks.size(), 2u);
  // One byte short: the first trailer announces more than it has.
  std::vector<SINGLE_CHUNK_DATA> none;
  EXPECT_EQ(GenTLBuffer::ParseGenDCChunks(area.data() + 1, area.size() - 1, none), GC_ERR_PARSING_CHUNK_DATA);
  EXPECT_TRUE(none.empty());
  // A length that would wrap the walk around.
  std::vector<uint8_t> lying = Trailer(1, 0xFFFFFFFFu, false);
  EXPECT_EQ(GenTLBuffer::ParseGenDCChunks(lying.data(), lying.size(), none), GC_ERR_PARSING_CHUNK_DATA);
}

TEST(BufferModule, ConvertChunkTrailers) {
  const std::vector<uint8_t> lead(4, 0xAA);
  const std::vector<uint8_t> data(2, 0xBB);
  uint64_t remaining = 77;

  EXPECT_TRUE(GenTLBuffer::ConvertChunkTrailers(nullptr, 0, true, false, remaining));
  EXPECT_EQ(remaining, 0u);

  // Big-endian trailers become little-endian in place.
  std::vector<uint8_t> area = Concat({lead, Trailer(1, 4, true), data, Trailer(2, 2, true)});
  ASSERT_TRUE(GenTLBuffer::ConvertChunkTrailers(area.data(), area.size(), true, false, remaining));
  EXPECT_EQ(remaining, 0u);
  EXPECT_EQ(area, Concat({lead, Trailer(1, 4, false), data, Trailer(2, 2, false)}));

  // A leading chunk is not a chunk of its own: its trailer is zeroed.
  area = Concat({lead, Trailer(1, 4, true), data, Trailer(2, 2, true)});
  ASSERT_TRUE(GenTLBuffer::ConvertChunkTrailers(area.data(), area.size(), true, true, remaining));
  EXPECT_EQ(remaining, 12u);
  EXPECT_EQ(area, Concat({lead, std::vector<uint8_t>(8, 0), data, Trailer(2, 2, false)}));

  // Invalid layouts change nothing.
  for (size_t length : {1u, 7u}) {
    std::vector<uint8_t> small(length, 0x5A);
    const std::vector<uint8_t> copy = small;
    remaining = 77;
    EXPECT_FALSE(GenTLBuffer::ConvertChunkTrailers(small.data(), small.size(), true, false, remaining));
    EXPECT_EQ(small, copy);
    EXPECT_EQ(remaining, 77u);
  }
  area = Concat({lead, Trailer(1, 5, true), data, Trailer(2, 2, true)});
  const std::vector<uint8_t> copy = area;
  EXPECT_FALSE(GenTLBuffer::ConvertChunkTrailers(area.data(), area.size(), true, false, remaining));
  EXPECT_EQ(area, copy);
}

}  // namespace
}  // namespace QtlTest
