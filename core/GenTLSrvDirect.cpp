/*
 * Carries out each GenTL export against the library object and the modules found through its
 * handle pool. Most queries only pass the handle and a callback to Forward with the module's
 * class. Every call that opens a child takes the library lock, looks up the parent, takes the
 * parent's own lock, asks the parent for the child and enters it in the pool below the parent's
 * handle, so no close can run in between. IFOpenDevice splits its work so that the slow connect
 * runs without any lock while a claim keeps rival opens out. At unload the library is either
 * closed or pinned for good.
 */
#include "core/GenTLSrvDirect.h"

#include <chrono>
#include <cstring>
#include <new>

#include "core/Bootstrap.h"
#include "core/BrandingControl.h"
#include "core/TLSControl.h"
#include "core/modules/GenTLBuffer.h"
#include "core/modules/GenTLDataStream.h"
#include "core/modules/GenTLEvent.h"
#include "core/modules/GenTLEventSrc.h"
#include "core/modules/GenTLInterface.h"
#include "core/modules/GenTLLocalDevice.h"
#include "core/modules/GenTLPort.h"
#include "core/modules/GenTLRemoteDevice.h"
#include "core/modules/GenTLSystem.h"

namespace GenTLCore {


namespace {

// Scope guard over the library's recursive lock, so every return and every exception unlocks it.
// In each function it is declared before any HandleLock, which keeps the library-before-handle
// order and releases the handle first.
class LibraryLock {
public:
  explicit LibraryLock(GenTLLibrary& library) : library_(library) { library_.Lock(); }
  ~LibraryLock() { library_.Unlock(); }
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

private:
  GenTLLibrary& library_;
};

// Scope guard over one module's own lock. It is only ever taken while a LibraryLock is held and is
// released before that lock.
class HandleLock {
public:
  explicit HandleLock(GenTLHandle& handle) : handle_(handle) { handle_.Lock(); }
  ~HandleLock() { handle_.Unlock(); }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;

private:
  GenTLHandle& handle_;
};

// Pool keys are the GenTLHandle base address, as AddHandle stores `raw`. Converting a derived
// pointer through GenTLHandle* first yields that same key even when the base is not at the start
// of the derived object.
void* RawHandle(GenTLHandle* object) noexcept { return object; }

// A device's open claim, given back on every way out of IFOpenDevice.
class OpenClaim {
public:
  // Holds nothing until Hold, so an early return before the claim is taken gives nothing back.
  OpenClaim() = default;
  // Left held only by an open that failed, whose text is recorded by now.
  // Giving its connection up can take seconds, in which another thread's
  // GCInitLib resets every thread's last error: the failure keeps its own.
  ~OpenClaim() {
    if (!device_) return;
    // The failing open's own error is saved here and restored after the release, so a slow release
    // cannot leave another thread's reset or its own text in place. When nothing could be read,
    // nothing is restored.
    LastErrorRecord failure;
    const bool saved = GetLastError(failure);
    Release();
    if (saved) RestoreLastError(failure);
  }
  OpenClaim(const OpenClaim&) = delete;
  OpenClaim& operator=(const OpenClaim&) = delete;

