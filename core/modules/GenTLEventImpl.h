#pragma once
// Event queue shared by every event kind: one mutex (the waitable's) guards
// the queue, the flags and the counters. The event handle's own lock is never
// taken here, so a kill, flush, push or unregistration from another thread
// reaches a thread that waits in GetEventData.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/Identifiers.h"
#include "core/InfoWriters.h"
#include "core/TLSControl.h"
#include "core/Waitable.h"
#include "core/modules/GenTLEvent.h"
#include "core/modules/GenTLEventLog.h"

namespace GenTLCore {

// How a push treats the elements already queued (the data stream picks one per
// buffer handling mode).
enum EventPushKind : unsigned {
  PushAppend = 0,                // append at the back
  PushOverwriteOldest = 1,       // the oldest takes the new content and moves to the back
  PushNewestOnlyKeepOldest = 2,  // the oldest takes the new content, all others are returned
  PushNewestOnlyReturnAll = 3,   // all are returned, then the element is queued alone
};

template <class T>
class GenTLEventImpl : public GenTLEvent {
 public:
  // queueWhenInactive: pushes are kept while nobody has registered the event.
  // maxQueued: 0 for no bound; otherwise an append to a full queue drops the oldest.
  explicit GenTLEventImpl(bool queueWhenInactive, size_t maxQueued = 0)
      : queueWhenInactive_(queueWhenInactive), maxQueued_(maxQueued) {}
  ~GenTLEventImpl() override = default;

  std::string GetID() override { return MakeEventId(EventType()); }

  GC_ERROR GetEventData(void* pBuffer, size_t* piSize, uint64_t iTimeout) override {
    WaitableLock lock(waitable_);
    if (waitable_.ConsumeAbort())
      return Fail(GC_ERR_ABORT, "GetEventData: event was in aborted state");
    if (pBuffer != nullptr && piSize == nullptr)
      return Fail(GC_ERR_INVALID_PARAMETER, "GetEventData: invalid buffer size pointer.");
    if (queue_.empty()) {
      const GC_ERROR rc = WaitForElementLocked(iTimeout);
      if (rc != GC_ERR_SUCCESS) return rc;
    }
    T& front = queue_.front();
    if (pBuffer != nullptr) {
      const GC_ERROR rc = CopyOut(front, pBuffer, piSize);
      if (rc != GC_ERR_SUCCESS) return rc;
      ++numDelivered_;
    } else {
      OnDiscard(front);
    }
    queue_.pop_front();
    return GC_ERR_SUCCESS;
  }

  GC_ERROR GetEventInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                        size_t* piSize) override {
    switch (iInfoCmd) {
      case EVENT_EVENT_TYPE:
        return WriteInfoInt32(piType, pBuffer, piSize, EventType());
      case EVENT_NUM_IN_QUEUE:
        return WriteInfoSizeT(piType, pBuffer, piSize, GetNumInQueue());
      case EVENT_NUM_FIRED:
        return WriteInfoUInt64(piType, pBuffer, piSize, GetNumFired());
      case EVENT_SIZE_MAX:
        return WriteInfoSizeT(piType, pBuffer, piSize, MaxEventSize());
      case EVENT_INFO_DATA_SIZE_MAX:
        return WriteInfoSizeT(piType, pBuffer, piSize, MaxInfoDataSize());
      default:
        return Fail(GC_ERR_NOT_IMPLEMENTED, "GetEventInfo: unknown event info command requested");
    }
  }

  GC_ERROR Flush() override {
    WaitableLock lock(waitable_);
    if (!queue_.empty()) LogEventDebug("Flushing ", queue_.size(), " events");
    DiscardAllLocked();
    return GC_ERR_SUCCESS;
  }

  GC_ERROR Kill() override {
    WaitableLock lock(waitable_);
    waitable_.AbortOne();
    return GC_ERR_SUCCESS;
  }

  // True when the push took effect (and one waiter was woken). False when the
  // event dropped the element (inactive) or, for kinds 1 and 2, nothing was
  // queued to take the content; then nothing changed. Elements appended to
  // `returned` belong to the caller. Throws std::bad_alloc without changing
  // the queue.
  bool PushEvent(const T& element, unsigned kind, std::vector<T>& returned) {
    WaitableLock lock(waitable_);
    if (!active_ && !queueWhenInactive_) return false;
    const size_t returnedBefore = returned.size();
    switch (kind) {
      case PushOverwriteOldest:
        if (queue_.empty()) return false;
        OnReplace(queue_.front(), element);
        std::rotate(queue_.begin(), queue_.begin() + 1, queue_.end());
        break;
      case PushNewestOnlyKeepOldest:
        if (queue_.empty()) return false;
        returned.reserve(returned.size() + queue_.size() - 1);
        OnReplace(queue_.front(), element);
        for (auto it = queue_.begin() + 1; it != queue_.end(); ++it)
          returned.push_back(std::move(*it));
        queue_.erase(queue_.begin() + 1, queue_.end());
        break;
      case PushNewestOnlyReturnAll:
        if (queue_.empty()) {
          queue_.push_back(element);
        } else {
          T copy(element);
          returned.reserve(returned.size() + queue_.size());
          for (T& queued : queue_) returned.push_back(std::move(queued));
          queue_.front() = std::move(copy);
          queue_.erase(queue_.begin() + 1, queue_.end());
        }
        break;
      default:  // PushAppend; other values are never passed
        queue_.push_back(element);
        if (maxQueued_ != 0 && queue_.size() > maxQueued_) {
          OnDiscard(queue_.front());
          queue_.pop_front();
          LogEventDebug("Event queue full, dropped the oldest of ", maxQueued_, " events");
        }
        break;
    }
    if (returned.size() > returnedBefore)
      LogEventDebug("Returning ", returned.size() - returnedBefore, " events");
    ++numFired_;
    waitable_.Signal();
    return true;
  }

