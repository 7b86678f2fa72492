#pragma once
// Whether memory is still mapped in this process: tests of memory that must
// go back to the system when it is released.

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace QtlTestMemory {

// True while the page holding address is mapped.
inline bool IsMapped(const void* address) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) / page * page);
  return mincore(start, 1, &resident) == 0 || errno != ENOMEM;
}

}  // namespace QtlTestMemory
