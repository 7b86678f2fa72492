#pragma once

#include <cstdint>
#include <string>

namespace GenTLCore {

// Description of one device candidate of an interface, implemented by the
// product; shared through CountedPtr by the device list, the local device
// and its remote device.
class DeviceTag {
 public:
  virtual ~DeviceTag() = default;

  virtual std::string GetID() const = 0;  // identity within the interface
  virtual bool IsSameDevice(const DeviceTag& other) const = 0;
  virtual std::string GetVendorName() const = 0;
  virtual std::string GetModelName() const = 0;
  virtual std::string GetVersion() const = 0;
  virtual std::string GetSerialNumber() const = 0;
  virtual bool IsUserDefinedNameAvailable() const = 0;
  virtual std::string GetManufacturerInfo() const = 0;
  virtual uint32_t GetTLVersionMajor() const = 0;
  virtual uint32_t GetTLVersionMinor() const = 0;
  virtual bool IsNoAccess() const = 0;
  virtual bool IsAvailable() const = 0;
  virtual void CopyFrom(const DeviceTag& other) = 0;
  virtual bool MatchesProbe(const std::string& key, const std::string& value) const = 0;
};

}  // namespace GenTLCore
