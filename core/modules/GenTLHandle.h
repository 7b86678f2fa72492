// Base of every object that the consumer reaches through a GenTL handle: its
// own recursive lock (held by every GenTL operation on the object) and a
// small life-cycle state with hooks for subclasses.
#pragma once

#include <cstdint>
#include <string>

#include "core/RecursiveMutex.h"

namespace GenTLCore {

class GenTLHandle {
 public:
  GenTLHandle();
  virtual ~GenTLHandle() = 0;
  GenTLHandle(const GenTLHandle&) = delete;
  GenTLHandle& operator=(const GenTLHandle&) = delete;

  // The object's GenTL identifier.
  virtual std::string GetID() = 0;
  // The identifier written into log lines; GetID by default.
  virtual std::string GetLogID();

  // Each of these holds the handle lock for its whole run, hooks included.
  // Runs OnOpen; on 0 the handle is open. Other results are returned
  // unchanged and leave the open flag as it was.
  int32_t Open();
  // Closes, runs OnClose, carries out a pending ClearUnusable; returns the
  // hook's result (the handle is closed whatever it returns).
  int32_t Close();
  // Sets the unusable flag and runs OnUnusable (every time).
  void MarkUnusable();
  // Closed handle: clears the flag now; open handle: at the next Close.
  void ClearUnusable();
  // Runs OnActivate once in the object's life. If the hook throws, the
  // handle stays not activated and the exception passes on.
  void Activate();

  bool IsOpen();
  bool IsUnusable();
  bool IsActivated();

  // Holds the handle lock across several operations.
  void Lock() { lock_.Lock(); }
  void Unlock() { lock_.Unlock(); }
  RecursiveMutex& GetHandleLock() { return lock_; }

 protected:
  virtual int32_t OnOpen();
  virtual int32_t OnClose();
  virtual void OnUnusable();
  virtual void OnActivate();

 private:
  RecursiveMutex lock_;
  bool open_;
  bool unusable_;
  bool clearPending_;
  bool activated_;
};

}  // namespace GenTLCore
