#pragma once
// The one library object: the state behind GCInitLib and GCCloseLib, the
// system module while initialised, and the handle pool through which every
// handle given to the consumer is found again. A product derives from it
// and supplies the five hooks; every hook runs with the library lock held.
//
// Lock order: the library lock always comes before any handle's own lock.
// Every change of the pool and of the initialised state happens under the
// library lock; lookups only take a shared lock on the pool, so they neither
// wait behind another call's registration nor serialise calls on different
// handles. (A device's connect, which may take long, runs outside the
// library lock: see the direct layer's IFOpenDevice.)

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "api/GenTL.h"
#include "core/modules/CountedPtr.h"
#include "core/HandlePoolEntry.h"
#include "core/HandleRef.h"
#include "core/LockFile.h"
#include "core/RecursiveMutex.h"
#include "core/modules/GenTLHandle.h"

namespace GenTLCore {

class GenTLSystem;

class GenTLLibrary {
public:
  GenTLLibrary();
  virtual ~GenTLLibrary();
  GenTLLibrary(const GenTLLibrary&) = delete;
  GenTLLibrary& operator=(const GenTLLibrary&) = delete;

  // Core version written in the start-up banner.
  static constexpr unsigned kCoreVersionMajor = 3;
  static constexpr unsigned kCoreVersionMinor = 2;

  GC_ERROR InitLib();
  GC_ERROR CloseLib();
  GC_ERROR GetLibInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                             size_t* piSize);
  GC_ERROR SysOpen(CountedPtr<GenTLSystem>& system);
  // The parent handle of a handle of kind T (the handle it was opened
  // below; null for the system). A handle of any other kind is refused with
  // GC_ERR_INVALID_HANDLE, as every typed lookup refuses one.
  template <class T>
  GC_ERROR GetParent(void* handle, void** parent) {
    return GetParentOfKind(handle, parent, [](GenTLHandle* object) { return dynamic_cast<T*>(object) != nullptr; });
  }
  bool IsInitialized();
  void Lock();
  void Unlock();

  // --- handle pool ---
  // Opens `object` and enters it under its raw handle below `parent`; on
  // success *handle holds the raw handle. A remote device already in the
  // pool is handed out again unchanged.
  GC_ERROR AddHandle(const CountedPtr<GenTLHandle>& object, void* parent, void** handle);

  // Typed lookup: `out` refers to the object when the handle is in the pool
  // and the object is a T (or derived from it). Allocates nothing.
  template <class T>
  GC_ERROR LookupHandle(void* handle, HandleRef<T>& out) {
    std::shared_lock<std::shared_mutex> read(poolLock_);
    const HandlePoolEntry* entry = nullptr;
    const GC_ERROR rc = FindForLookup(handle, entry);
    if (rc != GC_ERR_SUCCESS) return rc;
    T* const object = dynamic_cast<T*>(entry->object.get());
    if (object == nullptr) {
      out.Clear();
      return RecordUnexpectedType();
    }
    out.Assign(entry->object, object);
    return GC_ERR_SUCCESS;
  }

  // Typed lookup into a counted pointer of the kind's class.
  template <class T>
  GC_ERROR GetHandle(void* handle, CountedPtr<T>& out) {
    std::shared_lock<std::shared_mutex> read(poolLock_);
    const HandlePoolEntry* entry = nullptr;
    const GC_ERROR rc = FindForLookup(handle, entry);
    if (rc != GC_ERR_SUCCESS) return rc;
    out = entry->object.template DynamicCast<T>();
    if (!out) return RecordUnexpectedType();
    return GC_ERR_SUCCESS;
  }

  // Typed removal: closes and removes the handle and, first, every handle
  // opened below it (depth first, lower handles first among siblings). The
  // handle is gone afterwards even when its close fails.
  template <class T>
  GC_ERROR RemoveHandle(void* handle) {
    return RemoveHandleOfKind(handle, [](GenTLHandle* object) { return dynamic_cast<T*>(object) != nullptr; });
  }

  // Number of handles in the pool (diagnostics and tests).
  size_t PoolSize();

protected:
  virtual bool RequiresExclusiveUse() = 0;
  virtual bool InitTLSpecific() = 0;
  virtual bool UninitTLSpecific() = 0;
  virtual void AfterBanner() = 0;
  virtual CountedPtr<GenTLSystem> CreateSystem() = 0;

  void LogBanner();

private:
  class Guard {
  public:
    explicit Guard(GenTLLibrary& library) : library_(library) { library_.Lock(); }
    ~Guard() { library_.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

  private:
    GenTLLibrary& library_;
  };

  using KindTest = bool (*)(GenTLHandle*);

  GC_ERROR FindForLookup(void* handle, const HandlePoolEntry*& entry);
  GC_ERROR RecordUnexpectedType();
  GC_ERROR RemoveHandleOfKind(void* handle, KindTest isKind);
  GC_ERROR GetParentOfKind(void* handle, void** parent, KindTest isKind);
  // Removes one handle with everything below it; reports nothing itself.
  GC_ERROR RemoveSubtree(void* handle);
  template <class Hook>
  static bool RunHook(Hook&& hook) noexcept;
  void DropPool() noexcept;
  void SetInitialized(bool initialized);
  bool CreateAndActivateSystem();

  // Destroyed backwards: the system first, the mutex last.
  bool initialized_ = false;
  RecursiveMutex mutex_;
  LockFile lockFile_;
  std::map<void*, HandlePoolEntry> pool_;
  // Guards pool_ and initialized_ against the lookups; taken exclusively,
  // and only briefly, by a thread that already holds the library lock.
  mutable std::shared_mutex poolLock_;
  CountedPtr<GenTLSystem> system_;
};

}  // namespace GenTLCore
