// A cross-process lock: an exclusive record lock on a file in /var/tmp/.
#pragma once

#include <string>

namespace GenTLCore {

class LockFile {
 public:
  // name: a bare file name below /var/tmp/ (no directory part).
  explicit LockFile(std::string name);
  // Like the record lock itself, a held lock is not released by destruction:
  // the owner unlocks first.
  ~LockFile() = default;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Takes the lock without waiting. False when this object holds it already,
  // when another process holds it, or when the file cannot be used (it must
  // be a regular file, not a symbolic link).
  bool TryLock();
  // Closes the descriptor, which releases the lock.
  void Unlock();
  bool IsLocked() const { return fd_ != -1; }
  const std::string& GetName() const { return name_; }

  // For tests: the directory that holds the files (default "/var/tmp/").
  static void SetDirectoryForTesting(const std::string& dir);

 private:
  std::string name_;
  int fd_;
};

}  // namespace GenTLCore
