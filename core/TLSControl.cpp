/*
 * Keeps each thread's last error in a heap record reached through a pthread key and also listed in
 * a set owned by the one TLSControl, so that the store can reset or free every record.
 * SetLastError logs and then stores through RestoreLastError, GetLastError copies the record out,
 * and both create the store on first use. A thread's end frees its record through
 * DestroyThreadRecord only while it can still erase it from the set; the destructor retires the
 * instance under the same store mutex and frees what remains. After Shutdown every entry point
 * returns early.
 */
#include "core/TLSControl.h"

#include <atomic>
#include <mutex>
#include <new>

#include "core/TLLogMessage.h"

namespace GenTLCore {

namespace {

std::atomic<TLSControl*> g_instance{nullptr};
std::atomic<bool> g_deleted{false};
// True from load; only Shutdown changes it, and nothing sets it back.
std::atomic<bool> g_recording{true};
std::mutex g_createMutex;

// Guards the records and the instance pointer while records are touched. It
// is never destroyed, so a thread that ends during or after unload can still
// take it safely; the records themselves then belong to whoever finds them
// in the store first.
pthread_mutex_t g_storeMutex = PTHREAD_MUTEX_INITIALIZER;

class StoreLock {
 public:
  StoreLock() { pthread_mutex_lock(&g_storeMutex); }
  ~StoreLock() { pthread_mutex_unlock(&g_storeMutex); }
};

}  // namespace

void DestroyThreadRecord(void* p) {
  auto* record = static_cast<LastErrorRecord*>(p);
  // The store mutex orders this against the destructor: the record is freed here only when erase
  // removed it, so no record is freed twice.
  StoreLock lock;
  TLSControl* store = g_instance.load(std::memory_order_acquire);
  // Not in the store: the store's destructor has freed it already.
  if (store && store->records_.erase(record) == 1) delete record;
}

TLSControl::TLSControl() : key_(), valid_(false) {
  valid_ = pthread_key_create(&key_, &DestroyThreadRecord) == 0;
}

TLSControl::~TLSControl() {
  std::lock_guard<std::mutex> create(g_createMutex);
  StoreLock lock;
  // Retire the instance first: a thread-end destructor that runs from now on
  // finds no store and leaves its record to the loop below.
  TLSControl* self = this;
  if (g_instance.compare_exchange_strong(self, nullptr)) g_deleted.store(true);
  // pthread_key_delete runs no destructors, so the loop below is what frees the records threads
  // still point at.
  if (valid_) pthread_key_delete(key_);
  for (LastErrorRecord* r : records_) delete r;
  records_.clear();
}

TLSControl* TLSControl::Instance() {
  TLSControl* p = g_instance.load(std::memory_order_acquire);
  if (p) return p;
  std::lock_guard<std::mutex> lock(g_createMutex);
  p = g_instance.load(std::memory_order_acquire);
  if (p || g_deleted.load()) return p;
  p = new (std::nothrow) TLSControl();
  if (p) g_instance.store(p, std::memory_order_release);
  return p;
}

void TLSControl::DeleteInstance() { delete g_instance.load(std::memory_order_acquire); }

void TLSControl::Shutdown() { g_recording.store(false, std::memory_order_release); }

size_t TLSControl::RecordCount() {
  StoreLock lock;
  return records_.size();
}

bool IsLastErrorRecordingOn() { return g_recording.load(std::memory_order_acquire); }

const char* LastErrorCodeName(int32_t code) {
  static const char* const names[] = {
      "GC_ERR_ERROR",           "GC_ERR_NOT_INITIALIZED",  "GC_ERR_NOT_IMPLEMENTED",
      "GC_ERR_RESOURCE_IN_USE", "GC_ERR_ACCESS_DENIED",    "GC_ERR_INVALID_HANDLE",
      "GC_ERR_INVALID_ID",      "GC_ERR_NO_DATA",          "GC_ERR_INVALID_PARAMETER",
      "GC_ERR_IO",              "GC_ERR_TIMEOUT",          "GC_ERR_ABORT",
      "GC_ERR_INVALID_BUFFER",  "GC_ERR_NOT_AVAILABLE",    "GC_ERR_INVALID_ADDRESS",
      "GC_ERR_BUFFER_TOO_SMALL", "GC_ERR_INVALID_INDEX",   "GC_ERR_PARSING_CHUNK_DATA",
      "GC_ERR_INVALID_VALUE",   "GC_ERR_RESOURCE_EXHAUSTED", "GC_ERR_OUT_OF_MEMORY",
      "GC_ERR_BUSY"};
  // Codes run from -1001 at index 0 down to -1022 at index 21: -1010 gives names[9], "GC_ERR_IO".
  if (code <= -1001 && code >= -1022) return names[-1001 - code];
  return "Unknown error code";
}

void LogInterfaceCallFailure(int32_t code, const std::string& text) {
  // Testing the level first avoids building a message that would not be written.
  if (code == 0 || !LogEnabled(LogLevelError)) return;
  TLLogMessage("TLErr", LogLevelError)
      << "GenTL interface call failure: " << LastErrorCodeName(code) << ", " << text << std::endl;
}

bool SetLastError(int32_t code, const std::string& text) {
  if (!IsLastErrorRecordingOn()) return false;
  LogInterfaceCallFailure(code, text);
  return RestoreLastError(LastErrorRecord{code, text});
}

bool RestoreLastError(const LastErrorRecord& saved) {
  if (!IsLastErrorRecordingOn()) return false;
  // Called to create the store on first use; the pointer is read again under the store mutex
  // because the destructor may retire it in between.
  if (!TLSControl::Instance()) return false;
  try {
    StoreLock lock;
    TLSControl* store = g_instance.load(std::memory_order_acquire);
    if (!store || !store->valid_) return false;
    auto* record = static_cast<LastErrorRecord*>(pthread_getspecific(store->key_));
    // A thread's first error: the record goes into the key and then the set; when either step
    // fails the key is cleared and the record freed, and a failed insert is rethrown to the outer
    // handler, which answers false.
    if (!record) {
      record = new LastErrorRecord();
      if (pthread_setspecific(store->key_, record) != 0) {
        delete record;
        return false;
      }
      try {
        store->records_.insert(record);
      } catch (...) {
        pthread_setspecific(store->key_, nullptr);
        delete record;
        throw;
      }
    }
    record->code = saved.code;
    record->text = saved.text;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool GetLastError(LastErrorRecord& out) {
  if (!IsLastErrorRecordingOn()) return false;
  if (!TLSControl::Instance()) return false;
  try {
    StoreLock lock;
    TLSControl* store = g_instance.load(std::memory_order_acquire);
    if (!store || !store->valid_) return false;
    auto* record = static_cast<LastErrorRecord*>(pthread_getspecific(store->key_));
    // A thread that never recorded an error has no record and reads as {0, "No Error"} without
    // creating one.
    if (record) {
      out = *record;
    } else {
      out.code = 0;
      out.text = "No Error";
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void ResetAllLastErrors() {
  if (!IsLastErrorRecordingOn()) return;
  StoreLock lock;
  TLSControl* store = g_instance.load(std::memory_order_acquire);
  if (!store) return;
  // Records are rewritten in place under the store mutex; they stay allocated and in the set.
  for (LastErrorRecord* r : store->records_) {
    r->code = 0;
    r->text = "No Error";
  }
}

}  // namespace GenTLCore