  // Keeps the device alive with a share until Release or the destructor gives the claim back.
  void Hold(const CountedPtr<GenTLLocalDevice>& device) { device_ = device; }
  // Can be called more than once. Clearing the share makes the destructor a no-op after a
  // successful registration.
  void Release() {
    if (!device_) return;
    device_->ReleaseClaim();
    device_ = CountedPtr<GenTLLocalDevice>();
  }

private:
  CountedPtr<GenTLLocalDevice> device_;
};

// The share that keeps a library alive for good when the branding asks not to
// close it at unload.
CountedPtr<GenTLLibrary>* g_pinnedLibrary = nullptr;

}  // namespace

// closeLibraryAtUnload_ decides between closing an initialised library at unload and pinning it
// with a share that is never freed.
GenTLSrvDirect::GenTLSrvDirect(const CountedPtr<GenTLLibrary>& library, bool closeLibraryAtUnload)
    : library_(library), closeLibraryAtUnload_(closeLibraryAtUnload) {}

// The destructor runs the same unload step, and released_ keeps it from running twice.
GenTLSrvDirect::~GenTLSrvDirect() { ReleaseLibraryAtUnload(); }

void GenTLSrvDirect::ReleaseLibraryAtUnload() noexcept {
  // Set before any work is done, so a second call does nothing even when the first one threw.
  if (released_ || !library_) return;
  released_ = true;
  try {
    // An uninitialised library has nothing to close and needs no pin.
    if (!library_->IsInitialized()) return;
    if (!closeLibraryAtUnload_) {
      // A heap share that is never deleted keeps the count above zero, so the library's destructor
      // never runs while handles may still be in use.
      g_pinnedLibrary = new CountedPtr<GenTLLibrary>(library_);
      return;
    }
    library_->CloseLib();
  } catch (...) {
    // Nothing may leave an unload step. Without memory for the pin, closing
    // is the lesser harm than destroying an initialised library.
    try {
      // Checked again because the exception may come from `new` before any close ran, or from a
      // CloseLib that already cleared the flag.
      if (library_->IsInitialized()) library_->CloseLib();
    } catch (...) {
    }
  }
}

// --- library ---

GC_ERROR GenTLSrvDirect::GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  // The library refuses the query before InitLib, or when it has no system.
  return library_->GetLibInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR GenTLSrvDirect::GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
  // Relaxed checks skip the initialisation test and allow a null code pointer, and a null size
  // pointer only when no text buffer is given.
  const bool relaxed = GetBranding()->RelaxedParameterChecks();
  if (!relaxed && !library_->IsInitialized()) {
    LogInterfaceCallFailure(GC_ERR_NOT_INITIALIZED, "Library not properly initialized");
    return GC_ERR_NOT_INITIALIZED;
  }
  LastErrorRecord record{GC_ERR_SUCCESS, "No Error"};
  if (!GetLastError(record)) {
    LogInterfaceCallFailure(GC_ERR_ERROR, "Internal error when querying last error info");
    return GC_ERR_ERROR;
  }
  // The size counts the terminating NUL, which memcpy copies too. For example, "No Error" has 8
  // characters, so needed is 9.
  const size_t needed = record.text.size() + 1;
  if (piErrorCode == nullptr && !relaxed) {
    LogInterfaceCallFailure(GC_ERR_INVALID_PARAMETER,
                            "The parameter specifying the error code value destintation was invalid.");
    return GC_ERR_INVALID_PARAMETER;
  }
  // In relaxed mode, with both size and text null, only the code is written. Otherwise a missing
  // size pointer is refused.
  if (piSize == nullptr) {
    if (sErrText != nullptr || !relaxed) {
      LogInterfaceCallFailure(GC_ERR_INVALID_PARAMETER, "The parameter specifying the error text size was invalid.");
      return GC_ERR_INVALID_PARAMETER;
    }
    if (piErrorCode != nullptr) *piErrorCode = record.code;
    return GC_ERR_SUCCESS;
  }
  // A null text buffer is a size query: the code and the needed size are written and nothing else.
  if (sErrText == nullptr) {
    if (piErrorCode != nullptr) *piErrorCode = record.code;
    *piSize = needed;
    return GC_ERR_SUCCESS;
  }
  // A buffer that is too small leaves *piSize, the code and the text unchanged.
  if (*piSize < needed) {
    LogInterfaceCallFailure(GC_ERR_BUFFER_TOO_SMALL,
                            "The passed buffer was too small to hold the requested information.");
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  if (piErrorCode != nullptr) *piErrorCode = record.code;
  std::memcpy(sErrText, record.text.c_str(), needed);
  *piSize = needed;
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLSrvDirect::GCInitLib() {
  const GC_ERROR rc = library_->InitLib();
  // Only a successful InitLib arms the unload release, because a failed one leaves nothing to
  // close.
  if (rc == GC_ERR_SUCCESS) ArmUnloadRelease();
  return rc;
}

GC_ERROR GenTLSrvDirect::GCCloseLib() { return library_->CloseLib(); }

// --- ports ---

GC_ERROR GenTLSrvDirect::GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) {
  return Forward<GenTLPort>(hPort, [&](GenTLPort& port) { return port.ReadPort(iAddress, pBuffer, piSize); });
}

GC_ERROR GenTLSrvDirect::GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
  return Forward<GenTLPort>(hPort, [&](GenTLPort& port) { return port.WritePort(iAddress, pBuffer, piSize); });
}

GC_ERROR GenTLSrvDirect::GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize) {
  return Forward<GenTLPort>(hPort, [&](GenTLPort& port) { return port.GetPortURL(sURL, piSize); });
}

