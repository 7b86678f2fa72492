#pragma once
// The module event: packets in the framework's format (GenTLEventPacket.h)
// with a 32-bit event ID and a payload of at most N bytes.

#include <cstddef>
#include <cstdint>

#include "core/modules/GenTLEventImpl.h"
#include "core/modules/GenTLEventPacket.h"

namespace GenTLCore {

class GenTLModuleEvent : public GenTLEventImpl<EventPacket> {
 public:
  // Standard events keep at most this many undelivered elements (a data
  // stream may fire one per frame).
  static constexpr size_t kMaxQueued = 1000;

  explicit GenTLModuleEvent(uint64_t maxDataSize);
  ~GenTLModuleEvent() override;

  EVENT_TYPE EventType() const override { return EVENT_MODULE; }
  size_t MaxEventSize() const override { return PacketEventSizeMax(maxData_); }
  size_t MaxInfoDataSize() const override { return MaxEventSize() - kEventPacketIdOffset; }
  uint64_t MaxDataSize() const { return maxData_; }

  GC_ERROR GetEventDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                            INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;

  // Queues a packet with the ID and data; false when the data is too long or
  // null with a non-zero size (one Error line), dropped or out of memory.
  bool PushModuleEvent(uint32_t eventId, const void* data, size_t size);

 protected:
  GC_ERROR CopyOut(const EventPacket& element, void* pBuffer, size_t* piSize) override;

 private:
  const uint64_t maxData_;
};

}  // namespace GenTLCore
