/*
 * Runs a data stream's buffer life cycle and its stream-level queries. Announced buffers live in
 * `buffers_`, keyed by handle. Queued buffers wait in `inputQueue_` until the engine runs, and
 * from then on go straight to the engine. A dedicated thread, started by StartAcquisition and
 * joined by StopStreaming, waits for filled buffers and pushes them into the new-buffer event's
 * output queue, following the buffer handling mode and using auxiliary buffers in the overwrite
 * modes. The stream lock guards the containers, the buffer lock is always taken after it, and
 * atomics carry the flags and counters the thread shares. OnActivate must run before OnOpen,
 * because OnOpen refuses to open without the event that OnActivate creates.
 */
#include "core/modules/GenTLDataStream.h"

#include <pthread.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>

#include "core/BrandingControl.h"
#include "core/Identifiers.h"
#include "core/InfoWriters.h"
#include "core/TLLogMessage.h"
#include "core/TLSControl.h"
#include "core/modules/GenDCDescriptorWriter.h"
#include "core/modules/PortURLInfo.h"
#include "core/modules/RegisterDesc.h"

namespace GenTLCore {

namespace {

// Doubles as the "acquire until stopped" value of `numToAcquire_` and as the cap of the saturating
// sum of composite segment sizes.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// Records the code and text as the last error and hands the code back, so error paths can be
// written as `return Fail(...)`.
GC_ERROR Fail(GC_ERROR code, const char* text) {
  SetLastError(code, text);
  return code;
}

// Reverses GenTLBuffer::GetHandle, which casts the buffer to its GenTLHandle base; only handles
// produced that way may come in here.
GenTLBuffer* BufferOf(BUFFER_HANDLE handle) {
  return static_cast<GenTLBuffer*>(static_cast<GenTLHandle*>(handle));
}

// Two blocks overlap when they start at the same address or the higher one
// starts inside the lower one.
bool Overlap(const BufferBlock& a, const BufferBlock& b) {
  const auto pa = reinterpret_cast<uintptr_t>(a.address);
  const auto pb = reinterpret_cast<uintptr_t>(b.address);
  if (pa == pb) return true;
  // Example: a at 0x1000 with size 0x100 and b at 0x1080 give 0x80 < 0x100, so they overlap; b at
  // 0x1100 gives 0x100, which is not below 0x100, so adjacent blocks do not overlap. A zero-sized
  // block overlaps only at an equal address.
  return pa < pb ? pb - pa < a.size : pa - pb < b.size;
}

// The fixed stream registers, which InitRegMap copies into the register map and RegisterTable
// exposes.
const RegisterDesc kStreamRegisters[] = {
    {4001, RegisterTypeString, 0x00000000, 128, RegisterAccessRO, 0},
    {4002, RegisterTypeUInt32, 0x10000000, 4, RegisterAccessRO, 0},
    {4003, RegisterTypeUInt32, 0x10000004, 4, RegisterAccessRO, 0},
    {4004, RegisterTypeUInt32, 0x10000008, 4, RegisterAccessRW, 0},
    {4005, RegisterTypeUInt32, 0x1000000C, 4, RegisterAccessRO, 0},
    {4006, RegisterTypeUInt32, 0x10000010, 4, RegisterAccessRO, 0},
    {4007, RegisterTypeUInt32, 0x10000014, 4, RegisterAccessRO, 0},
    {4008, RegisterTypeUInt32, 0x20000000, 4, RegisterAccessRO, 0},
    {4009, RegisterTypeInt32, 0x20000004, 4, RegisterAccessRW, 0},
    {4010, RegisterTypeInt32, 0x20000008, 4, RegisterAccessRW, 0},
    {4011, RegisterTypeUInt32, 0x2000000C, 4, RegisterAccessWO, 0},
    {4012, RegisterTypeUInt32, 0x20000010, 4, RegisterAccessRW, 0},
    {4013, RegisterTypeUInt32, 0x0F000000, 4, RegisterAccessRO, 0},
    {4014, RegisterTypeUInt32, 0x0E000000, 4, RegisterAccessWO, 0},
    {4015, RegisterTypeUInt32, 0x0E000004, 4, RegisterAccessWO, 0},
    {4016, RegisterTypeUInt32, 0x0E000008, 4, RegisterAccessWO, 0},
    {4017, RegisterTypeUInt32, 0x0E00000C, 4, RegisterAccessWO, 0},
};

}  // namespace

// A span over the static array, with no copy; it stays valid for the life of the program.
std::span<const RegisterDesc> GenTLDataStream::RegisterTable() { return kStreamRegisters; }

// ---------------------------------------------------------------------------
// Construction and identity

GenTLDataStream::GenTLDataStream(const CountedPtr<StreamTag>& tag) : tag_(tag) {
  // Only binds the thread body; the thread starts only in StartAcquisitionThread, during
  // StartAcquisition.
  thread_.SetExecutor(this, &GenTLDataStream::AcquisitionThreadMain);
  thread_.SetName("qtl-acquisition");
  // A stream without a tag gets no id and is marked unusable; GetDisplayName then answers an empty
  // string and MatchesProbe answers false.
  if (tag_) {
    id_ = MakeStreamId(tag_->GetName(), tag_->GetIdInDevice());
  } else {
    QTL_LOG("Assert", LogLevelInfo) << "Data stream not fully constructed due to an internal error." << std::endl;
    MarkUnusable();
  }
}

GenTLDataStream::~GenTLDataStream() = default;

std::string GenTLDataStream::GetDisplayName() { return tag_ ? tag_->GetDisplayName() : std::string(); }

bool GenTLDataStream::MatchesProbe(const std::string& key, const std::string& value) {
  // A function-local static, so the branding's key list is read once, at the first call, and
  // shared by every stream afterwards.
  static const TextList keys = GetBranding()->GetStreamLookupKeys();
  // Keys outside the branding's list are refused before the stream lock is taken.
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) return false;
  RecursiveLock lock(GetLock());
  return tag_ && tag_->MatchesProbe(key, value);
}

int32_t GenTLDataStream::OnOpen() {
  // `newBufferEvent_` stays null when OnActivate could not create or add the event; the open fails
  // here, so later code may use the event whenever the stream is open.
  if (!newBufferEvent_) return Fail(GC_ERR_OUT_OF_MEMORY, "StreamOpen: failed to instantiate the new buffer event");
  // Every flag and counter is reset before the transport's OnStreamOpen, so a reopened stream does
  // not inherit the state of an earlier session.
  registerStreaming_ = false;
  engineRunning_.store(false);
  acquisitionActive_.store(false);
  numToAcquire_.store(0);
  lostBlocks_.store(0);
  deliveredSinceStart_.store(0);
  const GC_ERROR rc = OnStreamOpen();
  if (rc != GC_ERR_SUCCESS) return rc;
  thread_.ResetSchedulingParameters();
  thread_.RaisePriority();
  // This overwrites any auxiliary buffer count written through the register before the open.
  auxBufferCount_ = GetBranding()->GetDefaultNumAuxBuffers();
  return GC_ERR_SUCCESS;
}

int32_t GenTLDataStream::OnClose() {
  // Streaming stops first, so the engine and the thread no longer touch the buffers that the next
  // steps discard and release.
  if (acquisitionActive_.load()) StopStreaming();
  DiscardAll();
  SetAuxBuffers(0, 0);
  OnStreamClose();
  // Dropping the map releases the stream's references to every announced buffer, after
  // OnStreamClose has run.
  buffers_.clear();
  // The scheduling values, the handling mode and the unusable flag go back to their defaults, so
  // the next open starts clean.
  policy_ = NotSet;
  priority_ = NotSet;
  mode_.store(OldestFirst);
  unusable_.store(false);
  return GC_ERR_SUCCESS;
}

// Once set, QueueBuffer and FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT) refuse to work until OnClose
// clears the flag again.
void GenTLDataStream::OnUnusable() { unusable_.store(true); }

