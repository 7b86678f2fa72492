#pragma once
// The product's system module: it reports exactly one interface and makes
// the product interface for it. Everything else is the framework's.

#include "core/modules/GenTLSystem.h"

namespace GenTLCore::Virel {

class GenTLSystemOV : public GenTLSystem {
 protected:
  // Replaces the candidates with the one interface tag; the time-out is
  // not needed (nothing is searched).
  GC_ERROR DiscoverInterfaces(InterfaceTagList& candidates, uint64_t timeout) override;
  CountedPtr<GenTLInterface> CreateInterface(const CountedPtr<InterfaceTag>& tag) override;
};

}  // namespace GenTLCore::Virel
