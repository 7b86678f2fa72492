#include "product/DeviceTagOV.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/BrandingControl.h"
#include "core/Identifiers.h"
#include "product/SdkHandleOwners.h"

namespace GenTLCore::Virel {

namespace {

// Record texts come from the network: never read past their field.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The SDK answers a second connect to a connected address with the same
// handle, so two tags (a listed device's and a newer probe's) may keep one
// connection: it closes when the last of them lets it go.
std::mutex keptMutex;
std::unordered_map<SensorHandle_t*, int>& KeptConnections() {
  static auto* kept = new std::unordered_map<SensorHandle_t*, int>();
  return *kept;
}

// True when no other tag keeps the handle any more.
bool ReleaseShare(SensorHandle_t* handle) {
  std::lock_guard<std::mutex> lock(keptMutex);
  auto& kept = KeptConnections();
  const auto found = kept.find(handle);
  if (found == kept.end()) return true;
  if (--found->second > 0) return false;
  kept.erase(found);
  return true;
}

}  // namespace

DeviceTagOV::DeviceTagOV(const SensorInfo& record)
    : ipAddress_(FieldText(record.ip)),
      model_(FieldText(record.articleNumber)),
      serialNumber_(FieldText(record.serialNumber)),
      firmwareVersion_(FieldText(record.firmwareVersion)),
      hardwareVersion_(FieldText(record.hardwareVersion)),
      macAddress_(FieldText(record.mac)),
      subnetMask_(FieldText(record.mask)),
      gateway_(FieldText(record.gateway)),
      userDefinedName_(FieldText(record.userDefinedName)),
      authentication_(record.authentication != 0),
      fromDiscovery_(true) {}

DeviceTagOV::DeviceTagOV(const DeviceTagOV& other) : DeviceTag() { CopyFields(other); }

DeviceTagOV::~DeviceTagOV() { CloseConnection(); }

void DeviceTagOV::KeepConnection(SensorHandle_t* handle) {
  if (handle == connection_) return;
  CloseConnection();
  if (handle == nullptr) return;
  std::lock_guard<std::mutex> lock(keptMutex);
  ++KeptConnections()[handle];
  connection_ = handle;
}

SensorHandle_t* DeviceTagOV::TakeConnection() {
  SensorHandle_t* handle = connection_;
  if (handle != nullptr) (void)ReleaseShare(handle);
  connection_ = nullptr;
  return handle;
}

void DeviceTagOV::CloseConnection() {
  SensorHandle_t* handle = connection_;
  connection_ = nullptr;
  // A device may have claimed the same handle through its own connect; the
  // connection is then the device's to close.
  if (handle != nullptr && ReleaseShare(handle) && SdkHandleOwners::OwnerOf(handle) == nullptr)
    (void)Quelmar_Disconnect(handle);
}

void DeviceTagOV::CopyFields(const DeviceTagOV& other) {
  ipAddress_ = other.ipAddress_;
  model_ = other.model_;
  serialNumber_ = other.serialNumber_;
  firmwareVersion_ = other.firmwareVersion_;
  hardwareVersion_ = other.hardwareVersion_;
  macAddress_ = other.macAddress_;
  subnetMask_ = other.subnetMask_;
  gateway_ = other.gateway_;
  userDefinedName_ = other.userDefinedName_;
  reachable_ = other.reachable_;
  ipConflict_ = other.ipConflict_;
  inUse_ = other.inUse_;
  authentication_ = other.authentication_;
  fromDiscovery_ = other.fromDiscovery_;
}

std::string DeviceTagOV::GetID() const { return model_ + "_" + serialNumber_; }

bool DeviceTagOV::IsSameDevice(const DeviceTag& other) const {
  const auto* own = dynamic_cast<const DeviceTagOV*>(&other);
  return own != nullptr && own->GetID() == GetID();
}

std::string DeviceTagOV::GetVendorName() const { return GetBranding()->GetVendor(); }

void DeviceTagOV::CopyFrom(const DeviceTag& other) {
  const auto* own = dynamic_cast<const DeviceTagOV*>(&other);
  if (own != nullptr && own != this) CopyFields(*own);
}

bool DeviceTagOV::MatchesProbe(const std::string& key, const std::string& value) const {
  return ToLower(key) == "ip" && value == ipAddress_;
}

}  // namespace GenTLCore::Virel
