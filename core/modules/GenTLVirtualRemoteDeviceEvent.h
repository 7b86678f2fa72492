#pragma once
// Remote-device event of a device that the producer emulates: its packets use
// the framework's own format (GenTLEventPacket.h) with a 16-bit event ID and a
// payload of at most N bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/modules/GenTLRemoteDeviceEvent.h"

namespace GenTLCore {

class GenTLVirtualRemoteDeviceEvent : public GenTLRemoteDeviceEvent {
 public:
  explicit GenTLVirtualRemoteDeviceEvent(uint64_t maxPayloadSize);
  ~GenTLVirtualRemoteDeviceEvent() override;

  size_t MaxEventSize() const override { return PacketEventSizeMax(maxPayload_); }
  size_t MaxInfoDataSize() const override { return MaxEventSize() - kEventPacketIdOffset; }

  bool CheckPacket(const uint8_t* packet, size_t size, bool singleEvent) const override;
  bool SplitPacket(const uint8_t* packet, size_t size,
                   std::vector<EventPacket>& out) const override;
  uint16_t PacketEventID(const uint8_t* packet, size_t size) const override;
  PacketSpan PacketData(const uint8_t* packet, size_t size) const override;

  // A packet of this format; empty when the payload pointer is null with a
  // non-zero size (one Error line) or when out of memory. The size limit is
  // applied when the packet is fired.
  static EventPacket MakePacket(uint16_t eventId, const void* payload, size_t payloadSize);

 private:
  const uint64_t maxPayload_;
};

}  // namespace GenTLCore
