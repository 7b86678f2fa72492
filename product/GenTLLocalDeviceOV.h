#pragma once
// The product's local device: one per listed sensor, kept while the sensor
// stays listed, across any number of opens and closes. Opening connects to
// the sensor, builds the device's SensorInterface and starts a monitor thread
// that queries the connection every 500 ms and raises the connection-lost
// module event once when it finds the connection down. The connect (dozens
// of sensor commands) runs before the framework's open, without its locks,
// and is bounded: an open ends within kOpenBoundMs however slowly the sensor
// answers.
//
// Locks: the framework's handle lock for every consumer call; the monitor's
// own step lock around each step (never the handle lock, which close holds
// while it joins the monitor); a sleep lock for the monitor's pause.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/modules/GenTLLocalDevice.h"
#include "product/DeviceTagOV.h"
#include "product/SensorSdkFunctions.h"

namespace GenTLCore::Virel {

class SensorInterface;

// The SDK functions a local device calls; a test may pass a stand-in.
struct LocalDeviceSdkFunctions {
  SensorHandle_t* (*Connect)(const char* address, int timeoutMs);
  int (*Disconnect)(SensorHandle_t* handle);
  int (*GetSensorStatus)(SensorHandle_t* handle, int* status);
  SensorSdkFunctions sensor;

  // Both of the handle's connections are up: its status query answers, with
  // bit 0 set.
  bool IsConnected(SensorHandle_t* handle) const {
    int status = 0;
    return GetSensorStatus(handle, &status) == 0 && (status & 1) != 0;
  }
};

inline const LocalDeviceSdkFunctions& QuelmarLocalDeviceSdkFunctions() {
  static const LocalDeviceSdkFunctions functions{&Quelmar_Connect, &Quelmar_Disconnect, &Quelmar_GetSensorStatus,
                                                 QuelmarSdkFunctions()};
  return functions;
}

class GenTLLocalDeviceOV : public GenTLLocalDevice {
 public:
  static constexpr uint32_t ConnectionLostEventId = 0xBBBBBB01u;
  static constexpr uint32_t RemoteDeviceEventId = 0xF001;
  static constexpr int kConnectTimeoutMs = 5000;
  // IFOpenDevice ends within this time whatever the sensor's answer times;
  // the connect may use all of it but the reserve, which is for giving up a
  // half-made connection and registering the device: generous, because
  // joining a connection's threads on a loaded machine takes seconds.
  static constexpr int kOpenBoundMs = 30000;
  static constexpr int kOpenReserveMs = 10000;
  // What the connect (and a direct probe before it) may take, counted from
  // the start of the open.
  static constexpr int kConnectBoundMs = kOpenBoundMs - kOpenReserveMs;
  static constexpr int kMonitorPauseMs = 500;
  static constexpr size_t kModuleEventDataSize = 256;

  enum CustomRegisterId : uint32_t {
    RegConnectionStatus = 13001,
    RegUpdateConnectionStatus = 13002,
    RegEventNotification = 13003,
  };

  // The custom register records; the module description is written from them.
  static std::span<const RegisterDesc> CustomRegisterTable();

  // The tag is one of our own (the product interface made it).
  explicit GenTLLocalDeviceOV(const CountedPtr<DeviceTag>& tag,
                              const LocalDeviceSdkFunctions& sdk = QuelmarLocalDeviceSdkFunctions());
  ~GenTLLocalDeviceOV() override;

  // One monitor step: marks the connection up, or, when the SDK reports it
  // down, raises the connection-lost event (when it had been up), cuts the
  // SensorInterface off and disconnects. Without a connection it does nothing.
  void UpdateConnectionStatus();
  // The device-event callback registered with the SensorInterface.
  static void OnDeviceEvent(const void* data, uint64_t size, void* context);

  bool IsConnected() const { return connected_.load(); }
  // The connection handle (null while closed or lost); for tests and the
  // interface's probe.
  SensorHandle_t* ConnectionHandle();
  CountedPtr<SensorInterface> GetSensorInterface();

