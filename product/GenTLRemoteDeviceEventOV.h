#pragma once
// The remote-device event of a product device: packets in the framework's
// own format, each payload at most the sensor interface's event data size.

#include <cstdint>

#include "core/modules/GenTLVirtualRemoteDeviceEvent.h"

namespace GenTLCore::Virel {

class GenTLRemoteDeviceEventOV : public GenTLVirtualRemoteDeviceEvent {
 public:
  explicit GenTLRemoteDeviceEventOV(uint64_t maxPayloadSize) : GenTLVirtualRemoteDeviceEvent(maxPayloadSize) {}
  ~GenTLRemoteDeviceEventOV() override = default;
};

}  // namespace GenTLCore::Virel
