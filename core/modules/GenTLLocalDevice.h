#pragma once
// The local device module: the object behind a DEV handle, one per device an
// interface found. It keeps the device's tag and ID, answers DEVICE_INFO,
// publishes the Device module's registers, hosts the device's events and,
// while open, owns the device's data streams and its remote device. All that
// depends on the kind of device comes from the product's hooks below.
//
// Lock order: interface, device, data stream; never the reverse.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "api/GenTL.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/DeviceTag.h"
#include "core/modules/GenTLModule.h"
#include "core/modules/GenTLRemoteDeviceEvent.h"
#include "core/modules/RegisterDesc.h"

namespace GenTLCore {

class GenTLDataStream;
class GenTLRemoteDevice;

class GenTLLocalDevice : public GenTLModule {
 public:
  // Events thread policy and priority not set.
  static constexpr int32_t kNotSet = 0x7FFFFFFF;

  // The Device module's register records (the description register at
  // 0xF0000000 excepted); the module description is written from them.
  static std::span<const RegisterDesc> RegisterTable();

  // Register ids of the Device module.
  enum RegisterId : uint32_t {
    RegDeviceID = 3001,
    RegSerialNumber = 3002,
    RegUserID = 3003,
    RegVendorName = 3004,
    RegModelName = 3005,
    RegVersion = 3006,
    RegManufacturerInfo = 3007,
    RegDisplayName = 3008,
    RegAccessStatus = 3009,
    RegUserIDAvail = 3010,
    RegNrStreams = 3011,
    RegStreamSelector = 3012,
    RegStreamID = 3013,
    RegEventEngineControlImpl = 3014,
    RegEventsThreadPolicyImpl = 3015,
    RegEventsThreadPolicy = 3016,
    RegEventsThreadPriority = 3017,
    RegEventsThreadApplyPriority = 3018,
    RegMagicReadZero = 3019,
    RegFeaturePersistenceStart = 3020,
    RegFeaturePersistenceEnd = 3021,
    RegRegistersStreamingStart = 3022,
    RegRegistersStreamingEnd = 3023,
    RegXml = 3024,
  };

  // Without a tag the device has an empty ID and is unusable.
  explicit GenTLLocalDevice(const CountedPtr<DeviceTag>& tag);
  ~GenTLLocalDevice() override;

  std::string GetID() override;
  std::string GetModuleName() override;
  std::string GetPortName() override;

  // --- GenTL operations (each under the device lock) ---
  virtual GC_ERROR GetNumDataStreams(uint32_t* piNumDataStreams);
  virtual GC_ERROR GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize);
  // DevGetInfo, and IFGetDeviceInfo through the interface; also while closed.
  virtual GC_ERROR GetDeviceInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
  // On 0 `remoteDevice` holds the device's remote device, already activated;
  // the caller enters it into the pool under the device handle.
  virtual GC_ERROR DevGetPort(CountedPtr<GenTLRemoteDevice>& remoteDevice);
  // On 0 `stream` holds one of the streams made at open; the caller enters it
  // into the pool under the device handle, which opens it.
  virtual GC_ERROR StmOpen(const char* sDataStreamID, CountedPtr<GenTLDataStream>& stream);
  // Hands one device event packet to the remote-device event while the
  // message channel is enabled (dropped otherwise); true whatever the event
  // made of it. Callable from the product's delivery thread; takes no device
  // lock. Once the channel's disabling returned, nothing more is queued.
  virtual bool PushRemoteDeviceEventPacket(const void* packet, size_t size);

  // --- Opening through IFOpenDevice, in steps: the transport's connect, which
  // may take long (a slow sensor), runs without any framework lock, while
  // the claim keeps every other open of the device out.
  // Claims the closed device for one open with these access flags; -1004
  // while it is open or another open is under way.
  GC_ERROR ClaimOpen(uint32_t access);
  // The transport's connect for the claimed open (OnDeviceConnect); the
  // caller holds no framework lock. `started`: when the open began.
  GC_ERROR ConnectClaimed(std::chrono::steady_clock::time_point started);
  // Ends the claim. A connection that it made and no open took over is
  // undone (OnDeviceConnectAbandoned).
  void ReleaseClaim();
  // Open, or claimed by an open under way.
  bool IsOpenOrOpening();

  // --- used by the interface module ---
  // Ignored while an open holds the claim: that open's flags stand.
  void SetRequestedAccess(uint32_t access);
  DEVICE_ACCESS_STATUS GetAccessStatus();
  std::string GetDisplayName();
  // No lock: the tag's sameness test. False for a null tag.
  bool IsSameDevice(const DeviceTag* other);
  bool MatchesProbe(const std::string& key, const std::string& value);
  // Takes over the data of a newer tag of the same device.
  virtual void RefreshDeviceTag(const CountedPtr<DeviceTag>& tag);

  std::string GetVendorName();
  std::string GetModelName();
  std::string GetVersion();
  std::string GetSerialNumber();
  std::string GetManufacturerInfo();
  bool IsUserDefinedNameAvailable();
  uint32_t GetTLVersionMajor();
  uint32_t GetTLVersionMinor();
  std::string GetUserID();