  // --- The sensor's network configuration, for the interface's registers.
  // Each takes the device's handle lock (callers may hold the interface's
  // first, never the other way round).
  std::string GetIPAddressText();
  std::string GetSubnetMaskText();
  std::string GetGatewayText();
  std::string GetMACAddressText();
  uint8_t GetAuthentication();
  // False when the tag comes from a probe by address only.
  bool IsKnownFromDiscovery();
  // Forced values: host values (first dotted part in the top byte), stored
  // unchecked until applied.
  void SetForceIPAddress(uint32_t value);
  void SetForceSubnetMask(uint32_t value);
  void SetForceGateway(uint32_t value);
  uint32_t GetForceIPAddress();
  uint32_t GetForceSubnetMask();
  uint32_t GetForceGateway();
  // Forced values := the tag's current address, mask and gateway.
  void ResetForcedNetworkConfig();
  // Sends the forced values to the sensor over the SDK's UDP configuration;
  // on success the tag takes them at once and its reachability is probed at
  // the new address. 0, -1 when refused here, else the SDK's code.
  int32_t ForceNetworkConfig();
  // The framework's refresh, then the forced values follow the new tag.
  void RefreshDeviceTag(const CountedPtr<DeviceTag>& tag) override;

 protected:
  CountedPtr<GenTLRemoteDeviceEvent> CreateRemoteDeviceEvent() override;
  CountedPtr<GenTLRemoteDevice> CreateRemoteDevice() override;
  std::vector<CountedPtr<GenTLDataStream>> CreateDataStreams() override;
  GC_ERROR OnDeviceConnect(uint32_t requestedAccess, std::chrono::steady_clock::time_point started) override;
  void OnDeviceConnectAbandoned() override;
  GC_ERROR OnDeviceOpen(uint32_t requestedAccess) override;
  void OnDeviceClose(DeviceTag* tag) override;
  bool HasDataStreams() override { return true; }
  bool HasMessageChannel() override { return true; }
  GC_ERROR GetTimestampFrequency(uint64_t& frequency) override;
  std::string GetUserDefinedName() override;
  GC_ERROR EnableMessageChannel(const CountedPtr<GenTLRemoteDeviceEvent>& event) override;
  bool DisableMessageChannel() override;

  void OnExtendRegMap() override;
  GC_ERROR ReadCustomUInt32(uint32_t id, uint32_t& value) override;
  GC_ERROR WriteCustomUInt32(uint32_t id, uint32_t value) override;
  bool WantsModuleEvent(size_t* dataSize) override;

 private:
  void MonitorConnection();
  void StopMonitor();
  // Under the step lock: cuts the SensorInterface off, then frees and
  // disconnects the handle.
  void DropConnectionLocked();
  // Under the step lock: the same for a connection made for an open that
  // did not take it over.
  void DropPreparedLocked();
  // Cuts off and disconnects what a connect made before it ran out of time.
  void GiveUpConnection(SensorHandle_t* handle, CountedPtr<SensorInterface>& sensor);

  const LocalDeviceSdkFunctions sdk_;
  CountedPtr<DeviceTagOV> deviceTag_;

  // Guards connection_ and sensor_ against the monitor thread; each step
  // holds it throughout.
  std::mutex stepMutex_;
  SensorHandle_t* connection_ = nullptr;
  CountedPtr<SensorInterface> sensor_;
  // Made by OnDeviceConnect, taken over by OnDeviceOpen.
  SensorHandle_t* preparedConnection_ = nullptr;
  CountedPtr<SensorInterface> preparedSensor_;

  std::thread monitor_;
  std::mutex sleepMutex_;
  std::condition_variable sleepCondition_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> eventNotification_{true};

  // Under the handle lock.
  uint32_t forcedIp_ = 0;
  uint32_t forcedMask_ = 0;
  uint32_t forcedGateway_ = 0;
};

}  // namespace GenTLCore::Virel
