#pragma once

#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLHandle.h"

namespace GenTLCore {

// One handle the consumer holds: the handle it was opened below (null for
// the system) and the pool's own reference, which keeps the object alive
// while the handle is in the pool.
struct HandlePoolEntry {
  void* parent = nullptr;
  CountedPtr<GenTLHandle> object;
};

}  // namespace GenTLCore
