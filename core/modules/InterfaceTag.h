#pragma once

#include <string>

namespace GenTLCore {

// Description of one interface candidate of the system, implemented by the
// product; shared through CountedPtr by the candidate list of a discovery and
// by the interface module made for it.
class InterfaceTag {
 public:
  virtual ~InterfaceTag() = default;

  // Identity of the interface; a new candidate with an empty ID is skipped.
  virtual std::string GetID() const = 0;
  virtual std::string GetDisplayName() const = 0;
  // Whether the other tag denotes the same interface as this one (how
  // discovery recognises an interface it already has).
  virtual bool IsSameInterface(const InterfaceTag& other) const = 0;
  // Whether this interface answers a direct-probe key and value.
  virtual bool MatchesProbe(const std::string& key, const std::string& value) const = 0;
};

}  // namespace GenTLCore