void GenTLDataStream::OnActivate() {
  InitRegMap();
  GenTLBranding* b = GetBranding();
  // The register map, which holds the XML, is built first, because the local port URL refers to
  // `xml_`.
  SetPortURLs({PortURLInfo::MakeLocal(b->GetDataStreamXmlFileName(), xml_, b->GetDataStreamXmlSha1())});
  try {
    CountedPtr<GenTLNewBufferEvent> event(new GenTLNewBufferEvent());
    event->Activate();
    // When AddEvent refuses the event, `newBufferEvent_` stays null, just as it does after a
    // bad_alloc, and OnOpen then reports the missing event.
    if (AddEvent(event)) newBufferEvent_ = event;
  } catch (const std::bad_alloc&) {
    // Opening the handle reports the missing event.
  }
  InitStandardEvents(true, false, 0);
  SetEventsInitialized();
}

void GenTLDataStream::InitRegMap() {
  // The XML is read before the registers are added, because its length sizes the string register
  // added below.
  xml_ = GetBranding()->GetDataStreamXml();
  AddRegisters(std::vector<RegisterDesc>(std::begin(kStreamRegisters), std::end(kStreamRegisters)));
  if (!xml_.empty()) AddStringRegister(PortURLInfo::XmlAddress, xml_.size(), RegisterAccessRO, RegXml);
  // ExtendRegMap runs before FinalizeRegMap, so a subclass can add its own registers to the map
  // before it is finalized.
  ExtendRegMap();
  FinalizeRegMap();
}

// ---------------------------------------------------------------------------
// Default transport hooks

uint64_t GenTLDataStream::GetPayloadSize() { return 0; }

// With no flows, GetFlowMappingTable answers an empty table and the flow queries answer
// GC_ERR_NO_DATA.
std::vector<uint64_t> GenTLDataStream::GetFlowSizes() { return {}; }

std::vector<uint8_t> GenTLDataStream::GetFlowMappingTable() {
  // The table is rebuilt from the current flow sizes at each call, not from the `flowSizes_`
  // captured at start.
  const std::vector<uint64_t> flows = GetFlowSizes();
  if (flows.empty()) return {};
  return GenDCDescriptorWriter::BuildFlowMappingTable(flows);
}

GC_ERROR GenTLDataStream::GetCustomStreamInfo(STREAM_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
  // The default for commands at or above STREAM_INFO_CUSTOM_ID; a subclass overrides this to
  // answer its own commands.
  return Fail(GC_ERR_NOT_IMPLEMENTED, "GetStreamInfo: unknown stream info command requested");
}

CountedPtr<GenTLBuffer> GenTLDataStream::CreateCompositeBuffer(const std::vector<BufferBlock>&, void*, bool) {
  // The default has no composite buffers, and FinishAnnounce turns the null result into
  // GC_ERR_OUT_OF_MEMORY.
  return CountedPtr<GenTLBuffer>();
}

// Default: the engine has no thread of its own to tune, so ApplyEngineThreadPriority logs an error
// whenever the branding asks for synced scheduling.
bool GenTLDataStream::SetEngineThreadScheduling(int32_t, int32_t) { return false; }

bool GenTLDataStream::GetEngineThreadScheduling(int32_t&, int32_t&) { return false; }

std::vector<uint8_t> GenTLDataStream::GetPrefetchDescriptor() { return {}; }

// This starts AcquisitionThreadMain, the executor bound in the constructor.
bool GenTLDataStream::StartAcquisitionThread() { return thread_.Start(); }

// ---------------------------------------------------------------------------
// Buffers

GenTLBuffer* GenTLDataStream::FindBuffer(BUFFER_HANDLE hBuffer) {
  // The caller holds the stream lock; an unknown handle gives null.
  const auto it = buffers_.find(hBuffer);
  return it == buffers_.end() ? nullptr : it->second.get();
}

GenTLBuffer* GenTLDataStream::FindOverlappingBuffer(const std::vector<BufferBlock>& segments) {
  // A linear scan over every block of every announced buffer against every new segment, so its
  // cost grows with the product of the three counts.
  for (const auto& entry : buffers_) {
    for (const BufferBlock& block : entry.second->Segments())
      for (const BufferBlock& segment : segments)
        if (Overlap(block, segment)) return entry.second.get();
  }
  return nullptr;
}

uint64_t GenTLDataStream::GetMaxBufferSize() {
  RecursiveLock lock(GetLock());
  uint64_t largest = 0;
  // The largest total size, or 0 when nothing is announced; StartAcquisition uses it to size the
  // aux buffers when no payload size is required.
  for (const auto& entry : buffers_) largest = std::max(largest, entry.second->GetTotalSize());
  return largest;
}

size_t GenTLDataStream::GetNumAuxBuffers() {
  RecursiveLock lock(GetLock());
  return auxBuffers_.size();
}

size_t GenTLDataStream::GetInputQueueSize() {
  RecursiveLock lock(GetLock());
  return inputQueue_.size();
}

GC_ERROR GenTLDataStream::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate,
                                         CountedPtr<GenTLBuffer>& buffer) {
  RecursiveLock lock(GetLock());
  // A null pointer is refused only here, because CreateAndAnnounceBuffer takes a null address to
  // mean memory the producer allocates, as AllocAndAnnounceBuffer requests.
  if (pBuffer == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "AnnounceBuffer: invalid buffer pointer");
  return CreateAndAnnounceBuffer(pBuffer, iSize, pPrivate, buffer);
}

GC_ERROR GenTLDataStream::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, CountedPtr<GenTLBuffer>& buffer) {
  RecursiveLock lock(GetLock());
  return CreateAndAnnounceBuffer(nullptr, iSize, pPrivate, buffer);
}

GC_ERROR GenTLDataStream::AnnounceCompositeBuffer(size_t iNumSegments, void** ppSegments, size_t* piSizes,
                                                  void* pPrivate, CountedPtr<GenTLBuffer>& buffer) {
  RecursiveLock lock(GetLock());
  // The order of checks is branding support, then the array pointers, then the count, then each
  // segment pointer; zero sizes and overlaps are checked later, in
  // CreateAndAnnounceCompositeBuffer.
  if (!GetBranding()->SupportsFlowsAndCompositeBuffers()) {
    return Fail(GC_ERR_NOT_IMPLEMENTED,
                "AnnounceCompositeBuffer: this transport layer implementation does not support composite buffers");
  }
  if (ppSegments == nullptr || piSizes == nullptr)
    return Fail(GC_ERR_INVALID_PARAMETER, "AnnounceCompositeBuffer: invalid input array pointer");
  if (iNumSegments == 0) return Fail(GC_ERR_INVALID_PARAMETER, "AnnounceCompositeBuffer: announced zero segments");
  for (size_t i = 0; i < iNumSegments; ++i)
    if (ppSegments[i] == nullptr)
      return Fail(GC_ERR_INVALID_PARAMETER, "AnnounceCompositeBuffer: invalid segment pointer");
  return CreateAndAnnounceCompositeBuffer(iNumSegments, ppSegments, piSizes, pPrivate, buffer);
}

GC_ERROR GenTLDataStream::CreateAndAnnounceBuffer(void* address, uint64_t size, void* userPointer,
                                                  CountedPtr<GenTLBuffer>& out) {
  // Size is checked before overlap; the overlap check is skipped for producer memory, because the
  // buffer allocates that memory itself.
  if (size == 0) return Fail(GC_ERR_BUFFER_TOO_SMALL, "AnnounceBuffer: announcing zero-sized buffer/segment");
  if (address != nullptr && FindOverlappingBuffer({BufferBlock{address, size}}) != nullptr) {
    return Fail(GC_ERR_RESOURCE_IN_USE, "AnnounceBuffer: attempt to announce duplicate or overlapping buffer/segment");
  }
  // While streaming, a new buffer must be allowed by the branding and must hold a whole payload,
  // since PrepareBuffer in FinishAnnounce makes it usable immediately.
  if (acquisitionActive_.load()) {
    if (!GetBranding()->AllowAnnounceDuringAcquisition())
      return Fail(GC_ERR_BUSY, "AnnounceBuffer: announcing buffers during acquisition not supported");
    if (RequiresPayloadSize() && GetPayloadSize() > size) {
      return Fail(GC_ERR_BUFFER_TOO_SMALL,
                  "AnnounceBuffer: the buffer announced while actively streaming is smaller than required");
    }
  }
  CountedPtr<GenTLBuffer> buffer;
  try {
    // The GenTLBuffer constructor throws std::bad_alloc when it cannot get producer memory, and
    // that is reported as GC_ERR_OUT_OF_MEMORY.
    buffer = CreateBuffer(address, size, userPointer, false);
  } catch (const std::bad_alloc&) {
    return GC_ERR_OUT_OF_MEMORY;
  }
  return FinishAnnounce(buffer, address != nullptr ? " (consumer alloc'd)" : " (producer alloc'd)", out);
}