GC_ERROR GenTLSrvDirect::GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                       void* pBuffer, size_t* piSize) {
  return Forward<GenTLPort>(
      hPort, [&](GenTLPort& port) { return port.GetPortInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR GenTLSrvDirect::GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) {
  return Forward<GenTLPort>(hPort, [&](GenTLPort& port) { return port.GetNumPortURLs(piNumURLs); });
}

GC_ERROR GenTLSrvDirect::GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return Forward<GenTLPort>(hPort, [&](GenTLPort& port) {
    return port.GetPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
  });
}

// Uses LookupHandle directly instead of Forward so that a refused handle also reports zero
// processed entries through *piNumEntries.
GC_ERROR GenTLSrvDirect::GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                           size_t* piNumEntries) {
  HandleRef<GenTLPort> port;
  const GC_ERROR rc = library_->LookupHandle(hPort, port);
  if (rc != GC_ERR_SUCCESS) {
    if (piNumEntries != nullptr) *piNumEntries = 0;
    return rc;
  }
  // `port` refers to the object through the pool entry's counted pointer, which stays with it
  // during the stacked read.
  return port->ReadPortStacked(pEntries, piNumEntries);
}

GC_ERROR GenTLSrvDirect::GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                            size_t* piNumEntries) {
  HandleRef<GenTLPort> port;
  const GC_ERROR rc = library_->LookupHandle(hPort, port);
  if (rc != GC_ERR_SUCCESS) {
    if (piNumEntries != nullptr) *piNumEntries = 0;
    return rc;
  }
  return port->WritePortStacked(pEntries, piNumEntries);
}

// --- events ---

GC_ERROR GenTLSrvDirect::GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
  // Library lock, then the source's handle lock, across the registration
  // and the pool entry, so that a concurrent close of the source cannot
  // leave an event handle without its parent.
  LibraryLock libraryLock(*library_);
  HandleRef<GenTLEventSrc> source;
  GC_ERROR rc = library_->LookupHandle(hEventSrc, source);
  if (rc != GC_ERR_SUCCESS) return rc;
  // The lock is taken on the owning GenTLHandle of the pool entry, not on the typed source
  // pointer.
  HandleLock sourceLock(*source.Owner());
  CountedPtr<GenTLEvent> event;
  rc = source->RegisterEvent(iEventID, event);
  if (rc != GC_ERR_SUCCESS) return rc;
  try {
    // The event is entered below the source's handle, so closing the source also removes the
    // event's handle.
    rc = library_->AddHandle(event, hEventSrc, phEvent);
  } catch (...) {
    // On a throw or a refused registration the source drops the event again, so it never keeps an
    // event that has no handle.
    source->UndoRegisterEvent(iEventID);
    throw;
  }
  if (rc != GC_ERR_SUCCESS) source->UndoRegisterEvent(iEventID);
  return rc;
}

GC_ERROR GenTLSrvDirect::GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
  // No library lock here: RemoveHandle takes it itself, and the lookup only needs the shared pool
  // lock.
  HandleRef<GenTLEventSrc> source;
  GC_ERROR rc = library_->LookupHandle(hEventSrc, source);
  if (rc != GC_ERR_SUCCESS) return rc;
  CountedPtr<GenTLEvent> event;
  rc = source->UnregisterEvent(iEventID, event);
  // Whenever the source hands back an event, its handle is removed, even if the unregistration
  // reported an error. A failed removal's code replaces the unregistration's code.
  if (event) {
    const GC_ERROR removed = library_->RemoveHandle<GenTLEvent>(RawHandle(event.get()));
    if (removed != GC_ERR_SUCCESS) rc = removed;
  }
  return rc;
}

GC_ERROR GenTLSrvDirect::EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout) {
  return Forward<GenTLEvent>(hEvent,
                             [&](GenTLEvent& event) { return event.GetEventData(pBuffer, piSize, iTimeout); });
}

GC_ERROR GenTLSrvDirect::EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                                          EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                                          size_t* piOutSize) {
  return Forward<GenTLEvent>(hEvent, [&](GenTLEvent& event) {
    return event.GetEventDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
  });
}

