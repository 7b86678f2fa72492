/*
 * Holds the memory of one acquisition buffer and answers the GenTL-style buffer, part, segment and
 * chunk queries about it. The memory is a single block (given by the consumer or allocated here
 * when its address is null) or, for composite buffers, a list of consumer segments. Acquisition
 * code moves the buffer through queued, acquiring and filled states with SetQueued, SetAcquiring
 * and SetFilled, each under the object's recursive lock. The query methods take that same lock,
 * reject data-related commands while the buffer holds no data, and pass the rest to overridable
 * hooks whose base versions fail. Each failure is also recorded as the calling thread's last
 * error, and chunk parsing is handed to ChunkLayout.
 */
#include "core/modules/GenTLBuffer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "core/BrandingControl.h"
#include "core/Identifiers.h"
#include "core/InfoWriters.h"
#include "core/LastErrorRecord.h"
#include "core/TLSControl.h"
#include "core/modules/ChunkLayout.h"

namespace GenTLCore {

namespace {

// Shared by every buffer so that each tagged buffer gets its own sequence number in its log id.
// Relaxed order is enough because only the distinct values matter.
std::atomic<uint64_t> g_bufferCounter{0};

// Returns the same code it records, so each error path can be written as a single `return
// Fail(...)`.
GC_ERROR Fail(GC_ERROR code, const char* text) {
  SetLastError(code, text);
  return code;
}

constexpr const char* kMultiPartInternal = "Internal error during multi-part info querying";

// Restores the calling thread's last error when a stacked query ends.
class SavedLastError {
 public:
  // Only a record that existed before the stacked query is put back. The per-record failures
  // during the query therefore leave the thread's last error as it was.
  SavedLastError() { saved_ = GetLastError(record_); }
  ~SavedLastError() {
    if (saved_) SetLastError(record_.code, record_.text);
  }

