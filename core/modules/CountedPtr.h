// The framework's shared-ownership pointer: an object pointer plus a
// separately allocated use count that exists even for an empty pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

namespace GenTLCore {

template <class T>
class CountedPtr {
 public:
  using Count = std::atomic<uint64_t>;

  // Empty pointer with its own count of 1.
  CountedPtr() : object_(nullptr), count_(new Count(1)) {}

  // Takes ownership of p. When the count cannot be allocated, p is deleted
  // and std::bad_alloc passes on.
  explicit CountedPtr(T* p) : object_(p), count_(nullptr) {
    try {
      count_ = new Count(1);
    } catch (...) {
      delete p;
      throw;
    }
  }

  CountedPtr(const CountedPtr& other) : object_(other.object_), count_(other.count_) { Acquire(); }

  // Conversion to a base type: shares the count.
  template <class U>
  CountedPtr(const CountedPtr<U>& other) : object_(other.object_), count_(other.count_) {
    Acquire();
  }

  ~CountedPtr() { Release(); }

  // Takes the new reference before dropping the old one, so self-assignment
  // is harmless.
  CountedPtr& operator=(const CountedPtr& other) { return operator= <T>(other); }

  template <class U>
  CountedPtr& operator=(const CountedPtr<U>& other) {
    other.Acquire();
    T* oldObject = object_;
    Count* oldCount = count_;
    object_ = other.object_;
    count_ = other.count_;
    ReleasePair(oldObject, oldCount);
    return *this;
  }

  // Conversion with a run-time type test: shares the count when the object
  // is a U, else an empty pointer with a fresh count (the source untouched).
  template <class U>
  CountedPtr<U> DynamicCast() const {
    U* p = dynamic_cast<U*>(object_);
    if (!p) return CountedPtr<U>();
    return CountedPtr<U>(p, count_);
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool IsNull() const { return object_ == nullptr; }
  // The current number of copies (for diagnostics and tests).
  uint64_t UseCount() const { return count_->load(std::memory_order_acquire); }

  template <class U>
  bool operator==(const CountedPtr<U>& other) const {
    return object_ == other.get();
  }

 private:
  template <class U>
  friend class CountedPtr;

  // Shares an existing count (used by DynamicCast).
  CountedPtr(T* p, Count* count) : object_(p), count_(count) { Acquire(); }

  void Acquire() const { count_->fetch_add(1, std::memory_order_relaxed); }

  static void ReleasePair(T* object, Count* count) {
    if (count->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete object;
      delete count;
    }
  }

  void Release() { ReleasePair(object_, count_); }

  T* object_;
  Count* count_;
};

}  // namespace GenTLCore
