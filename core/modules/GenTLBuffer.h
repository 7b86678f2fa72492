#pragma once
// The buffer module: the object behind a buffer handle. It describes the
// buffer's memory (one block, or one block per segment of a composite
// buffer), keeps the consumer's user pointer, the buffer's place in the
// acquisition cycle (queued, acquiring, filled) and the fill records the
// transport writes, and answers the buffer queries. Frame-specific answers
// come from hooks a transport's subclass implements.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/GenTL.h"
#include "core/modules/BufferBlock.h"
#include "core/modules/BufferFill.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/GenDCContainerReader.h"
#include "core/modules/GenTLEventBuffer.h"
#include "core/modules/GenTLModule.h"
#include "core/modules/SegmentFill.h"
#include "core/modules/StreamTag.h"
#include "sdk/foundation/PageBlock.h"

namespace GenTLCore {

class GenDCContainerReader;

class GenTLBuffer : public GenTLModule, public GenTLEventBuffer {
 public:
  // A contiguous buffer over consumer memory, or over `size` zeroed bytes of
  // its own when `address` is null. Throws std::bad_alloc when that memory
  // cannot be had.
  GenTLBuffer(void* address, uint64_t size, void* userPointer, bool auxiliary, const CountedPtr<StreamTag>& tag);
  // A composite buffer over the consumer's blocks, in the given order.
  GenTLBuffer(const std::vector<BufferBlock>& blocks, void* userPointer, const CountedPtr<StreamTag>& tag);
  ~GenTLBuffer() override;

  // The raw GenTL handle of this buffer (the address of its handle part).
  BUFFER_HANDLE GetHandle() { return static_cast<GenTLHandle*>(this); }

  std::string GetID() override;  // the first block's address in hexadecimal
  std::string GetLogID() override;
  std::string GetModuleName() override { return "TLBuffer"; }
  std::string GetPortName() override { return "BufferPort"; }
  bool IsPortImplemented() override { return false; }

  // ---- State (each under the handle lock) ----
  // Setting the flag clears the fill state; either way the buffer leaves the
  // acquisition engine (acquiring false).
  void SetQueued(bool queued) override;
  bool IsQueued() const { return queued_.load(std::memory_order_acquire); }
  void SetAcquiring(bool acquiring);
  bool IsAcquiring() const { return acquiring_.load(std::memory_order_acquire); }
  // Marks the buffer filled. An empty segment list stands for one segment
  // that holds the whole frame.
  void SetFilled(const BufferFill& fill);
  void SetFilled(const BufferFill& fill, const std::vector<SegmentFill>& segments);
  void ClearFilled();
  bool IsFilled() const { return filled_.load(std::memory_order_acquire); }
  // Takes over a filled buffer's data and fill state, cut to this buffer's
  // room. Locks only this buffer: the source must not change meanwhile.
  void CopyContentFrom(GenTLBuffer& source);
  void CopyContentFrom(GenTLEventBuffer& source) override;
  // Makes an auxiliary single-block buffer at least `size` bytes large;
  // false for other buffers or when the memory cannot be had (unchanged).
  bool GrowAuxiliaryMemory(uint64_t size);
  // Filled and not queued.
  bool HasNewData() const { return IsFilled() && !IsQueued(); }
  bool IsAuxiliary() const { return auxiliary_; }
  bool IsComposite() const { return composite_; }

  // ---- Accessors (no lock) ----
  void* GetBaseAddress() const { return blocks_.empty() ? nullptr : blocks_.front().address; }
  uint64_t GetBufferSize() const { return blocks_.empty() ? 0 : blocks_.front().size; }
  uint64_t GetTotalSize() const { return totalSize_; }
  void* GetUserPointer() const { return userPointer_; }
  // The consumer's memory of a contiguous buffer; null for producer memory
  // and composite buffers.
  void* GetUserAllocatedBase() const;
  uint64_t GetDataSize();
  std::vector<BufferBlock> GetSegments() const { return blocks_; }
  const std::vector<BufferBlock>& Segments() const { return blocks_; }
  // Fill records, copied under the lock.
  BufferFill GetFill();
  std::vector<SegmentFill> GetSegmentFills();
  // A GenDC reader over the buffer's memory: over every block of a
  // composite buffer, over the first block otherwise. Reads the memory
  // without the buffer's lock; callers hold it when the memory may change.
  GenDCContainerReader MakeGenDCReader() const;
  // Not empty, and every block has an address and a size.
  static bool SegmentsAreValid(const std::vector<BufferBlock>& blocks);

