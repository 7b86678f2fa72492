#include "product/DeviceTagOV.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/BrandingControl.h"
#include "core/Identifiers.h"
#include "product/SdkHandleOwners.h"
#include "sdk/foundation/ReleasableInstance.h"

namespace GenTLCore::Virel {

namespace {

// Record texts come from the network: never read past their field.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The SDK answers a second connect to a connected address with the same
// handle, so two tags (a listed device's and a newer probe's) may keep one
// connection: it closes when the last of them lets it go. Once a device owns
// the handle the shares are void: the handle value may come back for another
// connection after the device closes it, so each share carries the
// generation of the record it joined and only a current share counts.
struct KeptShares {
  int tags = 0;
  uint64_t generation = 0;
};
std::mutex keptMutex;
uint64_t lastGeneration = 0;
using KeptTable = std::unordered_map<SensorHandle_t*, KeptShares>;
constinit ReleasableInstance<KeptTable> g_kept;  // outlives static destructors
KeptTable& KeptConnections() {
  return g_kept.Get([] { return new KeptTable(); });
}

enum class Share { Void, Shared, Last };

// Gives one share up; under keptMutex.
Share ReleaseShareLocked(SensorHandle_t* handle, uint64_t generation) {
  auto& kept = KeptConnections();
  const auto found = kept.find(handle);
  if (found == kept.end() || found->second.generation != generation) return Share::Void;
  if (--found->second.tags > 0) return Share::Shared;
  kept.erase(found);
  return Share::Last;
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
  auto [it, added] = KeptConnections().try_emplace(handle);
  if (added) it->second.generation = ++lastGeneration;
  ++it->second.tags;
  connection_ = handle;
  generation_ = it->second.generation;
}

SensorHandle_t* DeviceTagOV::TakeConnection(const void* owner) {
  SensorHandle_t* handle = connection_;
  connection_ = nullptr;
  if (handle == nullptr) return nullptr;
  // One step under the share lock: another tag that lets its share of the
  // handle go meanwhile finds the owner and leaves the connection open.
  std::lock_guard<std::mutex> lock(keptMutex);
  if (ReleaseShareLocked(handle, generation_) == Share::Void) return nullptr;
  if (!SdkHandleOwners::Claim(handle, owner)) return nullptr;
  KeptConnections().erase(handle);
  return handle;
}

void DeviceTagOV::CloseConnection() {
  SensorHandle_t* handle = connection_;
  connection_ = nullptr;
  if (handle == nullptr) return;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(keptMutex);
    // A device that claimed the handle closes it.
    last = ReleaseShareLocked(handle, generation_) == Share::Last && SdkHandleOwners::OwnerOf(handle) == nullptr;
  }
  if (last) (void)Quelmar_Disconnect(handle);
}

void DeviceTagOV::ForgetKeptConnection(SensorHandle_t* handle) {
  std::lock_guard<std::mutex> lock(keptMutex);
  KeptConnections().erase(handle);
}

void DeviceTagOV::ReleaseKeptConnections() {
  std::lock_guard<std::mutex> lock(keptMutex);
  g_kept.Release();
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
