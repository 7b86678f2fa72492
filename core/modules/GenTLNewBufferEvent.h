#pragma once
// The new-buffer event of a data stream: each element is a filled buffer with
// the consumer's user pointer. Elements are queued even while the event is not
// registered, so that no filled buffer is lost.

#include <cstddef>
#include <vector>

#include "core/modules/GenTLEventBuffer.h"
#include "core/modules/GenTLEventImpl.h"

namespace GenTLCore {

class GenTLNewBufferEvent : public GenTLEventImpl<S_EVENT_NEW_BUFFER> {
 public:
  GenTLNewBufferEvent();
  ~GenTLNewBufferEvent() override;

  EVENT_TYPE EventType() const override { return EVENT_NEW_BUFFER; }
  size_t MaxEventSize() const override { return sizeof(S_EVENT_NEW_BUFFER); }
  size_t MaxInfoDataSize() const override { return sizeof(void*); }

  GC_ERROR GetEventDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                            INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;

  // Appends the buffer; false only when out of memory.
  bool PushBuffer(BUFFER_HANDLE hBuffer, void* pUserPointer);

  // Pushes with one of the EventPushKind values. On true, the handle of every
  // buffer taken out of the queue is appended to `handed`, oldest first; those
  // buffers are still marked queued and go back to the caller for refilling.
  // Kinds 1 and 2 answer false when no buffer was waiting (nothing copied).
  bool PushBufferDisplacing(BUFFER_HANDLE hBuffer, void* pUserPointer, unsigned kind,
                            std::vector<BUFFER_HANDLE>& handed);

  // The buffer behind a raw handle, or null when the handle is no buffer.
  static GenTLEventBuffer* BufferFromHandle(BUFFER_HANDLE hBuffer);

 protected:
  GC_ERROR CopyOut(const S_EVENT_NEW_BUFFER& element, void* pBuffer, size_t* piSize) override;
  void OnDiscard(S_EVENT_NEW_BUFFER& element) override;
  void OnReplace(S_EVENT_NEW_BUFFER& oldElement, const S_EVENT_NEW_BUFFER& newElement) override;
};

}  // namespace GenTLCore
