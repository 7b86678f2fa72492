#pragma once
// The product's one interface: every tag describes the same interface, so a
// list update always recognises the interface it already has.

#include <string>

#include "core/modules/InterfaceTag.h"

namespace GenTLCore::Virel {

class InterfaceTagOV : public InterfaceTag {
 public:
  static constexpr char kID[] = "Interface";
  static constexpr char kDisplayName[] = "Quelmar GenTL Interface";

  std::string GetID() const override { return kID; }
  std::string GetDisplayName() const override { return kDisplayName; }
  bool IsSameInterface(const InterfaceTag& other) const override {
    return dynamic_cast<const InterfaceTagOV*>(&other) != nullptr;
  }
  // No direct-probe key opens this interface.
  bool MatchesProbe(const std::string&, const std::string&) const override { return false; }
};

}  // namespace GenTLCore::Virel
