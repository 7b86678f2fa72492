#pragma once
// The product's library object: no exclusive use, nothing to set up of its
// own, and the product system as the system module. Its close releases what
// the SDK keeps for later opens (the rings of closed sensors), which would
// otherwise stay until the library is unloaded.

#include "core/GenTLLibrary.h"

namespace GenTLCore::Virel {

class GenTLLibraryOV : public GenTLLibrary {
 protected:
  bool RequiresExclusiveUse() override { return false; }
  bool InitTLSpecific() override { return true; }
  bool UninitTLSpecific() override;
  void AfterBanner() override {}
  CountedPtr<GenTLSystem> CreateSystem() override;
};

}  // namespace GenTLCore::Virel
