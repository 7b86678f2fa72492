// The local device's side of the forced network configuration: the values
// the interface's registers show and set, and applying them to the sensor.
// The sensor is reconfigured over the SDK's UDP transport, so a closed
// device can be reconfigured; the interface refuses open ones.

#include <string>

#include "core/RecursiveMutex.h"
#include "core/TLLogMessage.h"
#include "product/GenTLLocalDeviceOV.h"
#include "product/NetworkHelpers.h"
#include "sdk/core/QuelmarSdk.h"

namespace GenTLCore::Virel {

namespace {

constexpr uint16_t kWebPort = 80;
constexpr int kWebProbeTimeoutMs = 300;
// The SDK's configuration request always carries a user-defined name; a
// sensor that reports this placeholder would have it stored as its name.
const char kPlaceholderName[] = "unknown";

}  // namespace

#define QTL_TAG_TEXT(Name, Getter)                                 \
  std::string GenTLLocalDeviceOV::Name() {                         \
    RecursiveLock lock(GetHandleLock());                           \
    return deviceTag_ ? deviceTag_->Getter() : std::string();      \
  }
QTL_TAG_TEXT(GetIPAddressText, GetIpAddress)
QTL_TAG_TEXT(GetSubnetMaskText, GetSubnetMask)
QTL_TAG_TEXT(GetGatewayText, GetGateway)
QTL_TAG_TEXT(GetMACAddressText, GetMacAddress)
#undef QTL_TAG_TEXT

uint8_t GenTLLocalDeviceOV::GetAuthentication() {
  RecursiveLock lock(GetHandleLock());
  return deviceTag_ && deviceTag_->RequiresAuthentication() ? 1 : 0;
}

bool GenTLLocalDeviceOV::IsKnownFromDiscovery() {
  RecursiveLock lock(GetHandleLock());
  return deviceTag_ && deviceTag_->IsFromDiscovery();
}

#define QTL_FORCED_VALUE(Setter, Getter, member) \
  void GenTLLocalDeviceOV::Setter(uint32_t value) { \
    RecursiveLock lock(GetHandleLock());            \
    member = value;                                 \
  }                                                 \
  uint32_t GenTLLocalDeviceOV::Getter() {           \
    RecursiveLock lock(GetHandleLock());            \
    return member;                                  \
  }
QTL_FORCED_VALUE(SetForceIPAddress, GetForceIPAddress, forcedIp_)
QTL_FORCED_VALUE(SetForceSubnetMask, GetForceSubnetMask, forcedMask_)
QTL_FORCED_VALUE(SetForceGateway, GetForceGateway, forcedGateway_)
#undef QTL_FORCED_VALUE

void GenTLLocalDeviceOV::ResetForcedNetworkConfig() {
  RecursiveLock lock(GetHandleLock());
  if (!deviceTag_) {
    forcedIp_ = forcedMask_ = forcedGateway_ = 0;
    return;
  }
  forcedIp_ = IpStringToInt(deviceTag_->GetIpAddress());
  forcedMask_ = IpStringToInt(deviceTag_->GetSubnetMask());
  forcedGateway_ = IpStringToInt(deviceTag_->GetGateway());
}

void GenTLLocalDeviceOV::RefreshDeviceTag(const CountedPtr<DeviceTag>& tag) {
  RecursiveLock lock(GetHandleLock());
  GenTLLocalDevice::RefreshDeviceTag(tag);
  // While this device holds the sensor, the application that the sensor
  // says it is connected to is this one: once the device closes, the sensor
  // is not in use by others.
  if (deviceTag_ && IsOpenOrOpening()) deviceTag_->SetInUse(false);
  // Values written but not applied give way to what the sensor reports now.
  ResetForcedNetworkConfig();
}

int32_t GenTLLocalDeviceOV::ForceNetworkConfig() {
  RecursiveLock lock(GetHandleLock());
  if (!deviceTag_) return -1;
  if (deviceTag_->GetUserDefinedName() == kPlaceholderName) {
    QTL_LOG("Locdev", LogLevelAlways)
        << deviceTag_->GetIpAddress()
        << ": refusing to apply forced network config - the device's user-defined name is unknown and would be "
           "overwritten with the placeholder \""
        << kPlaceholderName << "\"" << std::endl;
    return -1;
  }
  const std::string ip = IntToIpString(forcedIp_);
  const std::string mask = IntToIpString(forcedMask_);
  const std::string gateway = IntToIpString(forcedGateway_);
  const int rc = Quelmar_SetNetworkConfiguration(deviceTag_->GetModelName().c_str(),
                                                 deviceTag_->GetSerialNumber().c_str(), ip.c_str(), mask.c_str(),
                                                 gateway.c_str(), deviceTag_->GetUserDefinedName().c_str());
  if (rc != 0) return rc;
  // The sensor moves now; the next discovery would only confirm it.
  deviceTag_->SetIpAddress(ip);
  deviceTag_->SetGateway(gateway);
  deviceTag_->SetSubnetMask(mask);
  deviceTag_->SetReachable(IsTcpReachable(ip, kWebPort, kWebProbeTimeoutMs));
  return 0;
}

}  // namespace GenTLCore::Virel
