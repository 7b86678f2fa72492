/*
 * Declares the GenDC buffer type. It overrides the base buffer's query hooks and keeps one atomic
 * frame Id, which the stream's thread sets and the queries read.
 */
#pragma once
// The product's buffer module. Every scan arrives as a GenDC container, so
// the image-oriented buffer queries send the consumer to the GenDC
// descriptor, the payload type is GenDC and multi-part and chunk queries are
// refused. The frame Id is the container's Id, stored by the data stream's
// frame worker before the buffer is marked filled.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/modules/GenTLBuffer.h"

namespace GenTLCore::Virel {

class GenTLBufferOV : public GenTLBuffer {
 public:
  // The block-list form is for segmented buffers. When there are at least two segments, the stream
  // fills the first with the container's descriptor and the second with the part data that follows
  // it.
  GenTLBufferOV(void* address, uint64_t size, void* userPointer, bool auxiliary, const CountedPtr<StreamTag>& tag);
  GenTLBufferOV(const std::vector<BufferBlock>& blocks, void* userPointer, bool auxiliary,
                const CountedPtr<StreamTag>& tag);

  // Relaxed order keeps each store and load whole across threads but orders no other memory around
  // them.
  void SetFrameId(uint64_t id) { frameId_.store(id, std::memory_order_relaxed); }
  uint64_t FrameId() const { return frameId_.load(std::memory_order_relaxed); }

 protected:
  GC_ERROR GetTimestampNs(uint64_t& value) override;
  GC_ERROR GetTimestamp(uint64_t& value) override;
  GC_ERROR GetWidth(size_t& value) override;
  GC_ERROR GetHeight(size_t& value) override;
  GC_ERROR GetXOffset(size_t& value) override;
  GC_ERROR GetYOffset(size_t& value) override;
  GC_ERROR GetXPadding(size_t& value) override;
  GC_ERROR GetYPadding(size_t& value) override;
  GC_ERROR GetDeliveredImageHeight(size_t& value) override;
  GC_ERROR GetFrameId(uint64_t& value) override;
  GC_ERROR GetImagePresent(bool& value) override;
  GC_ERROR GetImageOffset(size_t& value) override;
  GC_ERROR GetPayloadType(uint32_t& value) override;
  GC_ERROR GetPixelFormat(uint64_t& value) override;
  GC_ERROR GetPixelFormatNamespace(uint32_t& value) override;
  GC_ERROR GetDeliveredChunkPayloadSize(size_t& value) override;
  GC_ERROR GetChunkLayoutId(uint64_t& value) override;
  GC_ERROR GetFileName(std::string& value) override;
  GC_ERROR GetPixelEndianness(int32_t& value) override;
  GC_ERROR GetContainsChunkData(bool& value) override;

  GC_ERROR GetNumParts(uint32_t* count) override;
  GC_ERROR GetPartBase(uint32_t part, void*& value) override;
  GC_ERROR GetPartDataSize(uint32_t part, size_t& value) override;
  GC_ERROR GetPartDataType(uint32_t part, uint32_t& value) override;
  GC_ERROR GetPartDataFormat(uint32_t part, uint64_t& value) override;
  GC_ERROR GetPartDataFormatNamespace(uint32_t part, uint64_t& value) override;
  GC_ERROR GetPartWidth(uint32_t part, size_t& value) override;
  GC_ERROR GetPartHeight(uint32_t part, size_t& value) override;
  GC_ERROR GetPartXOffset(uint32_t part, size_t& value) override;
  GC_ERROR GetPartYOffset(uint32_t part, size_t& value) override;
  GC_ERROR GetPartXPadding(uint32_t part, size_t& value) override;
  GC_ERROR GetPartSourceId(uint32_t part, uint64_t& value) override;
  GC_ERROR GetPartRegionId(uint32_t part, uint64_t& value) override;
  GC_ERROR GetPartDataPurposeId(uint32_t part, uint64_t& value) override;
  GC_ERROR GetPartDeliveredImageHeight(uint32_t part, size_t& value) override;

  void CopyCustomFill(GenTLBuffer& source) override;
  // Empty: the only field, the frame Id, does not depend on the buffer's memory, so nothing needs
  // recomputing.
  void OnMemoryChanged() override {}
  GC_ERROR GetChunkList(std::vector<SINGLE_CHUNK_DATA>& chunks) override;

 private:
  // Starts at 0, which GetFrameId reports until the first SetFrameId. CopyCustomFill may also set
  // it from another buffer.
  std::atomic<uint64_t> frameId_{0};
};

}  // namespace GenTLCore::Virel