 private:
  LastErrorRecord record_;
  bool saved_ = false;
};

// Runs `query(record, &type, &size)` for each stacked record; the records
// are packed, so the query works on aligned copies of their fields.
template <class Record, class Query>
void AnswerStacked(Record* records, size_t count, Query&& query) {
  // Each record gets its own result, and a failing record does not stop the loop over the others.
  for (size_t i = 0; i < count; ++i) {
    Record& rec = records[i];
    INFO_DATATYPE type = rec.iType;
    size_t size = rec.iSize;
    const GC_ERROR rc = query(rec, &type, &size);
    // Type and size are written back whatever the result, so the record keeps whatever the query
    // left in them.
    rec.iType = type;
    rec.iSize = size;
    rec.iResult = rc;
  }
}

}  // namespace

// A null address asks Init to allocate producer memory of the given size for the single block.
GenTLBuffer::GenTLBuffer(void* address, uint64_t size, void* userPointer, bool auxiliary,
                         const CountedPtr<StreamTag>& tag) {
  Init(std::vector<BufferBlock>{BufferBlock{address, size}}, userPointer, auxiliary, false, tag);
}

// Composite buffers keep the consumer's segment list as given and are never auxiliary.
GenTLBuffer::GenTLBuffer(const std::vector<BufferBlock>& blocks, void* userPointer, const CountedPtr<StreamTag>& tag) {
  Init(blocks, userPointer, false, true, tag);
}

GenTLBuffer::~GenTLBuffer() = default;

void GenTLBuffer::Init(const std::vector<BufferBlock>& blocks, void* userPointer, bool auxiliary, bool composite,
                       const CountedPtr<StreamTag>& tag) {
  // Untagged buffers keep an empty log id and do not advance the counter. The +1 makes the first
  // tagged buffer number 1.
  if (tag) {
    const uint64_t n = g_bufferCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    logId_ = MakeBufferId(tag->GetName(), tag->GetIdInDevice(), n);
  }
  // Read once here; the part queries later rely on this cached flag rather than asking the
  // branding again.
  multiPart_ = GetBranding()->SupportsMultiPartBuffers();
  blocks_ = blocks;
  // The block then points into producerMemory_, which owns the bytes for as long as the buffer
  // lives.
  if (!composite && blocks_.size() == 1 && blocks_.front().address == nullptr) {
    // A size no block can hold throws std::bad_alloc, like any other
    // allocation failure.
    producerMemory_ = PageBlock(static_cast<size_t>(blocks_.front().size));
    blocks_.front().address = producerMemory_.data();
  }
  // A composite buffer is never auxiliary, even if the caller passes auxiliary as true.
  auxiliary_ = auxiliary && !composite;
  composite_ = composite;
  userPointer_ = userPointer;
  // Segment sizes come from the consumer: the sum saturates, as the data
  // stream's own checks do, rather than wrap to a small size.
  totalSize_ = 0;
  // For example, blocks of 10 bytes and UINT64_MAX - 5 bytes give UINT64_MAX, not 4.
  for (const BufferBlock& b : blocks_) totalSize_ = b.size > UINT64_MAX - totalSize_ ? UINT64_MAX : totalSize_ + b.size;
  // Auxiliary buffers skip the standard event setup entirely.
  if (!auxiliary_) {
    InitStandardEvents(true, false, 0);
    SetEventsInitialized();
  }
}

// Formats the base address as lowercase hex with no prefix, for example 0x7f00 becomes "7f00". The
// array has room for every hex digit of a uintptr_t, and to_chars is given one byte less than
// that.
std::string GenTLBuffer::GetID() {
  char text[2 * sizeof(uintptr_t) + 1];
  const auto r = std::to_chars(text, text + sizeof(text) - 1, reinterpret_cast<uintptr_t>(GetBaseAddress()), 16);
  return std::string(text, r.ptr);
}

std::string GenTLBuffer::GetLogID() { return logId_; }

// Returns an address only for a non-composite buffer whose single block came from the consumer;
// producer memory yields nullptr.
void* GenTLBuffer::GetUserAllocatedBase() const {
  if (composite_ || !producerMemory_.empty() || blocks_.empty()) return nullptr;
  // A producer-memory buffer of size 0 owns no bytes but still is not the
  // consumer's memory.
  if (blocks_.front().address == nullptr) return nullptr;
  return blocks_.front().address;
}

// Valid means a non-empty list in which every segment has a non-null address and a non-zero size.
bool GenTLBuffer::SegmentsAreValid(const std::vector<BufferBlock>& blocks) {
  if (blocks.empty()) return false;
  for (const BufferBlock& b : blocks)
    if (b.address == nullptr || b.size == 0) return false;
  return true;
}

// All three getters copy under the lock, so the caller gets a consistent snapshot even if a fill
// arrives meanwhile.
uint64_t GenTLBuffer::GetDataSize() {
  RecursiveLock lock(GetLock());
  return fill_.dataSize;
}

BufferFill GenTLBuffer::GetFill() {
  RecursiveLock lock(GetLock());
  return fill_;
}

std::vector<SegmentFill> GenTLBuffer::GetSegmentFills() {
  RecursiveLock lock(GetLock());
  return segmentFills_;
}

// ---- State ----

void GenTLBuffer::SetQueued(bool queued) {
  // Queuing drops the previous fill so that old data is never reported for a requeued buffer.
  // Acquiring is cleared in both directions.
  RecursiveLock lock(GetLock());
  if (queued) ClearFillLocked();
  acquiring_.store(false, std::memory_order_release);
  queued_.store(queued, std::memory_order_release);
}

void GenTLBuffer::SetAcquiring(bool acquiring) {
  RecursiveLock lock(GetLock());
  acquiring_.store(acquiring, std::memory_order_release);
}

// An empty segment list makes ApplyFill build one segment from the fill itself.
void GenTLBuffer::SetFilled(const BufferFill& fill) { SetFilled(fill, {}); }

void GenTLBuffer::SetFilled(const BufferFill& fill, const std::vector<SegmentFill>& segments) {
  RecursiveLock lock(GetLock());
  ApplyFill(fill, &segments);
  // The hook runs with the lock still held; the base OnFilled does nothing.
  if (GetBranding()->CallBufferFilledHook()) OnFilled();
}

// The caller must hold the lock; both SetFilled and CopyContentFrom take it before calling.
// filled_ is set only after fill_ and segmentFills_ are complete.
void GenTLBuffer::ApplyFill(const BufferFill& fill, const std::vector<SegmentFill>* segments) {
  fill_ = fill;
  if (segments == nullptr || segments->empty()) {
    // Reuses the list's room: refilling a buffer allocates nothing.
    segmentFills_.resize(1);
    // With no segment records, a single segment is built from the fill's own sizes and flags.
    segmentFills_.front() = SegmentFill{fill.sizeFilled, fill.dataSize, fill.dataSize, fill.complete,
                                        fill.largerThanBuffer, 0};
  } else {
    segmentFills_.assign(segments->begin(), segments->end());
  }
  filled_.store(true, std::memory_order_release);
}

void GenTLBuffer::ClearFilled() {
  RecursiveLock lock(GetLock());
  ClearFillLocked();
}

// The caller must hold the lock. After this, data queries fail until the next fill and
// segmentFills_ is empty.
void GenTLBuffer::ClearFillLocked() {
  filled_.store(false, std::memory_order_release);
  fill_ = BufferFill{};
  segmentFills_.clear();
}

void GenTLBuffer::OnFilled() {}

// A source that is not a GenTLBuffer is ignored and nothing is copied.
void GenTLBuffer::CopyContentFrom(GenTLEventBuffer& source) {
  if (auto* buffer = dynamic_cast<GenTLBuffer*>(&source)) CopyContentFrom(*buffer);
}

// Copies the source's data into this buffer's memory and derives a fill that matches what actually
// fit. n bounds every read from the source memory.
void GenTLBuffer::CopyContentFrom(GenTLBuffer& source) {
  RecursiveLock lock(GetLock());
  BufferFill work = source.fill_;
  const uint64_t n = source.GetBufferSize();
  const auto* from = static_cast<const uint8_t*>(source.GetBaseAddress());
  std::vector<SegmentFill> segments;

  // Example: source dataSize 5000 with a source buffer of 8000 and room 4096 gives length 4096.
  // dataSize drops to 4096, and the fill is marked incomplete and larger than the buffer.
  if (!composite_) {
    const uint64_t room = GetBufferSize();
    uint64_t length = std::min(n, work.dataSize);
    if (length > room) {
      length = room;
      work.dataSize = room;
      work.sizeFilled = std::min(work.sizeFilled, room);
      work.complete = 0;
      work.largerThanBuffer = 1;
    }
    if (length > 0 && from != nullptr) std::memcpy(GetBaseAddress(), from, static_cast<size_t>(length));
  } else {
    const std::vector<SegmentFill>& src = source.segmentFills_;
    const size_t m = src.size();
    const size_t k = blocks_.size();
    const size_t count = std::min(m, k);
    bool truncated = false;
    // Any source segment beyond this buffer's block count that carries data means data was lost.
    for (size_t i = k; i < m; ++i) {
      if (src[i].dataSize != 0) {
        truncated = true;
        break;
      }
    }
    if (truncated && count == 0) {
      work.complete = 0;
      work.largerThanBuffer = 1;
    }
    segments.reserve(count);
    uint64_t offset = 0;
    uint64_t end = 0;
    // offset is each source segment's start in the source memory. The walk stops once offset
    // passes the source buffer size.
    for (size_t i = 0; i < count; ++i) {
      if (offset > n) break;
      SegmentFill rec = src[i];
      // Example: n 100, offset 80 and a dataSize of 50 copy only 20 bytes, before the block's room
      // is also checked.
      uint64_t length = std::min(rec.dataSize, n - offset);
      const uint64_t room = blocks_[i].size;
      if (length > room) {
        length = room;
        rec.dataSize = room;
        rec.sizeFilled = std::min(rec.sizeFilled, room);
        rec.complete = 0;
        rec.largerThanBuffer = 1;
        truncated = true;
      }
      if (length > 0 && from != nullptr)
        std::memcpy(blocks_[i].address, from + offset, static_cast<size_t>(length));
      segments.push_back(rec);
      // A lying data size saturates instead of wrapping to a small end.
      end = rec.dataSize > UINT64_MAX - offset ? UINT64_MAX : offset + rec.dataSize;
      // A lying segment size must not wrap the walk around.
      if (rec.segmentSize > UINT64_MAX - offset) break;
      offset += rec.segmentSize;
    }
    if (truncated) {
      work.complete = 0;
      work.largerThanBuffer = 1;
    }
    // Example: two copied segments, with a first segmentSize of 100 and a second dataSize of 30,
    // give end 130. A larger dataSize is cut down to 130.
    if (work.dataSize > end) {
      work.dataSize = end;
      work.sizeFilled = std::min(work.sizeFilled, end);
    }
  }
  // Runs before ApplyFill so that subclass-specific fill data is in place when the new fill
  // becomes visible.
  CopyCustomFill(source);
  ApplyFill(work, &segments);
}

// Only a single-block auxiliary buffer can grow, and it never shrinks: a smaller request succeeds
// with nothing changed. Producer bytes already present are carried over to the new memory.
bool GenTLBuffer::GrowAuxiliaryMemory(uint64_t size) {
  RecursiveLock lock(GetLock());
  if (!auxiliary_ || blocks_.size() != 1) return false;
  if (blocks_.front().size >= size) return true;
  try {
    PageBlock grown(static_cast<size_t>(size));
    if (!producerMemory_.empty()) std::memcpy(grown.data(), producerMemory_.data(), producerMemory_.size());
    producerMemory_ = std::move(grown);
  } catch (const std::exception&) {
    return false;
  }
  // The block and total size change only after the new memory exists. OnMemoryChanged then sees
  // the new address.
  blocks_.front() = BufferBlock{producerMemory_.data(), size};
  totalSize_ = size;
  OnMemoryChanged();
  return true;
}

// ---- Base part hooks ----

GC_ERROR GenTLBuffer::GetNumParts(uint32_t*) { return Fail(GC_ERR_ERROR, kMultiPartInternal); }
// These base hooks report an internal error; a multi-part buffer type has to provide real answers.
GC_ERROR GenTLBuffer::GetPartBase(uint32_t, void*&) { return Fail(GC_ERR_ERROR, kMultiPartInternal); }
GC_ERROR GenTLBuffer::GetPartDataSize(uint32_t, size_t&) { return Fail(GC_ERR_ERROR, kMultiPartInternal); }
GC_ERROR GenTLBuffer::GetPartDataType(uint32_t, uint32_t&) { return Fail(GC_ERR_ERROR, kMultiPartInternal); }
GC_ERROR GenTLBuffer::GetPartDataFormat(uint32_t, uint64_t&) { return Fail(GC_ERR_ERROR, kMultiPartInternal); }
GC_ERROR GenTLBuffer::GetPartDataFormatNamespace(uint32_t, uint64_t&) {
  return Fail(GC_ERR_ERROR, kMultiPartInternal);
}
GC_ERROR GenTLBuffer::GetPartWidth(uint32_t, size_t&) { return Fail(GC_ERR_ERROR, kMultiPartInternal); }
GC_ERROR GenTLBuffer::GetPartHeight(uint32_t, size_t&) { return Fail(GC_ERR_ERROR, kMultiPartInternal); }
GC_ERROR GenTLBuffer::GetPartXOffset(uint32_t, size_t&) { return Fail(GC_ERR_ERROR, kMultiPartInternal); }
GC_ERROR GenTLBuffer::GetPartYOffset(uint32_t, size_t&) { return Fail(GC_ERR_ERROR, kMultiPartInternal); }
GC_ERROR GenTLBuffer::GetPartXPadding(uint32_t, size_t&) { return Fail(GC_ERR_ERROR, kMultiPartInternal); }
GC_ERROR GenTLBuffer::GetPartSourceId(uint32_t, uint64_t&) { return Fail(GC_ERR_ERROR, kMultiPartInternal); }
GC_ERROR GenTLBuffer::GetPartRegionId(uint32_t, uint64_t&) { return Fail(GC_ERR_ERROR, kMultiPartInternal); }
GC_ERROR GenTLBuffer::GetPartDataPurposeId(uint32_t, uint64_t&) { return Fail(GC_ERR_ERROR, kMultiPartInternal); }
GC_ERROR GenTLBuffer::GetPartDeliveredImageHeight(uint32_t, size_t&) {
  return Fail(GC_ERR_ERROR, kMultiPartInternal);
}

// Commands at or above the custom ids end up here. The base treats them as unknown.
GC_ERROR GenTLBuffer::GetCustomInfo(BUFFER_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
  return Fail(GC_ERR_NOT_IMPLEMENTED, "GetBufferInfo: unknown buffer info command requested");
}

GC_ERROR GenTLBuffer::GetCustomPartInfo(uint32_t, BUFFER_PART_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
  return Fail(GC_ERR_NOT_IMPLEMENTED, "GetBufferPartInfo: unknown buffer part info command requested");
}

// ---- Queries ----

namespace {

// Asks one hook and writes its value out on success.
template <class T, class Hook, class Write>
GC_ERROR Answer(Hook&& hook, Write&& write) {
  // The value starts value-initialized, and the writer runs only when the hook succeeds.
  T value{};
  const GC_ERROR rc = hook(value);
  if (rc != GC_ERR_SUCCESS) return rc;
  return write(value);
}

}  // namespace

GC_ERROR GenTLBuffer::GetBufferInfo(BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  RecursiveLock lock(GetLock());
  return GetBufferInfoLocked(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR GenTLBuffer::GetBufferInfoLocked(BUFFER_INFO_CMD cmd, INFO_DATATYPE* piType, void* pBuffer,
                                          size_t* piSize) {
  // The SIZE_FILLED to CONTAINS_CHUNKDATA range depends on the order of the command constants.
  const bool data = HoldsData();
  if (!data && (cmd == BUFFER_INFO_TIMESTAMP || cmd == BUFFER_INFO_IS_INCOMPLETE ||
                (cmd >= BUFFER_INFO_SIZE_FILLED && cmd <= BUFFER_INFO_CONTAINS_CHUNKDATA))) {
    return Fail(GC_ERR_NOT_AVAILABLE,
                "GetBufferInfo: attempt to query data-related info about a buffer which contains no data or is "
                "currently owned by the acquisition engine");
  }
  auto sizeT = [&](size_t v) { return WriteInfoSizeT(piType, pBuffer, piSize, v); };
  auto u64 = [&](uint64_t v) { return WriteInfoUInt64(piType, pBuffer, piSize, v); };
  auto b8 = [&](bool v) { return WriteInfoBool8(piType, pBuffer, piSize, v); };
  switch (cmd) {
    // Reports true with data, an error while the acquisition engine owns the buffer, and false
    // otherwise.
    case BUFFER_INFO_NEW_DATA:
      if (data) return b8(true);
      if (IsQueued()) {
        return Fail(GC_ERR_NOT_AVAILABLE,
                    "GetBufferInfo: attempt to query new data status for buffer which is currently owned by the "
                    "acquisition engine");
      }
      return b8(false);
    case BUFFER_INFO_BASE:
      // A composite buffer has no single base address, so only the first block of a contiguous
      // buffer is reported.
      if (composite_ || blocks_.empty()) {
        return Fail(GC_ERR_NO_DATA, "GetBufferInfo: base address query not applicable for composite buffers");
      }
      return WriteInfoPtr(piType, pBuffer, piSize, blocks_.front().address);
    // totalSize_ may be the saturated UINT64_MAX sum; it is narrowed to size_t here.
    case BUFFER_INFO_SIZE: return sizeT(static_cast<size_t>(totalSize_));
    case BUFFER_INFO_USER_PTR: return WriteInfoPtr(piType, pBuffer, piSize, userPointer_);
    case BUFFER_INFO_TIMESTAMP: return Answer<uint64_t>([&](uint64_t& v) { return GetTimestamp(v); }, u64);
    case BUFFER_INFO_IS_QUEUED: return b8(IsQueued());
    case BUFFER_INFO_IS_ACQUIRING: return b8(IsAcquiring());
    case BUFFER_INFO_IS_INCOMPLETE: return b8(fill_.complete == 0);
    case BUFFER_INFO_TLTYPE: return WriteInfoString(piType, pBuffer, piSize, GetBranding()->GetTLType());
    case BUFFER_INFO_SIZE_FILLED: return sizeT(static_cast<size_t>(fill_.sizeFilled));
    case BUFFER_INFO_WIDTH: return Answer<size_t>([&](size_t& v) { return GetWidth(v); }, sizeT);
    case BUFFER_INFO_HEIGHT: return Answer<size_t>([&](size_t& v) { return GetHeight(v); }, sizeT);
    case BUFFER_INFO_XOFFSET: return Answer<size_t>([&](size_t& v) { return GetXOffset(v); }, sizeT);
    case BUFFER_INFO_YOFFSET: return Answer<size_t>([&](size_t& v) { return GetYOffset(v); }, sizeT);
    case BUFFER_INFO_XPADDING: return Answer<size_t>([&](size_t& v) { return GetXPadding(v); }, sizeT);
    case BUFFER_INFO_YPADDING: return Answer<size_t>([&](size_t& v) { return GetYPadding(v); }, sizeT);
    case BUFFER_INFO_FRAMEID: return Answer<uint64_t>([&](uint64_t& v) { return GetFrameId(v); }, u64);
    case BUFFER_INFO_IMAGEPRESENT: return Answer<bool>([&](bool& v) { return GetImagePresent(v); }, b8);
    case BUFFER_INFO_IMAGEOFFSET: return Answer<size_t>([&](size_t& v) { return GetImageOffset(v); }, sizeT);
    case BUFFER_INFO_PAYLOADTYPE:
      // The hook's uint32_t value widens to the writer's parameter type, size_t here and uint64_t
      // for the namespace below.
      return Answer<uint32_t>([&](uint32_t& v) { return GetPayloadType(v); }, sizeT);
    case BUFFER_INFO_PIXELFORMAT: return Answer<uint64_t>([&](uint64_t& v) { return GetPixelFormat(v); }, u64);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
      return Answer<uint32_t>([&](uint32_t& v) { return GetPixelFormatNamespace(v); }, u64);
    case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
      return Answer<size_t>([&](size_t& v) { return GetDeliveredImageHeight(v); }, sizeT);
    case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE:
      return Answer<size_t>([&](size_t& v) { return GetDeliveredChunkPayloadSize(v); }, sizeT);
    case BUFFER_INFO_CHUNKLAYOUTID: return Answer<uint64_t>([&](uint64_t& v) { return GetChunkLayoutId(v); }, u64);
    case BUFFER_INFO_FILENAME:
      return Answer<std::string>([&](std::string& v) { return GetFileName(v); },
                                 [&](const std::string& v) { return WriteInfoString(piType, pBuffer, piSize, v); });
    case BUFFER_INFO_PIXEL_ENDIANNESS:
      return Answer<int32_t>([&](int32_t& v) { return GetPixelEndianness(v); },
                             [&](int32_t v) { return WriteInfoInt32(piType, pBuffer, piSize, v); });
    case BUFFER_INFO_DATA_SIZE: return sizeT(static_cast<size_t>(fill_.dataSize));
    case BUFFER_INFO_TIMESTAMP_NS: return Answer<uint64_t>([&](uint64_t& v) { return GetTimestampNs(v); }, u64);
    case BUFFER_INFO_DATA_LARGER_THAN_BUFFER: return b8(fill_.largerThanBuffer != 0);
    case BUFFER_INFO_CONTAINS_CHUNKDATA:
      return Answer<bool>([&](bool& v) { return GetContainsChunkData(v); }, b8);
    case BUFFER_INFO_IS_COMPOSITE: return b8(composite_);
    default: break;
  }
  // Unknown commands at or above the custom range go to the overridable hook; lower ones are
  // errors.
  if (cmd >= BUFFER_INFO_CUSTOM_ID) return GetCustomInfo(cmd, piType, pBuffer, piSize);
  return Fail(GC_ERR_NOT_IMPLEMENTED, "GetBufferInfo: unknown buffer info command requested");
}

GC_ERROR GenTLBuffer::GetBufferInfoStacked(DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos) {
  RecursiveLock lock(GetLock());
  // These argument errors are checked before SavedLastError exists, so they stay as the thread's
  // last error.
  if (pInfoStacked == nullptr)
    return Fail(GC_ERR_INVALID_PARAMETER, "GetBufferInfoStacked: invalid info_stacked pointer");
  if (iNumInfos == 0) return Fail(GC_ERR_INVALID_PARAMETER, "GetBufferInfoStacked: zero infos requested");
  // Per-record failures go only into each record's iResult; the call itself succeeds.
  SavedLastError saved;
  AnswerStacked(pInfoStacked, iNumInfos, [&](DS_BUFFER_INFO_STACKED& rec, INFO_DATATYPE* type, size_t* size) {
    return GetBufferInfoLocked(rec.iInfoCmd, type, rec.pBuffer, size);
  });
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBuffer::GetNumBufferParts(uint32_t* piNumParts) {
  RecursiveLock lock(GetLock());
  // The multi-part check comes first, so an unsupported transport layer reports that even for a
  // null pointer.
  if (!multiPart_) {
    return Fail(GC_ERR_NOT_IMPLEMENTED,
                "GetNumBufferParts: this transport layer implementation does not support multi-part payloads.");
  }
  if (piNumParts == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "GetNumBufferParts: invalid num_parts pointer");
  if (!HoldsData()) {
    return Fail(GC_ERR_NOT_AVAILABLE,
                "GetNumBufferParts: attempt to query data-related info about a buffer which contains no data or is "
                "currently owned by the acquisition engine");
  }
  return GetNumParts(piNumParts);
}

GC_ERROR GenTLBuffer::GetBufferPartInfo(uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                        void* pBuffer, size_t* piSize) {
  RecursiveLock lock(GetLock());
  if (!multiPart_) {
    return Fail(GC_ERR_NOT_IMPLEMENTED,
                "GetBufferPartInfo: this transport layer implementation does not support multi-part payloads.");
  }
  return GetBufferPartInfoLocked(iPartIndex, iInfoCmd, piType, pBuffer, piSize);
}

// Callers have already checked multiPart_; this helper only checks for data.
GC_ERROR GenTLBuffer::GetBufferPartInfoLocked(uint32_t part, BUFFER_PART_INFO_CMD cmd, INFO_DATATYPE* piType,
                                              void* pBuffer, size_t* piSize) {
  if (!HoldsData()) {
    return Fail(GC_ERR_NOT_AVAILABLE,
                "GetBufferPartInfo: attempt to query data-related info about a buffer which contains no data or is "
                "currently owned by the acquisition engine");
  }
  auto sizeT = [&](size_t v) { return WriteInfoSizeT(piType, pBuffer, piSize, v); };
  auto u64 = [&](uint64_t v) { return WriteInfoUInt64(piType, pBuffer, piSize, v); };
  switch (cmd) {
    case BUFFER_PART_INFO_BASE:
      return Answer<void*>([&](void*& v) { return GetPartBase(part, v); },
                           [&](void* v) { return WriteInfoPtr(piType, pBuffer, piSize, v); });
    case BUFFER_PART_INFO_DATA_SIZE: return Answer<size_t>([&](size_t& v) { return GetPartDataSize(part, v); }, sizeT);
    case BUFFER_PART_INFO_DATA_TYPE:
      return Answer<uint32_t>([&](uint32_t& v) { return GetPartDataType(part, v); }, sizeT);
    case BUFFER_PART_INFO_DATA_FORMAT:
      return Answer<uint64_t>([&](uint64_t& v) { return GetPartDataFormat(part, v); }, u64);
    case BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE:
      return Answer<uint64_t>([&](uint64_t& v) { return GetPartDataFormatNamespace(part, v); }, u64);
    case BUFFER_PART_INFO_WIDTH: return Answer<size_t>([&](size_t& v) { return GetPartWidth(part, v); }, sizeT);
    case BUFFER_PART_INFO_HEIGHT: return Answer<size_t>([&](size_t& v) { return GetPartHeight(part, v); }, sizeT);
    case BUFFER_PART_INFO_XOFFSET: return Answer<size_t>([&](size_t& v) { return GetPartXOffset(part, v); }, sizeT);
    case BUFFER_PART_INFO_YOFFSET: return Answer<size_t>([&](size_t& v) { return GetPartYOffset(part, v); }, sizeT);
    case BUFFER_PART_INFO_XPADDING:
      return Answer<size_t>([&](size_t& v) { return GetPartXPadding(part, v); }, sizeT);
    case BUFFER_PART_INFO_SOURCE_ID:
      return Answer<uint64_t>([&](uint64_t& v) { return GetPartSourceId(part, v); }, u64);
    case BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT:
      return Answer<size_t>([&](size_t& v) { return GetPartDeliveredImageHeight(part, v); }, sizeT);
    case BUFFER_PART_INFO_REGION_ID:
    // The numeric value is answered by the same hook as the named command above it.
    case 3300:
      return Answer<uint64_t>([&](uint64_t& v) { return GetPartRegionId(part, v); }, u64);
    case BUFFER_PART_INFO_DATA_PURPOSE_ID:
    case 3301:
      // The numeric value above shares this hook with the named data purpose command.
      return Answer<uint64_t>([&](uint64_t& v) { return GetPartDataPurposeId(part, v); }, u64);
    default: break;
  }
  // Part commands at or above the custom range go to the overridable hook.
  if (cmd >= BUFFER_PART_INFO_CUSTOM_ID) return GetCustomPartInfo(part, cmd, piType, pBuffer, piSize);
  return Fail(GC_ERR_NOT_IMPLEMENTED, "GetBufferPartInfo: unknown buffer info command requested");
}

GC_ERROR GenTLBuffer::GetBufferPartInfoStacked(DS_BUFFER_PART_INFO_STACKED* pInfoStacked, size_t iNumInfos) {
  RecursiveLock lock(GetLock());
  if (!multiPart_) {
    return Fail(GC_ERR_NOT_IMPLEMENTED,
                "GetBufferPartInfoStacked: this transport layer implementation does not support multi-part "
                "payloads.");
  }
  if (pInfoStacked == nullptr)
    return Fail(GC_ERR_INVALID_PARAMETER, "GetBufferPartInfoStacked: invalid info_stacked pointer.");
  if (iNumInfos == 0) return Fail(GC_ERR_INVALID_PARAMETER, "GetBufferPartInfoStacked: zero infos requested");
  SavedLastError saved;
  AnswerStacked(pInfoStacked, iNumInfos, [&](DS_BUFFER_PART_INFO_STACKED& rec, INFO_DATATYPE* type, size_t* size) {
    return GetBufferPartInfoLocked(rec.iPartIndex, rec.iInfoCmd, type, rec.pBuffer, size);
  });
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBuffer::GetNumBufferSegments(uint32_t* piNumSegments) {
  RecursiveLock lock(GetLock());
  if (piNumSegments == nullptr)
    return Fail(GC_ERR_INVALID_PARAMETER, "GetNumBufferSegments: invalid num_segments pointer");
  // A composite buffer counts its real blocks whatever its state. An empty contiguous buffer
  // reports one virtual segment, and a filled one reports its segment records.
  if (composite_) {
    *piNumSegments = static_cast<uint32_t>(blocks_.size());
  } else if (!HoldsData()) {
    *piNumSegments = 1;
  } else {
    *piNumSegments = static_cast<uint32_t>(segmentFills_.size());
  }
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBuffer::GetBufferSegmentInfo(uint32_t index, SEGMENT_INFO_CMD cmd, INFO_DATATYPE* piType,
                                           void* pBuffer, size_t* piSize) {
  RecursiveLock lock(GetLock());
  const bool data = HoldsData();
  if (composite_) {
    if (index >= blocks_.size()) {
      return Fail(GC_ERR_INVALID_INDEX,
                  "GetBufferSegmentInfo: invalid segment index, exceeding number of real segments in composite "
                  "buffer");
    }
  } else if (data ? index >= segmentFills_.size() : index != 0) {
    return Fail(GC_ERR_INVALID_INDEX,
                "GetBufferSegmentInfo: invalid segment index, exceeding number of virtual segments in contiguous "
                "buffer");
  }
  const bool dataCommand =
      cmd == SEGMENT_INFO_IS_INCOMPLETE || cmd == SEGMENT_INFO_SIZE_FILLED || cmd == SEGMENT_INFO_DATA_SIZE;
  // Only five segment commands are known: base, size and the three data commands.
  if (cmd != SEGMENT_INFO_BASE && cmd != SEGMENT_INFO_SIZE && !dataCommand) {
    return Fail(GC_ERR_NOT_IMPLEMENTED, "GetBufferSegmentInfo: unknown segment info command requested");
  }
  if (!data && dataCommand) {
    return Fail(GC_ERR_NOT_AVAILABLE,
                "GetBufferSegmentInfo: attempt to query data-related info about a buffer which contains no data or "
                "is currently owned by the acquisition engine");
  }
  if (cmd == SEGMENT_INFO_BASE || cmd == SEGMENT_INFO_SIZE) {
    void* base = nullptr;
    uint64_t size = 0;
    if (composite_) {
      base = blocks_[index].address;
      size = blocks_[index].size;
    } else if (!data) {
      base = blocks_.front().address;
      size = blocks_.front().size;
    } else {
      // Virtual segments follow each other in the single block; records that
      // claim more room than the block has must not send the consumer past it.
      uint64_t offset = 0;
      bool inside = true;
      // Example: a 1000-byte block with segments of 400, 400 and 300 gives index 2 an offset of
      // 800. Its size 300 exceeds the 200 left, so the query fails. offset never exceeds the block
      // size, so the subtractions cannot wrap.
      for (uint32_t i = 0; i < index && inside; ++i) {
        const uint64_t s = segmentFills_[i].segmentSize;
        inside = s <= blocks_.front().size - offset;
        if (inside) offset += s;
      }
      size = segmentFills_[index].segmentSize;
      if (!inside || size > blocks_.front().size - offset) {
        return Fail(GC_ERR_ERROR, "GetBufferSegmentInfo: the segment lies outside the buffer memory");
      }
      base = static_cast<uint8_t*>(blocks_.front().address) + offset;
    }
    if (cmd == SEGMENT_INFO_BASE) return WriteInfoPtr(piType, pBuffer, piSize, base);
    return WriteInfoSizeT(piType, pBuffer, piSize, static_cast<size_t>(size));
  }
  // A composite buffer may have fewer segment records than blocks.
  if (index >= segmentFills_.size())
    return Fail(GC_ERR_ERROR, "GetBufferSegmentInfo: missing info about given buffer segment");
  const SegmentFill& rec = segmentFills_[index];
  switch (cmd) {
    case SEGMENT_INFO_IS_INCOMPLETE:
      // A segment whose completeness is flagged as undetermined has no answer for this command.
      if (rec.completenessUndetermined)
        return Fail(GC_ERR_NOT_AVAILABLE, "GetBufferSegmentInfo: completeness of the segment is unknown");
      return WriteInfoBool8(piType, pBuffer, piSize, rec.complete == 0);
    case SEGMENT_INFO_SIZE_FILLED: return WriteInfoSizeT(piType, pBuffer, piSize, static_cast<size_t>(rec.sizeFilled));
    // Only SEGMENT_INFO_DATA_SIZE can reach this default, because the earlier checks allow no
    // other command.
    default: return WriteInfoSizeT(piType, pBuffer, piSize, static_cast<size_t>(rec.dataSize));
  }
}

// With a null pChunkData, only the chunk count is returned. Otherwise *piNumChunks is the capacity
// and receives the count written.
GC_ERROR GenTLBuffer::GetBufferChunkData(SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) {
  RecursiveLock lock(GetLock());
  if (piNumChunks == nullptr)
    return Fail(GC_ERR_INVALID_PARAMETER, "GetBufferChunkData: invalid number-of_chunks pointer");
  if (!HoldsData()) {
    return Fail(GC_ERR_NOT_AVAILABLE,
                "GetBufferChunkData: attempt to query data-related info about a buffer which contains no data or is "
                "currently owned by the acquisition engine");
  }
  bool contains = false;
  // Whether chunk data exists is decided by the hook before any parsing is tried.
  GC_ERROR rc = GetContainsChunkData(contains);
  if (rc != GC_ERR_SUCCESS) return rc;
  if (!contains) return Fail(GC_ERR_NO_DATA, "GetBufferChunkData: no valid chunk data in the buffer");
  std::vector<SINGLE_CHUNK_DATA> chunks;
  rc = GetChunkList(chunks);
  if (rc != GC_ERR_SUCCESS) return rc;
  if (pChunkData == nullptr) {
    *piNumChunks = chunks.size();
    return GC_ERR_SUCCESS;
  }
  if (*piNumChunks < chunks.size()) {
    // Nothing is copied and *piNumChunks is left unchanged when the capacity is too small.
    return Fail(GC_ERR_BUFFER_TOO_SMALL, "GetBufferChunkData: the buffer is not sufficient for the complete chunk data.");
  }
  std::copy(chunks.begin(), chunks.end(), pChunkData);
  *piNumChunks = chunks.size();
  return GC_ERR_SUCCESS;
}

// ---- Chunk layouts ----

GC_ERROR GenTLBuffer::ParseFirstBlockChunks(uint64_t size, bool bigEndian, const char* failure,
                                            std::vector<SINGLE_CHUNK_DATA>& chunks) {
  RecursiveLock lock(GetLock());
  // The chunk area must fit within both the filled data and the buffer memory.
  if (size > fill_.dataSize || size > GetBufferSize())
    return Fail(GC_ERR_ERROR, "GetBufferChunkData: reported chunk data size overflows the buffer");
  // An empty chunk area is a success and adds no chunks.
  if (size == 0) return GC_ERR_SUCCESS;
  if (!ChunkLayout::Parse(static_cast<const uint8_t*>(GetBaseAddress()), size, bigEndian, chunks))
    return Fail(GC_ERR_PARSING_CHUNK_DATA, failure);
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBuffer::ParseGevChunks(uint64_t size, std::vector<SINGLE_CHUNK_DATA>& chunks) {
  // GEV chunk layouts are parsed big-endian and U3V layouts little-endian, both from the start of
  // the first block.
  return ParseFirstBlockChunks(size, true, "GetBufferChunkData: invalid GEV chunk data layout discovered", chunks);
}

GC_ERROR GenTLBuffer::ParseU3vChunks(uint64_t size, std::vector<SINGLE_CHUNK_DATA>& chunks) {
  return ParseFirstBlockChunks(size, false, "GetBufferChunkData: invalid U3V chunk data layout discovered", chunks);
}

// The data range is parsed as given, little-endian, and without the buffer lock. The caller has to
// pass a range that lies within the buffer.
GC_ERROR GenTLBuffer::ParseGenDCChunks(const uint8_t* data, uint64_t length, std::vector<SINGLE_CHUNK_DATA>& chunks) {
  if (!ChunkLayout::Parse(data, length, false, chunks))
    return Fail(GC_ERR_PARSING_CHUNK_DATA, "GetBufferChunkData: invalid GenDC chunk data layout discovered");
  return GC_ERR_SUCCESS;
}

// Forwards directly to ChunkLayout; remaining is passed through as ChunkLayout sets it.
bool GenTLBuffer::ConvertChunkTrailers(uint8_t* data, uint64_t length, bool bigEndian, bool leadingChunk,
                                       uint64_t& remaining) {
  return ChunkLayout::ConvertTrailers(data, length, bigEndian, leadingChunk, remaining);
}

}  // namespace GenTLCore
