#pragma once
// The system module: the object behind the TL handle and the root of the
// module tree. It keeps the list of interfaces that its interface discovery
// builds from the candidates the product reports, answers the TL-level GenTL
// calls and serves the System module's registers. The product supplies the
// transport hooks below.
//
// Lock order: library, system, interface; never the reverse.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/GenTL.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLModule.h"
#include "core/modules/InterfaceTag.h"

namespace GenTLCore {

class GenTLInterface;

class GenTLSystem : public GenTLModule {
 public:
  using InterfaceList = std::vector<CountedPtr<GenTLInterface>>;
  using InterfaceTagList = std::vector<CountedPtr<InterfaceTag>>;

  // Module event that register 1028 raises.
  static constexpr uint32_t kTestEventId = 0x11111101;
  static constexpr size_t kModuleEventDataSize = 4;

  enum RegisterId : uint32_t {
    RegTLID = 1001,
    RegTLPath = 1002,
    RegVendorName = 1003,
    RegModelName = 1004,
    RegFileName = 1005,
    RegDisplayName = 1006,
    RegVersion = 1007,
    RegGenTLVersionMajor = 1008,
    RegGenTLVersionMinor = 1009,
    RegInterfaceUpdateList = 1010,
    RegNrInterfaces = 1011,
    RegInterfaceSelector = 1012,
    RegInterfaceUpdateTimeout = 1013,
    RegInterfaceID = 1014,
    RegMagicReadZero = 1015,
    RegFeaturePersistenceStart = 1016,
    RegFeaturePersistenceEnd = 1017,
    RegRegistersStreamingStart = 1018,
    RegRegistersStreamingEnd = 1019,
    RegXml = 1020,
    RegTestErrorEvent = 1021,
    RegTestReadBackSetter = 1022,
    RegTestValue = 1023,
    RegTestReadBack = 1024,
    RegTestReadBackTextSetter = 1025,
    RegTestText = 1026,
    RegTestReadBackText = 1027,
    RegTestModuleEvent = 1028,
  };

  GenTLSystem();
  ~GenTLSystem() override;

  std::string GetID() override;
  std::string GetLogID() override;
  std::string GetModuleName() override;
  std::string GetPortName() override;

  // --- GenTL operations (each under the system lock) ---
  // TLGetInfo, and GCGetInfo through the library.
  virtual GC_ERROR GetTLInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
  virtual GC_ERROR GetNumInterfaces(uint32_t* piNumIfaces);
  virtual GC_ERROR GetInterfaceID(uint32_t iIndex, char* sInterfaceID, size_t* piSize);
  virtual GC_ERROR GetInterfaceInfo(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                    void* pBuffer, size_t* piSize);
  virtual GC_ERROR UpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout);
  // On 0 `interface` holds the interface module, not yet opened; the caller
  // enters it into the handle pool. Called with the library lock and the
  // system's handle lock held.
  virtual GC_ERROR ItfOpen(const char* sIfaceID, CountedPtr<GenTLInterface>& interface);

  // The interface discovery; the caller holds the system lock.
  GC_ERROR RunInterfaceDiscovery(bool update, uint64_t timeout);

  // The interface at the InterfaceSelector (clamp stored back) with the
  // published count; empty while none is published.
  CountedPtr<GenTLInterface> GetSelectedInterface(uint32_t* publishedCount = nullptr);
  std::string GetDisplayName();
  size_t GetModuleEventDataSize() const { return kModuleEventDataSize; }
  bool FireTestEvent(uint32_t value);

  // The whole interface list and its published part (diagnostics and tests).
  InterfaceList GetInterfaceList();
  uint32_t GetPublishedInterfaceCount();

 protected:
  int32_t OnClose() override;
  void OnActivate() override;

  GC_ERROR ReadString(uint32_t id, std::string& value) override;
  GC_ERROR ReadUInt32(uint32_t id, uint32_t& value) override;
  GC_ERROR WriteString(uint32_t id, const std::string& value) override;
  GC_ERROR WriteUInt32(uint32_t id, uint32_t value) override;

  // --- product hooks ---
  // TL_INFO commands from 1000 up, other than 3300 and 3301. Default: -1003.
  virtual GC_ERROR GetTLInfoCustom(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
  // Appends one tag per interface the transport offers now (time-out in ms,
  // all ones: no limit), or answers a GenTL code with its last error.
  virtual GC_ERROR DiscoverInterfaces(InterfaceTagList& candidates, uint64_t timeout) = 0;
  // A new interface module for a new candidate (the discovery activates it).
  virtual CountedPtr<GenTLInterface> CreateInterface(const CountedPtr<InterfaceTag>& tag) = 0;

 private:
  void InitRegMap();
  uint32_t ClampInterfaceSelector();

  std::string tlId_;
  InterfaceList interfaces_;
  uint32_t published_ = 0;
  uint32_t interfaceSelector_ = 0;
  uint32_t interfaceUpdateTimeout_ = 0;
  uint32_t testValue_ = 0;
  uint32_t testReadBack_ = 0;
  std::string testText_;
  std::string testReadBackText_;
};

}  // namespace GenTLCore