GC_ERROR GenTLDataStream::CreateAndAnnounceCompositeBuffer(size_t count, void** addresses, const size_t* sizes,
                                                           void* userPointer, CountedPtr<GenTLBuffer>& out) {
  std::vector<BufferBlock> segments;
  try {
    // With the reservation made, the push_back calls below cannot throw.
    segments.reserve(count);
  } catch (const std::bad_alloc&) {
    return GC_ERR_OUT_OF_MEMORY;
  }
  for (size_t i = 0; i < count; ++i) segments.push_back(BufferBlock{addresses[i], sizes[i]});
  uint64_t total = 0;
  // A zero first segment is reported before any overlap; a zero later segment is reported only
  // when the overlap checks, which run once at i == 0 over all segments, pass.
  for (size_t i = 0; i < count; ++i) {
    if (sizes[i] == 0) return Fail(GC_ERR_BUFFER_TOO_SMALL, "AnnounceBuffer: announcing zero-sized buffer/segment");
    if (i == 0) {
      // Sorted by address, any two overlapping segments show up as neighbours.
      std::vector<BufferBlock> sorted(segments);
      std::sort(sorted.begin(), sorted.end(), [](const BufferBlock& a, const BufferBlock& b) {
        return reinterpret_cast<uintptr_t>(a.address) < reinterpret_cast<uintptr_t>(b.address);
      });
      for (size_t j = 1; j < sorted.size(); ++j) {
        if (Overlap(sorted[j - 1], sorted[j])) {
          return Fail(GC_ERR_RESOURCE_IN_USE,
                      "AnnounceBuffer: attempt to announce composite buffer with mutually overlapping segments");
        }
      }
      if (FindOverlappingBuffer(segments) != nullptr) {
        return Fail(GC_ERR_RESOURCE_IN_USE,
                    "AnnounceBuffer: attempt to announce duplicate or overlapping buffer/segment");
      }
    }
    // Saturating sum. Example: with total = max - 10 and a segment of 20, 20 > 10, so the total
    // becomes kNoLimit instead of wrapping to 9.
    total = sizes[i] > kNoLimit - total ? kNoLimit : total + sizes[i];
  }
  if (acquisitionActive_.load()) {
    if (!GetBranding()->AllowAnnounceDuringAcquisition())
      return Fail(GC_ERR_BUSY, "AnnounceBuffer: announcing buffers during acquisition not supported");
    if (RequiresPayloadSize() && GetPayloadSize() > total) {
      return Fail(GC_ERR_BUFFER_TOO_SMALL,
                  "AnnounceBuffer: the buffer announced while actively streaming is smaller than required");
    }
    // `flowSizes_` was captured by StartAcquisition; segment i must be able to hold flow i, and
    // surplus segments are not checked.
    if (count < flowSizes_.size()) {
      return Fail(GC_ERR_BUFFER_TOO_SMALL,
                  "AnnounceBuffer: the buffer announced while actively streaming has less segments than required");
    }
    for (size_t i = 0; i < flowSizes_.size(); ++i) {
      if (sizes[i] < flowSizes_[i]) {
        return Fail(GC_ERR_BUFFER_TOO_SMALL,
                    "AnnounceBuffer: the buffer announced while actively streaming contains segments with size "
                    "insufficient for the flow mapping table");
      }
    }
  }
  CountedPtr<GenTLBuffer> buffer;
  try {
    buffer = CreateCompositeBuffer(segments, userPointer, false);
  } catch (const std::bad_alloc&) {
    return GC_ERR_OUT_OF_MEMORY;
  }
  return FinishAnnounce(buffer, " (composite)", out);
}

GC_ERROR GenTLDataStream::FinishAnnounce(CountedPtr<GenTLBuffer>& buffer, const char* kind,
                                         CountedPtr<GenTLBuffer>& out) {
  // A null result from a create hook is reported as a memory failure, without a last-error
  // message.
  if (!buffer) return GC_ERR_OUT_OF_MEMORY;
  try {
    buffer->Activate();
    // A buffer announced during acquisition is prepared for the engine at once, under its own
    // lock, but stays unqueued until the consumer queues it.
    if (acquisitionActive_.load()) {
      RecursiveLock bufferLock(buffer->GetLock());
      if (!PrepareBuffer(*buffer))
        return Fail(GC_ERR_OUT_OF_MEMORY, "AnnounceBuffer: failed to prepare the buffer for streaming");
    }
    // Room in the input queue for every announced buffer: queueing then
    // never allocates.
    inputQueue_.reserve(buffers_.size() + 1);
    // The key is the buffer's own handle, so it is unique while the buffer lives; reserving before
    // the emplace means a throw leaves the map unchanged.
    buffers_.emplace(buffer->GetHandle(), buffer);
  } catch (const std::bad_alloc&) {
    return GC_ERR_OUT_OF_MEMORY;
  }
  QTL_LOG("Stream", LogLevelInfo) << "Announcing buffer" << kind << ", " << buffer->Segments().size()
                                  << " segments, total size " << buffer->GetTotalSize() << " bytes, user ptr "
                                  << buffer->GetUserPointer() << ", log-id " << buffer->GetLogID() << std::endl;
  // `out` is set only on success; every failure leaves it untouched.
  out = buffer;
  return GC_ERR_SUCCESS;
}

void GenTLDataStream::UnannounceBuffer(const CountedPtr<GenTLBuffer>& buffer) {
  RecursiveLock lock(GetLock());
  // A null or queued buffer is ignored without an error, and the call does not check that the
  // buffer is announced.
  if (!buffer || buffer->IsQueued()) return;
  buffers_.erase(buffer->GetHandle());
}

