#pragma once
// Common base of the system, interface, local device, data stream and buffer
// modules: a port over its own register map that also owns the module's
// events. One lock, the module's handle lock, guards the port, the register
// map and the event map.

#include "core/RecursiveMutex.h"
#include "core/modules/GenTLEventSrc.h"
#include "core/modules/GenTLRegMapPort.h"

namespace GenTLCore {

class GenTLModule : public GenTLRegMapPort, public GenTLEventSrc {
 public:
  GenTLModule();
  ~GenTLModule() override = 0;

  // The module's handle lock, also the lock of its event map.
  RecursiveMutex& GetLock() override;

  // Feature persistence and register streaming across the TL-specific and the
  // core hooks: the TL-specific part is prepared first and cleaned up last.
  // A refused Begin answers -1005 with the other part undone; End failures
  // are only logged.
  GC_ERROR BeginFeaturePersistence();
  void EndFeaturePersistence();
  GC_ERROR BeginRegisterStreaming();
  void EndRegisterStreaming();
};

}  // namespace GenTLCore
