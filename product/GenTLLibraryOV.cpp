#include "product/GenTLLibraryOV.h"

#include "product/GenTLSystemOV.h"
#include "sdk/core/SdkRelease.h"

namespace GenTLCore::Virel {

bool GenTLLibraryOV::UninitTLSpecific() {
  // Every device is closed by now: the rings their sensors left for a later
  // open go back to the system with the library's close.
  ReleaseSdkKeptRings();
  return true;
}

CountedPtr<GenTLSystem> GenTLLibraryOV::CreateSystem() { return CountedPtr<GenTLSystem>(new GenTLSystemOV()); }

}  // namespace GenTLCore::Virel