GC_ERROR GenTLDataStream::RevokeBuffer(const CountedPtr<GenTLBuffer>& buffer, void** pBuffer, void** pPrivate) {
  RecursiveLock lock(GetLock());
  if (acquisitionActive_.load() && !GetBranding()->AllowAnnounceDuringAcquisition())
    return Fail(GC_ERR_BUSY, "RevokeBuffer: revoking buffers during acquisition not supported");
  // The handle must map to this very object, so a buffer from another stream is refused even if
  // its handle exists here.
  if (!buffer || FindBuffer(buffer->GetHandle()) != buffer.get())
    return Fail(GC_ERR_INVALID_HANDLE, "RevokeBuffer: no such buffer object exists within  this stream.");
  if (buffer->IsQueued()) return Fail(GC_ERR_BUSY, "RevokeBuffer: attempt to revoke a queued buffer.");
  QTL_LOG("Stream", LogLevelInfo) << "Revoking buffer " << buffer->GetLogID() << std::endl;
  // The extra reference keeps the buffer alive after the erase, while its pointers are read out.
  CountedPtr<GenTLBuffer> keep(buffer);
  buffers_.erase(buffer->GetHandle());
  // Gives null for producer memory and for composite buffers, as GetUserAllocatedBase defines.
  if (pBuffer != nullptr) *pBuffer = keep->GetUserAllocatedBase();
  if (pPrivate != nullptr) *pPrivate = keep->GetUserPointer();
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLDataStream::QueueBuffer(BUFFER_HANDLE hBuffer) {
  RecursiveLock lock(GetLock());
  if (unusable_.load()) {
    return Fail(GC_ERR_ACCESS_DENIED,
                "QueueBuffer: the stream is marked as non-functional, check and reopen the device.");
  }
  GenTLBuffer* buffer = FindBuffer(hBuffer);
  if (buffer == nullptr)
    return Fail(GC_ERR_INVALID_HANDLE, "QueueBuffer: the required buffer was not announced in the data stream.");
  // The lock order is the stream lock and then the buffer lock, as everywhere in this file.
  RecursiveLock bufferLock(buffer->GetLock());
  if (buffer->IsQueued()) return Fail(GC_ERR_RESOURCE_IN_USE, "QueueBuffer: the buffer is already queued");
  QueueOneBuffer(*buffer);
  return GC_ERR_SUCCESS;
}

void GenTLDataStream::QueueOneBuffer(GenTLBuffer& buffer) {
  // The flag is set before the buffer moves on; while the engine is not running, the buffer waits
  // in the input queue for QueueInputToEngine.
  buffer.SetQueued(true);
  if (engineRunning_.load()) {
    buffer.SetAcquiring(true);
    QueueBufferToEngine(buffer);
  } else {
    inputQueue_.push_back(&buffer);
  }
}

void GenTLDataStream::ReturnToQueue(GenTLBuffer& buffer) {
  // Aux buffers return to their own queue, so they never mix with the consumer's buffers in the
  // input queue.
  if (buffer.IsAuxiliary())
    auxQueue_.push_back(&buffer);
  else
    inputQueue_.push_back(&buffer);
}

void GenTLDataStream::RequeueUnqueued() {
  for (const auto& entry : buffers_) {
    GenTLBuffer& buffer = *entry.second;
    RecursiveLock bufferLock(buffer.GetLock());
    // Only buffers whose queued flag is clear are queued; those already flagged are left where
    // they are.
    if (!buffer.IsQueued()) QueueOneBuffer(buffer);
  }
}

void GenTLDataStream::DiscardAll() {
  // The output queue is flushed first, then every buffer still in the input queue is emptied and
  // unqueued; buffers inside the engine are not touched, so callers stop streaming first, which
  // moves them into the input queue.
  if (newBufferEvent_) newBufferEvent_->Flush();
  inputQueue_.for_each([](GenTLBuffer* buffer) {
    buffer->ClearFilled();
    buffer->SetQueued(false);
  });
  inputQueue_.clear();
}

GC_ERROR GenTLDataStream::FlushQueue(ACQ_QUEUE_TYPE iOperation) {
  RecursiveLock lock(GetLock());
  switch (iOperation) {
    case ACQ_QUEUE_INPUT_TO_OUTPUT:
      // Each waiting buffer goes to the output queue empty, with its fill cleared; buffers already
      // inside the engine stay there.
      while (!inputQueue_.empty()) {
        GenTLBuffer* buffer = inputQueue_.front();
        inputQueue_.pop_front();
        buffer->ClearFilled();
        if (!newBufferEvent_ || !newBufferEvent_->PushBuffer(buffer->GetHandle(), buffer->GetUserPointer())) {
          // Not lost: without room in the output queue it stays an empty,
          // unqueued buffer the consumer may queue again.
          buffer->SetQueued(false);
        }
      }
      return GC_ERR_SUCCESS;
    case ACQ_QUEUE_OUTPUT_DISCARD:
      // Only the output queue is emptied; input and engine buffers keep their places.
      if (newBufferEvent_) newBufferEvent_->Flush();
      return GC_ERR_SUCCESS;
    case ACQ_QUEUE_ALL_TO_INPUT:
      // Stopping reclaims the engine's buffers into the input queue, and with the engine stopped,
      // RequeueUnqueued also queues into the input queue.
      if (acquisitionActive_.load()) StopStreaming();
      if (newBufferEvent_) newBufferEvent_->Flush();
      RequeueUnqueued();
      return GC_ERR_SUCCESS;
    case ACQ_QUEUE_UNQUEUED_TO_INPUT:
      if (unusable_.load()) {
        return Fail(GC_ERR_ACCESS_DENIED,
                    "FlushQueue (unqueued to input): the stream is marked as non-functional, check and reopen the "
                    "device.");
      }
      // No stop here: newly queued buffers go straight to the engine if it runs, and
      // QueueInputToEngine then hands over whatever waits, doing nothing when the engine is
      // stopped.
      RequeueUnqueued();
      QueueInputToEngine();
      return GC_ERR_SUCCESS;
    case ACQ_QUEUE_ALL_DISCARD:
      // Stopping first moves the engine's buffers into the input queue, so DiscardAll then
      // unqueues them too.
      if (acquisitionActive_.load()) StopStreaming();
      DiscardAll();
      return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_NOT_IMPLEMENTED, "FlushQueue: unknown queue flush operation requested");
  }
}

GC_ERROR GenTLDataStream::GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
  RecursiveLock lock(GetLock());
  // The index is checked before the pointer, so an out-of-range index reports GC_ERR_INVALID_INDEX
  // even with a null pointer.
  if (iIndex >= buffers_.size())
    return Fail(GC_ERR_INVALID_INDEX, "GetBufferID: invalid buffer index, exceeding number of buffers");
  if (phBuffer == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "GetBufferID: invalid buffer handle pointer.");
  auto it = buffers_.begin();
  // The index follows the iteration order of `buffers_`, and reaching it walks the entries one by
  // one.
  std::advance(it, iIndex);
  *phBuffer = it->first;
  return GC_ERR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Acquisition

