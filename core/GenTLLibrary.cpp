#include "core/GenTLLibrary.h"

#include <new>
#include <ostream>
#include <utility>

#include "core/BrandingControl.h"
#include "core/GenTLSrv.h"
#include "core/TLSControl.h"
#include "core/TLLogMessage.h"
#include "core/modules/GenTLRemoteDevice.h"
#include "core/modules/GenTLSystem.h"

namespace GenTLCore {


GenTLLibrary::GenTLLibrary() : lockFile_(GetBranding()->GetLockFileName()) {}

// No handle is closed here: at unload the service layer has either closed
// the library or keeps this object alive for good. The members go in reverse
// order of declaration (the system, then the pool's references, then the
// lock file's name and the mutex) without asking for memory, as a destructor
// must not fail.
GenTLLibrary::~GenTLLibrary() = default;

void GenTLLibrary::Lock() { mutex_.Lock(); }
void GenTLLibrary::Unlock() { mutex_.Unlock(); }

bool GenTLLibrary::IsInitialized() {
  std::shared_lock<std::shared_mutex> read(poolLock_);
  return initialized_;
}

size_t GenTLLibrary::PoolSize() {
  std::shared_lock<std::shared_mutex> read(poolLock_);
  return pool_.size();
}

void GenTLLibrary::LogBanner() {
  if (LogEnabled(LogLevelInfo)) {
    const GenTLBranding* const branding = GetBranding();
    TLLogMessage("Library", LogLevelInfo) << "Initializing the GenTL Producer: " << branding->GetVendor() << " "
                                          << branding->GetModel() << " " << branding->GetVersion()
                                          << " (GenTL Core version " << kCoreVersionMajor << "."
                                          << kCoreVersionMinor << ")" << std::endl;
  }
  AfterBanner();
}

template <class Hook>
bool GenTLLibrary::RunHook(Hook&& hook) noexcept {
  // A throwing product hook counts as a failing one, so that the library's
  // own state (lock file, initialised flag) stays consistent.
  try {
    return hook();
  } catch (...) {
    return false;
  }
}

void GenTLLibrary::DropPool() noexcept {
  // Moved out first so that destructors running here cannot see a
  // half-erased pool.
  std::map<void*, HandlePoolEntry> dropped;
  {
    std::unique_lock<std::shared_mutex> write(poolLock_);
    dropped.swap(pool_);
  }
}

bool GenTLLibrary::CreateAndActivateSystem() {
  try {
    system_ = CreateSystem();
    if (!system_) return false;
    system_->Activate();
    return true;
  } catch (const std::bad_alloc&) {
    system_ = CountedPtr<GenTLSystem>();
    return false;
  }
}

GC_ERROR GenTLLibrary::InitLib() {
  Guard guard(*this);
  if (initialized_) {
    SetLastError(GC_ERR_RESOURCE_IN_USE, "InitLib: attempt to initialize library, that is already initialized.");
    return GC_ERR_RESOURCE_IN_USE;
  }
  const bool exclusive = RequiresExclusiveUse();
  if (exclusive && !lockFile_.TryLock()) {
    SetLastError(GC_ERR_RESOURCE_IN_USE, "InitLib: the library is already in use in another process.");
    return GC_ERR_RESOURCE_IN_USE;
  }
  // A product hook that throws (the banner addition, the system's creation
  // or activation) leaves InitLib by that exception; what was taken so far
  // is given back first, so that a later InitLib starts clean instead of
  // finding its own lock file held.
  bool tlInitialized = false;
  try {
    LogBanner();
    ResetAllLastErrors();
    if (!RunHook([this] { return InitTLSpecific(); })) {
      if (exclusive) lockFile_.Unlock();
      SetLastError(GC_ERR_ERROR, "InitLib: Initialization of TL-specific library infrastructure failed.");
      return GC_ERR_ERROR;
    }
    tlInitialized = true;
    DropPool();
    if (!CreateAndActivateSystem()) {
      RunHook([this] { return UninitTLSpecific(); });
      if (exclusive) lockFile_.Unlock();
      return GC_ERR_OUT_OF_MEMORY;
    }
  } catch (...) {
    try {
      system_ = CountedPtr<GenTLSystem>();
    } catch (...) {
      // Without memory for an empty pointer the half-made system stays
      // referenced until the next InitLib replaces it.
    }
    if (tlInitialized) RunHook([this] { return UninitTLSpecific(); });
    if (exclusive) lockFile_.Unlock();
    throw;
  }
  SetInitialized(true);
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLibrary::CloseLib() {
  Guard guard(*this);
  if (!initialized_) {
    SetLastError(GC_ERR_NOT_INITIALIZED, "CloseLib: attempt to close library, that is not initialized.");
    return GC_ERR_NOT_INITIALIZED;
  }
  if (system_ && system_->IsOpen()) {
    void* const systemHandle = static_cast<GenTLHandle*>(system_.get());
    RemoveHandle<GenTLSystem>(systemHandle);
  }
  system_ = CountedPtr<GenTLSystem>();
  DropPool();
  const bool uninitialized = RunHook([this] { return UninitTLSpecific(); });
  if (RequiresExclusiveUse()) lockFile_.Unlock();
  SetInitialized(false);
  if (!uninitialized) {
    SetLastError(GC_ERR_ERROR, "CloseLib: Uninitialization of TL-specific library infrastructure failed.");
    return GC_ERR_ERROR;
  }
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLibrary::GetLibInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  Guard guard(*this);
  if (!initialized_ || !system_) {
    SetLastError(GC_ERR_NOT_INITIALIZED, "GetLibInfo: the library is not initialized.");
    return GC_ERR_NOT_INITIALIZED;
  }
  return system_->GetTLInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR GenTLLibrary::SysOpen(CountedPtr<GenTLSystem>& system) {
  Guard guard(*this);
  if (!initialized_) {
    SetLastError(GC_ERR_NOT_INITIALIZED, "SysOpen: attempt to open a system handle with uninitialized library.");
    return GC_ERR_NOT_INITIALIZED;
  }
  system = system_;
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLibrary::GetParentOfKind(void* handle, void** parent, KindTest isKind) {
  std::shared_lock<std::shared_mutex> read(poolLock_);
  if (!initialized_) {
    SetLastError(GC_ERR_NOT_INITIALIZED,
                 "GetParent: attempt to use a get-parent opreration with uninitialized library.");
    return GC_ERR_NOT_INITIALIZED;
  }
  if (parent == nullptr) {
    SetLastError(GC_ERR_INVALID_PARAMETER, "GetParent: invalid parent handle pointer");
    return GC_ERR_INVALID_PARAMETER;
  }
  const auto it = pool_.find(handle);
  if (it == pool_.end()) {
    SetLastError(GC_ERR_INVALID_HANDLE, "GetParent: requested handle not found in the pool");
    return GC_ERR_INVALID_HANDLE;
  }
  if (!it->second.object || !isKind(it->second.object.get())) {
    SetLastError(GC_ERR_INVALID_HANDLE, "GetParent: requested handle is of unexpected type");
    return GC_ERR_INVALID_HANDLE;
  }
  *parent = it->second.parent;
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLibrary::AddHandle(const CountedPtr<GenTLHandle>& object, void* parent, void** handle) {
  Guard guard(*this);
  if (!initialized_) {
    SetLastError(GC_ERR_NOT_INITIALIZED,
                 "Open/Register: attempt to use an open handle operation with uninitialized library.");
    return GC_ERR_NOT_INITIALIZED;
  }
  if (handle == nullptr) {
    SetLastError(GC_ERR_INVALID_PARAMETER, "Open/Register: invalid output handle pointer.");
    return GC_ERR_INVALID_PARAMETER;
  }
  GenTLHandle* const raw = object.get();
  if (raw == nullptr) {
    SetLastError(GC_ERR_ERROR, "Open/Register: internal failure when looking up the opened object instance.");
    return GC_ERR_ERROR;
  }
  void* const key = raw;
  if (pool_.find(key) != pool_.end()) {
    if (dynamic_cast<GenTLRemoteDevice*>(raw) != nullptr) {
      QTL_LOG("HPool", LogLevelInfo) << "Reopened remote device handle: " << raw->GetLogID() << std::endl;
      *handle = key;
      return GC_ERR_SUCCESS;
    }
    SetLastError(GC_ERR_RESOURCE_IN_USE, "Open/Register: requested object is already in use");
    return GC_ERR_RESOURCE_IN_USE;
  }
  const GC_ERROR opened = raw->Open();
  if (opened != GC_ERR_SUCCESS) return opened;
  try {
    std::unique_lock<std::shared_mutex> write(poolLock_);
    pool_.emplace(key, HandlePoolEntry{parent, object});
  } catch (const std::bad_alloc&) {
    // The object was opened but cannot be entered: close it again so that
    // nothing stays open without a handle.
    raw->Close();
    SetLastError(GC_ERR_OUT_OF_MEMORY, "Open/Register: out of memory when registering the handle.");
    return GC_ERR_OUT_OF_MEMORY;
  }
  QTL_LOG("HPool", LogLevelInfo) << "Handle added to the pool: " << raw->GetLogID() << std::endl;
  *handle = key;
  return GC_ERR_SUCCESS;
}

void GenTLLibrary::SetInitialized(bool initialized) {
  std::unique_lock<std::shared_mutex> write(poolLock_);
  initialized_ = initialized;
}

GC_ERROR GenTLLibrary::FindForLookup(void* handle, const HandlePoolEntry*& entry) {
  if (!initialized_) {
    SetLastError(GC_ERR_NOT_INITIALIZED, "Attempt to perform operations on an uninitialized library.");
    return GC_ERR_NOT_INITIALIZED;
  }
  const auto it = pool_.find(handle);
  if (it == pool_.end()) {
    SetLastError(GC_ERR_INVALID_HANDLE, "Requested handle not found in the pool");
    return GC_ERR_INVALID_HANDLE;
  }
  entry = &it->second;
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLibrary::RecordUnexpectedType() {
  SetLastError(GC_ERR_INVALID_HANDLE, "Requested handle is of unexpected type");
  return GC_ERR_INVALID_HANDLE;
}

GC_ERROR GenTLLibrary::RemoveHandleOfKind(void* handle, KindTest isKind) {
  Guard guard(*this);
  if (!initialized_) {
    SetLastError(GC_ERR_NOT_INITIALIZED,
                 "Close/Unregister: attempt to use a close handle operation with uninitialized library.");
    return GC_ERR_NOT_INITIALIZED;
  }
  const auto it = pool_.find(handle);
  if (it == pool_.end()) {
    SetLastError(GC_ERR_INVALID_HANDLE, "Close/Unregister: requested handle not found in the pool");
    return GC_ERR_INVALID_HANDLE;
  }
  if (!it->second.object || !isKind(it->second.object.get())) {
    SetLastError(GC_ERR_INVALID_HANDLE, "Close/Unregister: requested handle is of unexpected type");
    return GC_ERR_INVALID_HANDLE;
  }
  return RemoveSubtree(handle);
}

GC_ERROR GenTLLibrary::RemoveSubtree(void* handle) {
  // Children first, lowest handle first. Each pass looks for the first
  // remaining child again instead of collecting them, so a removal never
  // needs memory and cannot fail half way.
  for (;;) {
    auto child = pool_.begin();
    while (child != pool_.end() && child->second.parent != handle) ++child;
    if (child == pool_.end()) break;
    RemoveSubtree(child->first);
  }
  auto it = pool_.find(handle);
  if (it == pool_.end()) return GC_ERR_SUCCESS;  // removed by a close hook meanwhile
  if (!it->second.object) {
    std::unique_lock<std::shared_mutex> write(poolLock_);
    pool_.erase(it);
    return GC_ERR_SUCCESS;
  }
  // Our own share keeps the object alive across its close hook and until
  // after the entry is gone.
  CountedPtr<GenTLHandle> object = it->second.object;
  GC_ERROR closed = GC_ERR_SUCCESS;
  try {
    closed = object->Close();
  } catch (const std::bad_alloc&) {
    closed = ReportUnexpectedException("Close/Unregister", GC_ERR_OUT_OF_MEMORY);
  } catch (...) {
    closed = ReportUnexpectedException("Close/Unregister", GC_ERR_ERROR);
  }
  QTL_LOG("HPool", LogLevelInfo) << "Handle to be removed from the pool: " << object->GetLogID() << std::endl;
  it = pool_.find(handle);
  if (it != pool_.end()) {
    std::unique_lock<std::shared_mutex> write(poolLock_);
    pool_.erase(it);
  }
  return closed;
}

}  // namespace GenTLCore
