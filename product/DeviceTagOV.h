#pragma once
// One sensor of the interface's device list, as discovery or a probe by
// address found it. The framework compares tags to recognise listed devices,
// answers device information from them and derives the access status:
// no access when the sensor did not answer the reachability probe or uses an
// address of one of our own cards, busy while another application uses it,
// read/write otherwise. A tag made by a probe by address keeps the probe's
// open SDK connection until the local device takes it over or the tag goes.

#include <string>

#include "core/modules/DeviceTag.h"
#include "sdk/core/QuelmarSdk.h"

namespace GenTLCore::Virel {

class DeviceTagOV : public DeviceTag {
 public:
  // All texts empty, all flags false.
  DeviceTagOV() = default;
  // The texts and the authentication flag of a discovery record; texts end
  // at their NUL or at the end of their field.
  explicit DeviceTagOV(const SensorInfo& record);
  // A copy never owns the other tag's kept connection.
  DeviceTagOV(const DeviceTagOV& other);
  DeviceTagOV& operator=(const DeviceTagOV&) = delete;
  // Closes a connection still kept.
  ~DeviceTagOV() override;

  // Model + "_" + serial number.
  std::string GetID() const override;
  // Same model and serial number, wherever the sensor is now.
  bool IsSameDevice(const DeviceTag& other) const override;
  std::string GetVendorName() const override;
  std::string GetModelName() const override { return model_; }
  std::string GetVersion() const override { return "1.0"; }
  std::string GetSerialNumber() const override { return serialNumber_; }
  bool IsUserDefinedNameAvailable() const override { return true; }
  std::string GetManufacturerInfo() const override { return "bruvik Qur GmbH"; }
  uint32_t GetTLVersionMajor() const override { return 0; }
  uint32_t GetTLVersionMinor() const override { return 0; }
  bool IsNoAccess() const override { return reachable_ ? ipConflict_ : true; }
  bool IsAvailable() const override { return !inUse_; }
  // Takes the texts and flags of another tag of ours, never its kept
  // connection; nothing from other tags.
  void CopyFrom(const DeviceTag& other) override;
  // Key "ip" in any case and the address text exactly as listed.
  bool MatchesProbe(const std::string& key, const std::string& value) const override;

  std::string GetUserDefinedName() const { return userDefinedName_; }
  bool IsNotInUse() const { return !inUse_; }

  const std::string& GetIpAddress() const { return ipAddress_; }
  const std::string& GetFirmwareVersion() const { return firmwareVersion_; }
  const std::string& GetHardwareVersion() const { return hardwareVersion_; }
  const std::string& GetMacAddress() const { return macAddress_; }
  const std::string& GetSubnetMask() const { return subnetMask_; }
  const std::string& GetGateway() const { return gateway_; }
  bool IsReachable() const { return reachable_; }
  bool HasIpConflict() const { return ipConflict_; }
  bool IsInUse() const { return inUse_; }
  bool RequiresAuthentication() const { return authentication_; }
  // True when the texts came from a discovery record (MAC, network values,
  // user-defined name, article number); a probe by address knows none of
  // them and has the model name where the article number belongs.
  bool IsFromDiscovery() const { return fromDiscovery_; }

  void SetIpAddress(const std::string& text) { ipAddress_ = text; }
  void SetModel(const std::string& text) { model_ = text; }
  void SetSerialNumber(const std::string& text) { serialNumber_ = text; }
  void SetFirmwareVersion(const std::string& text) { firmwareVersion_ = text; }
  void SetHardwareVersion(const std::string& text) { hardwareVersion_ = text; }
  void SetMacAddress(const std::string& text) { macAddress_ = text; }
  void SetSubnetMask(const std::string& text) { subnetMask_ = text; }
  void SetGateway(const std::string& text) { gateway_ = text; }
  void SetUserDefinedName(const std::string& text) { userDefinedName_ = text; }
  void SetReachable(bool value) { reachable_ = value; }
  void SetIpConflict(bool value) { ipConflict_ = value; }
  void SetInUse(bool value) { inUse_ = value; }
  void SetAuthentication(bool value) { authentication_ = value; }

  // The tag keeps the handle from now on (a connection kept before is let
  // go). Tags that keep the same handle share it.
  void KeepConnection(SensorHandle_t* handle);
  SensorHandle_t* GetKeptConnection() const { return connection_; }
  // Hands the kept connection over to owner, who holds it from then on
  // (SdkHandleOwners); null when a device owns it by now. Tags that keep the
  // same handle no longer hand it out or close it. The tag keeps none
  // afterwards.
  SensorHandle_t* TakeConnection(const void* owner);
  // Lets the kept connection go, closing it unless another tag keeps it or
  // a device owns it.
  void CloseConnection();
  // A device owns the handle from now on: tags that keep it neither hand it
  // out nor close it any more.
  static void ForgetKeptConnection(SensorHandle_t* handle);
  // Deletes the table of kept connections; the library's last unload step
  // (the table lives through the unload-time close of the devices).
  static void ReleaseKeptConnections();

 private:
  void CopyFields(const DeviceTagOV& other);

  std::string ipAddress_;
  std::string model_;
  std::string serialNumber_;
  std::string firmwareVersion_;
  std::string hardwareVersion_;
  std::string macAddress_;
  std::string subnetMask_;
  std::string gateway_;
  std::string userDefinedName_;
  bool reachable_ = false;
  bool ipConflict_ = false;
  bool inUse_ = false;
  bool authentication_ = false;
  bool fromDiscovery_ = false;
  SensorHandle_t* connection_ = nullptr;
  uint64_t generation_ = 0;  // of the kept connection's share record
};

}  // namespace GenTLCore::Virel
