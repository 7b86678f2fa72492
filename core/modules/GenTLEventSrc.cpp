/*
 * Keeps a module's map from event type to event object and runs the registration steps around it.
 * AddEvent and InitStandardEvents fill the map during initialisation, and both refuse once
 * SetEventsInitialized has run. Registration, unregistration and lookup take the module's
 * recursive lock from GetLock. The two fire calls go straight to the kept error and module event
 * pointers without that lock.
 */
#include "core/modules/GenTLEventSrc.h"

#include <algorithm>
#include <new>

#include "core/TLLogMessage.h"
#include "core/TLSControl.h"

namespace GenTLCore {

namespace {
// Records the code and text as the last error, then returns the code so callers can write return
// Fail(...).
GC_ERROR Fail(GC_ERROR code, const char* text) {
  SetLastError(code, text);
  return code;
}
}  // namespace

GenTLEventSrc::GenTLEventSrc() = default;

// The members go in reverse order of declaration: the module event, then
// the error event, then the map. (Resetting them here instead would need
// memory for empty pointers, and a destructor must not fail.)
GenTLEventSrc::~GenTLEventSrc() = default;

GC_ERROR GenTLEventSrc::RegisterEvent(EVENT_TYPE type, CountedPtr<GenTLEvent>& out) {
  RecursiveLock lock(GetLock());
  auto it = events_.find(type);
  if (it == events_.end())
    return Fail(GC_ERR_NOT_IMPLEMENTED,
                "RegisterEvent: requested event type not implemented for given module.");
  // This test comes before the hook, so a second registration attempt leaves the live one
  // untouched.
  if (it->second->IsOpen())
    return Fail(GC_ERR_RESOURCE_IN_USE,
                "RegisterEvent: event type already registered for given module.");
  // The hook runs before out is set, so a failing hook leaves out as it was.
  const GC_ERROR rc = OnRegisterEvent(type);
  if (rc != GC_ERR_SUCCESS) return rc;
  out = it->second;
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLEventSrc::UnregisterEvent(EVENT_TYPE type, CountedPtr<GenTLEvent>& out) {
  RecursiveLock lock(GetLock());
  auto it = events_.find(type);
  if (it == events_.end())
    return Fail(GC_ERR_NOT_IMPLEMENTED,
                "UnregisterEvent: requested event type not implemented for given module.");
  // out is set before the hook runs, so the caller holds the event even when the cleanup fails.
  out = it->second;
  if (!OnUnregisterEvent(type))
    return Fail(GC_ERR_ERROR, "UnregisterEvent: the event type specific cleanup failed.");
  return GC_ERR_SUCCESS;
}

void GenTLEventSrc::UndoRegisterEvent(EVENT_TYPE type) {
  RecursiveLock lock(GetLock());
  (void)OnUnregisterEvent(type);
}

bool GenTLEventSrc::RefuseAfterInit(const char* operation) {
  // Before initialisation ends the operation is allowed. Afterwards it is logged as an internal
  // error and refused.
  if (!AreEventsInitialized()) return false;
  QTL_LOG("Assert", LogLevelError) << "Internal error: " << operation
                                   << " after the module's events were initialized" << std::endl;
  return true;
}

bool GenTLEventSrc::AddEvent(const CountedPtr<GenTLEvent>& event) {
  // A null event is refused. emplace keeps an entry already present for the type and then yields
  // false.
  if (!event || RefuseAfterInit("AddEvent")) return false;
  return events_.emplace(event->EventType(), event).second;
}

void GenTLEventSrc::InitStandardEvents(bool wantErrorEvent, bool wantModuleEvent,
                                       size_t moduleEventDataSize) {
  if (RefuseAfterInit("InitStandardEvents")) return;
  // Either the caller or the module's own hook can ask for the error event.
  if (wantErrorEvent || WantsErrorEvent()) {
    errorEvent_ = CountedPtr<GenTLErrorEvent>(new GenTLErrorEvent());
    errorEvent_->Activate();
    AddEvent(errorEvent_);
  }
  size_t hookSize = 0;
  const bool hookWants = WantsModuleEvent(&hookSize);
  if (wantModuleEvent || hookWants) {
    // If the caller wants 64 bytes and the hook 128, the larger, 128, is used. If only the hook
    // asks, its size is taken as is.
    const size_t n = wantModuleEvent ? std::max(hookSize, moduleEventDataSize) : hookSize;
    moduleEvent_ = CountedPtr<GenTLModuleEvent>(new GenTLModuleEvent(n));
    moduleEvent_->Activate();
    AddEvent(moduleEvent_);
  }
}

// The release store pairs with the acquire load in AreEventsInitialized, so a thread that sees
// true also sees every map change made before.
void GenTLEventSrc::SetEventsInitialized() { initialized_.store(true, std::memory_order_release); }

CountedPtr<GenTLEvent> GenTLEventSrc::GetEvent(EVENT_TYPE type) {
  RecursiveLock lock(GetLock());
  auto it = events_.find(type);
  return it == events_.end() ? CountedPtr<GenTLEvent>() : it->second;
}

bool GenTLEventSrc::FireErrorEvent(std::string_view text) {
  // A module without an error event answers false.
  return errorEvent_ ? errorEvent_->PushError(text) : false;
}

bool GenTLEventSrc::FireModuleEvent(uint32_t eventId, const void* data, size_t size) {
  return moduleEvent_ ? moduleEvent_->PushModuleEvent(eventId, data, size) : false;
}

GC_ERROR GenTLEventSrc::OnRegisterEvent(EVENT_TYPE) { return GC_ERR_SUCCESS; }

bool GenTLEventSrc::OnUnregisterEvent(EVENT_TYPE) { return true; }

bool GenTLEventSrc::WantsModuleEvent(size_t* dataSize) {
  // A null dataSize is accepted. Otherwise it reports 0 alongside the false.
  if (dataSize != nullptr) *dataSize = 0;
  return false;
}

bool GenTLEventSrc::WantsErrorEvent() { return false; }

}  // namespace GenTLCore
