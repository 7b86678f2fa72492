#include "product/GenTLLibraryOV.h"

#include "product/GenTLSystemOV.h"

namespace GenTLCore::Virel {

CountedPtr<GenTLSystem> GenTLLibraryOV::CreateSystem() { return CountedPtr<GenTLSystem>(new GenTLSystemOV()); }

}  // namespace GenTLCore::Virel
