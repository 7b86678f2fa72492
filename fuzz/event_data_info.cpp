// EventGetDataInfo on whatever bytes a consumer passes, for every event kind
// and data-info command: answers or refuses, never reads outside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/TLSControl.h"
#include "core/modules/GenTLErrorEvent.h"
#include "core/modules/GenTLModuleEvent.h"
#include "core/modules/GenTLNewBufferEvent.h"
#include "core/modules/GenTLVirtualRemoteDeviceEvent.h"

using namespace GenTLCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GenTLErrorEvent errorEvent;
  static GenTLNewBufferEvent newBufferEvent;
  static GenTLModuleEvent moduleEvent(64);
  static GenTLVirtualRemoteDeviceEvent remoteEvent(128);
  GenTLEvent* events[] = {&errorEvent, &newBufferEvent, &moduleEvent, &remoteEvent};

  // An exact-size heap copy, so any over-read is caught.
  std::vector<uint8_t> in(data, data + size);
  const void* buffer = in.empty() ? nullptr : in.data();
  for (GenTLEvent* ev : events) {
    for (EVENT_DATA_INFO_CMD cmd = 0; cmd <= 3; ++cmd) {
      uint8_t out[256];
      size_t outSize = sizeof(out);
      INFO_DATATYPE type = 0;
      ev->GetEventDataInfo(buffer, in.size(), cmd, &type, out, &outSize);
      // Size query form as well.
      outSize = 0;
      ev->GetEventDataInfo(buffer, in.size(), cmd, &type, nullptr, &outSize);
    }
  }
  // The remote-device packet checks behind FirePacket.
  remoteEvent.CheckPacket(static_cast<const uint8_t*>(buffer), in.size(), true);
  return 0;
}
