#pragma once
// The interface module: the object behind an IF handle. It keeps the list of
// local devices that its device discovery builds from the candidates the
// product reports, answers the IF-level GenTL calls and serves the Interface
// module's registers. The product supplies the transport hooks below.
//
// Lock order: system, interface, device; never the reverse.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/GenTL.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/DeviceTag.h"
#include "core/modules/GenTLModule.h"
#include "core/modules/InterfaceTag.h"

namespace GenTLCore {

class GenTLLocalDevice;

class GenTLInterface : public GenTLModule {
 public:
  using DeviceList = std::vector<CountedPtr<GenTLLocalDevice>>;
  using DeviceTagList = std::vector<CountedPtr<DeviceTag>>;

  // Register ids of the Interface module.
  enum RegisterId : uint32_t {
    RegInterfaceID = 2001,
    RegDisplayName = 2002,
    RegTLVersionsAvailable = 2003,
    RegTLVersionMajor = 2004,
    RegTLVersionMinor = 2005,
    RegDeviceUpdateList = 2006,
    RegNrDevices = 2007,
    RegDeviceSelector = 2008,
    RegDeviceAccessStatus = 2009,
    RegDeviceID = 2010,
    RegDeviceVendorName = 2011,
    RegDeviceModelName = 2012,
    RegDeviceSerialNumber = 2013,
    RegDeviceUserID = 2014,
    RegDeviceUserIDAvail = 2015,
    RegDeviceTLVersionMajor = 2016,
    RegDeviceTLVersionMinor = 2017,
    RegDeviceUpdateTimeout = 2018,
    RegMagicReadZero = 2019,
    RegFeaturePersistenceStart = 2020,
    RegFeaturePersistenceEnd = 2021,
    RegRegistersStreamingStart = 2022,
    RegRegistersStreamingEnd = 2023,
    RegXml = 2024,
  };

  // Without a tag the interface has an empty ID and is unusable.
  explicit GenTLInterface(const CountedPtr<InterfaceTag>& tag);
  ~GenTLInterface() override;

  std::string GetID() override;
  std::string GetModuleName() override;
  std::string GetPortName() override;

  // --- GenTL operations (each under the interface lock) ---
  // IFGetInfo, and TLGetInterfaceInfo through the system.
  virtual GC_ERROR GetInterfaceInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                    size_t* piSize);
  virtual GC_ERROR GetNumDevices(uint32_t* piNumDevices);
  virtual GC_ERROR GetDeviceID(uint32_t iIndex, char* sIDeviceID, size_t* piSize);
  virtual GC_ERROR UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout);
  virtual GC_ERROR GetDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                 void* pBuffer, size_t* piSize);
  // On 0 `device` holds the local device, not yet opened; the caller enters
  // it into the handle pool, which opens it with the access flags stored
  // here. A direct-probe ID ("#ip#192.0.2.10") may find a device beyond the
  // published list without changing the list's count.
  virtual GC_ERROR DevOpen(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                           CountedPtr<GenTLLocalDevice>& device);
  // The product's probe for a direct-probe ID that no listed device answers
  // (a probe may connect to the device and take long), run without the
  // interface lock; nothing to probe: 0 and probed false. Then DevOpen with
  // its outcome merges the candidate (none when the probe found nothing)
  // instead of probing again.
  GC_ERROR ProbeForOpen(const char* sDeviceID, bool& probed, CountedPtr<DeviceTag>& candidate);
  GC_ERROR DevOpen(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag, CountedPtr<GenTLLocalDevice>& device,
                   bool probed, const CountedPtr<DeviceTag>& candidate);

  // The device discovery; the caller holds the interface lock. With a probe
  // key the product's probe for that key and value gives the candidates;
  // with `given` the candidates are that list and nothing is asked.
  GC_ERROR RunDeviceDiscovery(bool update, uint64_t timeout, const std::string& probeKey,
                              const std::string& probeValue, const DeviceTagList* given = nullptr);
  // A discovery without list update for one key and value.
  GC_ERROR ProbeDevice(const std::string& key, const std::string& value);

  // No lock: whether the candidate denotes this interface.
  bool IsSameInterface(const CountedPtr<InterfaceTag>& candidate);
  bool MatchesProbe(const std::string& key, const std::string& value);
  // The device at the DeviceSelector (clamp stored back) or empty while no
  // device is published. No lock of its own.
  CountedPtr<GenTLLocalDevice> GetSelectedDevice();
  std::string GetDisplayName();
  const CountedPtr<InterfaceTag>& GetInterfaceTag() const { return tag_; }

  // Whether the device is in this interface's list.
  bool HasDevice(const GenTLLocalDevice* device);
  // The whole device list and its published part (diagnostics and tests).
  DeviceList GetDeviceList();
  uint32_t GetPublishedDeviceCount();

 protected:
  int32_t OnOpen() override;
  int32_t OnClose() override;
  void OnActivate() override;

  GC_ERROR ReadString(uint32_t id, std::string& value) override;
  GC_ERROR ReadUInt32(uint32_t id, uint32_t& value) override;
  GC_ERROR WriteUInt32(uint32_t id, uint32_t value) override;

  // --- product hooks ---
  // INTERFACE_INFO commands from 1000 up. Default: -1003.
  virtual GC_ERROR GetInterfaceInfoCustom(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                          size_t* piSize);
  // Appends one tag per device the transport offers now (time-out in ms,
  // all ones: no limit), or answers a GenTL code with its last error.
  virtual GC_ERROR DiscoverDevices(DeviceTagList& candidates, uint64_t timeout) = 0;
  // The one device named by a probe key and value, or an empty tag. Default:
  // -1001, direct probing not implemented.
  virtual GC_ERROR ProbeSpecificDevice(const std::string& key, const std::string& value, CountedPtr<DeviceTag>& tag);
  // A new local device for a new candidate (the discovery activates it).
  virtual CountedPtr<GenTLLocalDevice> CreateDevice(const CountedPtr<DeviceTag>& tag) = 0;
  virtual GC_ERROR OnInterfaceOpen();
  virtual void OnInterfaceClose();

 private:
  void InitRegMap();
  uint32_t ClampDeviceSelector();
  GC_ERROR RunListUpdate(uint64_t timeout);

  CountedPtr<InterfaceTag> tag_;
  std::string id_;
  DeviceList devices_;
  uint32_t published_ = 0;
  uint32_t deviceSelector_ = 0;
  uint32_t deviceUpdateTimeout_ = 0;
};

// The time-out of a discovery started through an update-list register: 0 is
// the branding's default, 0xFFFFFFFF no limit.
uint64_t RegisterDiscoveryTimeout(uint32_t value);

}  // namespace GenTLCore
