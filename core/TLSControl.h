// The per-thread last-error store behind GCGetLastError. Every failing
// framework operation records its code and text with SetLastError; each
// recorded failure with a non-zero code is also logged under "TLErr".
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "core/LastErrorRecord.h"
#include "core/StaticInitializationHelper.h"

namespace GenTLCore {

class TLSControl : public StaticInitializationHelper {
 public:
  // The one store of the process, created on first use (thread-safe); null
  // when memory ran out (the next call tries again) and after DeleteInstance.
  static TLSControl* Instance();
  // Deletes the store at unload. Threads that end meanwhile or later find
  // nothing to free.
  static void DeleteInstance();

  // Switches recording off for the rest of the process.
  void Shutdown() override;

  bool IsValid() const { return valid_; }
  // Number of threads that currently have a record.
  size_t RecordCount();

  // Deleting the one instance (directly or through DeleteInstance) retires
  // it for good and frees every record.
  ~TLSControl() override;

 private:
  friend bool RestoreLastError(const LastErrorRecord&);
  friend bool GetLastError(LastErrorRecord&);
  friend void ResetAllLastErrors();
  friend void DestroyThreadRecord(void*);

  TLSControl();

  pthread_key_t key_;
  bool valid_;
  std::set<LastErrorRecord*> records_;
};

// Records code and text as the calling thread's last error (and logs the
// failure). False after shutdown or when the record cannot be stored.
bool SetLastError(int32_t code, const std::string& text);
// Stores a record taken with GetLastError as the calling thread's last
// error again, without logging the failure a second time.
bool RestoreLastError(const LastErrorRecord& saved);
// Copies the calling thread's last error ({0, "No Error"} when it has none).
// False after shutdown or without a store; the output is then untouched.
bool GetLastError(LastErrorRecord& out);
// Every thread's last error becomes {0, "No Error"}.
void ResetAllLastErrors();
// One "TLErr" line at level Error for a non-zero code, when the log level is
// at least 2.
void LogInterfaceCallFailure(int32_t code, const std::string& text);
// The GenTL name of -1001 to -1022, else "Unknown error code".
const char* LastErrorCodeName(int32_t code);
// True while recording is on (from load until TLSControl::Shutdown).
bool IsLastErrorRecordingOn();

}  // namespace GenTLCore
