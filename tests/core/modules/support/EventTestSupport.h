// Small fixtures for the event tests: an event over plain ints, a stand-in
// buffer, last-error and log-level helpers.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/TLLogMessage.h"
#include "core/TLSControl.h"
#include "core/modules/GenTLEventBuffer.h"
#include "core/modules/GenTLEventImpl.h"
#include "core/modules/GenTLHandle.h"

namespace qtltest {

// Queue of ints; an element is delivered as 4 bytes.
class IntEvent : public GenTLCore::GenTLEventImpl<int> {
 public:
  explicit IntEvent(bool queueWhenInactive = false, size_t maxQueued = 0)
      : GenTLEventImpl<int>(queueWhenInactive, maxQueued) {}
  ~IntEvent() override = default;

  EVENT_TYPE EventType() const override { return EVENT_MODULE; }
  size_t MaxEventSize() const override { return sizeof(int); }
  size_t MaxInfoDataSize() const override { return sizeof(int); }
  GC_ERROR GetEventDataInfo(const void*, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE*, void*,
                            size_t*) override {
    return GC_ERR_NOT_IMPLEMENTED;
  }

  // Elements that left the queue undelivered, in order (read under no lock:
  // tests look at it only when no other thread touches the event).
  std::vector<int> discarded;

  // Delivers every queued element, oldest first.
  std::vector<int> Drain() {
    std::vector<int> out;
    int value = 0;
    size_t size = sizeof(value);
    while (GetEventData(&value, &size, 0) == GC_ERR_SUCCESS) {
      out.push_back(value);
      size = sizeof(value);
    }
    return out;
  }

 protected:
  GC_ERROR CopyOut(const int& element, void* pBuffer, size_t* piSize) override {
    if (*piSize < sizeof(int)) return BufferTooSmall();
    std::memcpy(pBuffer, &element, sizeof(int));
    *piSize = sizeof(int);
    return GC_ERR_SUCCESS;
  }
  void OnDiscard(int& element) override { discarded.push_back(element); }
};

// Stand-in for the buffer module: its hooks take its own handle lock, as the
// real buffer's do.
class FakeBuffer : public GenTLCore::GenTLHandle, public GenTLCore::GenTLEventBuffer {
 public:
  explicit FakeBuffer(int content = 0) : content(content) {}
  ~FakeBuffer() override = default;

  std::string GetID() override { return "fake buffer"; }

  void SetQueued(bool q) override {
    GenTLCore::RecursiveLock lock(GetHandleLock());
    queued = q;
    ++setQueuedCalls;
  }
  void CopyContentFrom(GenTLCore::GenTLEventBuffer& source) override {
    GenTLCore::RecursiveLock lock(GetHandleLock());
    auto& src = dynamic_cast<FakeBuffer&>(source);
    content.store(src.content.load());
    ++copies;
  }

  BUFFER_HANDLE Handle() { return static_cast<GenTLCore::GenTLHandle*>(this); }

  std::atomic<int> content;
  std::atomic<bool> queued{true};
  std::atomic<int> setQueuedCalls{0};
  std::atomic<int> copies{0};
};

inline GenTLCore::LastErrorRecord LastError() {
  GenTLCore::LastErrorRecord r;
  GenTLCore::GetLastError(r);
  return r;
}

// Sets the producer log level for one scope.
class LogLevelScope {
 public:
  explicit LogLevelScope(uint64_t level) { GenTLCore::CurrentLogLevel = level; }
  ~LogLevelScope() { GenTLCore::CurrentLogLevel = 0; }
};

}  // namespace qtltest
