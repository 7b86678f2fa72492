#pragma once
// The error event of a module: each element is an error text.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/modules/GenTLEventImpl.h"

namespace GenTLCore {

// One error text. Texts are cut to kMaxLength bytes so that, with their NUL,
// they always fit a buffer of EVENT_SIZE_MAX: a longer element could never be
// taken out and would block the queue for good.
struct ErrorEventData_ {
  static constexpr size_t kMaxLength = 1023;

  ErrorEventData_() = default;
  explicit ErrorEventData_(std::string_view message) : text(message.substr(0, kMaxLength)) {}

  std::string text;
};

class GenTLErrorEvent : public GenTLEventImpl<ErrorEventData_> {
 public:
  // Standard events keep at most this many undelivered elements.
  static constexpr size_t kMaxQueued = 1000;

  GenTLErrorEvent();
  ~GenTLErrorEvent() override;

  EVENT_TYPE EventType() const override { return EVENT_ERROR; }
  size_t MaxEventSize() const override { return 1024; }
  size_t MaxInfoDataSize() const override { return 1024; }

  GC_ERROR GetEventDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                            INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;

  // Queues the text (cut as above); false when dropped or out of memory.
  bool PushError(std::string_view text);

 protected:
  GC_ERROR CopyOut(const ErrorEventData_& element, void* pBuffer, size_t* piSize) override;
};

}  // namespace GenTLCore
