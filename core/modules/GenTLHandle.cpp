/*
 * Keeps a handle's open, unusable and activated flags under its recursive lock and runs the
 * subclass hooks from inside that lock. A ClearUnusable on an open handle is only recorded in
 * clearPending_, and the next Close carries it out.
 */
#include "core/modules/GenTLHandle.h"

namespace GenTLCore {

GenTLHandle::GenTLHandle() : open_(false), unusable_(false), clearPending_(false), activated_(false) {}

GenTLHandle::~GenTLHandle() = default;

std::string GenTLHandle::GetLogID() { return GetID(); }

int32_t GenTLHandle::OnOpen() { return 0; }
int32_t GenTLHandle::OnClose() { return 0; }
void GenTLHandle::OnUnusable() {}
void GenTLHandle::OnActivate() {}

int32_t GenTLHandle::Open() {
  RecursiveLock lock(lock_);
  const int32_t rc = OnOpen();
  if (rc == 0) open_ = true;
  return rc;
}

int32_t GenTLHandle::Close() {
  RecursiveLock lock(lock_);
  open_ = false;
  int32_t rc;
  try {
    rc = OnClose();
  } catch (...) {
    // The pending clear is carried out even when OnClose throws, so the flags end up as after a
    // normal Close before the exception passes on.
    if (clearPending_) unusable_ = false;
    clearPending_ = false;
    throw;
  }
  if (clearPending_) unusable_ = false;
  clearPending_ = false;
  return rc;
}

void GenTLHandle::MarkUnusable() {
  RecursiveLock lock(lock_);
  unusable_ = true;
  OnUnusable();
}

void GenTLHandle::ClearUnusable() {
  RecursiveLock lock(lock_);
  if (!unusable_) return;
  // While the handle is open the flag must hold until Close, so the clear is only remembered.
  if (open_)
    clearPending_ = true;
  else
    unusable_ = false;
}

void GenTLHandle::Activate() {
  RecursiveLock lock(lock_);
  if (activated_) return;
  OnActivate();
  activated_ = true;
}

bool GenTLHandle::IsOpen() {
  RecursiveLock lock(lock_);
  return open_;
}

bool GenTLHandle::IsUnusable() {
  RecursiveLock lock(lock_);
  return unusable_;
}

bool GenTLHandle::IsActivated() {
  RecursiveLock lock(lock_);
  return activated_;
}

}  // namespace GenTLCore