GC_ERROR GenTLSrvDirect::EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                      void* pBuffer, size_t* piSize) {
  return Forward<GenTLEvent>(
      hEvent, [&](GenTLEvent& event) { return event.GetEventInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR GenTLSrvDirect::EventFlush(EVENT_HANDLE hEvent) {
  return Forward<GenTLEvent>(hEvent, [&](GenTLEvent& event) { return event.Flush(); });
}

GC_ERROR GenTLSrvDirect::EventKill(EVENT_HANDLE hEvent) {
  return Forward<GenTLEvent>(hEvent, [&](GenTLEvent& event) { return event.Kill(); });
}

// --- system ---

GC_ERROR GenTLSrvDirect::TLOpen(TL_HANDLE* phTL) {
  CountedPtr<GenTLSystem> system;
  // SysOpen hands out the library's single system object. A second TLOpen finds it already in the
  // pool and, since it is not a remote device, gets GC_ERR_RESOURCE_IN_USE.
  const GC_ERROR rc = library_->SysOpen(system);
  if (rc != GC_ERR_SUCCESS) return rc;
  // A null parent marks the system as the root of the handle tree.
  return library_->AddHandle(system, nullptr, phTL);
}

// Removes the system handle after every interface, device, stream, buffer and event opened below
// it.
GC_ERROR GenTLSrvDirect::TLClose(TL_HANDLE hTL) { return library_->RemoveHandle<GenTLSystem>(hTL); }

GC_ERROR GenTLSrvDirect::TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                   size_t* piSize) {
  return Forward<GenTLSystem>(
      hTL, [&](GenTLSystem& system) { return system.GetTLInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR GenTLSrvDirect::TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces) {
  return Forward<GenTLSystem>(hTL, [&](GenTLSystem& system) { return system.GetNumInterfaces(piNumIfaces); });
}

GC_ERROR GenTLSrvDirect::TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sInterfaceID, size_t* piSize) {
  return Forward<GenTLSystem>(
      hTL, [&](GenTLSystem& system) { return system.GetInterfaceID(iIndex, sInterfaceID, piSize); });
}

GC_ERROR GenTLSrvDirect::TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                            INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return Forward<GenTLSystem>(hTL, [&](GenTLSystem& system) {
    return system.GetInterfaceInfo(sIfaceID, iInfoCmd, piType, pBuffer, piSize);
  });
}

GC_ERROR GenTLSrvDirect::TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface) {
  LibraryLock libraryLock(*library_);
  HandleRef<GenTLSystem> system;
  GC_ERROR rc = library_->LookupHandle(hTL, system);
  if (rc != GC_ERR_SUCCESS) return rc;
  // The system lock stays held through ItfOpen and the registration, so a concurrent close of hTL
  // cannot come between them.
  HandleLock systemLock(*system);
  CountedPtr<GenTLInterface> interface;
  rc = system->ItfOpen(sIfaceID, interface);
  if (rc != GC_ERR_SUCCESS) return rc;
  // hTL becomes the interface's parent, which IFGetParentTL returns and which lets TLClose remove
  // the interface.
  return library_->AddHandle(interface, hTL, phIface);
}

GC_ERROR GenTLSrvDirect::TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout) {
  return Forward<GenTLSystem>(
      hTL, [&](GenTLSystem& system) { return system.UpdateInterfaceList(pbChanged, iTimeout); });
}

// --- interface ---

GC_ERROR GenTLSrvDirect::IFClose(IF_HANDLE hIface) { return library_->RemoveHandle<GenTLInterface>(hIface); }

GC_ERROR GenTLSrvDirect::IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize) {
  return Forward<GenTLInterface>(hIface, [&](GenTLInterface& interface) {
    return interface.GetInterfaceInfo(iInfoCmd, piType, pBuffer, piSize);
  });
}

GC_ERROR GenTLSrvDirect::IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices) {
  return Forward<GenTLInterface>(hIface,
                                 [&](GenTLInterface& interface) { return interface.GetNumDevices(piNumDevices); });
}

GC_ERROR GenTLSrvDirect::IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize) {
  return Forward<GenTLInterface>(
      hIface, [&](GenTLInterface& interface) { return interface.GetDeviceID(iIndex, sIDeviceID, piSize); });
}

GC_ERROR GenTLSrvDirect::IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout) {
  return Forward<GenTLInterface>(
      hIface, [&](GenTLInterface& interface) { return interface.UpdateDeviceList(pbChanged, iTimeout); });
}

GC_ERROR GenTLSrvDirect::IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return Forward<GenTLInterface>(hIface, [&](GenTLInterface& interface) {
    return interface.GetDeviceInfo(sDeviceID, iInfoCmd, piType, pBuffer, piSize);
  });
}

