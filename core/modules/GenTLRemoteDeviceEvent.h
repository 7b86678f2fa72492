#pragma once
// The remote-device event of a local device: each element is one event packet
// of the device. Subclasses define the packet format.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/modules/GenTLEventImpl.h"
#include "core/modules/GenTLEventPacket.h"

namespace GenTLCore {

class GenTLRemoteDeviceEvent : public GenTLEventImpl<EventPacket> {
 public:
  // Where the EVENT_DATA_VALUE bytes lie in a single-event packet.
  struct PacketSpan {
    size_t offset;
    size_t size;
  };

  GenTLRemoteDeviceEvent();
  ~GenTLRemoteDeviceEvent() override;

  EVENT_TYPE EventType() const override { return EVENT_REMOTE_DEVICE; }

  GC_ERROR GetEventDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                            INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) override;

  // Checks the packet, splits it into single events when the format says so
  // and queues them; false when rejected (one Error line) or not queued.
  bool FirePacket(const void* packet, size_t size);

  // Whether the bytes are a valid packet; with singleEvent, one holding exactly one event.
  virtual bool CheckPacket(const uint8_t* packet, size_t size, bool singleEvent) const = 0;
  // Splits a multi-event packet; false when the packet is not split.
  virtual bool SplitPacket(const uint8_t* packet, size_t size,
                           std::vector<EventPacket>& out) const = 0;
  virtual uint16_t PacketEventID(const uint8_t* packet, size_t size) const = 0;
  virtual PacketSpan PacketData(const uint8_t* packet, size_t size) const = 0;

 protected:
  GC_ERROR CopyOut(const EventPacket& element, void* pBuffer, size_t* piSize) override;

 private:
  bool PushSingle(const uint8_t* packet, size_t size);
};

}  // namespace GenTLCore
