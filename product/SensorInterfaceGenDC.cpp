// The GenDC description of the sensor's stream: the largest container of the
// current image size, computed from the cached width, height and chunk mode.
#include <algorithm>
#include <limits>

#include "core/TLLogMessage.h"
#include "core/modules/GenDCDescriptorWriter.h"
#include "product/SensorInterface.h"

namespace GenTLCore::Virel {
namespace {

// Component type and pixel format codes written into each image component of the descriptor.
constexpr uint64_t kTypeIntensity = 1;
constexpr uint64_t kTypeRange = 4;
constexpr uint64_t kTypeConfidence = 6;
constexpr uint32_t kMono12 = 0x01100005;
constexpr uint32_t kConfidence16 = 0x011000C7;
constexpr uint32_t kCoord3D_ABC32f = 0x026000C0;
constexpr uint64_t kBytesPerPixel = 16;  // 2 intensity + 2 confidence + 12 range
// Extra bytes added to the maximum data size only in chunk mode.
constexpr uint64_t kChunkReserve = 64;

// On overflow this yields UINT64_MAX instead of a wrapped value, so an oversized product can never
// look small. For example, 2^32 * 2^32 gives UINT64_MAX.
uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// Negative values become 0, and values above UINT32_MAX become UINT32_MAX. For example, -5 gives
// 0, and 5000000000 gives 4294967295. BuildGenDCDescriptor's cast to uint32_t therefore loses
// nothing.
uint64_t ClampedDimension(int64_t cached) {
  if (cached < 0) return 0;
  return std::min<uint64_t>(static_cast<uint64_t>(cached), std::numeric_limits<uint32_t>::max());
}

}  // namespace

// Takes width, height and chunk mode from the cache under one hold of commandMutex_, so the three
// values belong together. No sensor query is made.
GenDCLayoutInput SensorInterface::LayoutInput() {
  RecursiveLock lock(commandMutex_);
  return {ClampedDimension(cache_[static_cast<size_t>(Setting::Width)].integer),
          ClampedDimension(cache_[static_cast<size_t>(Setting::Height)].integer), chunkMode_};
}

// A 640 x 480 image gives 307200 * 16 = 4915200 bytes, and chunk mode adds 64 to make 4915264. A
// saturated total within 64 of the maximum is returned unchanged.
uint64_t SensorInterface::MaxDataSize(const GenDCLayoutInput& layout) {
  const uint64_t pixels = SaturatingMul(SaturatingMul(layout.width, layout.height), kBytesPerPixel);
  if (!layout.chunkMode) return pixels;
  return pixels > std::numeric_limits<uint64_t>::max() - kChunkReserve ? pixels : pixels + kChunkReserve;
}

// Lays the components out back to back in flow 1. Intensity starts at 0 with size w*h*2,
// confidence follows at that offset, and range comes at 2*plane with size w*h*12. The chunk starts
// at 2*plane+range. For 640 x 480 these offsets are 0, 614400, 1228800 and 4915200, matching
// MaxDataSize before the chunk reserve. Returns the serialized size; a null destination asks for
// the size only.
size_t SensorInterface::BuildGenDCDescriptor(std::vector<uint8_t>* destination, const GenDCLayoutInput& layout,
                                             uint64_t containerId, uint16_t variableFields,
                                             const std::vector<uint64_t>* flowSizes) {
  GenDCDescriptorWriter writer;
  writer.SetContainerId(containerId);
  writer.SetVariableFields(variableFields);
  if (flowSizes != nullptr) {
    writer.SetFlowSizes(*flowSizes);
  } else {
    writer.AllowNewFlows();  // only the size is wanted: flow 1 may start at 0
  }
  writer.SelectFlow(1);
  writer.SetComponentIds(0, 0, 0);
  writer.SetTimestamp(0);
  const auto w = static_cast<uint32_t>(layout.width);
  const auto h = static_cast<uint32_t>(layout.height);
  const uint64_t plane = SaturatingMul(SaturatingMul(w, h), 2);
  const uint64_t range = SaturatingMul(SaturatingMul(w, h), 12);
  writer.AddImageComponent(0, plane, kTypeIntensity, w, h, 0, 0, kMono12);
  writer.AddImageComponent(plane, plane, kTypeConfidence, w, h, 0, 0, kConfidence16);
  writer.AddImageComponent(2 * plane, range, kTypeRange, w, h, 0, 0, kCoord3D_ABC32f);
  if (layout.chunkMode) writer.AddChunkComponent(2 * plane + range, kChunkDataSize);
  std::vector<uint8_t> bytes = writer.Serialize();
  if (destination != nullptr) *destination = bytes;
  return bytes.size();
}

// Gives the size of a descriptor built with container id 0 and no flow sizes.
size_t SensorInterface::GetGenDCDescriptorSize() {
  const GenDCLayoutInput layout = LayoutInput();
  return BuildGenDCDescriptor(nullptr, layout, 0, 0, nullptr);
}

uint64_t SensorInterface::GetMaxDataSize() {
  const uint64_t size = MaxDataSize(LayoutInput());
  QTL_LOG("TLErr", LogLevelAlways) << "[BDataStream] Compute Max Data Size:" << size << std::endl;
  return size;
}

// Entry 0 is the descriptor size and entry 1 is the maximum data size. Both LayoutInput calls run
// inside this one recursive hold of commandMutex_.
std::vector<uint64_t> SensorInterface::GetFlowTable() {
  RecursiveLock lock(commandMutex_);
  return {GetGenDCDescriptorSize(), GetMaxDataSize()};
}

std::vector<uint8_t> SensorInterface::GetGenDCFlowMappingTable() {
  return GenDCDescriptorWriter::BuildFlowMappingTable(GetFlowTable());
}

std::vector<uint8_t> SensorInterface::GetGenDCDescriptor() {
  RecursiveLock lock(commandMutex_);
  const GenDCLayoutInput layout = LayoutInput();
  // The first pass learns the descriptor's own size. That size, with the data size, forms the same
  // two-entry flow table as GetFlowTable, and the second pass writes it into the descriptor.
  const std::vector<uint64_t> flows{BuildGenDCDescriptor(nullptr, layout, 0, 0, nullptr), MaxDataSize(layout)};
  std::vector<uint8_t> bytes;
  BuildGenDCDescriptor(&bytes, layout, 0, 0x37, &flows);
  return bytes;
}

}  // namespace GenTLCore::Virel
