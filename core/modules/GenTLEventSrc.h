#pragma once
// The part of a module that owns its events: one event object per GenTL event
// type, the standard error and module events, and the registration steps of
// GCRegisterEvent / GCUnregisterEvent.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

#include "api/GenTL.h"
#include "core/RecursiveMutex.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLErrorEvent.h"
#include "core/modules/GenTLEvent.h"
#include "core/modules/GenTLModuleEvent.h"

namespace GenTLCore {

class GenTLEventSrc {
 public:
  GenTLEventSrc();
  virtual ~GenTLEventSrc();
  GenTLEventSrc(const GenTLEventSrc&) = delete;
  GenTLEventSrc& operator=(const GenTLEventSrc&) = delete;

  // Hands out the event of `type` for registration. -1003 when the module has
  // none; -1004 when it is registered already (no hook runs, so the live
  // registration stays intact); else the OnRegisterEvent hook's code.
  GC_ERROR RegisterEvent(EVENT_TYPE type, CountedPtr<GenTLEvent>& out);
  // Hands out the event for unregistration and runs OnUnregisterEvent.
  // -1003 when the module has none; -1001 when the hook fails (out is set).
  GC_ERROR UnregisterEvent(EVENT_TYPE type, CountedPtr<GenTLEvent>& out);
  // Undoes a registration that the handle pool refused.
  void UndoRegisterEvent(EVENT_TYPE type);

  // Enters an event during module initialisation; a type already present
  // keeps its event. False when not entered.
  bool AddEvent(const CountedPtr<GenTLEvent>& event);
  // Creates, activates and enters the error event and the module event.
  void InitStandardEvents(bool wantErrorEvent, bool wantModuleEvent, size_t moduleEventDataSize);
  // Ends initialisation: the event map no longer changes, so it may be read
  // from any thread. Later AddEvent / InitStandardEvents calls are refused.
  void SetEventsInitialized();
  bool AreEventsInitialized() const { return initialized_.load(std::memory_order_acquire); }

  // The event of `type`, or an empty pointer.
  CountedPtr<GenTLEvent> GetEvent(EVENT_TYPE type);

  // Fire the standard events; false when the module has no such event or the
  // event dropped the element. Callable from any thread.
  bool FireErrorEvent(std::string_view text);
  bool FireModuleEvent(uint32_t eventId, const void* data, size_t size);

  // The lock that guards the event map (the module's handle lock).
  virtual RecursiveMutex& GetLock() = 0;

 protected:
  // Event-type specific preparation; a non-zero code (with its own last
  // error recorded) stops the registration.
  virtual GC_ERROR OnRegisterEvent(EVENT_TYPE type);
  // Event-type specific cleanup; false fails the unregistration.
  virtual bool OnUnregisterEvent(EVENT_TYPE type);
  // Whether the module wants a module event and the data size it needs.
  virtual bool WantsModuleEvent(size_t* dataSize);
  virtual bool WantsErrorEvent();

 private:
  bool RefuseAfterInit(const char* operation);

  // Destroyed backwards: module event, error event, then the map.
  std::map<EVENT_TYPE, CountedPtr<GenTLEvent>> events_;
  CountedPtr<GenTLErrorEvent> errorEvent_;
  CountedPtr<GenTLModuleEvent> moduleEvent_;
  std::atomic<bool> initialized_{false};
};

}  // namespace GenTLCore
