// Base of the load-time helpers: they receive the product branding once it
// exists and shut down at unload, before the service layers are deleted.
#pragma once

#include "core/modules/CountedPtr.h"

namespace GenTLCore {

class GenTLBranding;

class StaticInitializationHelper {
 public:
  virtual ~StaticInitializationHelper() = default;
  virtual void Install(const CountedPtr<GenTLBranding>& branding) { (void)branding; }
  virtual void Shutdown() {}
};

}  // namespace GenTLCore