GC_ERROR GenTLSrvDirect::IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                                      DEV_HANDLE* phDevice) {
  // Taken before the first lookup and passed to ConnectClaimed, so the time spent probing and
  // locking is counted from the start of the call.
  const auto started = std::chrono::steady_clock::now();
  // In steps, so that a slow device holds up no other call: a direct probe
  // that may connect to the device, and the device's connect, run without
  // the library and interface locks; finding and claiming the device, and
  // registering it once open, run under them. The claim keeps every other
  // open of the device out meanwhile.
  // Only the standard's flags for opening: read-only, control, exclusive.
  // DEVICE_ACCESS_UNKNOWN and DEVICE_ACCESS_NONE are not used in a command,
  // and this producer defines no custom flags.
  const auto refuseFlags = [iOpenFlag]() -> bool {
    if (iOpenFlag == DEVICE_ACCESS_READONLY || iOpenFlag == DEVICE_ACCESS_CONTROL ||
        iOpenFlag == DEVICE_ACCESS_EXCLUSIVE)
      return false;
    SetLastError(GC_ERR_INVALID_PARAMETER,
                 "DevOpen: invalid open flags, not one of DEVICE_ACCESS_READONLY, DEVICE_ACCESS_CONTROL and "
                 "DEVICE_ACCESS_EXCLUSIVE");
    return true;
  };
  bool probed = false;
  CountedPtr<DeviceTag> candidate;
  {
    HandleRef<GenTLInterface> interface;
    // The lookup comes before the flag check, so a bad handle with bad flags reports
    // GC_ERR_INVALID_HANDLE.
    GC_ERROR rc = library_->LookupHandle(hIface, interface);
    if (rc != GC_ERR_SUCCESS) return rc;
    if (refuseFlags()) return GC_ERR_INVALID_PARAMETER;
    // The probe runs with only the shared pool lock and hands `probed` and `candidate` on to
    // DevOpen under the locks. The braces drop this interface reference before the locks are
    // taken.
    rc = interface->ProbeForOpen(sDeviceID, probed, candidate);
    if (rc != GC_ERR_SUCCESS) return rc;
  }

  CountedPtr<GenTLLocalDevice> device;
  OpenClaim claim;
  {
    LibraryLock libraryLock(*library_);
    HandleRef<GenTLInterface> interface;
    GC_ERROR rc = library_->LookupHandle(hIface, interface);
    if (rc != GC_ERR_SUCCESS) return rc;
    if (refuseFlags()) return GC_ERR_INVALID_PARAMETER;
    HandleLock interfaceLock(*interface);
    // The interface is looked up again under the locks, because it may have been closed since the
    // probe.
    rc = interface->DevOpen(sDeviceID, iOpenFlag, device, probed, candidate);
    if (rc != GC_ERR_SUCCESS) return rc;
    // Refused before connecting, as the registration would refuse it.
    if (phDevice == nullptr) {
      SetLastError(GC_ERR_INVALID_PARAMETER, "Open/Register: invalid output handle pointer.");
      return GC_ERR_INVALID_PARAMETER;
    }
    // The claim is taken under both locks, so two opens of the same device cannot both pass it.
    rc = device->ClaimOpen(static_cast<uint32_t>(iOpenFlag));
    if (rc != GC_ERR_SUCCESS) return rc;
    // From here on, every return, including a failed connect, gives the claim back through the
    // destructor.
    claim.Hold(device);
  }
  // A candidate that the list did not take keeps nothing open beyond here.
  candidate = CountedPtr<DeviceTag>();

  // Runs without any lock, so other calls, including ones on this interface, go on during a slow
  // connect.
  GC_ERROR rc = device->ConnectClaimed(started);
  if (rc != GC_ERR_SUCCESS) return rc;

  // Declared after `claim`, so on a failing return the locks are released before the claim's
  // destructor gives the connection up.
  LibraryLock libraryLock(*library_);
  // The interface may have been closed (or closed and opened again, with a
  // new device list) while the device connected.
  HandleRef<GenTLInterface> interface;
  rc = library_->LookupHandle(hIface, interface);
  if (rc != GC_ERR_SUCCESS) return rc;
  HandleLock interfaceLock(*interface);
  // A device from a list that was replaced meanwhile is refused, even when the handle names an
  // interface again.
  if (!interface->HasDevice(device.get())) {
    SetLastError(GC_ERR_INVALID_HANDLE, "DevOpen: the interface was closed while the device was being opened");
    return GC_ERR_INVALID_HANDLE;
  }
  // hIface becomes the device's parent, so DevGetParentIF returns it and IFClose removes the
  // device first.
  rc = library_->AddHandle(device, hIface, phDevice);
  // Once registered the claim goes under the locks, so that no other call
  // finds the device open and still claimed. A failed open gives its
  // connection up after the locks are released.
  if (rc == GC_ERR_SUCCESS) claim.Release();
  return rc;
}

