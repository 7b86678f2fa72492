#pragma once
// This process's open file descriptors as the kernel lists them, with what
// each refers to: what a producer still holds after its consumer closed it.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

namespace QtlConsumer {

// Descriptor -> its target ("/memfd:name (deleted)", "socket:[...]", a
// path; "" when it cannot be read), without the one used to list them.
inline std::map<int, std::string> OpenDescriptors() {
  std::map<int, std::string> open;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return open;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == own) continue;
    char target[512] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) < 0) target[0] = '\0';
    open[fd] = target;
  }
  closedir(dir);
  return open;
}

}  // namespace QtlConsumer
