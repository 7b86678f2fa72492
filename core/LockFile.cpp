#include "core/LockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace GenTLCore {

namespace {
std::string& Directory() {
  static std::string dir = "/var/tmp/";
  return dir;
}
}  // namespace

void LockFile::SetDirectoryForTesting(const std::string& dir) { Directory() = dir; }

LockFile::LockFile(std::string name) : name_(std::move(name)), fd_(-1) {}

bool LockFile::TryLock() {
  if (fd_ != -1) return false;
  // A bare name only: nothing may steer the path out of the lock directory.
  if (name_.empty() || name_ == "." || name_ == ".." || name_.find('/') != std::string::npos)
    return false;
  const std::string path = Directory() + name_;
  // O_NONBLOCK: a FIFO planted under the name must not block the open.
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  // Create with mode 0666 so that every user's process can take the lock.
  // The process-wide umask is left alone (other threads create files
  // meanwhile); the mode is set on the new file itself instead.
  int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    fchmod(fd, 0666);
  } else if (errno == EEXIST) {
    fd = open(path.c_str(), flags);
  }
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd, F_SETLK, &fl) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void LockFile::Unlock() {
  if (fd_ != -1) close(fd_);
  fd_ = -1;
}

}  // namespace GenTLCore