  // ---- Queries (each under the handle lock) ----
  GC_ERROR GetBufferInfo(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
  GC_ERROR GetBufferInfoStacked(DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos);
  GC_ERROR GetNumBufferParts(uint32_t* piNumParts);
  GC_ERROR GetBufferPartInfo(uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                             void* pBuffer, size_t* piSize);
  GC_ERROR GetBufferPartInfoStacked(DS_BUFFER_PART_INFO_STACKED* pInfoStacked, size_t iNumInfos);
  GC_ERROR GetNumBufferSegments(uint32_t* piNumSegments);
  GC_ERROR GetBufferSegmentInfo(uint32_t iSegmentIndex, SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                void* pBuffer, size_t* piSize);
  GC_ERROR GetBufferChunkData(SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks);

  // The chunks of a GenDC chunk area (little-endian trailers), offsets
  // relative to `data`; 0 or -1018.
  static GC_ERROR ParseGenDCChunks(const uint8_t* data, uint64_t length, std::vector<SINGLE_CHUNK_DATA>& chunks);
  // Checks a chunk area in place (see ChunkLayout::ConvertTrailers).
  static bool ConvertChunkTrailers(uint8_t* data, uint64_t length, bool bigEndian, bool leadingChunk,
                                   uint64_t& remaining);

 protected:
  // ---- Frame hooks: asked only while the buffer holds data ----
  virtual GC_ERROR GetTimestampNs(uint64_t& value) = 0;
  virtual GC_ERROR GetTimestamp(uint64_t& value) = 0;
  virtual GC_ERROR GetWidth(size_t& value) = 0;
  virtual GC_ERROR GetHeight(size_t& value) = 0;
  virtual GC_ERROR GetXOffset(size_t& value) = 0;
  virtual GC_ERROR GetYOffset(size_t& value) = 0;
  virtual GC_ERROR GetXPadding(size_t& value) = 0;
  virtual GC_ERROR GetYPadding(size_t& value) = 0;
  virtual GC_ERROR GetDeliveredImageHeight(size_t& value) = 0;
  virtual GC_ERROR GetFrameId(uint64_t& value) = 0;
  virtual GC_ERROR GetImagePresent(bool& value) = 0;
  virtual GC_ERROR GetImageOffset(size_t& value) = 0;
  virtual GC_ERROR GetPayloadType(uint32_t& value) = 0;
  virtual GC_ERROR GetPixelFormat(uint64_t& value) = 0;
  virtual GC_ERROR GetPixelFormatNamespace(uint32_t& value) = 0;
  virtual GC_ERROR GetDeliveredChunkPayloadSize(size_t& value) = 0;
  virtual GC_ERROR GetChunkLayoutId(uint64_t& value) = 0;
  virtual GC_ERROR GetFileName(std::string& value) = 0;
  virtual GC_ERROR GetPixelEndianness(int32_t& value) = 0;
  virtual GC_ERROR GetContainsChunkData(bool& value) = 0;

  // ---- Part hooks (the index is passed on untested) ----
  virtual GC_ERROR GetNumParts(uint32_t* count);
  virtual GC_ERROR GetPartBase(uint32_t part, void*& value);
  virtual GC_ERROR GetPartDataSize(uint32_t part, size_t& value);
  virtual GC_ERROR GetPartDataType(uint32_t part, uint32_t& value);
  virtual GC_ERROR GetPartDataFormat(uint32_t part, uint64_t& value);
  virtual GC_ERROR GetPartDataFormatNamespace(uint32_t part, uint64_t& value);
  virtual GC_ERROR GetPartWidth(uint32_t part, size_t& value);
  virtual GC_ERROR GetPartHeight(uint32_t part, size_t& value);
  virtual GC_ERROR GetPartXOffset(uint32_t part, size_t& value);
  virtual GC_ERROR GetPartYOffset(uint32_t part, size_t& value);
  virtual GC_ERROR GetPartXPadding(uint32_t part, size_t& value);
  virtual GC_ERROR GetPartSourceId(uint32_t part, uint64_t& value);
  virtual GC_ERROR GetPartRegionId(uint32_t part, uint64_t& value);
  virtual GC_ERROR GetPartDataPurposeId(uint32_t part, uint64_t& value);
  virtual GC_ERROR GetPartDeliveredImageHeight(uint32_t part, size_t& value);

  // Copies the subclass's own per-frame fields from the source (called by
  // CopyContentFrom after the memory and before the fill state).
  virtual void CopyCustomFill(GenTLBuffer& source) = 0;
  // The auxiliary memory block was replaced (GrowAuxiliaryMemory).
  virtual void OnMemoryChanged() = 0;
  // End of SetFilled, when the branding asks for it.
  virtual void OnFilled();
  // The chunk list of DSGetBufferChunkData.
  virtual GC_ERROR GetChunkList(std::vector<SINGLE_CHUNK_DATA>& chunks) = 0;
  // Commands from 1000 up, in any state.
  virtual GC_ERROR GetCustomInfo(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
  virtual GC_ERROR GetCustomPartInfo(uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                     void* pBuffer, size_t* piSize);

  // Chunk layouts a subclass may build its chunk list from: `size` bytes of
  // chunk data at the start of the first block, with big-endian (GEV) or
  // little-endian (U3V) trailers. Each appends to `chunks` and answers 0,
  // -1001 (size beyond the data or the block) or -1018.
  GC_ERROR ParseGevChunks(uint64_t size, std::vector<SINGLE_CHUNK_DATA>& chunks);
  GC_ERROR ParseU3vChunks(uint64_t size, std::vector<SINGLE_CHUNK_DATA>& chunks);

 private:
  void Init(const std::vector<BufferBlock>& blocks, void* userPointer, bool auxiliary, bool composite,
            const CountedPtr<StreamTag>& tag);
  void ApplyFill(const BufferFill& fill, const std::vector<SegmentFill>* segments);
  void ClearFillLocked();
  bool HoldsData() const { return IsFilled() && !IsQueued(); }
  GC_ERROR GetBufferInfoLocked(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
  GC_ERROR GetBufferPartInfoLocked(uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize);
  GC_ERROR ParseFirstBlockChunks(uint64_t size, bool bigEndian, const char* failure,
                                 std::vector<SINGLE_CHUNK_DATA>& chunks);

  std::string logId_;
  std::vector<BufferBlock> blocks_;
  uint64_t totalSize_ = 0;
  bool composite_ = false;
  void* userPointer_ = nullptr;
  PageBlock producerMemory_;
  bool auxiliary_ = false;
  std::atomic<bool> filled_{false};
  BufferFill fill_;
  std::vector<SegmentFill> segmentFills_;
  bool multiPart_ = false;
  std::atomic<bool> queued_{false};
  std::atomic<bool> acquiring_{false};
};

}  // namespace GenTLCore