GC_ERROR GenTLDataStream::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
  RecursiveLock lock(GetLock());
  QTL_LOG("Stream", LogLevelInfo) << "Acquisition start requested" << std::endl;
  // The checks run in this order: register streaming, already started, flags, count, announced
  // buffers; `numToAcquire_` is stored before the last of these checks.
  if (registerStreaming_)
    return Fail(GC_ERR_BUSY, "StartAcquisition: not allowed during active persistence operation");
  if (acquisitionActive_.load()) return Fail(GC_ERR_RESOURCE_IN_USE, "StartAcquisition: acquisition already started");
  if (iStartFlags != 0)
    return Fail(GC_ERR_NOT_IMPLEMENTED, "StartAcquisition: the requested acquisition start flag(s) not implemented");
  if (iNumToAcquire == 0)
    return Fail(GC_ERR_INVALID_PARAMETER, "StartAcquisition: the consumer requested to acquire zero buffers");
  numToAcquire_.store(iNumToAcquire);
  deliveredSinceStart_.store(0);
  if (buffers_.empty())
    return Fail(GC_ERR_INVALID_BUFFER, "StartAcquisition: no buffers announced, nothing to be acquired");

  uint64_t required = 0;
  // Example: with a payload size of 1000, a buffer of 999 bytes fails the start; a payload size of
  // 0 fails as well.
  if (RequiresPayloadSize()) {
    required = GetPayloadSize();
    if (required == 0)
      return Fail(GC_ERR_ERROR, "StartAcquisition: the reported stream payload size is zero, nothing to be acquired");
    for (const auto& entry : buffers_) {
      if (entry.second->GetTotalSize() < required) {
        return Fail(GC_ERR_BUFFER_TOO_SMALL,
                    "StartAcquisition: one or more of the announced buffers are smaller than required");
      }
    }
  }
  // Only composite buffers are checked against the flows. Example: flows {100, 200} against
  // segments {150, 150} fail at segment 1, because 150 < 200.
  if (GetBranding()->SupportsFlowsAndCompositeBuffers()) {
    flowSizes_ = GetFlowSizes();
    const size_t n = flowSizes_.size();
    if (n > 0) {
      for (const auto& entry : buffers_) {
        if (!entry.second->IsComposite()) continue;
        const std::vector<BufferBlock>& segments = entry.second->Segments();
        if (segments.size() < n) {
          return Fail(GC_ERR_BUFFER_TOO_SMALL,
                      "StartAcquisition: one or more of the announced composite buffers has less segments than "
                      "required");
        }
        for (size_t i = 0; i < n; ++i) {
          if (segments[i].size < flowSizes_[i]) {
            return Fail(GC_ERR_BUFFER_TOO_SMALL,
                        "StartAcquisition: one or more of the announced composite buffers contains segments with "
                        "size insufficient for the flow mapping table");
          }
        }
      }
    }
  } else {
    flowSizes_.clear();
  }

  // Each buffer is prepared after ConfigureStream, and the first failure undoes the configuration.
  GC_ERROR rc = ConfigureStream();
  if (rc != GC_ERR_SUCCESS) return rc;
  for (const auto& entry : buffers_) {
    RecursiveLock bufferLock(entry.second->GetLock());
    if (!PrepareBuffer(*entry.second)) {
      DeconfigureStream();
      return Fail(GC_ERR_OUT_OF_MEMORY, "StartAcquisition: failed to prepare the buffers for streaming");
    }
  }

  // Example: with no payload requirement and buffers of 1 MiB and 4 MiB, each aux buffer gets 4
  // MiB; when that fails, acquisition continues without aux buffers.
  if (required == 0) required = GetMaxBufferSize();
  if (required == 0 || !SetAuxBuffers(auxBufferCount_, required)) {
    QTL_LOG("Stream", LogLevelWarning)
        << "StartAcquisition: failed to create required auxiliary buffers, continuing without aux buffers"
        << std::endl;
    SetAuxBuffers(0, 0);
  }
  bool auxPrepared = true;
  for (const CountedPtr<GenTLBuffer>& aux : auxBuffers_) {
    RecursiveLock bufferLock(aux->GetLock());
    // The loop stops at the first buffer that cannot be prepared.
    auxPrepared = PrepareBuffer(*aux);
    if (!auxPrepared) break;
  }
  if (!auxPrepared) {
    // Released only once no buffer lock is held any more.
    QTL_LOG("Stream", LogLevelWarning)
        << "StartAcquisition: failed to prepare aux buffersfor streaming, continuing without aux buffers"
        << std::endl;
    SetAuxBuffers(0, 0);
  }

  rc = StartDeviceStreaming();
  // The aux buffers created above stay allocated after this failure, and the next start resizes
  // them.
  if (rc != GC_ERR_SUCCESS) {
    DeconfigureStream();
    return rc;
  }
  try {
    // With room reserved for every announced buffer, the thread rarely needs to allocate while
    // delivering.
    displaced_.reserve(buffers_.size());
  } catch (const std::bad_alloc&) {
    // The thread grows it when needed.
  }
  // Reset before anything can be delivered, so that no hand-out of this
  // acquisition is lost from the count.
  if (newBufferEvent_) newBufferEvent_->ResetNumDelivered();
  // Set before StartEngine and QueueInputToEngine, because QueueInputToEngine hands nothing over
  // while this flag is clear.
  engineRunning_.store(true);
  if (!StartEngine()) {
    // Nothing would fill the buffers: undo the start before any is handed over.
    StopStreaming();
    return Fail(GC_ERR_ERROR, "StartAcquisition: failed to start the acquisition engine");
  }
  // The input queue is handed over first, then the aux queue.
  QueueInputToEngine();
  if (!StartAcquisitionThread()) {
    // Undo the start: nothing would deliver the buffers handed to the engine.
    StopStreaming();
    return Fail(GC_ERR_ERROR, "StartAcquisition: failed to start the acquisition thread");
  }
  QTL_LOG("Stream", LogLevelInfo) << "Acquisition started" << std::endl;
  // Set last, so every failed start leaves acquisition inactive; the failure paths call
  // StopStreaming, which clears it anyway.
  acquisitionActive_.store(true);
  return GC_ERR_SUCCESS;
}

