// The GenDC description of the sensor stream, checked by the producer's
// container reader and against the emulator's containers of the same size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/modules/BufferBlock.h"
#include "core/modules/GenDCContainerReader.h"
#include "core/modules/GenDCDescriptorWriter.h"
#include "product/SensorInterface.h"
#include "tests/product/sensor/support/SdkStandIn.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"

using namespace GenTLCore;
using namespace GenTLCore::Virel;
using QtlSensorTest::SdkStandIn;

namespace {

// Reads a T at a byte offset in host byte order. If the read would go past the end, it returns a
// zero value instead, so a short descriptor produces mismatched offsets rather than an
// out-of-range read.
template <typename T>
T Field(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

std::vector<uint64_t> ComponentOffsets(const std::vector<uint8_t>& d) {
  std::vector<uint64_t> offsets;
  // The count is read at byte 52 and the offsets follow from byte 56, 8 bytes each. Three
  // components end at 56 + 24 = 80, which is where kComponents3 places the first component; four
  // end at 88.
  for (uint32_t i = 0; i < Field<uint32_t>(d, 52); ++i) offsets.push_back(Field<uint64_t>(d, 56 + 8 * i));
  return offsets;
}

std::vector<uint64_t> PartOffsets(const std::vector<uint8_t>& d) {
  std::vector<uint64_t> offsets;
  // The first part's offset is stored 48 bytes into its component. In the tables below, each part
  // sits 56 bytes after its component (80 to 136).
  for (uint64_t component : ComponentOffsets(d)) offsets.push_back(Field<uint64_t>(d, component + 48));
  return offsets;
}

struct Case {
  uint32_t width;
  uint32_t height;
  bool chunks;
  // The expected byte sizes and offsets for this width, height and chunk mode.
  size_t descriptorSize;
  std::vector<uint64_t> components;
  std::vector<uint64_t> parts;
};

// "64x48WithChunks": the case in test names and failure messages.
std::string CaseName(const Case& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + (c.chunks ? "WithChunks" : "WithoutChunks");
}
// Lets gtest print a parameter by its case name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << CaseName(c); }

class SensorGenDCTest : public ::testing::TestWithParam<Case> {
 protected:
  std::unique_ptr<SensorInterface> Make(const Case& c) {
    // The answers must be in place before construction, because the sensor caches the size when it
    // is built; chunk mode is set afterwards.
    sdk.Answer("GetWidth", std::to_string(c.width));
    sdk.Answer("GetHeight", std::to_string(c.height));
    auto sensor = std::make_unique<SensorInterface>(SdkStandIn::Handle(), SdkStandIn::Functions());
    sensor->EnableChunkMode(c.chunks);
    return sensor;
  }
  SdkStandIn sdk;
};

TEST_P(SensorGenDCTest, DescriptorFlowsAndMappingTableDescribeTheLargestContainer) {
  const Case& c = GetParam();
  auto sensor = Make(c);
  const uint64_t pixels = uint64_t{c.width} * c.height;
  // 16 bytes per pixel across the three image parts (2 + 2 + 12), plus 64 reserved for chunks. For
  // 64x48 that is 3072 * 16 + 64 = 49216.
  const uint64_t maxData = pixels * 16 + (c.chunks ? 64 : 0);

  const std::vector<uint8_t> d = sensor->GetGenDCDescriptor();
  ASSERT_EQ(d.size(), c.descriptorSize);
  EXPECT_EQ(sensor->GetGenDCDescriptorSize(), d.size());
  EXPECT_EQ(sensor->GetMaxDataSize(), maxData);
  // Flow 0 holds the descriptor and flow 1 holds all the component data.
  const std::vector<uint64_t> flows{c.descriptorSize, maxData};
  EXPECT_EQ(sensor->GetFlowTable(), flows);
  const std::vector<uint8_t> table = sensor->GetGenDCFlowMappingTable();
  EXPECT_EQ(table.size(), 32u);
  EXPECT_EQ(GenDCDescriptorWriter::ParseFlowMappingTable(table), flows);

  // DataOffset and DescriptorSize both equal the descriptor size, because the data begins right
  // after it.
  EXPECT_EQ(Field<uint32_t>(d, 0), 0x43444E47u);
  EXPECT_EQ(Field<uint16_t>(d, 24), 0x37);
  EXPECT_EQ(Field<uint64_t>(d, 40), c.descriptorSize);  // DataOffset
  EXPECT_EQ(Field<uint32_t>(d, 48), c.descriptorSize);  // DescriptorSize
  EXPECT_EQ(ComponentOffsets(d), c.components);
  EXPECT_EQ(PartOffsets(d), c.parts);

  // Our reader parses it, with flow 1 as its own block after the descriptor.
  std::vector<uint8_t> descriptor = d;
  std::vector<uint8_t> data(maxData);
  const GenDCContainerReader reader({BufferBlock{descriptor.data(), descriptor.size()},
                                     BufferBlock{data.data(), data.size()}});
  ASSERT_TRUE(reader.valid);
  ASSERT_EQ(reader.components.size(), c.chunks ? 4u : 3u);
  struct Expected {
    uint64_t typeId;
    uint32_t format;
    uint64_t flowOffset;
    uint64_t dataSize;
  };
  // The flow offsets are the running sum of the part sizes. For 64x48 this gives 0, 6144, 12288
  // and, for chunks, 49152; the 56 bytes of chunks fit within the 64 reserved.
  std::vector<Expected> expected = {{1, 0x01100005, 0, 2 * pixels},
                                    {6, 0x011000C7, 2 * pixels, 2 * pixels},
                                    {4, 0x026000C0, 4 * pixels, 12 * pixels}};
  if (c.chunks) expected.push_back({0x8001, 0x01080116, 16 * pixels, 56});
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const GenDCComponentLayout& component = reader.components[i];
    EXPECT_EQ(component.typeId, expected[i].typeId);
    EXPECT_EQ(component.format, expected[i].format);
    ASSERT_EQ(component.parts.size(), 1u);
    const GenDCPartLayout& part = component.parts[0];
    EXPECT_EQ(part.format, expected[i].format);
    EXPECT_EQ(part.flowId, 1);
    EXPECT_EQ(part.flowOffset, expected[i].flowOffset);
    EXPECT_EQ(part.dataSize, expected[i].dataSize);
    // With the two blocks placed back to back, for example 544 + 6144 = 6688 for the second part
    // at 64x48 with chunks.
    EXPECT_EQ(part.dataOffset, c.descriptorSize + expected[i].flowOffset);
    // The zero-width and zero-height cases make the image parts empty.
    if (part.dataSize > 0) {
      EXPECT_FALSE(part.outOfRange);  // an empty flow block has no address
    }
    // Only the three image components carry a width and height; the chunk component does not.
    if (i < 3) {
      EXPECT_EQ(part.sizeX, c.width);
      EXPECT_EQ(part.sizeY, c.height);
    }
  }

  // The emulator's container of the same size has the same layout; its chunk
  // part carries three chunks (48 bytes) where the descriptor reserves 56.
  Emu::EmuScan scan;
  scan.width = c.width;
  scan.height = c.height;
  scan.chunks = c.chunks;
  std::vector<uint8_t> container = Emu::EmuGenDCBuilder::Build(scan);
  ASSERT_GE(container.size(), c.descriptorSize);
  EXPECT_EQ(ComponentOffsets(container), c.components);
  EXPECT_EQ(PartOffsets(container), c.parts);
  EXPECT_LE(container.size(), c.descriptorSize + maxData);
  // The emulator's container is read as a single block, so matching dataOffsets shows it lays out
  // its parts where the two-block reading of the descriptor does.
  const GenDCContainerReader emulated(BufferBlock{container.data(), container.size()});
  ASSERT_TRUE(emulated.valid);
  ASSERT_EQ(emulated.components.size(), reader.components.size());
  for (size_t i = 0; i < reader.components.size(); ++i) {
    EXPECT_EQ(emulated.components[i].typeId, reader.components[i].typeId);
    EXPECT_EQ(emulated.components[i].parts[0].dataOffset, reader.components[i].parts[0].dataOffset);
    EXPECT_EQ(emulated.components[i].parts[0].format, reader.components[i].parts[0].format);
  }
}

const std::vector<uint64_t> kComponents3{80, 192, 304};
const std::vector<uint64_t> kParts3{136, 248, 360};
const std::vector<uint64_t> kComponents4{88, 200, 312, 424};
const std::vector<uint64_t> kParts4{144, 256, 368, 480};

// The descriptor size depends only on chunk mode (416 without, 544 with), so odd and zero sizes
// share the offset tables. Zero sizes check that empty images are still described.
INSTANTIATE_TEST_SUITE_P(ChunkModeAndSize, SensorGenDCTest,
                         ::testing::Values(Case{64, 48, false, 416, kComponents3, kParts3},
                                           Case{64, 48, true, 544, kComponents4, kParts4},
                                           Case{3, 2, true, 544, kComponents4, kParts4},
                                           Case{0, 48, false, 416, kComponents3, kParts3},
                                           Case{64, 0, true, 544, kComponents4, kParts4}),
                         [](const auto& info) { return CaseName(info.param); });

TEST(SensorGenDC, TheDescriptionFollowsTheCachedSizeAndChunkMode) {
  SdkStandIn sdk;
  sdk.Answer("GetWidth", "10");
  sdk.Answer("GetHeight", "10");
  SensorInterface sensor(SdkStandIn::Handle(), SdkStandIn::Functions());
  // 10x10 with chunks, as a new sensor starts: 100 * 16 + 64 = 1664 bytes of data.
  EXPECT_EQ(sensor.GetFlowTable(), (std::vector<uint64_t>{544, 1664}));
  ASSERT_EQ(sensor.SetROI1WidthX(20).status, 0);
  sensor.EnableChunkMode(false);
  // The new width is cached by the setter: 20x10 without chunks gives 200 * 16 = 3200, and the
  // descriptor shrinks to 416.
  EXPECT_EQ(sensor.GetFlowTable(), (std::vector<uint64_t>{416, 3200}));
  // A negative width from the sensor describes an empty image, not a huge one.
  sdk.Answer("GetWidth", "-5");
  // A successful GetWidth replaces the cached width, so the description below is built from the
  // answer -5.
  ASSERT_EQ(sensor.GetWidth().status, 0);
  EXPECT_EQ(sensor.GetMaxDataSize(), 0u);
  EXPECT_EQ(sensor.GetGenDCDescriptor().size(), 416u);
}

}  // namespace