// --- device ---

GC_ERROR GenTLSrvDirect::DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) {
  // Same locking as the other opening calls: a concurrent DevClose cannot
  // slip between handing the port out and entering it below the device.
  LibraryLock libraryLock(*library_);
  HandleRef<GenTLLocalDevice> device;
  GC_ERROR rc = library_->LookupHandle(hDevice, device);
  if (rc != GC_ERR_SUCCESS) return rc;
  HandleLock deviceLock(*device);
  CountedPtr<GenTLRemoteDevice> remoteDevice;
  // A remote device that is already in the pool is handed back by AddHandle under its existing
  // handle with success, so calling DevGetPort again returns the same port handle.
  rc = device->DevGetPort(remoteDevice);
  if (rc != GC_ERR_SUCCESS) return rc;
  return library_->AddHandle(remoteDevice, hDevice, phRemoteDevice);
}

GC_ERROR GenTLSrvDirect::DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) {
  return Forward<GenTLLocalDevice>(
      hDevice, [&](GenTLLocalDevice& device) { return device.GetNumDataStreams(piNumDataStreams); });
}

GC_ERROR GenTLSrvDirect::DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID,
                                            size_t* piSize) {
  return Forward<GenTLLocalDevice>(
      hDevice, [&](GenTLLocalDevice& device) { return device.GetDataStreamID(iIndex, sDataStreamID, piSize); });
}

GC_ERROR GenTLSrvDirect::DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID,
                                           DS_HANDLE* phDataStream) {
  LibraryLock libraryLock(*library_);
  HandleRef<GenTLLocalDevice> device;
  GC_ERROR rc = library_->LookupHandle(hDevice, device);
  if (rc != GC_ERR_SUCCESS) return rc;
  // The device lock spans StmOpen and the registration, as in the other opening calls.
  HandleLock deviceLock(*device);
  CountedPtr<GenTLDataStream> stream;
  rc = device->StmOpen(sDataStreamID, stream);
  if (rc != GC_ERR_SUCCESS) return rc;
  // The stream is entered below hDevice, which DSGetParentDev returns and which lets DevClose
  // remove the stream with its buffers.
  return library_->AddHandle(stream, hDevice, phDataStream);
}

GC_ERROR GenTLSrvDirect::DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                    void* pBuffer, size_t* piSize) {
  return Forward<GenTLLocalDevice>(
      hDevice, [&](GenTLLocalDevice& device) { return device.GetDeviceInfo(iInfoCmd, piType, pBuffer, piSize); });
}

// Removes the device after its streams, their buffers and its port handle, each closed depth
// first.
GC_ERROR GenTLSrvDirect::DevClose(DEV_HANDLE hDevice) { return library_->RemoveHandle<GenTLLocalDevice>(hDevice); }

// --- data stream ---

namespace {

// Enters a just-announced buffer below its stream; when the pool refuses
// it (or anything throws) the buffer is taken out of the stream again.
template <class Announce>
GC_ERROR AnnounceAndRegister(GenTLLibrary& library, GenTLDataStream& stream, void* hDataStream,
                             BUFFER_HANDLE* phBuffer, Announce&& announce) {
  CountedPtr<GenTLBuffer> buffer;
  // Both callers hold the library lock and the stream's lock across the announcement and the
  // registration.
  GC_ERROR rc = announce(buffer);
  if (rc != GC_ERR_SUCCESS) return rc;
  try {
    // The buffer's parent is the stream's handle, so DSClose removes every announced buffer with
    // it.
    rc = library.AddHandle(buffer, hDataStream, phBuffer);
  } catch (...) {
    // The buffer is taken back out of the stream before the exception goes on, so the stream keeps
    // no buffer without a handle.
    stream.UnannounceBuffer(buffer);
    throw;
  }
  if (rc != GC_ERR_SUCCESS) stream.UnannounceBuffer(buffer);
  return rc;
}

}  // namespace

