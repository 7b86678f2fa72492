#pragma once
// The product's library object: no exclusive use, nothing to set up or tear
// down of its own, and the product system as the system module.

#include "core/GenTLLibrary.h"

namespace GenTLCore::Virel {

class GenTLLibraryOV : public GenTLLibrary {
 protected:
  bool RequiresExclusiveUse() override { return false; }
  bool InitTLSpecific() override { return true; }
  bool UninitTLSpecific() override { return true; }
  void AfterBanner() override {}
  CountedPtr<GenTLSystem> CreateSystem() override;
};

}  // namespace GenTLCore::Virel