bool GenTLDataStream::SetAuxBuffers(uint32_t count, uint64_t size) {
  // The aux queue is rebuilt from scratch at the end, so a failed call leaves it empty.
  auxQueue_.clear();
  // Shrinking releases the surplus buffers. Example: with 3 buffers and count 2, one is dropped
  // and the other two are grown to `size`; with count 0, all are dropped and the call answers
  // true.
  if (count < auxBuffers_.size()) {
    auxBuffers_.resize(count);
    if (auxBuffers_.empty()) return true;
  }
  if (count == 0 && auxBuffers_.empty()) return true;
  for (const CountedPtr<GenTLBuffer>& aux : auxBuffers_)
    if (!aux->GrowAuxiliaryMemory(size)) return false;
  try {
    auxBuffers_.reserve(count);
    while (auxBuffers_.size() < count) {
      // Aux buffers are producer memory with no user pointer, created as auxiliary and not
      // announced in `buffers_`.
      CountedPtr<GenTLBuffer> aux = CreateBuffer(nullptr, size, nullptr, true);
      if (!aux) return false;
      aux->Activate();
      auxBuffers_.push_back(aux);
    }
    auxQueue_.reserve(auxBuffers_.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (const CountedPtr<GenTLBuffer>& aux : auxBuffers_) auxQueue_.push_back(aux.get());
  return true;
}

void GenTLDataStream::QueueInputToEngine() {
  // Nothing is handed over while the engine is stopped, so buffers queued before a start wait
  // here.
  if (!engineRunning_.load()) return;
  while (!inputQueue_.empty()) {
    GenTLBuffer* buffer = inputQueue_.front();
    inputQueue_.pop_front();
    buffer->SetAcquiring(true);
    QueueBufferToEngine(*buffer);
  }
  while (!auxQueue_.empty()) {
    GenTLBuffer* buffer = auxQueue_.front();
    auxQueue_.pop_front();
    buffer->SetAcquiring(true);
    QueueBufferToEngine(*buffer);
  }
}

GC_ERROR GenTLDataStream::StopAcquisition(ACQ_STOP_FLAGS iStopFlags) {
  RecursiveLock lock(GetLock());
  QTL_LOG("Stream", LogLevelInfo) << "Acquisition stop requested" << std::endl;
  if (!acquisitionActive_.load()) {
    // When acquisition is not started, the answer depends on the branding: success or
    // GC_ERR_RESOURCE_IN_USE.
    if (GetBranding()->AllowStopWhenNotStarted()) return GC_ERR_SUCCESS;
    return Fail(GC_ERR_RESOURCE_IN_USE, "StopAcquisition: attempt to stop acquisition when it is not started");
  }
  if (!StopStreaming()) return Fail(GC_ERR_IO, "StopAcquisition: failed to stop the streaming");
  if (static_cast<uint32_t>(iStopFlags) > ACQ_STOP_FLAGS_KILL) {
    return Fail(GC_ERR_NOT_IMPLEMENTED, "StopAcquisition: the requested acquisition stop flag(s) not implemented");
  }
  QTL_LOG("Stream", LogLevelInfo) << "Acquisition stopped" << std::endl;
  return GC_ERR_SUCCESS;
}

bool GenTLDataStream::StopStreaming() {
  // Cleared first, so the announce and revoke paths see acquisition as inactive from this point
  // on.
  acquisitionActive_.store(false);
  bool ok = true;
  // Whoever clears the flag stops the device: this stop or the thread's
  // implicit stop, never both.
  if (engineRunning_.exchange(false)) {
    if (!StopDeviceStreaming()) {
      QTL_LOG("Stream", LogLevelError) << "Failed to stop streaming on the device" << std::endl;
      ok = false;
    }
  }
  // The engine first, so that a blocked wait returns and the thread can end.
  StopEngine();
  thread_.Join();
  std::vector<GenTLBuffer*> reclaimed;
  // Reclaimed buffers are no longer acquiring. Consumer buffers go back to the input queue for the
  // next start; aux buffers are not queued, and SetAuxBuffers refills their queue at the next
  // start.
  ReclaimEngineBuffers(reclaimed);
  for (GenTLBuffer* buffer : reclaimed) {
    buffer->SetAcquiring(false);
    if (!buffer->IsAuxiliary()) inputQueue_.push_back(buffer);
  }
  auxQueue_.clear();
  flowSizes_.clear();
  if (!DeconfigureStream()) {
    QTL_LOG("Stream", LogLevelError) << "Failed while deconfiguring the stream" << std::endl;
    ok = false;
  }
  // Every step runs even after a failure; false means the device stop or the deconfiguration
  // failed.
  return ok;
}

void GenTLDataStream::HandToEngine(GenTLBuffer& buffer) {
  // Used for aux buffers after every delivery, for displaced buffers and for failed pushes; the
  // queued flag is not changed.
  buffer.ClearFilled();
  buffer.SetAcquiring(true);
  QueueBufferToEngine(buffer);
}

void GenTLDataStream::AcquisitionThreadMain() {
  for (;;) {
    GenTLBuffer* buffer = nullptr;
    const int status = WaitForFilledBuffer(buffer);
    // EngineStopped comes from StopStreaming, which is a normal end.
    if (status == EngineStopped) return;
    if (status == EngineFailed || status == EngineLost) {
      // Unusable before it shows as not grabbing: a consumer that sees the
      // engine stopped can no longer queue into it.
      unusable_.store(true);
      // The exchange makes sure only one of this path and StopStreaming stops the device.
      if (engineRunning_.exchange(false)) StopDeviceStreaming();
      QTL_LOG("Stream", LogLevelError)
          << "Failure in the acquisition engine, stopping the acquisition thread. The stream (and possibly also the "
             "device) is unuseable."
          << std::endl;
      return;
    }
    if (status != EngineFilled) {
      QTL_LOG("Stream", LogLevelError)
          << "Acquisition engine reports unknown status. Undefined behaviour, stopping the acquisition thread."
          << std::endl;
      return;
    }
    // A filled status without a buffer just waits again.
    if (buffer == nullptr) continue;
    DeliverFilledBuffer(*buffer);
    const uint64_t limit = numToAcquire_.load();
    // Example: with numToAcquire_ = 5, the fifth net delivery stops the device and ends the
    // thread; `acquisitionActive_` stays set until StopAcquisition. Displacements lower the count,
    // so the limit counts net deliveries.
    if (limit != kNoLimit && deliveredSinceStart_.load() >= limit) {
      if (engineRunning_.exchange(false)) StopDeviceStreaming();
      QTL_LOG("Stream", LogLevelInfo)
          << "Implicit stop of the acquisition thread (required number of buffers reached)." << std::endl;
      return;
    }
  }
}

void GenTLDataStream::DeliverFilledBuffer(GenTLBuffer& buffer) {
  // The buffer has left the engine, whatever happens below.
  buffer.SetAcquiring(false);
  const bool aux = buffer.IsAuxiliary();
  const uint32_t mode = mode_.load();
  GenTLNewBufferEvent* event = newBufferEvent_.get();
  // `displaced_` is the stream's reusable list, used only by this thread and cleared on entry and
  // exit.
  displaced_.clear();
  uint64_t k = 0;
  bool dropped = false;
  bool pushFailed = false;
  // Without an event, an aux block is dropped and a consumer block counts as a failed push.
  if (event == nullptr) {
    dropped = aux;
    pushFailed = !aux;
  } else if (aux && (mode == OldestFirstOverwrite || mode == NewestOnly)) {
    const unsigned kind = mode == OldestFirstOverwrite ? PushOverwriteOldest : PushNewestOnlyKeepOldest;
    if (event->PushBufferDisplacing(buffer.GetHandle(), buffer.GetUserPointer(), kind, displaced_)) {
      deliveredSinceStart_.fetch_add(1);
      // For aux buffers, k is one more than the displaced count. Example: one displaced handle
      // gives k = 2, so lostBlocks_ rises by 2 and the net count by 1 - 2, floored at 0.
      k = displaced_.size() + 1;
    } else {
      dropped = true;
    }
  } else if (aux) {
    dropped = true;
  } else if (mode == NewestOnly) {
    if (event->PushBufferDisplacing(buffer.GetHandle(), buffer.GetUserPointer(), PushNewestOnlyReturnAll,
                                    displaced_)) {
      deliveredSinceStart_.fetch_add(1);
      // Example: newest-only with two older blocks displaced gives k = 2; both buffers go back to
      // the engine below.
      k = displaced_.size();
    } else {
      pushFailed = true;
    }
  } else if (event->PushBuffer(buffer.GetHandle(), buffer.GetUserPointer())) {
    deliveredSinceStart_.fetch_add(1);
  } else {
    pushFailed = true;
  }

  if (dropped) {
    lostBlocks_.fetch_add(1);
    QTL_LOG("Stream", LogLevelDebug) << "Dropping a new block, no buffers available" << std::endl;
    // k is normally 0 here, unless the failed push still displaced handles.
    k = displaced_.size();
  }
  if (pushFailed) {
    // The output queue could not take it: the block is lost, the buffer
    // goes back to the engine rather than sitting queued nowhere.
    lostBlocks_.fetch_add(1);
    QTL_LOG("Stream", LogLevelError) << "Failed to deliver a new block, returning its buffer to the engine"
                                     << std::endl;
    HandToEngine(buffer);
  }
  if (k > 0) {
    QTL_LOG("Stream", LogLevelDebug) << "Dropping " << k << " old blocks depending on the buffer handling mode"
                                     << std::endl;
    lostBlocks_.fetch_add(k);
    // Buffers delivered before this start may be displaced too: never below 0.
    uint64_t delivered = deliveredSinceStart_.load();
    // compare_exchange_weak reloads `delivered` when it fails, so each retry recomputes the
    // floored difference from the current value.
    while (!deliveredSinceStart_.compare_exchange_weak(delivered, delivered > k ? delivered - k : 0)) {
    }
  }
  // Aux buffers go back to the engine in every case, after delivery or drop; consumer buffers do
  // so only on failure.
  if (aux) HandToEngine(buffer);
  for (BUFFER_HANDLE handle : displaced_) HandToEngine(*BufferOf(handle));
  displaced_.clear();
}

void GenTLDataStream::ApplyEngineThreadPriority() {
  int32_t policy = policy_;
  int32_t priority = priority_;
  const bool policyImplemented = IsSchedulingPolicyImplemented();
  // Unset values are filled from the thread's current parameters; the policy is filled only when
  // it is implemented, and otherwise passes through as NotSet.
  if (priority == NotSet || (policy == NotSet && policyImplemented)) {
    int readPolicy = 0;
    int readPriority = 0;
    if (thread_.GetSchedulingParameters(readPolicy, readPriority)) {
      if (priority == NotSet) priority = readPriority;
      if (policy == NotSet && policyImplemented) policy = readPolicy;
    }
  }
  // The engine thread is synced only after the stream thread accepted the parameters.
  if (!thread_.SetSchedulingParameters(policy, priority)) {
    QTL_LOG("Stream", LogLevelError) << "Failed to configure thread priority parameters" << std::endl;
    return;
  }
  if (GetBranding()->SyncStreamThreadScheduling() && !SetEngineThreadScheduling(policy, priority)) {
    QTL_LOG("Stream", LogLevelError) << "Failed to configure thread priority parameters in TL-specific code"
                                     << std::endl;
  }
}

// ---------------------------------------------------------------------------
// Information

GC_ERROR GenTLDataStream::GetStreamInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                        size_t* piSize) {
  RecursiveLock lock(GetLock());
  switch (iInfoCmd) {
    case STREAM_INFO_ID: return WriteInfoString(piType, pBuffer, piSize, id_);
    case STREAM_INFO_NUM_DELIVERED:
      return WriteInfoUInt64(piType, pBuffer, piSize, newBufferEvent_ ? newBufferEvent_->GetNumDelivered() : 0);
    case STREAM_INFO_NUM_UNDERRUN:
      // The blocks lost in this file plus the engine statistic read for this command.
      return WriteInfoUInt64(piType, pBuffer, piSize, lostBlocks_.load() + GetEngineStatistic(2));
    case STREAM_INFO_NUM_ANNOUNCED: return WriteInfoSizeT(piType, pBuffer, piSize, buffers_.size());
    case STREAM_INFO_NUM_QUEUED:
      return WriteInfoSizeT(piType, pBuffer, piSize,
                            inputQueue_.size() + static_cast<size_t>(GetEngineStatistic(1)));
    case STREAM_INFO_NUM_AWAIT_DELIVERY:
      return WriteInfoSizeT(piType, pBuffer, piSize, newBufferEvent_ ? newBufferEvent_->GetNumInQueue() : 0);
    // The value comes entirely from the engine; the stream keeps no count of its own.
    case STREAM_INFO_NUM_STARTED: return WriteInfoUInt64(piType, pBuffer, piSize, GetEngineStatistic(0));
    case STREAM_INFO_PAYLOAD_SIZE:
      if (!DefinesPayloadSize()) {
        return Fail(GC_ERR_NOT_AVAILABLE,
                    "GetStreamInfo: the payload size of this data stream is not modified by the producer, "
                    "PayloadSize of the remote device should be used.");
      }
      return WriteInfoSizeT(piType, pBuffer, piSize, static_cast<size_t>(GetPayloadSize()));
    // This follows `engineRunning_`, which the thread clears on an implicit stop or a failure, so
    // it can read false while acquisition is still active.
    case STREAM_INFO_IS_GRABBING: return WriteInfoBool8(piType, pBuffer, piSize, engineRunning_.load());
    case STREAM_INFO_DEFINES_PAYLOADSIZE: return WriteInfoBool8(piType, pBuffer, piSize, DefinesPayloadSize());
    case STREAM_INFO_TLTYPE: return WriteInfoString(piType, pBuffer, piSize, GetBranding()->GetTLType());
    case STREAM_INFO_NUM_CHUNKS_MAX:
      return Fail(GC_ERR_NOT_AVAILABLE,
                  "GetStreamInfo: the max number of chunks is unknown, the chunk layout is device specific.");
    case STREAM_INFO_BUF_ANNOUNCE_MIN: return WriteInfoSizeT(piType, pBuffer, piSize, 1);
    // Both the minimum announce count and the alignment are answered as the fixed value 1, with no
    // transport hook.
    case STREAM_INFO_BUF_ALIGNMENT: return WriteInfoSizeT(piType, pBuffer, piSize, 1);
    case STREAM_INFO_FLOW_TABLE: {
      if (!GetBranding()->SupportsFlowsAndCompositeBuffers())
        return Fail(GC_ERR_NOT_IMPLEMENTED, "GetStreamInfo: this transport layer implementation does not support flows");
      // The table is built from GetFlowSizes at query time, not from the sizes captured at start.
      const std::vector<uint8_t> table = GetFlowMappingTable();
      if (table.empty()) {
        return Fail(GC_ERR_NO_DATA,
                    "GetStreamInfo: flow configuration currently not available/applicable/queriable");
      }
      return WriteInfoBuffer(piType, pBuffer, piSize, table.data(), table.size());
    }
    case STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR: {
      if (!IsGenDCStreaming()) {
        return Fail(GC_ERR_NOT_IMPLEMENTED,
                    "GetStreamInfo: this transport layer implementation (or device) does not GenDC streaming");
      }
      const std::vector<uint8_t> descriptor = GetPrefetchDescriptor();
      if (descriptor.empty()) {
        return Fail(GC_ERR_NO_DATA,
                    "GetStreamInfo: GenDC prefetch descriptor currently not available/applicable/queriable");
      }
      return WriteInfoBuffer(piType, pBuffer, piSize, descriptor.data(), descriptor.size());
    }
    default: break;
  }
  // Unhandled commands at or above STREAM_INFO_CUSTOM_ID go to the subclass; lower ones are not
  // implemented.
  if (iInfoCmd >= STREAM_INFO_CUSTOM_ID) return GetCustomStreamInfo(iInfoCmd, piType, pBuffer, piSize);
  return Fail(GC_ERR_NOT_IMPLEMENTED, "GetStreamInfo: unknown stream info command requested");
}

GC_ERROR GenTLDataStream::GetNumFlows(uint32_t* piNumFlows) {
  RecursiveLock lock(GetLock());
  if (!GetBranding()->SupportsFlowsAndCompositeBuffers())
    return Fail(GC_ERR_NOT_IMPLEMENTED, "GetNumFlows: this transport layer implementation does not support flows");
  if (piNumFlows == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "GetNumFlows: invalid num_flows pointer");
  // The flows are read fresh here, so the count can differ from `flowSizes_` captured at start.
  const std::vector<uint64_t> flows = GetFlowSizes();
  if (flows.empty())
    return Fail(GC_ERR_NO_DATA, "GetNumFlows: flow configuration currently not available/applicable/queriable");
  *piNumFlows = static_cast<uint32_t>(flows.size());
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLDataStream::GetFlowInfo(uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                      void* pBuffer, size_t* piSize) {
  RecursiveLock lock(GetLock());
  if (!GetBranding()->SupportsFlowsAndCompositeBuffers())
    return Fail(GC_ERR_NOT_IMPLEMENTED, "GetFlowInfo: this transport layer implementation does not support flows");
  const std::vector<uint64_t> flows = GetFlowSizes();
  if (flows.empty())
    return Fail(GC_ERR_NO_DATA, "GetFlowInfo: flow configuration currently not available/applicable/queriable");
  // The index is checked before the command, so a bad index wins over an unknown command.
  if (iFlowIndex >= flows.size())
    return Fail(GC_ERR_INVALID_INDEX, "GetFlowInfo: invalid flow index, exceeding number of flows");
  if (iInfoCmd != FLOW_INFO_SIZE)
    return Fail(GC_ERR_NOT_IMPLEMENTED, "GetFlowInfo: unknown flow info command requested");
  return WriteInfoSizeT(piType, pBuffer, piSize, static_cast<size_t>(flows[iFlowIndex]));
}

// ---------------------------------------------------------------------------
// Registers

bool GenTLDataStream::PeekString(uint32_t id, std::string_view& value) {
  if (id == RegXml) {
    // The view refers to `xml_` and is valid only while `xml_` is unchanged.
    value = xml_;
    return true;
  }
  return false;
}

GC_ERROR GenTLDataStream::ReadString(uint32_t id, std::string& value) {
  switch (id) {
    case RegStreamId: value = id_; return GC_ERR_SUCCESS;
    case RegXml: value = xml_; return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the data stream string register to be read");
  }
}

GC_ERROR GenTLDataStream::ReadUInt32(uint32_t id, uint32_t& value) {
  switch (id) {
    case RegAnnouncedBufferCount: value = static_cast<uint32_t>(buffers_.size()); return GC_ERR_SUCCESS;
    case RegAnnounceBufferMinimum: value = 1; return GC_ERR_SUCCESS;
    // The mode as stored; WriteUInt32 allows only values up to NewestOnly.
    case RegBufferHandlingMode: value = mode_.load(); return GC_ERR_SUCCESS;
    case RegAcquisitionActive: value = acquisitionActive_.load() ? 1 : 0; return GC_ERR_SUCCESS;
    case RegDefinesPayloadSize: value = DefinesPayloadSize() ? 1 : 0; return GC_ERR_SUCCESS;
    case RegPayloadSize:
      // A payload beyond 32 bits reads as the largest value, not a wrapped one.
      value = static_cast<uint32_t>(std::min<uint64_t>(GetPayloadSize(), 0xFFFFFFFFu));
      return GC_ERR_SUCCESS;
    case RegSchedulingPolicyImplemented: value = IsSchedulingPolicyImplemented() ? 1 : 0; return GC_ERR_SUCCESS;
    // The requested count, used at the next start; GetNumAuxBuffers answers how many exist now.
    case RegAuxBufferCount: value = auxBufferCount_; return GC_ERR_SUCCESS;
    case RegReadZero: value = 0; return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the data stream uint32 register to be read");
  }
}

GC_ERROR GenTLDataStream::ReadSchedulingRegister(bool policy, int32_t& value) {
  int readPolicy = 0;
  int readPriority = 0;
  if (thread_.GetSchedulingParameters(readPolicy, readPriority)) {
    // A successful read overwrites the stored value, so a policy or priority written but not yet
    // applied is replaced by the thread's current one.
    int32_t& stored = policy ? policy_ : priority_;
    stored = policy ? readPolicy : readPriority;
    value = stored;
    if (GetBranding()->SyncStreamThreadScheduling()) {
      int32_t enginePolicy = 0;
      int32_t enginePriority = 0;
      const bool read = GetEngineThreadScheduling(enginePolicy, enginePriority);
      // A mismatch only logs a warning; the read still succeeds with the stream thread's value.
      if (!read || (policy ? enginePolicy : enginePriority) != value) {
        QTL_LOG("Stream", LogLevelWarning)
            << (policy ? "Stream engine scheduling policy not synced with TL-specific code"
                       : "Stream engine thread priority not synced with TL-specific code")
            << std::endl;
      }
    }
  } else {
    QTL_LOG("Stream", LogLevelError) << "Failed to query thread priority parameters" << std::endl;
    // Even when the query fails, the read answers success and falls back to the stored value.
    value = policy ? policy_ : priority_;
  }
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLDataStream::ReadInt32(uint32_t id, int32_t& value) {
  switch (id) {
    case RegSchedulingPolicy: return ReadSchedulingRegister(true, value);
    case RegThreadPriority: return ReadSchedulingRegister(false, value);
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the data stream int32 register to be read");
  }
}

GC_ERROR GenTLDataStream::WriteUInt32(uint32_t id, uint32_t value) {
  switch (id) {
    case RegBufferHandlingMode:
      // The range is checked before the acquisition state, so an unknown value reports
      // GC_ERR_INVALID_VALUE even while streaming.
      if (value > NewestOnly) return Fail(GC_ERR_INVALID_VALUE, "Trying to set an unknown buffer handling mode value");
      if (acquisitionActive_.load())
        return Fail(GC_ERR_ACCESS_DENIED, "Cannot change the buffer handling mode during active acquisition");
      mode_.store(value);
      return GC_ERR_SUCCESS;
    case RegApplyPriority:
      ApplyEngineThreadPriority();
      return GC_ERR_SUCCESS;
    case RegAuxBufferCount:
      // Only stored here; SetAuxBuffers applies the count at the next StartAcquisition.
      if (value > MaxAuxBuffers)
        return Fail(GC_ERR_INVALID_VALUE, "The requested number of auxiliary buffers is out of valid range");
      if (acquisitionActive_.load())
        return Fail(GC_ERR_ACCESS_DENIED, "Cannot change the number of auxiliary buffers during active acquisition");
      auxBufferCount_ = value;
      return GC_ERR_SUCCESS;
    case RegPersistenceStart: return BeginFeaturePersistence();
    case RegPersistenceEnd: EndFeaturePersistence(); return GC_ERR_SUCCESS;
    case RegStreamingStart: return BeginRegisterStreaming();
    case RegStreamingEnd: EndRegisterStreaming(); return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the data stream uint32 register to be written");
  }
}

GC_ERROR GenTLDataStream::WriteInt32(uint32_t id, int32_t value) {
  switch (id) {
    // The value is only stored; it takes effect through RegApplyPriority or at the end of register
    // streaming.
    case RegSchedulingPolicy: policy_ = value; return GC_ERR_SUCCESS;
    case RegThreadPriority: priority_ = value; return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the data stream int32 register to be written");
  }
}

bool GenTLDataStream::OnCoreFeaturePersistenceBegin() {
  // Refused while acquiring; otherwise persistence may begin.
  if (acquisitionActive_.load()) {
    QTL_LOG("Stream", LogLevelError) << "Refusing feature persistence start during active acquisition" << std::endl;
    return false;
  }
  return true;
}

bool GenTLDataStream::OnCoreFeaturePersistenceEnd() { return true; }

bool GenTLDataStream::OnCoreRegisterStreamingBegin() {
  if (acquisitionActive_.load()) {
    QTL_LOG("Stream", LogLevelError) << "Refusing feature persistence start during active acquisition" << std::endl;
    return false;
  }
  // While set, StartAcquisition answers GC_ERR_BUSY.
  registerStreaming_ = true;
  return true;
}

bool GenTLDataStream::OnCoreRegisterStreamingEnd() {
  // The scheduling values written during streaming are applied before the flag clears, so a start
  // after this point sees them in effect.
  ApplyEngineThreadPriority();
  registerStreaming_ = false;
  return true;
}

// ---------------------------------------------------------------------------
// Buffer queries

template <class Query>
GC_ERROR GenTLDataStream::ForwardQuery(BUFFER_HANDLE hBuffer, const char* notAnnounced, Query&& query) {
  // The stream lock stays held through the query, so the buffer cannot be revoked meanwhile; the
  // buffer's own lock is then taken inside the query, after this one.
  RecursiveLock lock(GetLock());
  GenTLBuffer* buffer = FindBuffer(hBuffer);
  if (buffer == nullptr) return Fail(GC_ERR_INVALID_HANDLE, notAnnounced);
  return query(*buffer);
}

GC_ERROR GenTLDataStream::GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                        void* pBuffer, size_t* piSize) {
  // An unknown handle fails with the message passed in, before the buffer is asked.
  return ForwardQuery(hBuffer, "GetBufferInfo: the required buffer was not announced in the data stream.",
                      [&](GenTLBuffer& b) { return b.GetBufferInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR GenTLDataStream::GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                                             size_t* piNumChunks) {
  // Chunk data is read under both locks, like every other forwarded query.
  return ForwardQuery(hBuffer, "GetBufferChunkData: the required buffer was not announced in the data stream.",
                      [&](GenTLBuffer& b) { return b.GetBufferChunkData(pChunkData, piNumChunks); });
}

GC_ERROR GenTLDataStream::GetNumBufferParts(BUFFER_HANDLE hBuffer, uint32_t* piNumParts) {
  return ForwardQuery(hBuffer, "GetNumBufferParts: the required buffer was not announced in the data stream.",
                      [&](GenTLBuffer& b) { return b.GetNumBufferParts(piNumParts); });
}

GC_ERROR GenTLDataStream::GetBufferPartInfo(BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                            BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                            size_t* piSize) {
  // The part index is not checked here; the buffer handles it.
  return ForwardQuery(
      hBuffer, "GetBufferPartInfo: the required buffer was not announced in the data stream.",
      [&](GenTLBuffer& b) { return b.GetBufferPartInfo(iPartIndex, iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR GenTLDataStream::GetBufferInfoStacked(BUFFER_HANDLE hBuffer, DS_BUFFER_INFO_STACKED* pInfoStacked,
                                               size_t iNumInfos) {
  return ForwardQuery(hBuffer, "GetBufferInfoStacked: the required buffer was not announced in the data stream.",
                      [&](GenTLBuffer& b) { return b.GetBufferInfoStacked(pInfoStacked, iNumInfos); });
}

GC_ERROR GenTLDataStream::GetBufferPartInfoStacked(BUFFER_HANDLE hBuffer, DS_BUFFER_PART_INFO_STACKED* pInfoStacked,
                                                   size_t iNumInfos) {
  return ForwardQuery(hBuffer,
                      "GetBufferPartInfoStacked: the required buffer was not announced in the data stream.",
                      [&](GenTLBuffer& b) { return b.GetBufferPartInfoStacked(pInfoStacked, iNumInfos); });
}

GC_ERROR GenTLDataStream::GetNumBufferSegments(BUFFER_HANDLE hBuffer, uint32_t* piNumSegments) {
  return ForwardQuery(hBuffer, "GetNumBufferSegments: the required buffer was not announced in the data stream.",
                      [&](GenTLBuffer& b) { return b.GetNumBufferSegments(piNumSegments); });
}

GC_ERROR GenTLDataStream::GetBufferSegmentInfo(BUFFER_HANDLE hBuffer, uint32_t iSegmentIndex,
                                               SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                               size_t* piSize) {
  // The segment index goes unchecked to the buffer, which answers for its own segments.
  return ForwardQuery(
      hBuffer, "GetBufferSegmentInfo: the required buffer was not announced in the data stream.",
      [&](GenTLBuffer& b) { return b.GetBufferSegmentInfo(iSegmentIndex, iInfoCmd, piType, pBuffer, piSize); });
}

}  // namespace GenTLCore
