// First-in first-out queue of buffer pointers over one growing array. Once
// reserved, pushing and popping allocate nothing, which keeps queueing a
// buffer free of allocations.
#pragma once

#include <cstddef>
#include <vector>

namespace GenTLCore {

template <class T>
class BufferRing {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }

  // Room for at least n elements; may throw std::bad_alloc (nothing changed).
  void reserve(size_t n) {
    if (n <= slots_.size()) return;
    std::vector<T> grown(n);
    for (size_t i = 0; i < count_; ++i) grown[i] = slots_[(head_ + i) % slots_.size()];
    slots_.swap(grown);
    head_ = 0;
  }

  void push_back(const T& value) {
    if (count_ == slots_.size()) reserve(slots_.empty() ? 8 : 2 * slots_.size());
    slots_[(head_ + count_) % slots_.size()] = value;
    ++count_;
  }

  T& front() { return slots_[head_]; }

  void pop_front() {
    head_ = (head_ + 1) % slots_.size();
    --count_;
  }

  void clear() {
    head_ = 0;
    count_ = 0;
  }

  template <class F>
  void for_each(F&& f) const {
    for (size_t i = 0; i < count_; ++i) f(slots_[(head_ + i) % slots_.size()]);
  }

 private:
  std::vector<T> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace GenTLCore
