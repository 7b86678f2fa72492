#include "product/GenTLInterfaceOV.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/TLLogMessage.h"
#include "core/TLSControl.h"
#include "product/DeviceTagOV.h"
#include "product/GenTLLocalDeviceOV.h"
#include "product/NetworkConfig.h"
#include "product/NetworkHelpers.h"
#include "sdk/core/QuelmarSdk.h"

namespace GenTLCore::Virel {

namespace {

constexpr uint16_t kProbePort = 80;
constexpr int kProbeTimeoutMs = 300;

struct PendingEntry {
  DeviceTagOV tag;
  std::string articleNumber;
};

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
    if (Quelmar_GetSensorInfo(index, &record) != QUELMAR_OK) continue;
    PendingEntry entry{DeviceTagOV(record), std::string(record.articleNumber, strnlen(record.articleNumber,
                                                                                    sizeof record.articleNumber))};
    const std::string connectedTo(record.qurappConnectedTo,
                                  strnlen(record.qurappConnectedTo, sizeof record.qurappConnectedTo));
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
      entry.tag.SetReachable(found != reachable.end() && found->second);
    }
    LogDeviceRow(entry);
    candidates.push_back(CountedPtr<DeviceTag>(new DeviceTagOV(entry.tag)));
  }
  return GC_ERR_SUCCESS;
}

CountedPtr<GenTLLocalDevice> GenTLInterfaceOV::CreateDevice(const CountedPtr<DeviceTag>& tag) {
  return CountedPtr<GenTLLocalDevice>(new GenTLLocalDeviceOV(tag));
}

}  // namespace GenTLCore::Virel
