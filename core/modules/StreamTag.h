// The transport's description of one data stream of a device; shared through
// CountedPtr by the device, the stream and the stream's buffers.
#pragma once

#include <string>

namespace GenTLCore {

class StreamTag {
 public:
  virtual ~StreamTag() = default;

  virtual std::string GetName() const = 0;
  virtual std::string GetIdInDevice() const = 0;
  virtual std::string GetDisplayName() const = 0;
  virtual bool MatchesProbe(const std::string& key, const std::string& value) const = 0;
};

}  // namespace GenTLCore