  // The stream at the stream selector (lowered to the last index and stored
  // back when too large), or null without streams. No lock of its own.
  GenTLDataStream* GetSelectedDataStream();
  // Applies the stored events thread policy and priority (register 3018 and
  // the end of register streaming). Failures are only logged.
  void ApplyEventsThreadPriority();

  const CountedPtr<DeviceTag>& GetDeviceTag() const { return tag_; }
  const CountedPtr<GenTLRemoteDeviceEvent>& GetRemoteDeviceEvent() const { return remoteDeviceEvent_; }
  bool IsMessageChannelEnabled();

 protected:
  int32_t OnOpen() override;
  int32_t OnClose() override;
  void OnActivate() override;
  bool OnCoreRegisterStreamingEnd() override;

  GC_ERROR ReadString(uint32_t id, std::string& value) override;
  GC_ERROR ReadUInt32(uint32_t id, uint32_t& value) override;
  GC_ERROR ReadInt32(uint32_t id, int32_t& value) override;
  GC_ERROR WriteUInt32(uint32_t id, uint32_t value) override;
  GC_ERROR WriteInt32(uint32_t id, int32_t value) override;

  GC_ERROR OnRegisterEvent(EVENT_TYPE type) override;
  bool OnUnregisterEvent(EVENT_TYPE type) override;

  // --- product hooks ---
  // Once, at activation: the remote-device event, or empty without one.
  virtual CountedPtr<GenTLRemoteDeviceEvent> CreateRemoteDeviceEvent() = 0;
  // At each open, after the data streams; empty makes the open fail.
  virtual CountedPtr<GenTLRemoteDevice> CreateRemoteDevice() = 0;
  // At each open when HasDataStreams: new, not yet activated streams; empty
  // entries are skipped, later duplicates of an ID dropped.
  virtual std::vector<CountedPtr<GenTLDataStream>> CreateDataStreams() = 0;
  // DEVICE_INFO commands from 1000 up. Default: -1003.
  virtual GC_ERROR GetDeviceInfoCustom(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                       size_t* piSize);
  // The slow part of opening the device at the transport level (connecting
  // to it), run by ConnectClaimed without any framework lock; OnDeviceOpen
  // then takes over what it made. A non-zero code (with its last error
  // recorded) refuses the open. Default: nothing to do.
  virtual GC_ERROR OnDeviceConnect(uint32_t requestedAccess, std::chrono::steady_clock::time_point started);
  // Undoes what OnDeviceConnect made when no open took it over; run by
  // ReleaseClaim without any framework lock, while the claim still keeps
  // other opens off. Default: nothing.
  virtual void OnDeviceConnectAbandoned();
  // Opens the device at the transport level; a non-zero code (with its last
  // error recorded) refuses the open.
  virtual GC_ERROR OnDeviceOpen(uint32_t requestedAccess) = 0;
  // Undoes the transport-level open: with the tag at close, with null after
  // a failed open.
  virtual void OnDeviceClose(DeviceTag* tag) = 0;
  virtual bool HasDataStreams() = 0;
  virtual bool HasMessageChannel() = 0;
  virtual GC_ERROR GetTimestampFrequency(uint64_t& frequency) = 0;
  virtual std::string GetUserDefinedName() = 0;
  // Device events shall reach PushRemoteDeviceEventPacket from now on.
  virtual GC_ERROR EnableMessageChannel(const CountedPtr<GenTLRemoteDeviceEvent>& event) = 0;
  // Stops the delivery; when it returns, the product pushes no more packets.
  virtual bool DisableMessageChannel() = 0;
  virtual bool SetEventsThreadScheduling(int32_t policy, int32_t priority);
  virtual bool GetEventsThreadScheduling(int32_t& policy, int32_t& priority);

 private:
  GC_ERROR DeviceOpen();
  void InitRegMap();
  void DropStreamsAndRemote();
  bool CloseMessageChannel();
  void SetDelivery(bool open);
  uint32_t ClampStreamSelector();

  // Destroyed backwards: the streams, the remote device, then its event.
  CountedPtr<DeviceTag> tag_;
  std::string id_;
  CountedPtr<GenTLRemoteDeviceEvent> remoteDeviceEvent_;
  CountedPtr<GenTLRemoteDevice> remoteDevice_;
  // Shared by every reset of remoteDevice_: dropping the remote device on
  // an out-of-memory path or at close must not need memory itself.
  CountedPtr<GenTLRemoteDevice> noRemoteDevice_;
  std::vector<CountedPtr<GenTLDataStream>> streams_;
  bool messageChannel_ = false;
  // An open holds the claim from ClaimOpen to ReleaseClaim.
  bool openClaimed_ = false;
  uint32_t requestedAccess_ = 0;
  uint32_t openAccess_ = 0;
  uint32_t streamSelector_ = 0;
  int32_t eventsPolicy_ = kNotSet;
  int32_t eventsPriority_ = kNotSet;

  // Guards the hand-over of packets to the remote-device event, apart from
  // the device lock: closing the gate waits for a packet being queued.
  std::mutex deliveryMutex_;
  bool deliveryOpen_ = false;
};

}  // namespace GenTLCore
