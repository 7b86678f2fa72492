/*
 * Serves one interface. It answers the IF-level GenTL calls from devices_, a list of local devices
 * whose first published_ entries are the ones the consumer can count and index. Discovery goes
 * through RunDeviceDiscovery, which gives ModuleDiscovery hooks that fetch candidates from
 * DiscoverDevices, ProbeSpecificDevice or a given list, match and refresh existing devices, and
 * create new ones. DevOpen finds a device by ID or by probe key and value, runs a discovery when
 * it finds none or only an unusable one, and stores the requested access for the later open. The
 * Interface module's registers are answered from the same state, and the DeviceSelector register
 * picks the published device that the device registers describe.
 */
#include "core/modules/GenTLInterface.h"

#include <exception>
#include <new>

#include "core/BrandingControl.h"
#include "core/Identifiers.h"
#include "core/InfoWriters.h"
#include "core/TLLogMessage.h"
#include "core/TLSControl.h"
#include "core/modules/GenTLLocalDevice.h"
#include "core/modules/ModuleDiscovery.h"
#include "core/modules/PortURLInfo.h"
#include "core/modules/RegisterDesc.h"

namespace GenTLCore {

namespace {

// Records the code and text as the last error and returns the code, so each failure path is a
// single return.
GC_ERROR Fail(GC_ERROR code, const char* text) {
  SetLastError(code, text);
  return code;
}

// Compares each entry exactly, case included; an empty list matches nothing.
bool Contains(const TextList& list, const std::string& text) {
  for (const std::string& entry : list)
    if (entry == text) return true;
  return false;
}

// Each row gives a register id from 2001 to 2023 (the RegisterId values of the header) with its
// type, address, length and access. RegXml has no row; InitRegMap adds it with the XML's own
// length.
constexpr RegisterDesc kInterfaceRegisters[] = {
    {2001, RegisterTypeString, 0x00000000, 128, RegisterAccessRO, 0},
    {2002, RegisterTypeString, 0x00000080, 128, RegisterAccessRO, 0},
    {2003, RegisterTypeUInt32, 0x00000100, 4, RegisterAccessRO, 0},
    {2004, RegisterTypeUInt32, 0x00000104, 4, RegisterAccessRO, 0},
    {2005, RegisterTypeUInt32, 0x00000108, 4, RegisterAccessRO, 0},
    {2006, RegisterTypeUInt32, 0x10000000, 4, RegisterAccessWO, 0},
    {2007, RegisterTypeUInt32, 0x10000004, 4, RegisterAccessRO, 0},
    {2008, RegisterTypeUInt32, 0x10000008, 4, RegisterAccessRW, 0},
    {2009, RegisterTypeUInt32, 0x1000000C, 4, RegisterAccessRO, 0},
    {2010, RegisterTypeString, 0x10000010, 128, RegisterAccessRO, 0},
    {2011, RegisterTypeString, 0x10000090, 64, RegisterAccessRO, 0},
    {2012, RegisterTypeString, 0x100000D0, 64, RegisterAccessRO, 0},
    {2013, RegisterTypeString, 0x10000110, 64, RegisterAccessRO, 0},
    {2014, RegisterTypeString, 0x10000150, 64, RegisterAccessRO, 0},
    {2015, RegisterTypeUInt32, 0x10000190, 4, RegisterAccessRO, 0},
    {2016, RegisterTypeUInt32, 0x10000194, 4, RegisterAccessRO, 0},
    {2017, RegisterTypeUInt32, 0x10000198, 4, RegisterAccessRO, 0},
    {2018, RegisterTypeUInt32, 0x1000019C, 4, RegisterAccessRW, 0},
    {2019, RegisterTypeUInt32, 0x0F000000, 4, RegisterAccessRO, 0},
    {2020, RegisterTypeUInt32, 0x0E000000, 4, RegisterAccessWO, 0},
    {2021, RegisterTypeUInt32, 0x0E000004, 4, RegisterAccessWO, 0},
    {2022, RegisterTypeUInt32, 0x0E000008, 4, RegisterAccessWO, 0},
    {2023, RegisterTypeUInt32, 0x0E00000C, 4, RegisterAccessWO, 0},
};

// The open request that an ID stands for: the ID itself or a probe key and
// value.
struct OpenRequest {
  // probe is decided from the full text, and only a probe ID is split; for a plain ID, key and
  // value stay empty.
  explicit OpenRequest(const char* text) : id(text), probe(IsDirectProbeId(id)) {
    if (probe) SplitDirectProbeId(id, key, value);
  }
  std::string id;
  bool probe;
  std::string key;
  std::string value;
};

}  // namespace

// Examples: 0xFFFFFFFF becomes a 64-bit all-ones time-out, 0 becomes the branding's default, and
// 500 stays 500.
uint64_t RegisterDiscoveryTimeout(uint32_t value) {
  if (value == 0xFFFFFFFFu) return ~uint64_t(0);
  if (value == 0) return GetBranding()->GetDefaultDiscoveryTimeout();
  return value;
}

GenTLInterface::GenTLInterface(const CountedPtr<InterfaceTag>& tag) : tag_(tag) {
  // Without a tag id_ stays empty and the handle is marked unusable in the constructor; the
  // getters below test tag_ before each use.
  if (tag_) {
    id_ = MakeInterfaceId(tag_->GetID());
  } else {
    QTL_LOG("Assert", LogLevelInfo) << "Interface not fully constructed due to an internal error." << std::endl;
    MarkUnusable();
  }
}

// Releases the devices' references in the destructor body, before tag_ and the other members are
// destroyed.
GenTLInterface::~GenTLInterface() { devices_.clear(); }

std::string GenTLInterface::GetID() { return id_; }
std::string GenTLInterface::GetModuleName() { return "TLInterface"; }
std::string GenTLInterface::GetPortName() { return "InterfacePort"; }

// ---------------------------------------------------------------------------
// Life cycle

void GenTLInterface::OnActivate() {
  // Order: the register map, then the port URL built from the branding's interface XML, then the
  // standard events, and only then are the events flagged as initialized.
  InitRegMap();
  GenTLBranding* branding = GetBranding();
  SetPortURLs({PortURLInfo::MakeLocal(branding->GetInterfaceXmlFileName(), branding->GetInterfaceXml(),
                                      branding->GetInterfaceXmlSha1())});
  InitStandardEvents(true, false, 0);
  SetEventsInitialized();
}

void GenTLInterface::InitRegMap() {
  AddRegisters(std::vector<RegisterDesc>(std::begin(kInterfaceRegisters), std::end(kInterfaceRegisters)));
  // The XML register's length is the size of the branding's interface XML. ExtendRegMap runs after
  // the fixed registers and before FinalizeRegMap.
  AddStringRegister(PortURLInfo::XmlAddress, GetBranding()->GetInterfaceXml().size(), RegisterAccessRO, RegXml);
  ExtendRegMap();
  FinalizeRegMap();
}

// Turns any exception from the product's OnInterfaceOpen into a GenTL code with the last error
// set, so Open sees a nonzero result and leaves the handle closed.
int32_t GenTLInterface::OnOpen() {
  try {
    return OnInterfaceOpen();
  } catch (const std::bad_alloc&) {
    return Fail(GC_ERR_OUT_OF_MEMORY, "IFOpen: out of memory while opening the interface");
  } catch (...) {
    return Fail(GC_ERR_ERROR, "Internal error: the transport failed unexpectedly while opening the interface");
  }
}

int32_t GenTLInterface::OnClose() {
  // The list is emptied and the counters reset before the product hook runs, so after Close the
  // interface publishes no devices. A throwing hook is only logged, and Close still reports
  // success.
  RecursiveLock lock(GetHandleLock());
  devices_.clear();
  published_ = 0;
  deviceSelector_ = 0;
  try {
    OnInterfaceClose();
  } catch (...) {
    QTL_LOG("Assert", LogLevelError) << "Internal error: the transport failed unexpectedly while closing interface "
                                     << id_ << std::endl;
  }
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterface::OnInterfaceOpen() { return GC_ERR_SUCCESS; }
void GenTLInterface::OnInterfaceClose() {}

// ---------------------------------------------------------------------------
// Information and enumeration

GC_ERROR GenTLInterface::GetInterfaceInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                          size_t* piSize) {
  RecursiveLock lock(GetHandleLock());
  switch (iInfoCmd) {
    case INTERFACE_INFO_ID: return WriteInfoString(piType, pBuffer, piSize, GetID());
    case INTERFACE_INFO_DISPLAYNAME: return WriteInfoString(piType, pBuffer, piSize, GetDisplayName());
    case INTERFACE_INFO_TLTYPE: return WriteInfoString(piType, pBuffer, piSize, GetBranding()->GetTLType());
    default: break;
  }
  // Commands not handled above go to the product hook only from INTERFACE_INFO_CUSTOM_ID up; lower
  // unknown commands fail with GC_ERR_NOT_IMPLEMENTED.
  if (iInfoCmd >= INTERFACE_INFO_CUSTOM_ID) return GetInterfaceInfoCustom(iInfoCmd, piType, pBuffer, piSize);
  return Fail(GC_ERR_NOT_IMPLEMENTED, "GetInterfaceInfo: unknown interface info command requested");
}

GC_ERROR GenTLInterface::GetInterfaceInfoCustom(INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
  return Fail(GC_ERR_NOT_IMPLEMENTED, "GetInterfaceInfo: unknown interface info command requested");
}

// Reports the published count, not devices_.size(), so devices that a direct probe found beyond it
// are not counted.
GC_ERROR GenTLInterface::GetNumDevices(uint32_t* piNumDevices) {
  RecursiveLock lock(GetHandleLock());
  if (piNumDevices == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "GetNumDevices: invalid num_devices pointer");
  *piNumDevices = published_;
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterface::GetDeviceID(uint32_t iIndex, char* sIDeviceID, size_t* piSize) {
  RecursiveLock lock(GetHandleLock());
  // The index is checked against published_, so entries past the published count cannot be reached
  // by index even though they sit in devices_.
  if (iIndex >= published_)
    return Fail(GC_ERR_INVALID_INDEX, "GetDeviceID: invalid device index, exceeding number of devices");
  return WriteStringBuffer(sIDeviceID, piSize, devices_[iIndex]->GetID());
}

GC_ERROR GenTLInterface::GetDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                       void* pBuffer, size_t* piSize) {
  RecursiveLock lock(GetHandleLock());
  if (sDeviceID == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "GetDeviceInfo: invalid device ID pointer");
  // Searches only the published devices, and the ID must match exactly.
  for (uint32_t i = 0; i < published_; ++i) {
    if (devices_[i]->GetID() == sDeviceID) return devices_[i]->GetDeviceInfo(iInfoCmd, piType, pBuffer, piSize);
  }
  return Fail(GC_ERR_INVALID_ID, "GetDeviceInfo: invalid device ID, no such device exists");
}

std::string GenTLInterface::GetDisplayName() {
  const std::string tagId = tag_ ? tag_->GetID() : std::string();
  const std::string tagName = tag_ ? tag_->GetDisplayName() : std::string();
  const std::string branded = GetBranding()->GetInterfaceDisplayName(tagId, tagName);
  // Example: with no branded name, tag name "GigE" and id_ "IF0" give "GigE (IF0)". Without a tag
  // both parts are empty and the result is " ()".
  if (!branded.empty()) return branded;
  return tagName + " (" + id_ + ")";
}

bool GenTLInterface::IsSameInterface(const CountedPtr<InterfaceTag>& candidate) {
  if (!candidate || !tag_) return false;
  return tag_->IsSameInterface(*candidate);
}

bool GenTLInterface::MatchesProbe(const std::string& key, const std::string& value) {
  // The key is checked against the branding's lookup keys before the lock is taken; an unlisted
  // key gives false without asking the tag.
  if (!Contains(GetBranding()->GetInterfaceLookupKeys(), key)) return false;
  RecursiveLock lock(GetHandleLock());
  return tag_ && tag_->MatchesProbe(key, value);
}

uint32_t GenTLInterface::ClampDeviceSelector() {
  // The clamp is stored back. Example: published_ 3 and selector 7 give 2; with nothing published
  // the selector becomes 0.
  if (deviceSelector_ >= published_) deviceSelector_ = published_ == 0 ? 0 : published_ - 1;
  return deviceSelector_;
}

CountedPtr<GenTLLocalDevice> GenTLInterface::GetSelectedDevice() {
  const uint32_t index = ClampDeviceSelector();
  // Returns empty while nothing is published or while the clamped index lies outside the list.
  if (published_ == 0 || index >= devices_.size()) return CountedPtr<GenTLLocalDevice>();
  return devices_[index];
}

GenTLInterface::DeviceList GenTLInterface::GetDeviceList() {
  RecursiveLock lock(GetHandleLock());
  return devices_;
}

bool GenTLInterface::HasDevice(const GenTLLocalDevice* device) {
  RecursiveLock lock(GetHandleLock());
  for (const CountedPtr<GenTLLocalDevice>& d : devices_)
    if (d.get() == device) return true;
  return false;
}

uint32_t GenTLInterface::GetPublishedDeviceCount() {
  RecursiveLock lock(GetHandleLock());
  return published_;
}

// ---------------------------------------------------------------------------
// Discovery and opening

GC_ERROR GenTLInterface::RunDeviceDiscovery(bool update, uint64_t timeout, const std::string& probeKey,
                                            const std::string& probeValue, const DeviceTagList* given) {
  RecursiveLock lock(GetHandleLock());
  // ModuleDiscovery::Run does the discovery itself; this method supplies the hooks, the list and
  // its published count.
  DiscoveryHooks<GenTLLocalDevice, DeviceTag> hooks;
  hooks.noun = "device";
  hooks.missingOpen = MissingOpenObject::Keep;
  // Candidates come from one source: the given list as it is (even when empty); otherwise a full
  // DiscoverDevices when there is no probe key; otherwise the product's probe, whose tag is added
  // only on success and when it is not empty.
  hooks.candidates = [&](DeviceTagList& candidates) -> GC_ERROR {
    if (given != nullptr) {
      candidates = *given;
      return GC_ERR_SUCCESS;
    }
    if (probeKey.empty()) return DiscoverDevices(candidates, timeout);
    QTL_LOG("DevDisc", LogLevelInfo) << "Direct discovery with device probe key/value " << probeKey << "/"
                                     << probeValue << std::endl;
    CountedPtr<DeviceTag> tag;
    const GC_ERROR rc = ProbeSpecificDevice(probeKey, probeValue, tag);
    if (rc == GC_ERR_SUCCESS && tag) candidates.push_back(tag);
    return rc;
  };
  // Matching, refreshing and the open test go to the local device. IsOpenOrOpening also counts a
  // claimed device that is not yet open.
  hooks.isSame = [](GenTLLocalDevice& device, const CountedPtr<DeviceTag>& candidate) {
    return device.IsSameDevice(candidate.get());
  };
  hooks.refresh = [](GenTLLocalDevice& device, const CountedPtr<DeviceTag>& candidate) {
    device.RefreshDeviceTag(candidate);
  };
  hooks.create = [this](const CountedPtr<DeviceTag>& candidate) { return CreateDevice(candidate); };
  hooks.isOpen = [](GenTLLocalDevice& device) { return device.IsOpenOrOpening(); };
  return ModuleDiscovery<GenTLLocalDevice, DeviceTag>::Run(hooks, devices_, published_, update);
}

GC_ERROR GenTLInterface::ProbeDevice(const std::string& key, const std::string& value) {
  RecursiveLock lock(GetHandleLock());
  // Time-out 0 and no list update: a probe-driven discovery for exactly this key and value.
  return RunDeviceDiscovery(false, 0, key, value);
}

GC_ERROR GenTLInterface::ProbeSpecificDevice(const std::string&, const std::string&, CountedPtr<DeviceTag>&) {
  return Fail(GC_ERR_ERROR, "Attempt to direct probe a device, but direct probing not fully implemented.");
}

GC_ERROR GenTLInterface::UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) {
  RecursiveLock lock(GetHandleLock());
  // Snapshot of the published devices before the update, compared by pointer afterwards.
  const DeviceList before(devices_.begin(), devices_.begin() + published_);
  const GC_ERROR rc = RunDeviceDiscovery(true, iTimeout, std::string(), std::string());
  if (rc != GC_ERR_SUCCESS) return rc;
  if (pbChanged != nullptr) {
    bool changed = before.size() != published_;
    // Example: before [A, B], after [A, C] with two published, the second pointer differs and
    // changed is 1; after [A] alone the counts differ. A device refreshed in place keeps its
    // pointer and counts as unchanged.
    for (size_t i = 0; !changed && i < before.size(); ++i) changed = before[i].get() != devices_[i].get();
    *pbChanged = changed ? 1 : 0;
  }
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterface::DevOpen(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                                 CountedPtr<GenTLLocalDevice>& device) {
  return DevOpen(sDeviceID, iOpenFlag, device, false, CountedPtr<DeviceTag>());
}

GC_ERROR GenTLInterface::ProbeForOpen(const char* sDeviceID, bool& probed, CountedPtr<DeviceTag>& candidate) {
  probed = false;
  if (sDeviceID == nullptr) return GC_ERR_SUCCESS;  // DevOpen refuses it
  const OpenRequest request(sDeviceID);
  // Only a probe ID whose key is among the branding's probing keys (GetDirectProbeKeys(true)) gets
  // probed; anything else returns 0 with probed false.
  if (!request.probe || !Contains(GetBranding()->GetDirectProbeKeys(true), request.key)) return GC_ERR_SUCCESS;
  {
    // The lock covers only the search of the list. A usable device that already answers the probe
    // makes a new probe unnecessary.
    RecursiveLock lock(GetHandleLock());
    for (const CountedPtr<GenTLLocalDevice>& d : devices_) {
      if (d->MatchesProbe(request.key, request.value) && !d->IsUnusable()) return GC_ERR_SUCCESS;
    }
  }
  QTL_LOG("DevDisc", LogLevelInfo) << "Direct discovery with device probe key/value " << request.key << "/"
                                   << request.value << std::endl;
  // probed is set before the call, so it stays true whatever the probe returns. The probe itself
  // runs without the interface lock.
  probed = true;
  try {
    return ProbeSpecificDevice(request.key, request.value, candidate);
  } catch (const std::bad_alloc&) {
    return GC_ERR_OUT_OF_MEMORY;
  } catch (...) {
    return Fail(GC_ERR_ERROR, "Internal error: the transport failed unexpectedly while probing for a device");
  }
}

GC_ERROR GenTLInterface::DevOpen(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                                 CountedPtr<GenTLLocalDevice>& device, bool probed,
                                 const CountedPtr<DeviceTag>& candidate) {
  RecursiveLock lock(GetHandleLock());
  if (sDeviceID == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "DevOpen: invalid device ID pointer");
  const OpenRequest request(sDeviceID);
  // Searches the whole list, published or not: a probe ID matches by key and value, any other ID
  // by exact ID, and the first match wins.
  const auto find = [&]() -> CountedPtr<GenTLLocalDevice> {
    for (const CountedPtr<GenTLLocalDevice>& d : devices_) {
      const bool match = request.probe ? d->MatchesProbe(request.key, request.value) : d->GetID() == request.id;
      if (match) return d;
    }
    return CountedPtr<GenTLLocalDevice>();
  };
  CountedPtr<GenTLLocalDevice> match = find();
  // A missing or unusable match leads to one discovery and then a second search.
  if (!match || match->IsUnusable()) {
    GC_ERROR rc = GC_ERR_SUCCESS;
    // With ProbeForOpen's outcome, the candidate it found (none when the probe found nothing) is
    // merged without probing again. A probing key runs the product's probe. Any other ID runs a
    // full discovery with the branding's default time-out.
    if (probed) {
      DeviceTagList candidates;
      if (candidate) candidates.push_back(candidate);
      rc = RunDeviceDiscovery(false, 0, request.key, request.value, &candidates);
    } else if (request.probe && Contains(GetBranding()->GetDirectProbeKeys(true), request.key)) {
      rc = RunDeviceDiscovery(false, 0, request.key, request.value);
    } else {
      rc = RunDeviceDiscovery(false, GetBranding()->GetDefaultDiscoveryTimeout(), std::string(), std::string());
    }
    if (rc != GC_ERR_SUCCESS) return rc;
    match = find();
    // If the second search still finds nothing, the call fails with GC_ERR_INVALID_ID; a device
    // found but still unusable goes on to the next check.
    if (!match) return Fail(GC_ERR_INVALID_ID, "DevOpen: invalid device ID, no such device exists");
  }
  if (match->IsUnusable())
    return Fail(GC_ERR_ACCESS_DENIED, "DevOpen: the requested device exists in the list, but is marked as inaccessible");
  // Only the access wish is stored here; the device is not opened, and SetRequestedAccess keeps an
  // access already stored by a held claim.
  match->SetRequestedAccess(static_cast<uint32_t>(iOpenFlag));
  device = match;
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLInterface::RunListUpdate(uint64_t timeout) {
  return RunDeviceDiscovery(true, timeout, std::string(), std::string());
}

// ---------------------------------------------------------------------------
// Registers

GC_ERROR GenTLInterface::ReadString(uint32_t id, std::string& value) {
  RecursiveLock lock(GetHandleLock());
  switch (id) {
    case RegInterfaceID: value = GetID(); return GC_ERR_SUCCESS;
    case RegDisplayName: value = GetDisplayName(); return GC_ERR_SUCCESS;
    case RegXml: value = GetBranding()->GetInterfaceXml(); return GC_ERR_SUCCESS;
    case RegDeviceID:
    case RegDeviceVendorName:
    case RegDeviceModelName:
    case RegDeviceSerialNumber:
    case RegDeviceUserID: {
      const CountedPtr<GenTLLocalDevice> device = GetSelectedDevice();
      // With nothing published, each device string register reads empty and still succeeds.
      if (!device) {
        value.clear();
      } else if (id == RegDeviceID) {
        value = device->GetID();
      } else if (id == RegDeviceVendorName) {
        value = device->GetVendorName();
      } else if (id == RegDeviceModelName) {
        value = device->GetModelName();
      } else if (id == RegDeviceSerialNumber) {
        value = device->GetSerialNumber();
      } else {
        value = device->GetUserID();
      }
      return GC_ERR_SUCCESS;
    }
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the interface string register to be read");
  }
}

GC_ERROR GenTLInterface::ReadUInt32(uint32_t id, uint32_t& value) {
  RecursiveLock lock(GetHandleLock());
  GenTLBranding* branding = GetBranding();
  switch (id) {
    // Reads 0 when the branding's TL type is "Custom", and 1 otherwise.
    case RegTLVersionsAvailable: value = branding->GetTLType() == "Custom" ? 0 : 1; return GC_ERR_SUCCESS;
    case RegTLVersionMajor: value = branding->GetInterfaceTLVersionMajor(); return GC_ERR_SUCCESS;
    case RegTLVersionMinor: value = branding->GetInterfaceTLVersionMinor(); return GC_ERR_SUCCESS;
    case RegNrDevices: value = published_; return GC_ERR_SUCCESS;
    // Reading the selector clamps it and stores the clamp, so a read changes an out-of-range value
    // that was written earlier.
    case RegDeviceSelector: value = ClampDeviceSelector(); return GC_ERR_SUCCESS;
    case RegDeviceUpdateTimeout: value = deviceUpdateTimeout_; return GC_ERR_SUCCESS;
    case RegMagicReadZero: value = 0; return GC_ERR_SUCCESS;
    case RegDeviceAccessStatus:
    case RegDeviceUserIDAvail:
    case RegDeviceTLVersionMajor:
    case RegDeviceTLVersionMinor: {
      const CountedPtr<GenTLLocalDevice> device = GetSelectedDevice();
      value = 0;
      // With no published device, each of these four registers reads 0 and succeeds.
      if (!device) return GC_ERR_SUCCESS;
      if (id == RegDeviceAccessStatus) {
        const DEVICE_ACCESS_STATUS status = device->GetAccessStatus();
        // Only status values 1 to 6 are passed on; any other status reads 0.
        value = (status >= 1 && status <= 6) ? static_cast<uint32_t>(status) : 0;
      } else if (id == RegDeviceUserIDAvail) {
        value = device->IsUserDefinedNameAvailable() ? 1 : 0;
      } else if (id == RegDeviceTLVersionMajor) {
        value = device->GetTLVersionMajor();
      } else {
        value = device->GetTLVersionMinor();
      }
      return GC_ERR_SUCCESS;
    }
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the interface uint32 register to be read");
  }
}

GC_ERROR GenTLInterface::WriteUInt32(uint32_t id, uint32_t value) {
  RecursiveLock lock(GetHandleLock());
  switch (id) {
    // The written value is not used. The time-out comes from DeviceUpdateTimeout through
    // RegisterDiscoveryTimeout, and the discovery's result is dropped, so the write reports
    // success whatever the discovery returns.
    case RegDeviceUpdateList: (void)RunListUpdate(RegisterDiscoveryTimeout(deviceUpdateTimeout_)); return GC_ERR_SUCCESS;
    // Stored as written; the clamp happens on the next read or use.
    case RegDeviceSelector: deviceSelector_ = value; return GC_ERR_SUCCESS;
    case RegDeviceUpdateTimeout: deviceUpdateTimeout_ = value; return GC_ERR_SUCCESS;
    case RegFeaturePersistenceStart: return BeginFeaturePersistence();
    case RegFeaturePersistenceEnd: EndFeaturePersistence(); return GC_ERR_SUCCESS;
    case RegRegistersStreamingStart: return BeginRegisterStreaming();
    case RegRegistersStreamingEnd: EndRegisterStreaming(); return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the interface uint32 register to be written");
  }
}

}  // namespace GenTLCore
