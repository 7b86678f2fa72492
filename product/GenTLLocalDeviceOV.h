#pragma once
// The product's local device: one per listed sensor, kept while the sensor
// stays listed. This build answers the device information that the device
// list needs (user-defined name, timestamp frequency); connecting to the
// sensor is not part of it, so opening is refused with a recorded reason.

#include <string>
#include <vector>

#include "core/modules/GenTLLocalDevice.h"
#include "product/DeviceTagOV.h"

namespace GenTLCore::Virel {

class GenTLLocalDeviceOV : public GenTLLocalDevice {
 public:
  // The tag is one of our own (the product interface made it).
  explicit GenTLLocalDeviceOV(const CountedPtr<DeviceTag>& tag);

 protected:
  CountedPtr<GenTLRemoteDeviceEvent> CreateRemoteDeviceEvent() override;
  CountedPtr<GenTLRemoteDevice> CreateRemoteDevice() override;
  std::vector<CountedPtr<GenTLDataStream>> CreateDataStreams() override;
  GC_ERROR OnDeviceOpen(uint32_t requestedAccess) override;
  void OnDeviceClose(DeviceTag* tag) override;
  bool HasDataStreams() override { return true; }
  bool HasMessageChannel() override { return true; }
  GC_ERROR GetTimestampFrequency(uint64_t& frequency) override;
  std::string GetUserDefinedName() override;
  GC_ERROR EnableMessageChannel(const CountedPtr<GenTLRemoteDeviceEvent>& event) override;
  bool DisableMessageChannel() override { return true; }

 private:
  CountedPtr<DeviceTagOV> deviceTag_;
};

}  // namespace GenTLCore::Virel
