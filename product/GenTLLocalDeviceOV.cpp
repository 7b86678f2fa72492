#include "product/GenTLLocalDeviceOV.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <new>

#include "core/TLLogMessage.h"
#include "core/TLSControl.h"
#include "core/modules/GenTLDataStream.h"
#include "core/modules/GenTLRemoteDevice.h"
#include "core/modules/RegisterDesc.h"
#include "product/GenTLDataStreamOV.h"
#include "product/GenTLRemoteDeviceEventOV.h"
#include "product/GenTLRemoteDeviceOV.h"
#include "product/SdkHandleOwners.h"
#include "product/SensorInterface.h"
#include "sdk/foundation/CallDeadline.h"

namespace GenTLCore::Virel {
namespace {

GC_ERROR Fail(GC_ERROR code, const std::string& text) {
  SetLastError(code, text);
  return code;
}

const RegisterDesc kLocalDeviceRegisters[] = {
    {GenTLLocalDeviceOV::RegConnectionStatus, RegisterTypeUInt32, 0x50000000, 4, RegisterAccessRO, 0},
    {GenTLLocalDeviceOV::RegUpdateConnectionStatus, RegisterTypeUInt32, 0x50000004, 4, RegisterAccessWO, 0},
    {GenTLLocalDeviceOV::RegEventNotification, RegisterTypeUInt32, 0x50000114, 4, RegisterAccessRW, 0},
};

}  // namespace

std::span<const RegisterDesc> GenTLLocalDeviceOV::CustomRegisterTable() { return kLocalDeviceRegisters; }

GenTLLocalDeviceOV::GenTLLocalDeviceOV(const CountedPtr<DeviceTag>& tag, const LocalDeviceSdkFunctions& sdk)
    : GenTLLocalDevice(tag), sdk_(sdk), deviceTag_(tag.DynamicCast<DeviceTagOV>()) {
  ResetForcedNetworkConfig();
}

GenTLLocalDeviceOV::~GenTLLocalDeviceOV() {
  StopMonitor();
  // The framework closes a device before destroying it; should it not have,
  // the handle still goes back in the safe order.
  std::lock_guard<std::mutex> step(stepMutex_);
  DropConnectionLocked();
  DropPreparedLocked();
  sensor_ = CountedPtr<SensorInterface>();
}

SensorHandle_t* GenTLLocalDeviceOV::ConnectionHandle() {
  std::lock_guard<std::mutex> step(stepMutex_);
  return connection_;
}

CountedPtr<SensorInterface> GenTLLocalDeviceOV::GetSensorInterface() {
  std::lock_guard<std::mutex> step(stepMutex_);
  return sensor_;
}

// ---------------------------------------------------------------------------
// Open and close

GC_ERROR GenTLLocalDeviceOV::OnDeviceConnect(uint32_t requestedAccess, std::chrono::steady_clock::time_point started) {
  if (requestedAccess == DEVICE_ACCESS_READONLY)
    return Fail(GC_ERR_NOT_IMPLEMENTED, "Read-only device access not implemented by this example");
  if (requestedAccess != DEVICE_ACCESS_CONTROL && requestedAccess != DEVICE_ACCESS_EXCLUSIVE)
    return Fail(GC_ERR_INVALID_PARAMETER, "Invalid device-open access flag requested");
  if (!deviceTag_) return Fail(GC_ERR_ERROR, "Internal error: the local device has no sensor tag");

  // The tag changes under the handle lock (a discovery refreshes it); the
  // connect below runs without it.
  std::string id;
  std::string ip;
  SensorHandle_t* handle = nullptr;
  {
    RecursiveLock lock(GetHandleLock());
    id = deviceTag_->GetID();
    ip = deviceTag_->GetIpAddress();
    if (!deviceTag_->IsAvailable()) {
      const std::string text = id + " is being used by others. Device connecting will not be carried out.";
      QTL_LOG("Locdev", LogLevelAlways) << text << std::endl;
      return Fail(GC_ERR_TIMEOUT, text);
    }
    handle = deviceTag_->TakeConnection(this);
  }
  {
    // Left from a connect whose open never came.
    std::lock_guard<std::mutex> step(stepMutex_);
    DropPreparedLocked();
  }

  // Every wait for the sensor, commands and descriptor included, ends by
  // the deadline; what is asked after it fails at once.
  const ScopedCallDeadline bound(started + std::chrono::milliseconds(kConnectBoundMs));
  const auto failNamed = [&id, &ip](GC_ERROR code, const std::string& what) {
    const std::string text = "DevOpen: " + id + " at " + ip + what;
    QTL_LOG("Locdev", LogLevelAlways) << text << std::endl;
    return Fail(code, text);
  };
  const auto timedOut = [&failNamed] {
    return failNamed(GC_ERR_TIMEOUT, " did not finish connecting within " + std::to_string(kConnectBoundMs / 1000) + " s");
  };
  const bool reused = handle != nullptr;
  if (reused) {
    QTL_LOG("Locdev", LogLevelAlways) << "Reusing already-established probe connection: " << ip << std::endl;
  } else {
    QTL_LOG("Locdev", LogLevelAlways) << "Connecting to: " << ip << std::endl;
    handle = sdk_.Connect(ip.c_str(), kConnectTimeoutMs);
    if (handle == nullptr) {
      if (CallDeadlinePassed()) return timedOut();
      QTL_LOG("Locdev", LogLevelAlways) << "Connection attempt failed: " << ip << std::endl;
      return Fail(GC_ERR_INVALID_PARAMETER, "Connection attempt failed");
    }
  }
  // The SDK answers the live handle for an address it is connected to: when
  // another device holds it, this device must neither use nor disconnect it.
  if (!SdkHandleOwners::Claim(handle, this)) {
    QTL_LOG("Locdev", LogLevelAlways) << ip << ": the sensor's connection is held by another device" << std::endl;
    return Fail(GC_ERR_RESOURCE_IN_USE, "DevOpen: the sensor's connection is already held by another open device");
  }
  // Tags that still keep this handle (a probe's, shared by the SDK) must no
  // longer hand it out or close it.
  DeviceTagOV::ForgetKeptConnection(handle);
  CountedPtr<SensorInterface> sensor;
  if (CallDeadlinePassed()) {
    GiveUpConnection(handle, sensor);
    return timedOut();
  }
  if (!reused) {
    QTL_LOG("Locdev", LogLevelAlways) << ip << " Connected succesfully" << std::endl;
  }

  try {
    sensor = CountedPtr<SensorInterface>(new SensorInterface(handle, sdk_.sensor));
  } catch (const std::bad_alloc&) {
    GiveUpConnection(handle, sensor);
    return GC_ERR_OUT_OF_MEMORY;
  }
  // Answers cut off by the deadline would leave the device with values it
  // never read.
  if (CallDeadlinePassed()) {
    GiveUpConnection(handle, sensor);
    return timedOut();
  }
  // The sensor may have closed the connection at any step so far (the SDK's
  // set-up of the sensor, the probe's or the interface's first reads): their
  // failures alone do not tell a lost connection from a refused command.
  if (!sdk_.IsConnected(handle)) {
    GiveUpConnection(handle, sensor);
    return failNamed(GC_ERR_IO, ": the sensor closed the connection during the open");
  }
  std::lock_guard<std::mutex> step(stepMutex_);
  preparedConnection_ = handle;
  preparedSensor_ = sensor;
  return GC_ERR_SUCCESS;
}

void GenTLLocalDeviceOV::OnDeviceConnectAbandoned() {
  std::lock_guard<std::mutex> step(stepMutex_);
  DropPreparedLocked();
}

GC_ERROR GenTLLocalDeviceOV::OnDeviceOpen(uint32_t requestedAccess) {
  bool prepared = false;
  {
    std::lock_guard<std::mutex> step(stepMutex_);
    prepared = preparedConnection_ != nullptr;
  }
  // Opened without the framework's connect step: connect here.
  if (!prepared) {
    const GC_ERROR rc = OnDeviceConnect(requestedAccess, std::chrono::steady_clock::now());
    if (rc != GC_ERR_SUCCESS) return rc;
  }

  // A monitor that ended by itself on a lost connection is still joinable;
  // starting a new one over it would end the process.
  StopMonitor();
  {
    std::lock_guard<std::mutex> step(stepMutex_);
    connection_ = preparedConnection_;
    sensor_ = preparedSensor_;
    preparedConnection_ = nullptr;
    preparedSensor_ = CountedPtr<SensorInterface>();
  }
  // Connect returns only with both connections up: a loss before the
  // monitor's first step still counts as a loss.
  connected_.store(true);
  stop_.store(false);
  try {
    monitor_ = std::thread(&GenTLLocalDeviceOV::MonitorConnection, this);
    pthread_setname_np(monitor_.native_handle(), "qtl-monitor");
  } catch (const std::exception&) {
    std::lock_guard<std::mutex> step(stepMutex_);
    DropConnectionLocked();
    sensor_ = CountedPtr<SensorInterface>();
    connected_.store(false);
    return Fail(GC_ERR_ERROR, "DevOpen: the connection monitor could not be started");
  }
  return GC_ERR_SUCCESS;
}

void GenTLLocalDeviceOV::OnDeviceClose(DeviceTag*) {
  StopMonitor();
  std::lock_guard<std::mutex> step(stepMutex_);
  DropConnectionLocked();
  DropPreparedLocked();
  sensor_ = CountedPtr<SensorInterface>();
  connected_.store(false);
}

void GenTLLocalDeviceOV::GiveUpConnection(SensorHandle_t* handle, CountedPtr<SensorInterface>& sensor) {
  if (sensor) sensor->Shutdown();
  sensor = CountedPtr<SensorInterface>();
  SdkHandleOwners::Release(handle, this);
  sdk_.Disconnect(handle);
}

void GenTLLocalDeviceOV::DropPreparedLocked() {
  if (preparedConnection_ == nullptr) return;
  GiveUpConnection(preparedConnection_, preparedSensor_);
  preparedConnection_ = nullptr;
}

void GenTLLocalDeviceOV::DropConnectionLocked() {
  // The remote device or a data stream may keep the SensorInterface beyond
  // this point: cut it off while the handle is still ours and valid.
  if (sensor_) sensor_->Shutdown();
  if (connection_ != nullptr) {
    SdkHandleOwners::Release(connection_, this);
    sdk_.Disconnect(connection_);
    connection_ = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Connection monitor

void GenTLLocalDeviceOV::StopMonitor() {
  {
    std::lock_guard<std::mutex> sleep(sleepMutex_);
    stop_.store(true);
  }
  sleepCondition_.notify_all();
  if (monitor_.joinable()) monitor_.join();
}

void GenTLLocalDeviceOV::MonitorConnection() {
  while (!stop_.load()) {
    UpdateConnectionStatus();
    std::unique_lock<std::mutex> sleep(sleepMutex_);
    sleepCondition_.wait_for(sleep, std::chrono::milliseconds(kMonitorPauseMs), [this] { return stop_.load(); });
  }
}

void GenTLLocalDeviceOV::UpdateConnectionStatus() {
  try {
    bool lost = false;
    {
      std::lock_guard<std::mutex> step(stepMutex_);
      if (connection_ == nullptr) return;
      if (sdk_.IsConnected(connection_)) {
        connected_.store(true);
        return;
      }
      stop_.store(true);
      DropConnectionLocked();
      lost = connected_.exchange(false);
    }
    // Raised after the connection is gone, so that a consumer woken by it
    // finds the status register at 0. The event has its own lock.
    if (lost) FireModuleEvent(ConnectionLostEventId, nullptr, 0);
  } catch (...) {
    QTL_LOG("Locdev", LogLevelAlways) << "Connection monitor step failed unexpectedly" << std::endl;
  }
}

// ---------------------------------------------------------------------------
// Modules the framework asks for

CountedPtr<GenTLRemoteDeviceEvent> GenTLLocalDeviceOV::CreateRemoteDeviceEvent() {
  return CountedPtr<GenTLRemoteDeviceEvent>(new GenTLRemoteDeviceEventOV(SensorInterface::GetMaxEventDataSize()));
}

CountedPtr<GenTLRemoteDevice> GenTLLocalDeviceOV::CreateRemoteDevice() {
  CountedPtr<SensorInterface> sensor;
  {
    std::lock_guard<std::mutex> step(stepMutex_);
    sensor = sensor_;
  }
  return CountedPtr<GenTLRemoteDevice>(new GenTLRemoteDeviceOV(GetDeviceTag(), sensor));
}

std::vector<CountedPtr<GenTLDataStream>> GenTLLocalDeviceOV::CreateDataStreams() {
  // The device's one stream, made anew at every open over this open's sensor.
  const std::string name = deviceTag_ ? deviceTag_->GetID() : GetDeviceTag()->GetID();
  return {CountedPtr<GenTLDataStream>(
      new GenTLDataStreamOV(CountedPtr<StreamTag>(new StreamTagOV(name)), GetSensorInterface()))};
}

GC_ERROR GenTLLocalDeviceOV::GetTimestampFrequency(uint64_t&) {
  return Fail(GC_ERR_NOT_AVAILABLE, "Timestamp not handled in this example.");
}

std::string GenTLLocalDeviceOV::GetUserDefinedName() {
  return deviceTag_ ? deviceTag_->GetUserDefinedName() : std::string();
}

// ---------------------------------------------------------------------------
// Device events

GC_ERROR GenTLLocalDeviceOV::EnableMessageChannel(const CountedPtr<GenTLRemoteDeviceEvent>&) {
  CountedPtr<SensorInterface> sensor = GetSensorInterface();
  if (sensor) sensor->SetEventCallback({&GenTLLocalDeviceOV::OnDeviceEvent, this});
  return GC_ERR_SUCCESS;
}

bool GenTLLocalDeviceOV::DisableMessageChannel() {
  CountedPtr<SensorInterface> sensor = GetSensorInterface();
  if (sensor) sensor->SetEventCallback({});
  return true;
}

void GenTLLocalDeviceOV::OnDeviceEvent(const void* data, uint64_t size, void* context) {
  if (context == nullptr) return;
  if (data == nullptr && size != 0) return;
  if (size > SensorInterface::GetMaxEventDataSize()) return;
  try {
    std::vector<uint8_t> payload(static_cast<size_t>(size) + 4);
    const uint32_t length = static_cast<uint32_t>(size);
    for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(length >> (8 * i));
    if (size != 0) std::memcpy(payload.data() + 4, data, static_cast<size_t>(size));
    const EventPacket packet =
        GenTLVirtualRemoteDeviceEvent::MakePacket(RemoteDeviceEventId, payload.data(), payload.size());
    if (packet.empty()) return;
    static_cast<GenTLLocalDeviceOV*>(context)->PushRemoteDeviceEventPacket(packet.data(), packet.size());
  } catch (...) {
    // Out of memory: the event is lost, the caller's thread is not.
  }
}

bool GenTLLocalDeviceOV::WantsModuleEvent(size_t* dataSize) {
  if (dataSize != nullptr) *dataSize = kModuleEventDataSize;
  return true;
}

// ---------------------------------------------------------------------------
// Registers

void GenTLLocalDeviceOV::OnExtendRegMap() {
  AddRegisters(std::vector<RegisterDesc>(std::begin(kLocalDeviceRegisters), std::end(kLocalDeviceRegisters)));
}

GC_ERROR GenTLLocalDeviceOV::ReadCustomUInt32(uint32_t id, uint32_t& value) {
  switch (id) {
    case RegConnectionStatus: value = connected_.load() ? 1 : 0; return GC_ERR_SUCCESS;
    case RegEventNotification: value = eventNotification_.load() ? 1 : 0; return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the local device uint32 register to be read");
  }
}

GC_ERROR GenTLLocalDeviceOV::WriteCustomUInt32(uint32_t id, uint32_t value) {
  switch (id) {
    case RegUpdateConnectionStatus: UpdateConnectionStatus(); return GC_ERR_SUCCESS;
    case RegEventNotification: eventNotification_.store(value != 0); return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the local device uint32 register to be written");
  }
}

}  // namespace GenTLCore::Virel
