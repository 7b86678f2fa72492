/*
 * Carries filled data-stream buffers to the consumer as pairs of buffer handle and user pointer.
 * It keeps each buffer's queued flag in step with the queue: the flag is cleared when CopyOut
 * delivers the element or OnDiscard drops it, while OnReplace copies new content into a buffer
 * that is still waiting. Pushes turn out-of-memory into false. Handles are resolved to buffers
 * with a dynamic_cast, so a handle of another kind is left untouched.
 */
#include "core/modules/GenTLNewBufferEvent.h"

#include <cstring>
#include <new>

namespace GenTLCore {

// CopyOut and GetEventDataInfo rely on this layout: the handle first, then the user pointer, with
// no padding.
static_assert(sizeof(S_EVENT_NEW_BUFFER) == 16, "new-buffer event data is two 64-bit pointers");

GenTLNewBufferEvent::GenTLNewBufferEvent() : GenTLEventImpl<S_EVENT_NEW_BUFFER>(true) {}

GenTLNewBufferEvent::~GenTLNewBufferEvent() = default;

GenTLEventBuffer* GenTLNewBufferEvent::BufferFromHandle(BUFFER_HANDLE hBuffer) {
  if (hBuffer == nullptr) return nullptr;
  // The raw handle is first taken as the framework's base handle type; dynamic_cast then yields
  // null for a handle that is not an event buffer.
  return dynamic_cast<GenTLEventBuffer*>(static_cast<GenTLHandle*>(hBuffer));
}

bool GenTLNewBufferEvent::PushBuffer(BUFFER_HANDLE hBuffer, void* pUserPointer) {
  try {
    return PushEvent(S_EVENT_NEW_BUFFER{hBuffer, pUserPointer});
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool GenTLNewBufferEvent::PushBufferDisplacing(BUFFER_HANDLE hBuffer, void* pUserPointer,
                                               unsigned kind, std::vector<BUFFER_HANDLE>& handed) {
  try {
    std::vector<S_EVENT_NEW_BUFFER> returned;
    // Room for the handles first: once the push took effect nothing may fail.
    handed.reserve(handed.size() + GetNumInQueue());
    // `returned` receives the elements the push took out of the queue; only their handles are
    // passed on.
    if (!PushEvent(S_EVENT_NEW_BUFFER{hBuffer, pUserPointer}, kind, returned)) return false;
    for (const S_EVENT_NEW_BUFFER& element : returned) handed.push_back(element.BufferHandle);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

GC_ERROR GenTLNewBufferEvent::CopyOut(const S_EVENT_NEW_BUFFER& element, void* pBuffer,
                                      size_t* piSize) {
  // A buffer shorter than the two pointers gets nothing, and the buffer's queued flag stays
  // unchanged.
  if (*piSize < sizeof(S_EVENT_NEW_BUFFER)) return BufferTooSmall();
  auto* out = static_cast<unsigned char*>(pBuffer);
  // Each field is copied with memcpy, so the caller's buffer needs no pointer alignment.
  std::memcpy(out, &element.BufferHandle, sizeof(element.BufferHandle));
  std::memcpy(out + sizeof(element.BufferHandle), &element.pUserPointer,
              sizeof(element.pUserPointer));
  *piSize = sizeof(S_EVENT_NEW_BUFFER);
  // The buffer now belongs to the consumer.
  if (GenTLEventBuffer* buffer = BufferFromHandle(element.BufferHandle)) buffer->SetQueued(false);
  return GC_ERR_SUCCESS;
}

void GenTLNewBufferEvent::OnDiscard(S_EVENT_NEW_BUFFER& element) {
  // Filled again only after the consumer queues it anew.
  if (GenTLEventBuffer* buffer = BufferFromHandle(element.BufferHandle)) buffer->SetQueued(false);
}

void GenTLNewBufferEvent::OnReplace(S_EVENT_NEW_BUFFER& oldElement,
                                    const S_EVENT_NEW_BUFFER& newElement) {
  // The waiting buffer keeps its handle and user pointer and takes the new data.
  GenTLEventBuffer* target = BufferFromHandle(oldElement.BufferHandle);
  GenTLEventBuffer* source = BufferFromHandle(newElement.BufferHandle);
  // A buffer replacing itself is skipped, and so is a handle that resolves to no buffer on either
  // side.
  if (target != nullptr && source != nullptr && target != source) target->CopyContentFrom(*source);
}

GC_ERROR GenTLNewBufferEvent::GetEventDataInfo(const void* pInBuffer, size_t iInSize,
                                               EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                               void* pOutBuffer, size_t* piOutSize) {
  if (pInBuffer == nullptr)
    return Fail(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: null event buffer passed");
  // Only the minimum size is checked; any bytes beyond the two pointers are ignored.
  if (iInSize < sizeof(S_EVENT_NEW_BUFFER))
    return Fail(GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: invalid event buffer passed");
  S_EVENT_NEW_BUFFER data;
  // The consumer's bytes are copied into an aligned local before the pointers are read.
  std::memcpy(&data, pInBuffer, sizeof(data));
  switch (iInfoCmd) {
    case EVENT_DATA_ID:
      return WriteInfoPtr(piType, pOutBuffer, piOutSize, data.BufferHandle);
    case EVENT_DATA_VALUE:
      return WriteInfoPtr(piType, pOutBuffer, piOutSize, data.pUserPointer);
    case EVENT_DATA_NUMID:
      // NUMID reports the handle's address as an integer; for example, a handle at address 0x1000
      // yields 4096.
      return WriteInfoUInt64(piType, pOutBuffer, piOutSize,
                             reinterpret_cast<uintptr_t>(data.BufferHandle));
    default:
      return Fail(GC_ERR_NOT_IMPLEMENTED,
                  "GetEventDataInfo: unknown event data info command requested");
  }
}

}  // namespace GenTLCore
