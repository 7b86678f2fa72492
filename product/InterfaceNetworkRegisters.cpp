// The interface's registers of the selected device's network configuration:
// its current address, mask, gateway, MAC and authentication flag (from the
// device's tag), the forced values kept in the device, and DeviceForceIP,
// which applies them to the sensor.
//
// Locks: the interface's handle lock, then the selected device's, the order
// the framework allows; the device's own open and close read the same tag
// under the device lock alone.

#include <string>
#include <vector>

#include "core/RecursiveMutex.h"
#include "core/TLSControl.h"
#include "core/modules/RegisterDesc.h"
#include "product/ForcedNetworkCheck.h"
#include "product/GenTLInterfaceOV.h"
#include "product/GenTLLocalDeviceOV.h"
#include "product/NetworkConfig.h"
#include "product/NetworkHelpers.h"
#include "sdk/core/SensorDiscovery.h"

namespace GenTLCore::Virel {

namespace {

const RegisterDesc kNetworkRegisters[] = {
    {GenTLInterfaceOV::RegDeviceIPAddress, RegisterTypeUInt32, 0x5FFFFF04, 4, RegisterAccessRW, 0},
    {GenTLInterfaceOV::RegDeviceSubnetMask, RegisterTypeUInt32, 0x5FFFFF0C, 4, RegisterAccessRW, 0},
    {GenTLInterfaceOV::RegDeviceGateway, RegisterTypeUInt32, 0x5FFFFF10, 4, RegisterAccessRW, 0},
    {GenTLInterfaceOV::RegDeviceMACAddress, RegisterTypeUInt64, 0x5FFFFF14, 8, RegisterAccessRW, 0},
    {GenTLInterfaceOV::RegDeviceForceIP, RegisterTypeUInt32, 0x5FFFFF1C, 4, RegisterAccessRW, 0},
    {GenTLInterfaceOV::RegDeviceForceIPAddress, RegisterTypeUInt32, 0x5FFFFF20, 4, RegisterAccessRW, 0},
    {GenTLInterfaceOV::RegDeviceForceSubnetMask, RegisterTypeUInt32, 0x5FFFFF24, 4, RegisterAccessRW, 0},
    {GenTLInterfaceOV::RegDeviceForceGateway, RegisterTypeUInt32, 0x5FFFFF28, 4, RegisterAccessRW, 0},
    {GenTLInterfaceOV::RegAuthentication, RegisterTypeUInt32, 0x5FFFFF2C, 4, RegisterAccessRO, 0},
};

const char kInvalidDevice[] = "Invalid Device";
const char kForceFailed[] = "Setting Network Config failed";
const char kUnknownRead[] = "Internal error: cannot identify the interface custom uint32 register to be read";
const char kUnknownWrite[] = "Internal error: cannot identify the interface custom uint32 register to be written";

GC_ERROR Fail(GC_ERROR code, const std::string& text) {
  SetLastError(code, text);
  return code;
}

}  // namespace

void GenTLInterfaceOV::OnExtendRegMap() {
  AddRegisters(std::vector<RegisterDesc>(std::begin(kNetworkRegisters), std::end(kNetworkRegisters)));
}

bool GenTLInterfaceOV::WantsModuleEvent(size_t* dataSize) {
  if (dataSize != nullptr) *dataSize = kModuleEventDataSize;
  return true;
}

CountedPtr<GenTLLocalDeviceOV> GenTLInterfaceOV::SelectedProductDevice() {
  return GetSelectedDevice().DynamicCast<GenTLLocalDeviceOV>();
}

GC_ERROR GenTLInterfaceOV::ReadCustomUInt32(uint32_t id, uint32_t& value) {
  RecursiveLock lock(GetHandleLock());
  switch (id) {
    case RegDeviceIPAddress:
    case RegDeviceSubnetMask:
    case RegDeviceGateway:
    case RegDeviceForceIPAddress:
    case RegDeviceForceSubnetMask:
    case RegDeviceForceGateway:
    case RegAuthentication:
      break;
    default:
      return Fail(GC_ERR_ERROR, kUnknownRead);
  }
  const CountedPtr<GenTLLocalDeviceOV> device = SelectedProductDevice();
  if (!device) return Fail(GC_ERR_ERROR, kInvalidDevice);
  RecursiveLock deviceLock(device->GetHandleLock());
  switch (id) {
    case RegDeviceIPAddress: value = IpStringToInt(device->GetIPAddressText()); break;
    case RegDeviceSubnetMask: value = IpStringToInt(device->GetSubnetMaskText()); break;
    case RegDeviceGateway: value = IpStringToInt(device->GetGatewayText()); break;
    case RegDeviceForceIPAddress: value = device->GetForceIPAddress(); break;
    case RegDeviceForceSubnetMask: value = device->GetForceSubnetMask(); break;
    case RegDeviceForceGateway: value = device->GetForceGateway(); break;
    default: value = device->GetAuthentication(); break;
  }
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterfaceOV::ReadCustomUInt64(uint32_t id, uint64_t& value) {
  RecursiveLock lock(GetHandleLock());
  if (id != RegDeviceMACAddress)
    return Fail(GC_ERR_ERROR, "Internal error: cannot identify the interface custom uint64 register to be read");
  const CountedPtr<GenTLLocalDeviceOV> device = SelectedProductDevice();
  if (!device) return Fail(GC_ERR_ERROR, kInvalidDevice);
  value = MacStringToInt(device->GetMACAddressText());
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterfaceOV::WriteCustomUInt32(uint32_t id, uint32_t value) {
  RecursiveLock lock(GetHandleLock());
  switch (id) {
    case RegDeviceForceIP: return ApplyForcedNetworkConfig();
    case RegDeviceForceIPAddress:
    case RegDeviceForceSubnetMask:
    case RegDeviceForceGateway: {
      const CountedPtr<GenTLLocalDeviceOV> device = SelectedProductDevice();
      if (!device) return Fail(GC_ERR_ERROR, kInvalidDevice);
      if (id == RegDeviceForceIPAddress) {
        device->SetForceIPAddress(value);
      } else if (id == RegDeviceForceSubnetMask) {
        device->SetForceSubnetMask(value);
      } else {
        device->SetForceGateway(value);
      }
      return GC_ERR_SUCCESS;
    }
    default:
      return Fail(GC_ERR_ERROR, kUnknownWrite);
  }
}

GC_ERROR GenTLInterfaceOV::ApplyForcedNetworkConfig() {
  const CountedPtr<GenTLLocalDeviceOV> device = SelectedProductDevice();
  if (!device) return Fail(GC_ERR_ERROR, kForceFailed);
  // The other devices' addresses, each read under its own lock before the
  // selected device's is taken: never two device locks at once. They change
  // only under the interface lock, which is held throughout.
  std::vector<ListedSensorAddress> others;
  for (const CountedPtr<GenTLLocalDevice>& listed : GetDeviceList()) {
    if (listed.get() == device.get()) continue;
    const CountedPtr<GenTLLocalDeviceOV> other = listed.DynamicCast<GenTLLocalDeviceOV>();
    if (!other) continue;
    const uint32_t ip = IpStringToInt(other->GetIPAddressText());
    if (ip != 0) others.push_back({other->GetID(), ip});
  }
  RecursiveLock deviceLock(device->GetHandleLock());
  std::string why;
  const GC_ERROR refusal = RefuseForcedNetworkConfig(*device, others, why);
  if (refusal != GC_ERR_SUCCESS) {
    device->ResetForcedNetworkConfig();
    return Fail(refusal, "DeviceForceIP: " + why);
  }
  if (device->ForceNetworkConfig() != 0) {
    device->ResetForcedNetworkConfig();
    return Fail(GC_ERR_ERROR, kForceFailed);
  }
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterfaceOV::RefuseForcedNetworkConfig(GenTLLocalDeviceOV& device,
                                                     const std::vector<ListedSensorAddress>& others, std::string& why) {
  // The description locks these features for such a sensor; a raw port
  // write must not get round that.
  if (device.GetAuthentication() != 0) {
    why = "the device requires authentication; its network configuration cannot be changed here";
    return GC_ERR_ACCESS_DENIED;
  }
  if (device.IsOpen()) {
    why = "the device is open; a new network configuration would cut its connection";
    return GC_ERR_RESOURCE_IN_USE;
  }
  // Without a discovery record the request would carry the model name as the
  // article number and an empty user-defined name, which the sensor stores.
  if (!device.IsKnownFromDiscovery()) {
    why = "the device is known from a probe by address only; update the device list to find it by discovery first";
    return GC_ERR_INVALID_PARAMETER;
  }
  network_config host;
  host.Populate();
  why = CheckForcedNetworkValues(device.GetForceIPAddress(), device.GetForceSubnetMask(), device.GetForceGateway(),
                                 host.GetInterfaces(), others);
  if (!why.empty()) return GC_ERR_INVALID_PARAMETER;
  // The SDK would refuse too, with only a line in its log, which is off by
  // default: the consumer must learn what to set.
  if (NetworkCredential() == nullptr) {
    why = std::string("no network-configuration credential: set the environment variable ") +
          kNetworkCredentialVariable + " to the sensors' credential";
    return GC_ERR_ACCESS_DENIED;
  }
  return GC_ERR_SUCCESS;
}

}  // namespace GenTLCore::Virel
