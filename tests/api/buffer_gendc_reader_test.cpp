// A buffer makes a GenDC reader over its own memory: over its one block, or
// over every segment of a composite buffer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/modules/GenDCContainerReader.h"
#include "sdk/stream/GenDCLayout.h"
#include "tests/api/support/DirectProducer.h"

namespace QtlTest {
namespace {

// A container header without components: the smallest valid descriptor.
void WriteEmptyContainer(uint8_t* at) {
  std::memset(at, 0, GenDCLayout::Container::kFixedSize);
  GenDCLayout::Store<uint32_t>(at + GenDCLayout::Container::Signature, GenDCLayout::kSignature);
  GenDCLayout::Store<uint16_t>(at + GenDCLayout::Container::HeaderType, GenDCLayout::kContainerHeaderType);
  GenDCLayout::Store<uint32_t>(at + GenDCLayout::Container::DescriptorSize, GenDCLayout::Container::kFixedSize);
}

TEST(BufferGenDCReader, SingleBlockAndCompositeBuffers) {
  DirectProducer p;
  alignas(8) uint8_t memory[128];
  WriteEmptyContainer(memory);
  const BUFFER_HANDLE single = p.Announce(memory, sizeof memory);
  const GenTLCore::GenDCContainerReader one = DirectProducer::Buffer(single)->MakeGenDCReader();
  EXPECT_TRUE(one.valid);
  EXPECT_TRUE(one.singleBlock);
  ASSERT_EQ(one.blocks.size(), 1u);
  EXPECT_EQ(one.blocks[0].address, memory);
  EXPECT_EQ(one.GetContainerExtent(), 56u);

  alignas(8) uint8_t descriptor[64];
  alignas(8) uint8_t flow[32];
  WriteEmptyContainer(descriptor);
  void* segments[2] = {descriptor, flow};
  size_t sizes[2] = {sizeof descriptor, sizeof flow};
  BUFFER_HANDLE composite = nullptr;
  ASSERT_EQ(p.srv.DSAnnounceCompositeBuffer(p.ds, 2, segments, sizes, nullptr, &composite), GC_ERR_SUCCESS);
  const GenTLCore::GenDCContainerReader flows = DirectProducer::Buffer(composite)->MakeGenDCReader();
  EXPECT_TRUE(flows.valid);
  EXPECT_FALSE(flows.singleBlock);
  ASSERT_EQ(flows.blocks.size(), 2u);
  EXPECT_EQ(flows.blocks[1].address, flow);
  EXPECT_EQ(flows.blocks[1].size, sizeof flow);

  // Rubbish in the buffer: an invalid, empty reader.
  memory[0] ^= 0xFF;
  EXPECT_FALSE(DirectProducer::Buffer(single)->MakeGenDCReader().valid);
}

}  // namespace
}  // namespace QtlTest
