#include "product/GenTLSystemOV.h"

#include "product/GenTLInterfaceOV.h"
#include "product/InterfaceTagOV.h"

namespace GenTLCore::Virel {

GC_ERROR GenTLSystemOV::DiscoverInterfaces(InterfaceTagList& candidates, uint64_t) {
  candidates.clear();
  candidates.push_back(CountedPtr<InterfaceTag>(new InterfaceTagOV()));
  return GC_ERR_SUCCESS;
}

CountedPtr<GenTLInterface> GenTLSystemOV::CreateInterface(const CountedPtr<InterfaceTag>& tag) {
  // Only our own tags make an interface; any other gives a tag-less (and so
  // unusable) interface.
  const CountedPtr<InterfaceTag> own =
      dynamic_cast<InterfaceTagOV*>(tag.get()) != nullptr ? tag : CountedPtr<InterfaceTag>();
  return CountedPtr<GenTLInterface>(new GenTLInterfaceOV(own));
}

}  // namespace GenTLCore::Virel
