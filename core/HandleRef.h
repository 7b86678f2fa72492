#pragma once

#include <optional>

#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLHandle.h"

namespace GenTLCore {

// What a typed pool lookup hands out: a share of the pool entry's counted
// reference, which keeps the object alive for the caller's call even when
// another thread removes the handle meanwhile, and the object seen as the
// looked-up kind. Filling it copies an existing reference, so a lookup
// allocates nothing.
template <class T>
class HandleRef {
public:
  T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  const CountedPtr<GenTLHandle>& Owner() const noexcept { return *keep_; }

  void Assign(const CountedPtr<GenTLHandle>& owner, T* object) {
    keep_.emplace(owner);
    object_ = object;
  }
  void Clear() noexcept {
    object_ = nullptr;
    keep_.reset();
  }

private:
  std::optional<CountedPtr<GenTLHandle>> keep_;
  T* object_ = nullptr;
};

}  // namespace GenTLCore
