/*
 * Builds the interface's device list and probes one sensor by address. DiscoverDevices turns each
 * SDK discovery record into a pending entry, marks it in use when the record names a connected
 * application, and flags address clashes with the host's cards. It then probes only the free
 * sensors over TCP in one batch and turns every entry into a tag. ProbeSpecificDevice accepts only
 * the "ip" key and maps ProbeDeviceByIP's result to a timeout, I/O or generic error, each with its
 * own last-error text. ProbeDeviceByIP connects under the device open's deadline and fills a fresh
 * tag from four identity reads.
 */
#include "product/GenTLInterfaceOV.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/Identifiers.h"
#include "core/TLLogMessage.h"
#include "core/TLSControl.h"
#include "product/DeviceTagOV.h"
#include "product/GenTLLocalDeviceOV.h"
#include "product/NetworkConfig.h"
#include "product/NetworkHelpers.h"
#include "product/SdkHandleOwners.h"
#include "sdk/core/QuelmarSdk.h"
#include "sdk/foundation/CallDeadline.h"

namespace GenTLCore::Virel {

namespace {

// Port and timeout of the reachability probe in a discovery; kConnectTimeoutMs is the SDK's
// connect timeout for a probe by address.
constexpr uint16_t kProbePort = 80;
constexpr int kProbeTimeoutMs = 300;
constexpr int kConnectTimeoutMs = 5000;

// One identity feature: the SDK command that reads it, its name for messages, and the tag setter
// that stores the answer. Queries run in array order, and the first failed read ends the probe.
struct IdentityQuery {
  const char* command;
  const char* name;
  void (DeviceTagOV::*set)(const std::string&);
};
constexpr IdentityQuery kIdentityQueries[] = {
    {"GetDeviceModelName", "DeviceModelName", &DeviceTagOV::SetModel},
    {"GetDeviceSerialNumber", "DeviceSerialNumber", &DeviceTagOV::SetSerialNumber},
    {"GetDeviceFirmwareVersion", "DeviceFirmwareVersion", &DeviceTagOV::SetFirmwareVersion},
    {"GetDeviceVersion", "DeviceVersion", &DeviceTagOV::SetHardwareVersion},
};

// A discovered sensor kept until the batch probe is done; the article number serves only the log
// line.
struct PendingEntry {
  DeviceTagOV tag;
  std::string articleNumber;
};

// Returns at once unless debug logging is on, so the strings are built only when they are logged;
// the in-use line appears only for a reachable device.
void LogDeviceRow(const PendingEntry& entry) {
  if (!LogEnabled(LogLevelDebug)) return;
  const std::string head = entry.articleNumber + "_" + entry.tag.GetIpAddress();
  QTL_LOG("Interface", LogLevelDebug) << head << (entry.tag.IsReachable() ? " | device reachable" : " | device NOT reachable")
                                      << std::endl;
  if (entry.tag.IsReachable()) {
    QTL_LOG("Interface", LogLevelDebug) << head << (entry.tag.IsInUse() ? ": device in use" : ": device NOT InUse")
                                        << std::endl;
  }
  QTL_LOG("Interface", LogLevelDebug) << "--------------------------------------------" << std::endl;
}

}  // namespace

GC_ERROR GenTLInterfaceOV::DiscoverDevices(DeviceTagList& candidates, uint64_t) {
  candidates.clear();

  network_config host;
  host.Populate();
  const std::vector<network_interface> cards = host.GetInterfaces();

  int count = 0;
  // A failed discovery call leaves candidates empty.
  if (Quelmar_DiscoverSensors(&count) != QUELMAR_OK) {
    SetLastError(GC_ERR_ERROR, "No devices found");
    return GC_ERR_ERROR;
  }

  std::vector<PendingEntry> pending;
  std::vector<std::string> probeList;
  for (int index = 0; index < count; ++index) {
    SensorInfo record;
    std::memset(&record, 0, sizeof record);
    record.size = sizeof record;
    // A record the SDK fails to return is skipped, so the list may hold fewer tags than count.
    if (Quelmar_GetSensorInfo(index, &record) != QUELMAR_OK) continue;
    // strnlen bounded by the field size keeps a name that fills its field without a terminator
    // from reading past it.
    PendingEntry entry{DeviceTagOV(record), std::string(record.articleNumber, strnlen(record.articleNumber,
                                                                                    sizeof record.articleNumber))};
    const std::string connectedTo(record.qurappConnectedTo,
                                  strnlen(record.qurappConnectedTo, sizeof record.qurappConnectedTo));
    // A record naming a connection other than "none" marks the sensor in use, which keeps it off
    // the probe list.
    entry.tag.SetInUse(!connectedTo.empty() && connectedTo != "none");
    entry.tag.SetIpConflict(FindNicIpConflict(entry.tag.GetIpAddress(), cards));
    if (!entry.tag.IsInUse()) probeList.push_back(entry.tag.GetIpAddress());
    pending.push_back(entry);
  }

  const ReachabilityMap reachable = ProbeTcpReachability(probeList, kProbePort, kProbeTimeoutMs);
  for (PendingEntry& entry : pending) {
    if (entry.tag.IsInUse()) {
      entry.tag.SetReachable(true);  // not probed: another application holds it
    } else {
      const auto found = reachable.find(entry.tag.GetIpAddress());
      // An address missing from the map counts as unreachable, like one probed false.
      entry.tag.SetReachable(found != reachable.end() && found->second);
    }
    LogDeviceRow(entry);
    // The list gets a copy of the tag, because pending goes away on return.
    candidates.push_back(CountedPtr<DeviceTag>(new DeviceTagOV(entry.tag)));
  }
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterfaceOV::ProbeDeviceByIP(const std::string& address, CountedPtr<DeviceTag>& tag) {
  CountedPtr<DeviceTagOV> probed(new DeviceTagOV());
  // The probe is the connect of an open by address: bounded like one.
  const ScopedCallDeadline bound(std::chrono::steady_clock::now() +
                                 std::chrono::milliseconds(GenTLLocalDeviceOV::kConnectBoundMs));
  // A failed connect after the scoped deadline has passed returns GC_ERR_TIMEOUT without a last
  // error; ProbeSpecificDevice then writes its own text.
  SensorHandle_t* handle = Quelmar_Connect(address.c_str(), kConnectTimeoutMs);
  if (handle == nullptr) {
    if (CallDeadlinePassed()) return GC_ERR_TIMEOUT;
    QTL_LOG("Interface", LogLevelDebug) << "ProbeDeviceByIP: failed to connect to device at IP " << address
                                        << std::endl;
    SetLastError(GC_ERR_ERROR, "Failed to connect to device at IP " + address);
    return GC_ERR_ERROR;
  }
  // The SDK answers the live handle of an address it is connected to. When
  // an open device holds it, the probe only asks it: it neither keeps nor
  // closes the device's connection. Otherwise the tag keeps the connection
  // from here on, so that nothing below can leave it open.
  const bool heldByDevice = SdkHandleOwners::OwnerOf(handle) != nullptr;
  if (!heldByDevice) probed->KeepConnection(handle);
  for (const IdentityQuery& query : kIdentityQueries) {
    // Zeroed and read back with strnlen, so an answer that fills all 1024 bytes stays within the
    // buffer.
    char answer[1024] = {};
    if (Quelmar_ReadData(handle, query.command, answer, sizeof answer) != QUELMAR_OK) {
      // A refused query and a connection the sensor closed fail alike; only
      // the connection's state tells them apart.
      const bool lost = !QuelmarLocalDeviceSdkFunctions().IsConnected(handle);
      // Closed before any return, so a failed probe never leaves open a connection the tag owns; a
      // connection held by a device is left untouched.
      if (!heldByDevice) probed->CloseConnection();
      if (CallDeadlinePassed()) return GC_ERR_TIMEOUT;
      QTL_LOG("Interface", LogLevelDebug) << "ProbeDeviceByIP: failed to read " << query.name
                                          << " from device at IP " << address << std::endl;
      SetLastError(GC_ERR_ERROR, std::string("Failed to read ") + query.name + " from device at IP " + address);
      return lost ? GC_ERR_IO : GC_ERR_ERROR;
    }
    ((*probed).*query.set)(std::string(answer, strnlen(answer, sizeof answer)));
  }
  // These fields are set to fixed values rather than read: the probed sensor counts as reachable,
  // free, conflict-free and without authentication.
  probed->SetIpAddress(address);
  probed->SetReachable(true);
  probed->SetIpConflict(false);
  probed->SetInUse(false);
  probed->SetAuthentication(false);
  tag = CountedPtr<DeviceTag>(probed);
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterfaceOV::ProbeSpecificDevice(const std::string& key, const std::string& value,
                                               CountedPtr<DeviceTag>& tag) {
  // ToLower makes the key case-insensitive, so "IP" and "Ip" are accepted too.
  if (ToLower(key) != "ip") {
    SetLastError(GC_ERR_INVALID_PARAMETER, "Unsupported probe key: " + key);
    return GC_ERR_INVALID_PARAMETER;
  }
  const GC_ERROR probed = ProbeDeviceByIP(value, tag);
  if (probed == GC_ERR_TIMEOUT) {
    // The bound is shown in whole seconds: integer division turns 2500 ms into "2 s".
    SetLastError(GC_ERR_TIMEOUT, "Failed to read info from device at IP " + value + ": no answer within " +
                                     std::to_string(GenTLLocalDeviceOV::kConnectBoundMs / 1000) + " s");
    return GC_ERR_TIMEOUT;
  }
  if (probed == GC_ERR_IO) {
    SetLastError(GC_ERR_IO, "Failed to read info from device at IP " + value +
                                ": the sensor closed the connection during the open");
    return GC_ERR_IO;
  }
  // Any other failure replaces the probe's more specific last error with this generic text.
  if (probed != GC_ERR_SUCCESS) {
    SetLastError(GC_ERR_ERROR, "Failed to read info from device at IP " + value);
    return GC_ERR_ERROR;
  }
  QTL_LOG("Interface", LogLevelDebug) << "ProbeSpecificDevice: created direct-probe device for IP " << value
                                      << std::endl;
  return GC_ERR_SUCCESS;
}

CountedPtr<GenTLLocalDevice> GenTLInterfaceOV::CreateDevice(const CountedPtr<DeviceTag>& tag) {
  // A tag that is not a DeviceTagOV still yields a device, but its open fails with an internal
  // error.
  return CountedPtr<GenTLLocalDevice>(new GenTLLocalDeviceOV(tag));
}

}  // namespace GenTLCore::Virel
