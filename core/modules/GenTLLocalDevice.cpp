/*
 * Serves one local device. It answers the DEV-level GenTL calls, keeps the device's data streams
 * and remote device once it is open, and serves the local device module's registers. There are two
 * ways to open. One is the handle's Open, whose OnOpen runs DeviceOpen with the requested access.
 * The other is a claim: ClaimOpen stores the access and holds other opens off, ConnectClaimed runs
 * the product's connect outside the lock, and ReleaseClaim ends the claim, first calling the
 * abandon hook when the device is not open. Remote device event packets pass through
 * PushRemoteDeviceEventPacket only while the delivery gate is open; OnRegisterEvent opens that
 * gate and CloseMessageChannel closes it.
 */
#include "core/modules/GenTLLocalDevice.h"

#include <cstring>
#include <exception>
#include <new>

#include "core/BrandingControl.h"
#include "core/Identifiers.h"
#include "core/InfoWriters.h"
#include "core/SimpleThread.h"
#include "core/TLLogMessage.h"
#include "core/TLSControl.h"
#include "core/modules/GenTLDataStream.h"
#include "core/modules/GenTLRemoteDevice.h"
#include "core/modules/PortURLInfo.h"
#include "core/modules/RegisterDesc.h"

namespace GenTLCore {

namespace {

GC_ERROR Fail(GC_ERROR code, const char* text) {
  SetLastError(code, text);
  return code;
}

constexpr RegisterDesc kDeviceRegisters[] = {
    {3001, RegisterTypeString, 0x0, 128, RegisterAccessRO, 0},
    {3002, RegisterTypeString, 0x80, 64, RegisterAccessRO, 0},
    {3003, RegisterTypeString, 0xC0, 64, RegisterAccessRO, 0},
    {3004, RegisterTypeString, 0x100, 64, RegisterAccessRO, 0},
    {3005, RegisterTypeString, 0x140, 64, RegisterAccessRO, 0},
    {3006, RegisterTypeString, 0x180, 64, RegisterAccessRO, 0},
    {3007, RegisterTypeString, 0x1C0, 64, RegisterAccessRO, 0},
    {3008, RegisterTypeString, 0x200, 128, RegisterAccessRO, 0},
    {3009, RegisterTypeUInt32, 0x280, 4, RegisterAccessRO, 0},
    {3010, RegisterTypeUInt32, 0x284, 4, RegisterAccessRO, 0},
    {3011, RegisterTypeUInt32, 0x10000000, 4, RegisterAccessRO, 0},
    {3012, RegisterTypeUInt32, 0x10000004, 4, RegisterAccessRW, 0},
    {3013, RegisterTypeString, 0x10000010, 128, RegisterAccessRO, 0},
    {3014, RegisterTypeUInt32, 0x20000000, 4, RegisterAccessRO, 0},
    {3015, RegisterTypeUInt32, 0x20000004, 4, RegisterAccessRO, 0},
    {3016, RegisterTypeInt32, 0x20000008, 4, RegisterAccessRW, 0},
    {3017, RegisterTypeInt32, 0x2000000C, 4, RegisterAccessRW, 0},
    {3018, RegisterTypeUInt32, 0x20000010, 4, RegisterAccessWO, 0},
    {3019, RegisterTypeUInt32, 0x0F000000, 4, RegisterAccessRO, 0},
    {3020, RegisterTypeUInt32, 0x0E000000, 4, RegisterAccessWO, 0},
    {3021, RegisterTypeUInt32, 0x0E000004, 4, RegisterAccessWO, 0},
    {3022, RegisterTypeUInt32, 0x0E000008, 4, RegisterAccessWO, 0},
    {3023, RegisterTypeUInt32, 0x0E00000C, 4, RegisterAccessWO, 0},
};

}  // namespace

// Exposes the same table that InitRegMap adds, as a read-only view.
std::span<const RegisterDesc> GenTLLocalDevice::RegisterTable() { return kDeviceRegisters; }

GenTLLocalDevice::GenTLLocalDevice(const CountedPtr<DeviceTag>& tag) : tag_(tag) {
  // The ID combines the tag's ID, vendor name and model name. Without a tag id_ stays empty and
  // the device is unusable from the start.
  if (tag_) {
    id_ = MakeDeviceId(tag_->GetID(), tag_->GetVendorName(), tag_->GetModelName());
  } else {
    QTL_LOG("Assert", LogLevelInfo) << "Local device not fully constructed due to an internal error." << std::endl;
    MarkUnusable();
  }
}

// The members go in reverse order of declaration: the streams, the remote
// device, then its event. (Resetting them here instead would need memory for
// empty pointers, and a destructor must not fail.)
GenTLLocalDevice::~GenTLLocalDevice() = default;

std::string GenTLLocalDevice::GetID() { return id_; }
std::string GenTLLocalDevice::GetModuleName() { return "TLDevice"; }
std::string GenTLLocalDevice::GetPortName() { return "DevicePort"; }

// ---------------------------------------------------------------------------
// Life cycle

void GenTLLocalDevice::OnActivate() {
  InitRegMap();
  GenTLBranding* branding = GetBranding();
  SetPortURLs({PortURLInfo::MakeLocal(branding->GetLocalDeviceXmlFileName(), branding->GetLocalDeviceXml(),
                                      branding->GetLocalDeviceXmlSha1())});
  // The remote device event is activated before AddEvent takes it. When CreateRemoteDeviceEvent
  // gives none, nothing is added and PushRemoteDeviceEventPacket drops every packet.
  remoteDeviceEvent_ = CreateRemoteDeviceEvent();
  if (remoteDeviceEvent_) {
    remoteDeviceEvent_->Activate();
    AddEvent(CountedPtr<GenTLEvent>(remoteDeviceEvent_));
  }
  InitStandardEvents(true, false, 0);
  SetEventsInitialized();
}

void GenTLLocalDevice::InitRegMap() {
  AddRegisters(std::vector<RegisterDesc>(std::begin(kDeviceRegisters), std::end(kDeviceRegisters)));
  // The XML register's length is the size of the branding's local device XML.
  AddStringRegister(PortURLInfo::XmlAddress, GetBranding()->GetLocalDeviceXml().size(), RegisterAccessRO, RegXml);
  ExtendRegMap();
  FinalizeRegMap();
}

// Exceptions from DeviceOpen become a GenTL code with the last error set, so Open leaves the
// handle closed.
int32_t GenTLLocalDevice::OnOpen() {
  try {
    return DeviceOpen();
  } catch (const std::bad_alloc&) {
    return Fail(GC_ERR_OUT_OF_MEMORY, "DeviceOpen: out of memory while opening the device");
  } catch (...) {
    return Fail(GC_ERR_ERROR, "Internal error: the transport failed unexpectedly while opening the device");
  }
}

GC_ERROR GenTLLocalDevice::DeviceOpen() {
  RecursiveLock lock(GetHandleLock());
  // Open sets the open flag only after this returns, so IsOpen is false here and the status comes
  // from the tag. A tag that reports no access is refused before the product is asked.
  if (GetAccessStatus() == DEVICE_ACCESS_STATUS_NOACCESS)
    return Fail(GC_ERR_ACCESS_DENIED, "DeviceOpen: the device is currently not accessible");

  // A failure from the product's open is returned unchanged; nothing else has been made yet, so
  // there is nothing to undo.
  const GC_ERROR rc = OnDeviceOpen(requestedAccess_);
  if (rc != GC_ERR_SUCCESS) return rc;

  // From here on the transport is open: whatever goes wrong must undo it.
  bool wantStreams = false;
  try {
    wantStreams = HasDataStreams();
    if (wantStreams) {
      // The streams the product makes are filtered: empty entries are skipped, and among several
      // with the same ID only the first is kept. Each kept stream is activated before it joins
      // streams_.
      std::vector<CountedPtr<GenTLDataStream>> made = CreateDataStreams();
      for (const CountedPtr<GenTLDataStream>& stream : made) {
        if (!stream) continue;
        const std::string streamId = stream->GetID();
        bool duplicate = false;
        for (const CountedPtr<GenTLDataStream>& kept : streams_) {
          if (kept->GetID() == streamId) {
            duplicate = true;
            break;
          }
        }
        if (duplicate) continue;
        stream->Activate();
        streams_.push_back(stream);
      }
    }
    remoteDevice_ = CreateRemoteDevice();
    if (remoteDevice_) remoteDevice_->Activate();
  } catch (const std::bad_alloc&) {
    // Out of memory is not reported here: the remote device goes back to noRemoteDevice_, and the
    // check below decides the result.
    remoteDevice_ = noRemoteDevice_;
  } catch (...) {
    // A product hook failed in a way it should not: undo like a failed open,
    // but say what happened.
    DropStreamsAndRemote();
    // OnDeviceClose gets nullptr here, not the tag that OnClose passes.
    OnDeviceClose(nullptr);
    return Fail(GC_ERR_ERROR, "Internal error: the transport failed unexpectedly while opening the device");
  }

  // Success needs a remote device and, when HasDataStreams asked for streams, at least one kept
  // stream. Only then does openAccess_ take the requested access, which GetAccessStatus reports
  // once the handle is open.
  if (remoteDevice_ && (!wantStreams || !streams_.empty())) {
    openAccess_ = requestedAccess_;
    return GC_ERR_SUCCESS;
  }
  // Every other outcome drops the streams and the remote device, closes the transport and returns
  // GC_ERR_OUT_OF_MEMORY.
  DropStreamsAndRemote();
  OnDeviceClose(nullptr);
  return GC_ERR_OUT_OF_MEMORY;
}

GC_ERROR GenTLLocalDevice::ClaimOpen(uint32_t access) {
  RecursiveLock lock(GetHandleLock());
  // A device that is already open or already claimed is refused, so only one open gets past this
  // at a time. The claim stores the access that the connect will use.
  if (IsOpen() || openClaimed_) return Fail(GC_ERR_RESOURCE_IN_USE, "Open/Register: requested object is already in use");
  openClaimed_ = true;
  requestedAccess_ = access;
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLocalDevice::ConnectClaimed(std::chrono::steady_clock::time_point started) {
  // The checks run and the access is copied under the lock; the product's connect then runs
  // without the lock and gets the start time unchanged.
  uint32_t access = 0;
  {
    RecursiveLock lock(GetHandleLock());
    if (!openClaimed_) return Fail(GC_ERR_ERROR, "Internal error: connecting a device that no open has claimed");
    if (GetAccessStatus() == DEVICE_ACCESS_STATUS_NOACCESS)
      return Fail(GC_ERR_ACCESS_DENIED, "DeviceOpen: the device is currently not accessible");
    access = requestedAccess_;
  }
  try {
    return OnDeviceConnect(access, started);
  } catch (const std::bad_alloc&) {
    return Fail(GC_ERR_OUT_OF_MEMORY, "DeviceOpen: out of memory while opening the device");
  } catch (...) {
    return Fail(GC_ERR_ERROR, "Internal error: the transport failed unexpectedly while opening the device");
  }
}

void GenTLLocalDevice::ReleaseClaim() {
  {
    RecursiveLock lock(GetHandleLock());
    // Without a claim nothing happens. If the device was opened meanwhile, the claim just ends,
    // without the abandon hook.
    if (!openClaimed_) return;
    if (IsOpen()) {
      openClaimed_ = false;
      return;
    }
  }
  // Giving a half-made connection up can take seconds (the transport joins
  // its threads): not under the handle lock, which the interface's list
  // update waits for under the interface lock. The claim, kept until it is
  // done, holds every other open off meanwhile.
  try {
    OnDeviceConnectAbandoned();
  } catch (...) {
    QTL_LOG("Assert", LogLevelError) << "Internal error: the transport failed unexpectedly while giving up the "
                                        "connection of device "
                                     << id_ << std::endl;
  }
  // The lock is taken again only to end the claim, once the hook is done.
  RecursiveLock lock(GetHandleLock());
  openClaimed_ = false;
}

bool GenTLLocalDevice::IsOpenOrOpening() {
  RecursiveLock lock(GetHandleLock());
  // Counts a claimed device as open, so the interface's discovery treats a device in the middle of
  // a connect like an open one.
  return IsOpen() || openClaimed_;
}

GC_ERROR GenTLLocalDevice::OnDeviceConnect(uint32_t, std::chrono::steady_clock::time_point) {
  return GC_ERR_SUCCESS;
}

void GenTLLocalDevice::OnDeviceConnectAbandoned() {}

void GenTLLocalDevice::DropStreamsAndRemote() {
  // Used on the failed open paths: the remote device goes back to noRemoteDevice_ and all streams
  // are dropped.
  remoteDevice_ = noRemoteDevice_;
  streams_.clear();
}

int32_t GenTLLocalDevice::OnClose() {
  // State is reset before the product hooks run. A message channel that is still enabled is closed
  // first, and then OnDeviceClose gets the tag. A throwing hook is only logged, the event settings
  // go back to kNotSet, and Close reports success.
  RecursiveLock lock(GetHandleLock());
  openAccess_ = 0;
  streams_.clear();
  streamSelector_ = 0;
  remoteDevice_ = noRemoteDevice_;
  try {
    if (messageChannel_) CloseMessageChannel();
    OnDeviceClose(tag_.get());
  } catch (...) {
    QTL_LOG("Assert", LogLevelError) << "Internal error: the transport failed unexpectedly while closing device "
                                     << id_ << std::endl;
  }
  messageChannel_ = false;
  eventsPolicy_ = kNotSet;
  eventsPriority_ = kNotSet;
  return GC_ERR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Streams and remote device

GC_ERROR GenTLLocalDevice::GetNumDataStreams(uint32_t* piNumDataStreams) {
  RecursiveLock lock(GetHandleLock());
  if (piNumDataStreams == nullptr)
    return Fail(GC_ERR_INVALID_PARAMETER, "GetNumDataStreams: invalid num_datastreams pointer");
  *piNumDataStreams = static_cast<uint32_t>(streams_.size());
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLocalDevice::GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) {
  RecursiveLock lock(GetHandleLock());
  // An empty list fails as not implemented before the index is looked at, so index 0 on a device
  // without streams gives GC_ERR_NOT_IMPLEMENTED, not GC_ERR_INVALID_INDEX.
  if (streams_.empty())
    return Fail(GC_ERR_NOT_IMPLEMENTED, "GetDataStreamID: no data stream available for this device");
  if (iIndex >= streams_.size())
    return Fail(GC_ERR_INVALID_INDEX, "GetDataStreamID: invalid stream index, exceeding number of streams");
  return WriteStringBuffer(sDataStreamID, piSize, streams_[iIndex]->GetID());
}

GC_ERROR GenTLLocalDevice::StmOpen(const char* sDataStreamID, CountedPtr<GenTLDataStream>& stream) {
  RecursiveLock lock(GetHandleLock());
  // Checks run in order: no streams, null ID, unusable device. The ID is then matched by probe key
  // and value for a probe ID, or by exact ID otherwise, and the first match is returned.
  if (streams_.empty()) return Fail(GC_ERR_NOT_IMPLEMENTED, "StmOpen: no data stream available for this device");
  if (sDataStreamID == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "StmOpen: invalid datastream ID pointer");
  if (IsUnusable())
    return Fail(GC_ERR_ACCESS_DENIED, "StmOpen: the device is marked as inaccessible, refusing to open the datastream");
  const std::string id = sDataStreamID;
  const bool probe = IsDirectProbeId(id);
  std::string key;
  std::string value;
  if (probe) SplitDirectProbeId(id, key, value);
  for (const CountedPtr<GenTLDataStream>& candidate : streams_) {
    if (!candidate) continue;
    const bool match = probe ? candidate->MatchesProbe(key, value) : candidate->GetID() == id;
    if (match) {
      stream = candidate;
      return GC_ERR_SUCCESS;
    }
  }
  return Fail(GC_ERR_INVALID_ID, "StmOpen: invalid datastream ID, no such datastream exists");
}

GC_ERROR GenTLLocalDevice::DevGetPort(CountedPtr<GenTLRemoteDevice>& remoteDevice) {
  RecursiveLock lock(GetHandleLock());
  if (IsUnusable())
    return Fail(GC_ERR_ACCESS_DENIED,
                "DevGetPort: the device is marked as inaccessible, refusing to open the remote port");
  // The unusable check comes first; every successful call hands out the same remote device
  // pointer.
  if (!remoteDevice_)
    return Fail(GC_ERR_ERROR, "DevGetPort: no remote device instantiated for this local device");
  remoteDevice = remoteDevice_;
  return GC_ERR_SUCCESS;
}

uint32_t GenTLLocalDevice::ClampStreamSelector() {
  // Example: two streams and selector 5 give 1, which is stored back; with no streams the selector
  // becomes 0.
  if (streamSelector_ >= streams_.size()) streamSelector_ = streams_.empty() ? 0 : uint32_t(streams_.size() - 1);
  return streamSelector_;
}

GenTLDataStream* GenTLLocalDevice::GetSelectedDataStream() {
  // The empty list is tested first, so the clamped index is always a valid position.
  if (streams_.empty()) return nullptr;
  return streams_[ClampStreamSelector()].get();
}

// ---------------------------------------------------------------------------
// Information

GC_ERROR GenTLLocalDevice::GetDeviceInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                         size_t* piSize) {
  RecursiveLock lock(GetHandleLock());
  switch (iInfoCmd) {
    case DEVICE_INFO_ID:
      return WriteInfoString(piType, pBuffer, piSize, GetID());
    case DEVICE_INFO_VENDOR:
      return WriteInfoString(piType, pBuffer, piSize, GetVendorName());
    case DEVICE_INFO_MODEL:
      return WriteInfoString(piType, pBuffer, piSize, GetModelName());
    case DEVICE_INFO_TLTYPE:
      return WriteInfoString(piType, pBuffer, piSize, GetBranding()->GetTLType());
    case DEVICE_INFO_DISPLAYNAME:
      return WriteInfoString(piType, pBuffer, piSize, GetDisplayName());
    case DEVICE_INFO_ACCESS_STATUS:
      return WriteInfoInt32(piType, pBuffer, piSize, GetAccessStatus());
    case DEVICE_INFO_USER_DEFINED_NAME:
      // Fails with GC_ERR_NOT_AVAILABLE when the tag reports no user defined name, and also when
      // there is no tag.
      if (!IsUserDefinedNameAvailable())
        return Fail(GC_ERR_NOT_AVAILABLE, "GetDeviceInfo: user defined name not supported by the device");
      return WriteInfoString(piType, pBuffer, piSize, GetUserDefinedName());
    case DEVICE_INFO_SERIAL_NUMBER:
      return WriteInfoString(piType, pBuffer, piSize, GetSerialNumber());
    case DEVICE_INFO_VERSION:
      return WriteInfoString(piType, pBuffer, piSize, GetVersion());
    case DEVICE_INFO_TIMESTAMP_FREQUENCY: {
      uint64_t frequency = 0;
      // An error from the frequency hook is passed on unchanged, and nothing is written.
      const GC_ERROR rc = GetTimestampFrequency(frequency);
      if (rc != GC_ERR_SUCCESS) return rc;
      return WriteInfoUInt64(piType, pBuffer, piSize, frequency);
    }
    default:
      break;
  }
  // Unknown commands below DEVICE_INFO_CUSTOM_ID fail at once; from there up the product hook
  // answers.
  if (iInfoCmd >= DEVICE_INFO_CUSTOM_ID) return GetDeviceInfoCustom(iInfoCmd, piType, pBuffer, piSize);
  return Fail(GC_ERR_NOT_IMPLEMENTED, "GetDeviceInfo: unknown device info command requested");
}

GC_ERROR GenTLLocalDevice::GetDeviceInfoCustom(DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
  return Fail(GC_ERR_NOT_IMPLEMENTED, "GetDeviceInfo: unknown device info command requested");
}

void GenTLLocalDevice::SetRequestedAccess(uint32_t access) {
  RecursiveLock lock(GetHandleLock());
  // While a claim is held, the access it stored is kept, so a DevOpen that looks the device up
  // meanwhile cannot change what the connect uses.
  if (!openClaimed_) requestedAccess_ = access;
}

DEVICE_ACCESS_STATUS GenTLLocalDevice::GetAccessStatus() {
  RecursiveLock lock(GetHandleLock());
  // An open device reports from openAccess_: read-only access gives OPEN_READONLY, control or
  // exclusive gives OPEN_READWRITE, and anything else gives UNKNOWN.
  if (IsOpen()) {
    switch (openAccess_) {
      case DEVICE_ACCESS_READONLY:
        return DEVICE_ACCESS_STATUS_OPEN_READONLY;
      case DEVICE_ACCESS_CONTROL:
      case DEVICE_ACCESS_EXCLUSIVE:
        return DEVICE_ACCESS_STATUS_OPEN_READWRITE;
      default:
        return DEVICE_ACCESS_STATUS_UNKNOWN;
    }
  }
  // A closed device reports from its tag: no tag gives UNKNOWN, a no-access tag NOACCESS, an
  // available one READWRITE, and otherwise BUSY.
  if (!tag_) return DEVICE_ACCESS_STATUS_UNKNOWN;
  if (tag_->IsNoAccess()) return DEVICE_ACCESS_STATUS_NOACCESS;
  return tag_->IsAvailable() ? DEVICE_ACCESS_STATUS_READWRITE : DEVICE_ACCESS_STATUS_BUSY;
}

std::string GenTLLocalDevice::GetDisplayName() {
  RecursiveLock lock(GetHandleLock());
  const std::string branded = tag_ ? GetBranding()->GetDeviceDisplayName(tag_->GetID(), tag_->GetVendorName(),
                                                                          tag_->GetModelName())
                                   : std::string();
  if (!branded.empty()) return branded;
  // Example: with no branded name, vendor "V", model "M" and id_ "D1" give "V M (D1)".
  return GetVendorName() + " " + GetModelName() + " (" + id_ + ")";
}

bool GenTLLocalDevice::IsSameDevice(const DeviceTag* other) {
  if (other == nullptr || !tag_) return false;
  return tag_->IsSameDevice(*other);
}

bool GenTLLocalDevice::MatchesProbe(const std::string& key, const std::string& value) {
  GenTLBranding* branding = GetBranding();
  // Accepts keys from both of the branding's probe key lists, which are built before the lock is
  // taken; an unlisted key gives false without asking the tag.
  TextList keys = branding->GetDirectProbeKeys(false);
  const TextList probing = branding->GetDirectProbeKeys(true);
  keys.insert(keys.end(), probing.begin(), probing.end());
  bool known = false;
  for (const std::string& k : keys) known = known || k == key;
  if (!known) return false;
  RecursiveLock lock(GetHandleLock());
  return tag_ && tag_->MatchesProbe(key, value);
}

void GenTLLocalDevice::RefreshDeviceTag(const CountedPtr<DeviceTag>& tag) {
  RecursiveLock lock(GetHandleLock());
  // The device keeps its own tag object, which takes over the candidate's content through
  // CopyFrom. The copy is skipped when either tag is missing or both are the same object.
  if (tag_ && tag && tag.get() != tag_.get()) tag_->CopyFrom(*tag);
}

// Each accessor takes the handle lock and forwards to the tag method of the same name. With no tag
// it returns Empty converted to Type: an empty string, false or 0.
#define QTL_TAG_ACCESSOR(Type, Name, Empty)    \
  Type GenTLLocalDevice::Name() {              \
    RecursiveLock lock(GetHandleLock());       \
    return tag_ ? tag_->Name() : Type(Empty);  \
  }
QTL_TAG_ACCESSOR(std::string, GetVendorName, )
QTL_TAG_ACCESSOR(std::string, GetModelName, )
QTL_TAG_ACCESSOR(std::string, GetVersion, )
QTL_TAG_ACCESSOR(std::string, GetSerialNumber, )
QTL_TAG_ACCESSOR(std::string, GetManufacturerInfo, )
QTL_TAG_ACCESSOR(bool, IsUserDefinedNameAvailable, false)
QTL_TAG_ACCESSOR(uint32_t, GetTLVersionMajor, 0)
QTL_TAG_ACCESSOR(uint32_t, GetTLVersionMinor, 0)
#undef QTL_TAG_ACCESSOR

std::string GenTLLocalDevice::GetUserID() {
  RecursiveLock lock(GetHandleLock());
  return GetUserDefinedName();
}

// ---------------------------------------------------------------------------
// Registers

GC_ERROR GenTLLocalDevice::ReadString(uint32_t id, std::string& value) {
  RecursiveLock lock(GetHandleLock());
  switch (id) {
    case RegDeviceID: value = GetID(); return GC_ERR_SUCCESS;
    case RegSerialNumber: value = GetSerialNumber(); return GC_ERR_SUCCESS;
    case RegUserID: value = GetUserDefinedName(); return GC_ERR_SUCCESS;
    case RegVendorName: value = GetVendorName(); return GC_ERR_SUCCESS;
    case RegModelName: value = GetModelName(); return GC_ERR_SUCCESS;
    case RegVersion: value = GetVersion(); return GC_ERR_SUCCESS;
    case RegManufacturerInfo: value = GetManufacturerInfo(); return GC_ERR_SUCCESS;
    case RegDisplayName: value = GetDisplayName(); return GC_ERR_SUCCESS;
    case RegXml: value = GetBranding()->GetLocalDeviceXml(); return GC_ERR_SUCCESS;
    case RegStreamID: {
      // Reads the ID of the stream at the clamped StreamSelector, or an empty string when there
      // are no streams.
      GenTLDataStream* stream = GetSelectedDataStream();
      value = stream != nullptr ? stream->GetID() : std::string();
      return GC_ERR_SUCCESS;
    }
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the local device string register to be read");
  }
}

GC_ERROR GenTLLocalDevice::ReadUInt32(uint32_t id, uint32_t& value) {
  RecursiveLock lock(GetHandleLock());
  switch (id) {
    case RegAccessStatus: {
      const DEVICE_ACCESS_STATUS status = GetAccessStatus();
      // Only the two open statuses pass through; every closed status reads 0, busy and no access
      // included.
      value = (status == DEVICE_ACCESS_STATUS_OPEN_READWRITE || status == DEVICE_ACCESS_STATUS_OPEN_READONLY)
                  ? static_cast<uint32_t>(status)
                  : 0;
      return GC_ERR_SUCCESS;
    }
    case RegUserIDAvail: value = IsUserDefinedNameAvailable() ? 1 : 0; return GC_ERR_SUCCESS;
    case RegNrStreams: value = static_cast<uint32_t>(streams_.size()); return GC_ERR_SUCCESS;
    // The read clamps the selector and stores the clamp back.
    case RegStreamSelector: value = ClampStreamSelector(); return GC_ERR_SUCCESS;
    case RegEventEngineControlImpl:
      // Reads 1 only when the branding supports event thread scheduling and the device has a
      // message channel.
      value = (GetBranding()->SupportsDeviceEventThreadScheduling() && HasMessageChannel()) ? 1 : 0;
      return GC_ERR_SUCCESS;
    case RegEventsThreadPolicyImpl: value = IsSchedulingPolicyImplemented() ? 1 : 0; return GC_ERR_SUCCESS;
    case RegMagicReadZero: value = 0; return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the local device uint32 register to be read");
  }
}

GC_ERROR GenTLLocalDevice::ReadInt32(uint32_t id, int32_t& value) {
  RecursiveLock lock(GetHandleLock());
  if (id != RegEventsThreadPolicy && id != RegEventsThreadPriority)
    return Fail(GC_ERR_ERROR, "Internal error: cannot identify the local device int32 register to be read");
  int32_t policy = 0;
  int32_t priority = 0;
  // Each read first asks the product for the current scheduling and caches only the half that was
  // asked for. When the query fails, the error is logged and the cached value is returned, which
  // is kNotSet if nothing was ever set.
  if (GetEventsThreadScheduling(policy, priority)) {
    if (id == RegEventsThreadPolicy) {
      eventsPolicy_ = policy;
    } else {
      eventsPriority_ = priority;
    }
  } else {
    QTL_LOG("Event", LogLevelError) << "Failed to query thread priority parameters" << std::endl;
  }
  value = id == RegEventsThreadPolicy ? eventsPolicy_ : eventsPriority_;
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLLocalDevice::WriteUInt32(uint32_t id, uint32_t value) {
  RecursiveLock lock(GetHandleLock());
  switch (id) {
    // Stored unclamped; the clamp happens at the next read or use.
    case RegStreamSelector: streamSelector_ = value; return GC_ERR_SUCCESS;
    case RegEventsThreadApplyPriority: ApplyEventsThreadPriority(); return GC_ERR_SUCCESS;
    case RegFeaturePersistenceStart: return BeginFeaturePersistence();
    case RegFeaturePersistenceEnd: EndFeaturePersistence(); return GC_ERR_SUCCESS;
    case RegRegistersStreamingStart: return BeginRegisterStreaming();
    case RegRegistersStreamingEnd: EndRegisterStreaming(); return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the local device uint32 register to be written");
  }
}

GC_ERROR GenTLLocalDevice::WriteInt32(uint32_t id, int32_t value) {
  RecursiveLock lock(GetHandleLock());
  switch (id) {
    // Only stored here; the values take effect when the apply register is written or when register
    // streaming ends.
    case RegEventsThreadPolicy: eventsPolicy_ = value; return GC_ERR_SUCCESS;
    case RegEventsThreadPriority: eventsPriority_ = value; return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the local device int32 register to be written");
  }
}

bool GenTLLocalDevice::OnCoreRegisterStreamingEnd() {
  // Applying at the end of register streaming puts the policy and priority written during the
  // streaming into effect together.
  ApplyEventsThreadPriority();
  return true;
}

void GenTLLocalDevice::ApplyEventsThreadPriority() {
  RecursiveLock lock(GetHandleLock());
  // Does nothing without branding support or without a message channel.
  if (!GetBranding()->SupportsDeviceEventThreadScheduling() || !HasMessageChannel()) return;
  const bool policyKnown = IsSchedulingPolicyImplemented();
  // Values that are still kNotSet are first filled from the product's current scheduling, the
  // policy only when the product implements it. If the query fails they stay kNotSet and are
  // passed on as they are.
  const bool needQuery = eventsPriority_ == kNotSet || (eventsPolicy_ == kNotSet && policyKnown);
  if (needQuery) {
    int32_t policy = 0;
    int32_t priority = 0;
    if (GetEventsThreadScheduling(policy, priority)) {
      if (eventsPriority_ == kNotSet) eventsPriority_ = priority;
      if (eventsPolicy_ == kNotSet && policyKnown) eventsPolicy_ = policy;
    }
  }
  // A failed apply is only logged; the register write that triggered it still reports success.
  if (!SetEventsThreadScheduling(eventsPolicy_, eventsPriority_)) {
    QTL_LOG("Event", LogLevelError) << "Failed to configure thread priority parameters" << std::endl;
  }
}

// Both defaults report failure, so without product support each query and each apply logs an
// error.
bool GenTLLocalDevice::SetEventsThreadScheduling(int32_t, int32_t) { return false; }
bool GenTLLocalDevice::GetEventsThreadScheduling(int32_t&, int32_t&) { return false; }

// ---------------------------------------------------------------------------
// Events

bool GenTLLocalDevice::IsMessageChannelEnabled() {
  RecursiveLock lock(GetHandleLock());
  return messageChannel_;
}

void GenTLLocalDevice::SetDelivery(bool open) {
  // deliveryMutex_ is the delivery gate and is separate from the handle lock; taking it waits for
  // a PushRemoteDeviceEventPacket that is running to finish.
  std::lock_guard<std::mutex> gate(deliveryMutex_);
  deliveryOpen_ = open;
}

GC_ERROR GenTLLocalDevice::OnRegisterEvent(EVENT_TYPE type) {
  RecursiveLock lock(GetHandleLock());
  // Only remote device events need the message channel; every other type registers with no action.
  if (type != EVENT_REMOTE_DEVICE) return GC_ERR_SUCCESS;
  if (!HasMessageChannel())
    return Fail(GC_ERR_NOT_AVAILABLE, "RegisterEvent: the message channel not available on this device.");
  // Open the gate first: the product may deliver before Enable returns.
  SetDelivery(true);
  GC_ERROR rc = GC_ERR_ERROR;
  try {
    rc = EnableMessageChannel(remoteDeviceEvent_);
  } catch (...) {
    rc = Fail(GC_ERR_ERROR, "Internal error: the transport failed unexpectedly while enabling the message channel");
  }
  // The gate is closed again when enabling fails, so no packet passes for a channel that never
  // opened.
  if (rc == GC_ERR_SUCCESS) {
    messageChannel_ = true;
  } else {
    SetDelivery(false);
  }
  return rc;
}

bool GenTLLocalDevice::OnUnregisterEvent(EVENT_TYPE type) {
  RecursiveLock lock(GetHandleLock());
  if (type != EVENT_REMOTE_DEVICE) return true;
  // Without a message channel the unregistration reports false.
  if (!HasMessageChannel()) return false;
  return CloseMessageChannel();
}

bool GenTLLocalDevice::CloseMessageChannel() {
  // The flag is cleared and the gate closed before the product is asked, so the channel counts as
  // closed even if DisableMessageChannel fails or throws. The result reports only the product's
  // answer.
  messageChannel_ = false;
  // Closing the gate waits for a packet being queued right now; any packet
  // after this point is dropped, so an unregistration leaves nothing behind.
  SetDelivery(false);
  bool ok = false;
  try {
    ok = DisableMessageChannel();
  } catch (...) {
    QTL_LOG("Assert", LogLevelError) << "Internal error: the transport failed unexpectedly while disabling the "
                                        "message channel of device "
                                     << id_ << std::endl;
  }
  // Flush runs after the gate is closed, so no packet can be queued after it.
  if (remoteDeviceEvent_) remoteDeviceEvent_->Flush();
  return ok;
}

bool GenTLLocalDevice::PushRemoteDeviceEventPacket(const void* packet, size_t size) {
  std::lock_guard<std::mutex> gate(deliveryMutex_);
  // Returns true in every case; packets are dropped while the gate is closed or when the device
  // has no remote device event.
  if (!deliveryOpen_ || !remoteDeviceEvent_) return true;
  (void)remoteDeviceEvent_->FirePacket(packet, size);
  return true;
}

}  // namespace GenTLCore