GC_ERROR GenTLSrvDirect::DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                                          BUFFER_HANDLE* phBuffer) {
  LibraryLock libraryLock(*library_);
  HandleRef<GenTLDataStream> stream;
  const GC_ERROR rc = library_->LookupHandle(hDataStream, stream);
  if (rc != GC_ERR_SUCCESS) return rc;
  HandleLock streamLock(*stream);
  // The callback captures `stream` by reference and runs inside AnnounceAndRegister while both
  // locks are still held.
  return AnnounceAndRegister(*library_, *stream, hDataStream, phBuffer, [&](CountedPtr<GenTLBuffer>& buffer) {
    return stream->AnnounceBuffer(pBuffer, iSize, pPrivate, buffer);
  });
}

GC_ERROR GenTLSrvDirect::DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                                  BUFFER_HANDLE* phBuffer) {
  LibraryLock libraryLock(*library_);
  HandleRef<GenTLDataStream> stream;
  const GC_ERROR rc = library_->LookupHandle(hDataStream, stream);
  if (rc != GC_ERR_SUCCESS) return rc;
  HandleLock streamLock(*stream);
  return AnnounceAndRegister(*library_, *stream, hDataStream, phBuffer, [&](CountedPtr<GenTLBuffer>& buffer) {
    return stream->AllocAndAnnounceBuffer(iSize, pPrivate, buffer);
  });
}

GC_ERROR GenTLSrvDirect::DSAnnounceCompositeBuffer(DS_HANDLE hDataStream, size_t iNumSegments, void** ppSegments,
                                                   size_t* piSizes, void* pPrivate, BUFFER_HANDLE* phBuffer) {
  LibraryLock libraryLock(*library_);
  HandleRef<GenTLDataStream> stream;
  const GC_ERROR rc = library_->LookupHandle(hDataStream, stream);
  if (rc != GC_ERR_SUCCESS) return rc;
  HandleLock streamLock(*stream);
  return AnnounceAndRegister(*library_, *stream, hDataStream, phBuffer, [&](CountedPtr<GenTLBuffer>& buffer) {
    return stream->AnnounceCompositeBuffer(iNumSegments, ppSegments, piSizes, pPrivate, buffer);
  });
}

GC_ERROR GenTLSrvDirect::DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
  return Forward<GenTLDataStream>(hDataStream,
                                  [&](GenTLDataStream& stream) { return stream.FlushQueue(iOperation); });
}

GC_ERROR GenTLSrvDirect::DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags,
                                            uint64_t iNumToAcquire) {
  return Forward<GenTLDataStream>(
      hDataStream, [&](GenTLDataStream& stream) { return stream.StartAcquisition(iStartFlags, iNumToAcquire); });
}

GC_ERROR GenTLSrvDirect::DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
  return Forward<GenTLDataStream>(hDataStream,
                                  [&](GenTLDataStream& stream) { return stream.StopAcquisition(iStopFlags); });
}

GC_ERROR GenTLSrvDirect::DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize) {
  return Forward<GenTLDataStream>(hDataStream, [&](GenTLDataStream& stream) {
    return stream.GetStreamInfo(iInfoCmd, piType, pBuffer, piSize);
  });
}

GC_ERROR GenTLSrvDirect::DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
  return Forward<GenTLDataStream>(hDataStream,
                                  [&](GenTLDataStream& stream) { return stream.GetBufferID(iIndex, phBuffer); });
}

GC_ERROR GenTLSrvDirect::DSClose(DS_HANDLE hDataStream) {
  // Removes the stream after every buffer and event registered below it.
  return library_->RemoveHandle<GenTLDataStream>(hDataStream);
}

GC_ERROR GenTLSrvDirect::DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer,
                                        void** pPrivate) {
  HandleRef<GenTLDataStream> stream;
  GC_ERROR rc = library_->LookupHandle(hDataStream, stream);
  if (rc != GC_ERR_SUCCESS) return rc;
  CountedPtr<GenTLBuffer> buffer;
  // The buffer handle must name a GenTLBuffer in the pool before the stream is asked to revoke it.
  rc = library_->GetHandle(hBuffer, buffer);
  if (rc != GC_ERR_SUCCESS) return rc;
  rc = stream->RevokeBuffer(buffer, pBuffer, pPrivate);
  if (rc != GC_ERR_SUCCESS) return rc;
  // The handle is removed only after the stream revoked the buffer. A failed revoke leaves the
  // handle registered and usable.
  return library_->RemoveHandle<GenTLBuffer>(hBuffer);
}