  bool PushEvent(const T& element) {
    std::vector<T> unused;
    return PushEvent(element, PushAppend, unused);
  }

  size_t GetNumInQueue() {
    WaitableLock lock(waitable_);
    return queue_.size();
  }
  uint64_t GetNumFired() {
    WaitableLock lock(waitable_);
    return numFired_;
  }
  uint64_t GetNumDelivered() {
    WaitableLock lock(waitable_);
    return numDelivered_;
  }
  void ResetNumDelivered() {
    WaitableLock lock(waitable_);
    numDelivered_ = 0;
  }
  // Whether a consumer has the event registered.
  bool IsActive() {
    WaitableLock lock(waitable_);
    return active_;
  }

  virtual size_t MaxEventSize() const = 0;     // EVENT_SIZE_MAX
  virtual size_t MaxInfoDataSize() const = 0;  // EVENT_INFO_DATA_SIZE_MAX

 protected:
  // Registration: the handle pool opened the event.
  GC_ERROR OnOpen() override {
    WaitableLock lock(waitable_);
    active_ = true;
    numFired_ = 0;
    waitable_.Reset();
    return GC_ERR_SUCCESS;
  }

  // Unregistration: every waiter ends with an abort and the queue is discarded.
  GC_ERROR OnClose() override {
    WaitableLock lock(waitable_);
    active_ = false;
    waitable_.AbortAll();
    DiscardAllLocked();
    return GC_ERR_SUCCESS;
  }

  // Writes the element's event data, or fails with -1016 writing nothing.
  virtual GC_ERROR CopyOut(const T& element, void* pBuffer, size_t* piSize) = 0;
  // An element leaves the queue undelivered (flush, discard, unregistration).
  virtual void OnDiscard(T& element) {}
  // The oldest element takes the content of a newer one.
  virtual void OnReplace(T& oldElement, const T& newElement) { oldElement = newElement; }

  static GC_ERROR Fail(GC_ERROR code, const char* text) {
    SetLastError(code, text);
    return code;
  }
  static GC_ERROR BufferTooSmall() {
    return Fail(GC_ERR_BUFFER_TOO_SMALL, "EventGetData: the buffer is too small to hold the data.");
  }

 private:
  // Longest single condition wait of a finite timeout; longer timeouts wait in
  // slices, which keeps the deadline arithmetic far from any overflow.
  static constexpr double kMaxWaitSliceSeconds = 3600.0;

  // Called with the mutex held and the queue empty; returns 0 once an element
  // is queued. A wake-up that finds the queue empty (spurious, or another
  // thread took the element) waits again for the time that is left.
  GC_ERROR WaitForElementLocked(uint64_t timeoutMs) {
    if (timeoutMs == GENTL_INFINITE) {
      while (queue_.empty()) {
        const int r = waitable_.Wait();
        if (r != Waitable::Woken && r != Waitable::TimedOut) return WaitFailure(r);
      }
      return GC_ERR_SUCCESS;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto maxMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
    const Clock::time_point deadline =
        timeoutMs >= static_cast<uint64_t>(maxMs.count())
            ? Clock::time_point::max()
            : start + std::chrono::milliseconds(static_cast<int64_t>(timeoutMs));
    while (queue_.empty()) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return Fail(GC_ERR_TIMEOUT, "GetEventData: wait operation timed out");
      const double left = std::chrono::duration<double>(deadline - now).count();
      const int r = waitable_.TimedWait(std::min(left, kMaxWaitSliceSeconds));
      if (r != Waitable::Woken && r != Waitable::TimedOut) return WaitFailure(r);
    }
    return GC_ERR_SUCCESS;
  }

  static GC_ERROR WaitFailure(int waitResult) {
    if (waitResult == Waitable::Aborted)
      return Fail(GC_ERR_ABORT, "GetEventData: wait operation aborted");
    return Fail(GC_ERR_ERROR, "GetEventData: internal failure during wait operation");
  }

  void DiscardAllLocked() {
    for (T& element : queue_) OnDiscard(element);
    queue_.clear();
  }

  std::deque<T> queue_;
  const bool queueWhenInactive_;
  const size_t maxQueued_;
  bool active_ = false;
  uint64_t numFired_ = 0;
  uint64_t numDelivered_ = 0;
  Waitable waitable_;
};

}  // namespace GenTLCore
