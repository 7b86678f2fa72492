/*
 * Runs the producer's system module. Activation builds its register map, port URL and events. It
 * answers TL info queries, keeps the interface list found by discovery, opens interfaces by id or
 * by probe, and serves its registers through the typed read and write hooks. interfaces_ holds
 * every interface found; only its first published_ entries are counted, listed and looked up by
 * GetInterfaceInfo, and the interface selector indexes that prefix. Most entry points take the
 * recursive handle lock, so the nested calls from ItfOpen and the register hooks into discovery
 * and selection run under the same lock.
 */
#include "core/modules/GenTLSystem.h"

#include <cstring>

#include "core/BrandingControl.h"
#include "core/Identifiers.h"
#include "core/InfoWriters.h"
#include "core/TLSControl.h"
#include "core/modules/GenTLInterface.h"
#include "core/modules/ModuleDiscovery.h"
#include "core/modules/PortURLInfo.h"
#include "core/modules/RegisterDesc.h"

namespace GenTLCore {

namespace {

// Records the code and text through SetLastError and hands the code back, so each failure is a
// single return.
GC_ERROR Fail(GC_ERROR code, const char* text) {
  SetLastError(code, text);
  return code;
}

// These ranges must not overlap each other, the XML register or the test table, because the map
// drops an overlapping insert and keeps the register added first.
constexpr RegisterDesc kSystemRegisters[] = {
    {1001, RegisterTypeString, 0x00000000, 512, RegisterAccessRO, 0},
    {1002, RegisterTypeString, 0x00000200, 512, RegisterAccessRO, 0},
    {1003, RegisterTypeString, 0x00000400, 32, RegisterAccessRO, 0},
    {1004, RegisterTypeString, 0x00000420, 32, RegisterAccessRO, 0},
    {1005, RegisterTypeString, 0x00000440, 32, RegisterAccessRO, 0},
    {1006, RegisterTypeString, 0x00000460, 32, RegisterAccessRO, 0},
    {1007, RegisterTypeString, 0x00000480, 128, RegisterAccessRO, 0},
    {1008, RegisterTypeUInt32, 0x00000500, 4, RegisterAccessRO, 0},
    {1009, RegisterTypeUInt32, 0x00000504, 4, RegisterAccessRO, 0},
    {1010, RegisterTypeUInt32, 0x10000000, 4, RegisterAccessWO, 0},
    {1011, RegisterTypeUInt32, 0x10000004, 4, RegisterAccessRO, 0},
    {1012, RegisterTypeUInt32, 0x10000008, 4, RegisterAccessRW, 0},
    {1013, RegisterTypeUInt32, 0x1000000C, 4, RegisterAccessRW, 0},
    {1014, RegisterTypeString, 0x10000010, 128, RegisterAccessRO, 0},
    {1015, RegisterTypeUInt32, 0x0F000000, 4, RegisterAccessRO, 0},
    {1016, RegisterTypeUInt32, 0x0E000000, 4, RegisterAccessWO, 0},
    {1017, RegisterTypeUInt32, 0x0E000004, 4, RegisterAccessWO, 0},
    {1018, RegisterTypeUInt32, 0x0E000008, 4, RegisterAccessWO, 0},
    {1019, RegisterTypeUInt32, 0x0E00000C, 4, RegisterAccessWO, 0},
};

// Test registers: error event, read-back pairs and the module event.
constexpr RegisterDesc kTestRegisters[] = {
    {1021, RegisterTypeUInt32, 0xE0000000, 4, RegisterAccessWO, 0},
    {1022, RegisterTypeUInt32, 0xE0000004, 4, RegisterAccessWO, 0},
    {1023, RegisterTypeUInt32, 0xE0000008, 4, RegisterAccessRW, 0},
    {1024, RegisterTypeUInt32, 0xE000000C, 4, RegisterAccessRO, 0},
    {1025, RegisterTypeString, 0xE0000020, 32, RegisterAccessWO, 0},
    {1026, RegisterTypeString, 0xE0000040, 32, RegisterAccessRW, 0},
    {1027, RegisterTypeString, 0xE0000060, 32, RegisterAccessRO, 0},
    {1028, RegisterTypeUInt32, 0xE0000080, 4, RegisterAccessWO, 0},
};

// Both commands are matched in GetTLInfo's switch, so they are answered there rather than reaching
// the custom fallback.
constexpr TL_INFO_CMD kInfoCoreName = 3300;
constexpr TL_INFO_CMD kInfoCoreFlags = 3301;

}  // namespace

// The TL id is fixed here; GetID, TL_INFO_ID and the TL id register all report this value.
GenTLSystem::GenTLSystem() : tlId_("Quelmar_GenTL_1_6") {}

// Drops the references to every interface; OnClose does the same under the lock.
GenTLSystem::~GenTLSystem() { interfaces_.clear(); }

std::string GenTLSystem::GetID() { return tlId_; }
std::string GenTLSystem::GetLogID() { return MakeSystemId(); }
std::string GenTLSystem::GetModuleName() { return "TLSystem"; }
std::string GenTLSystem::GetPortName() { return "TLPort"; }

// ---------------------------------------------------------------------------
// Life cycle

void GenTLSystem::OnActivate() {
  // The register map is built before the port URL and events are set up. Events are flagged as set
  // up only after InitStandardEvents returns.
  InitRegMap();
  GenTLBranding* branding = GetBranding();
  SetPortURLs({PortURLInfo::MakeLocal(branding->GetSystemXmlFileName(), branding->GetSystemXml(),
                                      branding->GetSystemXmlSha1())});
  InitStandardEvents(true, true, kModuleEventDataSize);
  SetEventsInitialized();
}

// Insertion order decides which register wins an overlap: the system table first, then the XML
// register, then the test table. Extending and finalizing come only after all fixed registers are
// in.
void GenTLSystem::InitRegMap() {
  AddRegisters(std::vector<RegisterDesc>(std::begin(kSystemRegisters), std::end(kSystemRegisters)));
  // The length is the byte size of the system XML, so the register spans exactly the text. An
  // empty XML gives length 0, which the map refuses with an Assert line.
  AddStringRegister(PortURLInfo::XmlAddress, GetBranding()->GetSystemXml().size(), RegisterAccessRO, RegXml);
  AddRegisters(std::vector<RegisterDesc>(std::begin(kTestRegisters), std::end(kTestRegisters)));
  ExtendRegMap();
  FinalizeRegMap();
}

// The published count and the selector are reset together with the list, so neither can index into
// the emptied list.
int32_t GenTLSystem::OnClose() {
  RecursiveLock lock(GetHandleLock());
  interfaces_.clear();
  published_ = 0;
  interfaceSelector_ = 0;
  return GC_ERR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Information and enumeration

GC_ERROR GenTLSystem::GetTLInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  // The handle lock is held for the whole query, including the custom fallback.
  RecursiveLock lock(GetHandleLock());
  GenTLBranding* branding = GetBranding();
  switch (iInfoCmd) {
    case TL_INFO_ID: return WriteInfoString(piType, pBuffer, piSize, GetID());
    case TL_INFO_VENDOR: return WriteInfoString(piType, pBuffer, piSize, branding->GetVendor());
    case TL_INFO_MODEL: return WriteInfoString(piType, pBuffer, piSize, branding->GetModel());
    case TL_INFO_VERSION: return WriteInfoString(piType, pBuffer, piSize, branding->GetVersion());
    case TL_INFO_TLTYPE: return WriteInfoString(piType, pBuffer, piSize, branding->GetTLType());
    // Both commands need the producer path. An empty path is a failure here, although the
    // file-name register answers an empty text for the same case.
    case TL_INFO_NAME:
    case TL_INFO_PATHNAME: {
      const std::string path = GetProducerPath();
      if (path.empty()) return Fail(GC_ERR_ERROR, "Internal error: failed to query the producer path");
      return WriteInfoString(piType, pBuffer, piSize, iInfoCmd == TL_INFO_NAME ? GetFileNameFromPath(path) : path);
    }
    case TL_INFO_DISPLAYNAME: return WriteInfoString(piType, pBuffer, piSize, branding->GetDisplayName());
    case TL_INFO_CHAR_ENCODING: return WriteInfoInt32(piType, pBuffer, piSize, TL_CHAR_ENCODING_UTF8);
    case TL_INFO_GENTL_VER_MAJOR: return WriteInfoUInt32(piType, pBuffer, piSize, 1);
    case TL_INFO_GENTL_VER_MINOR: return WriteInfoUInt32(piType, pBuffer, piSize, 6);
    case kInfoCoreName: return WriteInfoString(piType, pBuffer, piSize, "gentl_core");
    case kInfoCoreFlags: return WriteInfoUInt32(piType, pBuffer, piSize, 0);
    default: break;
  }
  // An unknown command at or above TL_INFO_CUSTOM_ID goes to GetTLInfoCustom, whose default gives
  // the same not-implemented failure; an unknown command below it fails directly.
  if (iInfoCmd >= TL_INFO_CUSTOM_ID) return GetTLInfoCustom(iInfoCmd, piType, pBuffer, piSize);
  return Fail(GC_ERR_NOT_IMPLEMENTED, "GetTLInfo: unknown system info command requested");
}

// Override point for custom TL info commands; the default refuses every one.
GC_ERROR GenTLSystem::GetTLInfoCustom(TL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
  return Fail(GC_ERR_NOT_IMPLEMENTED, "GetTLInfo: unknown system info command requested");
}

GC_ERROR GenTLSystem::GetNumInterfaces(uint32_t* piNumIfaces) {
  RecursiveLock lock(GetHandleLock());
  if (piNumIfaces == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "GetNumInterfaces: invalid num_interfaces pointer");
  *piNumIfaces = published_;
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLSystem::GetInterfaceID(uint32_t iIndex, char* sInterfaceID, size_t* piSize) {
  RecursiveLock lock(GetHandleLock());
  // An index is valid only inside the published prefix; for example, with 2 published interfaces,
  // index 2 fails even if the list holds more entries.
  if (iIndex >= published_)
    return Fail(GC_ERR_INVALID_INDEX, "GetInterfaceID: invalid interface index, exceeding number of interfaces");
  return WriteStringBuffer(sInterfaceID, piSize, interfaces_[iIndex]->GetID());
}

GC_ERROR GenTLSystem::GetInterfaceInfo(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                       void* pBuffer, size_t* piSize) {
  RecursiveLock lock(GetHandleLock());
  if (sIfaceID == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "GetInterfaceInfo: invalid interface ID pointer");
  // Only published interfaces are searched, so an interface that was found but not published
  // answers GC_ERR_INVALID_ID.
  for (uint32_t i = 0; i < published_; ++i) {
    if (interfaces_[i]->GetID() == sIfaceID)
      return interfaces_[i]->GetInterfaceInfo(iInfoCmd, piType, pBuffer, piSize);
  }
  return Fail(GC_ERR_INVALID_ID, "GetInterfaceInfo: invalid interface ID, no such interface exists");
}

std::string GenTLSystem::GetDisplayName() { return GetBranding()->GetDisplayName(); }

// A selector past the end is moved to the last published index, or to 0 when none are published,
// and the stored value changes too. With 3 published and a selector of 7, the result is 2.
uint32_t GenTLSystem::ClampInterfaceSelector() {
  if (interfaceSelector_ >= published_) interfaceSelector_ = published_ == 0 ? 0 : published_ - 1;
  return interfaceSelector_;
}

CountedPtr<GenTLInterface> GenTLSystem::GetSelectedInterface(uint32_t* publishedCount) {
  RecursiveLock lock(GetHandleLock());
  // The count is reported even when no interface is selected, so a caller can tell an empty list
  // apart.
  if (publishedCount != nullptr) *publishedCount = published_;
  const uint32_t index = ClampInterfaceSelector();
  // Returns an empty pointer when nothing is published. The size check keeps the index inside
  // interfaces_ itself.
  if (published_ == 0 || index >= interfaces_.size()) return CountedPtr<GenTLInterface>();
  return interfaces_[index];
}

bool GenTLSystem::FireTestEvent(uint32_t value) {
  // Packs the value least significant byte first; 0x11223344 becomes the bytes 44 33 22 11.
  const uint8_t data[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return FireModuleEvent(kTestEventId, data, sizeof data);
}

GenTLSystem::InterfaceList GenTLSystem::GetInterfaceList() {
  RecursiveLock lock(GetHandleLock());
  // Returns a copy of the whole list, unpublished entries included, taken under the lock.
  return interfaces_;
}

uint32_t GenTLSystem::GetPublishedInterfaceCount() {
  RecursiveLock lock(GetHandleLock());
  return published_;
}

// ---------------------------------------------------------------------------
// Discovery and opening

GC_ERROR GenTLSystem::RunInterfaceDiscovery(bool update, uint64_t timeout) {
  RecursiveLock lock(GetHandleLock());
  // The hooks tell the shared discovery routine how to list candidates within the timeout, how to
  // match a candidate to an existing interface and how to create a new one. The routine updates
  // interfaces_ and published_ in place.
  DiscoveryHooks<GenTLInterface, InterfaceTag> hooks;
  hooks.noun = "interface";
  hooks.missingOpen = MissingOpenObject::MarkUnusable;
  hooks.candidates = [&](InterfaceTagList& candidates) { return DiscoverInterfaces(candidates, timeout); };
  hooks.isSame = [](GenTLInterface& itf, const CountedPtr<InterfaceTag>& candidate) {
    return itf.IsSameInterface(candidate);
  };
  hooks.create = [this](const CountedPtr<InterfaceTag>& candidate) { return CreateInterface(candidate); };
  return ModuleDiscovery<GenTLInterface, InterfaceTag>::Run(hooks, interfaces_, published_, update);
}

GC_ERROR GenTLSystem::UpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout) {
  RecursiveLock lock(GetHandleLock());
  // Snapshot of the published prefix before discovery, kept to detect changes.
  const InterfaceList before(interfaces_.begin(), interfaces_.begin() + published_);
  const GC_ERROR rc = RunInterfaceDiscovery(true, iTimeout);
  // When discovery fails, *pbChanged is left unwritten.
  if (rc != GC_ERR_SUCCESS) return rc;
  if (pbChanged != nullptr) {
    // Changed means a different count or a different object at any position, compared by identity.
    // The same two interfaces in swapped order therefore count as changed.
    bool changed = before.size() != published_;
    for (size_t i = 0; !changed && i < before.size(); ++i) changed = before[i].get() != interfaces_[i].get();
    *pbChanged = changed ? 1 : 0;
  }
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLSystem::ItfOpen(const char* sIfaceID, CountedPtr<GenTLInterface>& interface) {
  RecursiveLock lock(GetHandleLock());
  if (sIfaceID == nullptr) return Fail(GC_ERR_INVALID_PARAMETER, "ItfOpen: invalid interface ID pointer");
  const std::string id = sIfaceID;
  // A direct-probe id is split into key and value and matched with MatchesProbe instead of an id
  // comparison.
  const bool probe = IsDirectProbeId(id);
  std::string key;
  std::string value;
  if (probe) SplitDirectProbeId(id, key, value);
  const auto find = [&]() -> CountedPtr<GenTLInterface> {
    // The search covers the whole list, published or not.
    for (const CountedPtr<GenTLInterface>& itf : interfaces_) {
      if (probe ? itf->MatchesProbe(key, value) : itf->GetID() == id) return itf;
    }
    return CountedPtr<GenTLInterface>();
  };
  CountedPtr<GenTLInterface> match = find();
  // A missing or unusable match triggers one discovery that does not update the list, using the
  // branding's default timeout, followed by a second search.
  if (!match || match->IsUnusable()) {
    // The discovery's own failure is not this call's answer: the second
    // search decides.
    (void)RunInterfaceDiscovery(false, GetBranding()->GetDefaultDiscoveryTimeout());
    match = find();
    if (!match) return Fail(GC_ERR_INVALID_ID, "ItfOpen: invalid interface ID, no such interface exists");
  }
  // An interface that is still unusable after rediscovery is refused with access denied rather
  // than reported as missing.
  if (match->IsUnusable())
    return Fail(GC_ERR_ACCESS_DENIED,
                "ItfOpen: the requested interface exists in the list, but is marked as inaccessible");
  interface = match;
  return GC_ERR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Registers

GC_ERROR GenTLSystem::ReadString(uint32_t id, std::string& value) {
  RecursiveLock lock(GetHandleLock());
  GenTLBranding* branding = GetBranding();
  switch (id) {
    case RegTLID: value = GetID(); return GC_ERR_SUCCESS;
    case RegTLPath: value = GetProducerPath(); return GC_ERR_SUCCESS;
    case RegVendorName: value = branding->GetVendor(); return GC_ERR_SUCCESS;
    case RegModelName: value = branding->GetModel(); return GC_ERR_SUCCESS;
    case RegFileName: {
      const std::string path = GetProducerPath();
      // An empty producer path gives an empty file name here instead of an error.
      value = path.empty() ? std::string() : GetFileNameFromPath(path);
      return GC_ERR_SUCCESS;
    }
    case RegDisplayName: value = branding->GetDisplayName(); return GC_ERR_SUCCESS;
    case RegVersion: value = branding->GetVersion(); return GC_ERR_SUCCESS;
    case RegXml: value = branding->GetSystemXml(); return GC_ERR_SUCCESS;
    case RegInterfaceID: {
      // Follows the clamped selector, so this read can change the stored selector. The text is
      // empty when nothing is published.
      const CountedPtr<GenTLInterface> itf = GetSelectedInterface();
      value = itf ? itf->GetID() : std::string();
      return GC_ERR_SUCCESS;
    }
    case RegTestText: value = testText_; return GC_ERR_SUCCESS;
    case RegTestReadBackText: value = testReadBackText_; return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the system string register to be read");
  }
}

GC_ERROR GenTLSystem::ReadUInt32(uint32_t id, uint32_t& value) {
  RecursiveLock lock(GetHandleLock());
  switch (id) {
    case RegGenTLVersionMajor: value = 1; return GC_ERR_SUCCESS;
    case RegGenTLVersionMinor: value = 6; return GC_ERR_SUCCESS;
    // Reports the published count, the same as GetNumInterfaces.
    case RegNrInterfaces: value = published_; return GC_ERR_SUCCESS;
    // Reading the selector clamps it to the published range and stores the clamped value.
    case RegInterfaceSelector: value = ClampInterfaceSelector(); return GC_ERR_SUCCESS;
    case RegInterfaceUpdateTimeout: value = interfaceUpdateTimeout_; return GC_ERR_SUCCESS;
    case RegMagicReadZero: value = 0; return GC_ERR_SUCCESS;
    case RegTestValue: value = testValue_; return GC_ERR_SUCCESS;
    case RegTestReadBack: value = testReadBack_; return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the system uint32 register to be read");
  }
}

GC_ERROR GenTLSystem::WriteString(uint32_t id, const std::string& value) {
  RecursiveLock lock(GetHandleLock());
  switch (id) {
    // The setter fills the text that RegTestReadBackText returns, pairing a write-only register
    // with a read-only one.
    case RegTestReadBackTextSetter: testReadBackText_ = value; return GC_ERR_SUCCESS;
    case RegTestText: testText_ = value; return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the system string register to be written");
  }
}

GC_ERROR GenTLSystem::WriteUInt32(uint32_t id, uint32_t value) {
  RecursiveLock lock(GetHandleLock());
  switch (id) {
    // Runs an updating discovery with a timeout derived from the stored timeout value. The
    // discovery result is dropped, so the write itself succeeds.
    case RegInterfaceUpdateList:
      (void)RunInterfaceDiscovery(true, RegisterDiscoveryTimeout(interfaceUpdateTimeout_));
      return GC_ERR_SUCCESS;
    // The selector is stored as written; it is clamped on the next read or selection.
    case RegInterfaceSelector: interfaceSelector_ = value; return GC_ERR_SUCCESS;
    case RegInterfaceUpdateTimeout: interfaceUpdateTimeout_ = value; return GC_ERR_SUCCESS;
    // The Begin calls pass their result to the writer, while the End writes succeed
    // unconditionally.
    case RegFeaturePersistenceStart: return BeginFeaturePersistence();
    case RegFeaturePersistenceEnd: EndFeaturePersistence(); return GC_ERR_SUCCESS;
    case RegRegistersStreamingStart: return BeginRegisterStreaming();
    case RegRegistersStreamingEnd: EndRegisterStreaming(); return GC_ERR_SUCCESS;
    // The event results are dropped, so a write to the test event registers succeeds even when no
    // event is queued.
    case RegTestErrorEvent: (void)FireErrorEvent("This is a test event"); return GC_ERR_SUCCESS;
    case RegTestReadBackSetter: testReadBack_ = value; return GC_ERR_SUCCESS;
    case RegTestValue: testValue_ = value; return GC_ERR_SUCCESS;
    case RegTestModuleEvent: (void)FireTestEvent(value); return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the system uint32 register to be written");
  }
}

}  // namespace GenTLCore