GC_ERROR GenTLSrvDirect::DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
  // The buffer handle goes to the stream unchanged and is not looked up in the pool here.
  return Forward<GenTLDataStream>(hDataStream, [&](GenTLDataStream& stream) { return stream.QueueBuffer(hBuffer); });
}

GC_ERROR GenTLSrvDirect::DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return Forward<GenTLDataStream>(hDataStream, [&](GenTLDataStream& stream) {
    // As in the other buffer queries, hBuffer is passed to the stream as given.
    return stream.GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize);
  });
}

GC_ERROR GenTLSrvDirect::DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                              SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) {
  return Forward<GenTLDataStream>(hDataStream, [&](GenTLDataStream& stream) {
    return stream.GetBufferChunkData(hBuffer, pChunkData, piNumChunks);
  });
}

GC_ERROR GenTLSrvDirect::DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts) {
  return Forward<GenTLDataStream>(
      hDataStream, [&](GenTLDataStream& stream) { return stream.GetNumBufferParts(hBuffer, piNumParts); });
}

GC_ERROR GenTLSrvDirect::DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                             BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                             size_t* piSize) {
  return Forward<GenTLDataStream>(hDataStream, [&](GenTLDataStream& stream) {
    return stream.GetBufferPartInfo(hBuffer, iPartIndex, iInfoCmd, piType, pBuffer, piSize);
  });
}

GC_ERROR GenTLSrvDirect::DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos) {
  return Forward<GenTLDataStream>(hDataStream, [&](GenTLDataStream& stream) {
    return stream.GetBufferInfoStacked(hBuffer, pInfoStacked, iNumInfos);
  });
}

GC_ERROR GenTLSrvDirect::DSGetBufferPartInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                    DS_BUFFER_PART_INFO_STACKED* pInfoStacked, size_t iNumInfos) {
  return Forward<GenTLDataStream>(hDataStream, [&](GenTLDataStream& stream) {
    return stream.GetBufferPartInfoStacked(hBuffer, pInfoStacked, iNumInfos);
  });
}

GC_ERROR GenTLSrvDirect::DSGetNumFlows(DS_HANDLE hDataStream, uint32_t* piNumFlows) {
  return Forward<GenTLDataStream>(hDataStream, [&](GenTLDataStream& stream) { return stream.GetNumFlows(piNumFlows); });
}

GC_ERROR GenTLSrvDirect::DSGetFlowInfo(DS_HANDLE hDataStream, uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd,
                                       INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return Forward<GenTLDataStream>(hDataStream, [&](GenTLDataStream& stream) {
    return stream.GetFlowInfo(iFlowIndex, iInfoCmd, piType, pBuffer, piSize);
  });
}

GC_ERROR GenTLSrvDirect::DSGetNumBufferSegments(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                uint32_t* piNumSegments) {
  return Forward<GenTLDataStream>(
      hDataStream, [&](GenTLDataStream& stream) { return stream.GetNumBufferSegments(hBuffer, piNumSegments); });
}

GC_ERROR GenTLSrvDirect::DSGetBufferSegmentInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                uint32_t iSegmentIndex, SEGMENT_INFO_CMD iInfoCmd,
                                                INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return Forward<GenTLDataStream>(hDataStream, [&](GenTLDataStream& stream) {
    return stream.GetBufferSegmentInfo(hBuffer, iSegmentIndex, iInfoCmd, piType, pBuffer, piSize);
  });
}

// --- parents ---

// Each query answers for handles of its own module kind only.

GC_ERROR GenTLSrvDirect::IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem) {
  // Returns the parent stored when the handle was registered, here the hTL given to
  // TLOpenInterface.
  return library_->GetParent<GenTLInterface>(hIface, phSystem);
}

GC_ERROR GenTLSrvDirect::DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface) {
  // Answers only for local device handles. A remote device's port handle is refused even though it
  // also has a parent.
  return library_->GetParent<GenTLLocalDevice>(hDevice, phIface);
}

GC_ERROR GenTLSrvDirect::DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice) {
  // The result is the device handle given to DevOpenDataStream when the stream was entered.
  return library_->GetParent<GenTLDataStream>(hDataStream, phDevice);
}

}  // namespace GenTLCore
