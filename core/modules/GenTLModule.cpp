/*
 * Runs feature persistence and register streaming as two-sided operations over the TL-specific and
 * the core hooks inherited from the register-map port. Begin prepares the TL-specific side first.
 * If the core side then refuses, Begin ends the TL-specific side again, so a refused Begin leaves
 * neither side prepared and needs no End. End cleans up the core side first and then the
 * TL-specific side, and only logs a failure. The module's lock is its handle lock, which the port
 * entries and the event source share.
 */
#include "core/modules/GenTLModule.h"

#include "core/TLLogMessage.h"
#include "core/TLSControl.h"

namespace GenTLCore {

GenTLModule::GenTLModule() = default;

GenTLModule::~GenTLModule() = default;

// Hands the event source the same recursive handle lock the port entries take, so the port, the
// register map and the event map are guarded by one mutex.
RecursiveMutex& GenTLModule::GetLock() { return GetHandleLock(); }

GC_ERROR GenTLModule::BeginFeaturePersistence() {
  if (!OnTLFeaturePersistenceBegin()) {
    SetLastError(GC_ERR_ACCESS_DENIED,
                 "TL-specific features refused to prepare for feature persistence operation.");
    return GC_ERR_ACCESS_DENIED;
  }
  // The TL-specific side already agreed, so it is ended again before the refusal is reported; its
  // result is ignored because the refusal is the answer either way.
  if (OnCoreFeaturePersistenceBegin()) return GC_ERR_SUCCESS;
  (void)OnTLFeaturePersistenceEnd();
  SetLastError(GC_ERR_ACCESS_DENIED,
               "Core features refused to prepare for feature persistence operation.");
  return GC_ERR_ACCESS_DENIED;
}

void GenTLModule::EndFeaturePersistence() {
  // The && short-circuits: when the core cleanup reports failure, the TL-specific End hook is not
  // called at all.
  const bool ok = OnCoreFeaturePersistenceEnd() && OnTLFeaturePersistenceEnd();
  if (!ok) {
    QTL_LOG("Control", LogLevelWarning)
        << "Failure reported during cleanup at the end of feature persistence operation."
        << std::endl;
  }
}

GC_ERROR GenTLModule::BeginRegisterStreaming() {
  if (!OnTLRegisterStreamingBegin()) {
    SetLastError(GC_ERR_ACCESS_DENIED,
                 "TL-specific registers refused to prepare for register streaming operation.");
    return GC_ERR_ACCESS_DENIED;
  }
  if (OnCoreRegisterStreamingBegin()) return GC_ERR_SUCCESS;
  (void)OnTLRegisterStreamingEnd();
  SetLastError(GC_ERR_ACCESS_DENIED,
               "Core registers refused to prepare for register streaming operation.");
  return GC_ERR_ACCESS_DENIED;
}

void GenTLModule::EndRegisterStreaming() {
  // Same order as EndFeaturePersistence, and the same short-circuit applies; a failure here is
  // logged as an error rather than a warning.
  const bool ok = OnCoreRegisterStreamingEnd() && OnTLRegisterStreamingEnd();
  if (!ok) {
    QTL_LOG("Control", LogLevelError)
        << "Failure reported during cleanup at the end of register streaming operation."
        << std::endl;
  }
}

}  // namespace GenTLCore
