#pragma once
// A minimal transport for exercising the producer front: one interface
// "IF0" with one device "DEV0" with one data stream "DS0", buffers over
// consumer or own memory, and a library whose hooks can be made to fail.
// Every module call is counted and every close hook noted in the shared
// TestProducerState; the user of this header defines QtlTest::State().

#include <cstdlib>
#include <map>
#include <new>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "api/GenTL.h"
#include "core/BrandingControl.h"
#include "core/GenTLLibrary.h"
#include "core/InfoWriters.h"
#include "core/TLSControl.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/DeviceTag.h"
#include "core/modules/GenTLBuffer.h"
#include "core/modules/GenTLDataStream.h"
#include "core/modules/GenTLInterface.h"
#include "core/modules/GenTLLocalDevice.h"
#include "core/modules/GenTLSystem.h"
#include "core/modules/GenTLVirtualRemoteDevice.h"
#include "tests/api/producer/TestProducerState.h"

namespace QtlTest {

using namespace GenTLCore;

TestProducerState& State();

inline void* Raw(GenTLHandle* object) { return object; }

class ModuleCall {
public:
  explicit ModuleCall(GenTLHandle& handle) : handle_(handle) { handle_.Lock(); }
  ~ModuleCall() { handle_.Unlock(); }

private:
  GenTLHandle& handle_;
};

inline GC_ERROR Refuse(GC_ERROR code, const char* text) {
  SetLastError(code, text);
  return code;
}

class FakeBuffer : public GenTLBuffer {
public:
  FakeBuffer(void* memory, size_t size, void* user) : memory_(memory), size_(size), user_(user) {
    if (memory_ == nullptr) {
      own_.resize(size);
      memory_ = own_.data();
    }
  }
  std::string GetID() override { return "BUF"; }
  std::string GetModuleName() override { return "TLBuffer"; }
  std::string GetPortName() override { return "BufferPort"; }
  bool IsPortImplemented() override { return false; }
  void SetQueued(bool queued) override { queued_ = queued; }
  void CopyContentFrom(GenTLBuffer&) override {}

  void* Memory() const { return memory_; }
  size_t Size() const { return size_; }
  void* User() const { return user_; }

protected:
  int32_t OnClose() override {
    State().NoteClosed(Raw(this));
    return GC_ERR_SUCCESS;
  }

private:
  void* memory_;
  size_t size_;
  void* user_;
  std::vector<unsigned char> own_;
  bool queued_ = false;
};

class FakeStream : public GenTLDataStream {
public:
  std::string GetID() override { return "DS0"; }
  std::string GetModuleName() override { return "TLDataStream"; }
  std::string GetPortName() override { return "StreamPort"; }

  GC_ERROR FlushQueue(ACQ_QUEUE_TYPE) override { return Unsupported(); }
  GC_ERROR StartAcquisition(ACQ_START_FLAGS, uint64_t) override { return Unsupported(); }
  GC_ERROR StopAcquisition(ACQ_STOP_FLAGS) override { return Unsupported(); }
  GC_ERROR GetStreamInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override {
    ModuleCall call(*this);
    if (iInfoCmd == STREAM_INFO_ID) return WriteInfoString(piType, pBuffer, piSize, GetID());
    if (iInfoCmd == STREAM_INFO_NUM_ANNOUNCED) return WriteInfoSizeT(piType, pBuffer, piSize, announced_.size());
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetStreamInfo: unknown stream info command requested");
  }
  GC_ERROR GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) override {
    ModuleCall call(*this);
    if (phBuffer == nullptr) return Refuse(GC_ERR_INVALID_PARAMETER, "GetBufferID: invalid buffer handle pointer");
    if (iIndex >= announced_.size()) return Refuse(GC_ERR_INVALID_INDEX, "GetBufferID: invalid buffer index");
    auto it = announced_.begin();
    std::advance(it, iIndex);
    *phBuffer = it->first;
    return GC_ERR_SUCCESS;
  }
  GC_ERROR GetNumFlows(uint32_t*) override { return Unsupported(); }
  GC_ERROR GetFlowInfo(uint32_t, FLOW_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return Unsupported(); }
  GC_ERROR QueueBuffer(BUFFER_HANDLE hBuffer) override {
    ModuleCall call(*this);
    return Find(hBuffer) ? GC_ERR_SUCCESS : Refuse(GC_ERR_INVALID_HANDLE, "QueueBuffer: invalid buffer handle");
  }
  GC_ERROR GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                         size_t* piSize) override {
    ModuleCall call(*this);
    FakeBuffer* const buffer = Find(hBuffer);
    if (buffer == nullptr) return Refuse(GC_ERR_INVALID_HANDLE, "GetBufferInfo: invalid buffer handle");
    switch (iInfoCmd) {
      case BUFFER_INFO_BASE: return WriteInfoPtr(piType, pBuffer, piSize, buffer->Memory());
      case BUFFER_INFO_SIZE: return WriteInfoSizeT(piType, pBuffer, piSize, buffer->Size());
      case BUFFER_INFO_USER_PTR: return WriteInfoPtr(piType, pBuffer, piSize, buffer->User());
      default: return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetBufferInfo: unknown buffer info command requested");
    }
  }
  GC_ERROR GetBufferChunkData(BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*) override { return Unsupported(); }
  GC_ERROR GetNumBufferParts(BUFFER_HANDLE, uint32_t*) override { return Unsupported(); }
  GC_ERROR GetBufferPartInfo(BUFFER_HANDLE, uint32_t, BUFFER_PART_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override {
    return Unsupported();
  }
  GC_ERROR GetBufferInfoStacked(BUFFER_HANDLE, DS_BUFFER_INFO_STACKED*, size_t) override { return Unsupported(); }
  GC_ERROR GetBufferPartInfoStacked(BUFFER_HANDLE, DS_BUFFER_PART_INFO_STACKED*, size_t) override {
    return Unsupported();
  }
  GC_ERROR GetNumBufferSegments(BUFFER_HANDLE, uint32_t*) override { return Unsupported(); }
  GC_ERROR GetBufferSegmentInfo(BUFFER_HANDLE, uint32_t, SEGMENT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override {
    return Unsupported();
  }

  GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, CountedPtr<GenTLBuffer>& buffer) override {
    ModuleCall call(*this);
    if (pBuffer == nullptr) return Refuse(GC_ERR_INVALID_PARAMETER, "AnnounceBuffer: invalid buffer pointer");
    return Announce(pBuffer, iSize, pPrivate, buffer);
  }
  GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, CountedPtr<GenTLBuffer>& buffer) override {
    ModuleCall call(*this);
    return Announce(nullptr, iSize, pPrivate, buffer);
  }
  GC_ERROR AnnounceCompositeBuffer(size_t, void**, size_t*, void*, CountedPtr<GenTLBuffer>&) override {
    return Unsupported();
  }
  void UnannounceBuffer(const CountedPtr<GenTLBuffer>& buffer) override {
    ModuleCall call(*this);
    announced_.erase(Raw(buffer.get()));
    State().unannounced.fetch_add(1);
  }
  GC_ERROR RevokeBuffer(const CountedPtr<GenTLBuffer>& buffer, void** pBuffer, void** pPrivate) override {
    ModuleCall call(*this);
    FakeBuffer* const fake = Find(Raw(buffer.get()));
    if (fake == nullptr) return Refuse(GC_ERR_INVALID_HANDLE, "RevokeBuffer: invalid buffer handle");
    if (pBuffer != nullptr) *pBuffer = fake->Memory();
    if (pPrivate != nullptr) *pPrivate = fake->User();
    announced_.erase(Raw(buffer.get()));
    State().revoked.fetch_add(1);
    return GC_ERR_SUCCESS;
  }

protected:
  void OnActivate() override {
    InitStandardEvents(true, false, 0);
    SetEventsInitialized();
  }
  int32_t OnClose() override {
    State().NoteClosed(Raw(this));
    if (State().failStreamClose.load()) return Refuse(GC_ERR_ERROR, "Close: the stream could not be stopped");
    return GC_ERR_SUCCESS;
  }
  bool OnUnregisterEvent(EVENT_TYPE) override {
    State().undoneRegistrations.fetch_add(1);
    return true;
  }

private:
  GC_ERROR Unsupported() {
    ModuleCall call(*this);
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "FakeStream: not implemented");
  }
  GC_ERROR Announce(void* memory, size_t size, void* user, CountedPtr<GenTLBuffer>& out) {
    if (size == 0) return Refuse(GC_ERR_BUFFER_TOO_SMALL, "AnnounceBuffer: announcing zero-sized buffer/segment");
    CountedPtr<GenTLBuffer> buffer(new FakeBuffer(memory, size, user));
    buffer->Activate();
    announced_.emplace(Raw(buffer.get()), buffer);
    out = buffer;
    return GC_ERR_SUCCESS;
  }
  FakeBuffer* Find(void* handle) {
    const auto it = announced_.find(handle);
    return it == announced_.end() ? nullptr : static_cast<FakeBuffer*>(it->second.get());
  }

  std::map<void*, CountedPtr<GenTLBuffer>> announced_;
};

class FakeDeviceTag : public DeviceTag {
public:
  std::string GetID() const override { return "DEV0"; }
  bool IsSameDevice(const DeviceTag& other) const override { return other.GetID() == GetID(); }
  std::string GetVendorName() const override { return "Test Vendor"; }
  std::string GetModelName() const override { return "TestModel"; }
  std::string GetVersion() const override { return "1"; }
  std::string GetSerialNumber() const override { return "0001"; }
  bool IsUserDefinedNameAvailable() const override { return false; }
  std::string GetManufacturerInfo() const override { return {}; }
  uint32_t GetTLVersionMajor() const override { return 1; }
  uint32_t GetTLVersionMinor() const override { return 6; }
  bool IsNoAccess() const override { return false; }
  bool IsAvailable() const override { return true; }
  void CopyFrom(const DeviceTag&) override {}
  bool MatchesProbe(const std::string&, const std::string&) const override { return false; }
};

class FakeRemoteDevice : public GenTLVirtualRemoteDevice {
public:
  explicit FakeRemoteDevice(const CountedPtr<DeviceTag>& tag) : GenTLVirtualRemoteDevice(tag) {}

protected:
  int32_t OnClose() override {
    State().NoteClosed(Raw(this));
    return GC_ERR_SUCCESS;
  }
};

class FakeDevice : public GenTLLocalDevice {
public:
  FakeDevice()
      : remote_(new FakeRemoteDevice(CountedPtr<DeviceTag>(new FakeDeviceTag()))), stream_(new FakeStream()) {
    remote_->Activate();
    stream_->Activate();
  }
  std::string GetID() override { return "QTLTEST_DEV_DEV0"; }
  std::string GetModuleName() override { return "TLDevice"; }
  std::string GetPortName() override { return "DevicePort"; }

  GC_ERROR GetNumDataStreams(uint32_t* piNumDataStreams) override {
    ModuleCall call(*this);
    if (piNumDataStreams == nullptr) return Refuse(GC_ERR_INVALID_PARAMETER, "GetNumDataStreams: invalid pointer");
    *piNumDataStreams = 1;
    return GC_ERR_SUCCESS;
  }
  GC_ERROR GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) override {
    ModuleCall call(*this);
    if (iIndex != 0) return Refuse(GC_ERR_INVALID_INDEX, "GetDataStreamID: invalid stream index");
    return WriteStringBuffer(sDataStreamID, piSize, "DS0");
  }
  GC_ERROR GetDeviceInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override {
    ModuleCall call(*this);
    if (iInfoCmd == DEVICE_INFO_ID) return WriteInfoString(piType, pBuffer, piSize, GetID());
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetDeviceInfo: unknown device info command requested");
  }
  GC_ERROR DevGetPort(CountedPtr<GenTLRemoteDevice>& remoteDevice) override {
    ModuleCall call(*this);
    Delay();
    remoteDevice = remote_;
    return GC_ERR_SUCCESS;
  }
  GC_ERROR StmOpen(const char* sDataStreamID, CountedPtr<GenTLDataStream>& stream) override {
    ModuleCall call(*this);
    Delay();
    if (sDataStreamID == nullptr || std::string(sDataStreamID) != "DS0") {
      return Refuse(GC_ERR_INVALID_ID, "StmOpen: invalid data stream ID");
    }
    stream = stream_;
    return GC_ERR_SUCCESS;
  }
  bool PushRemoteDeviceEventPacket(const void*, size_t) override { return true; }

protected:
  void OnActivate() override {
    InitStandardEvents(true, false, 0);
    SetEventsInitialized();
  }
  int32_t OnClose() override {
    State().NoteClosed(Raw(this));
    return GC_ERR_SUCCESS;
  }

private:
  static void Delay() {
    if (const int us = State().openDelayMicroseconds.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
  }

  CountedPtr<GenTLRemoteDevice> remote_;
  CountedPtr<GenTLDataStream> stream_;
};

class FakeInterface : public GenTLInterface {
public:
  FakeInterface() : device_(new FakeDevice()) { device_->Activate(); }
  std::string GetID() override { return "IF0"; }
  std::string GetModuleName() override { return "TLInterface"; }
  std::string GetPortName() override { return "InterfacePort"; }

  GC_ERROR GetInterfaceInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override {
    ModuleCall call(*this);
    if (iInfoCmd == INTERFACE_INFO_ID) return WriteInfoString(piType, pBuffer, piSize, GetID());
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetInterfaceInfo: unknown interface info command requested");
  }
  GC_ERROR GetNumDevices(uint32_t* piNumDevices) override {
    ModuleCall call(*this);
    if (piNumDevices == nullptr) return Refuse(GC_ERR_INVALID_PARAMETER, "GetNumDevices: invalid pointer");
    *piNumDevices = 1;
    return GC_ERR_SUCCESS;
  }
  GC_ERROR GetDeviceID(uint32_t iIndex, char* sIDeviceID, size_t* piSize) override {
    ModuleCall call(*this);
    if (iIndex != 0) return Refuse(GC_ERR_INVALID_INDEX, "GetDeviceID: invalid device index");
    return WriteStringBuffer(sIDeviceID, piSize, "DEV0");
  }
  GC_ERROR UpdateDeviceList(bool8_t* pbChanged, uint64_t) override {
    ModuleCall call(*this);
    if (pbChanged != nullptr) *pbChanged = 0;
    return GC_ERR_SUCCESS;
  }
  GC_ERROR GetDeviceInfo(const char*, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override {
    ModuleCall call(*this);
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetDeviceInfo: not implemented");
  }
  GC_ERROR DevOpen(const char* sDeviceID, DEVICE_ACCESS_FLAGS, CountedPtr<GenTLLocalDevice>& device) override {
    ModuleCall call(*this);
    if (sDeviceID == nullptr || std::string(sDeviceID) != "DEV0") {
      return Refuse(GC_ERR_INVALID_ID, "DevOpen: invalid device ID, no such device exists");
    }
    device = device_;
    return GC_ERR_SUCCESS;
  }

protected:
  int32_t OnClose() override {
    State().NoteClosed(Raw(this));
    return GC_ERR_SUCCESS;
  }

private:
  CountedPtr<GenTLLocalDevice> device_;
};

class FakeSystem : public GenTLSystem {
public:
  FakeSystem() : serial_(State().systemsCreated.fetch_add(1) + 1), interface_(new FakeInterface()) {
    interface_->Activate();
  }
  std::string GetID() override { return "QTLTEST_SYSTEM_" + std::to_string(serial_); }
  std::string GetModuleName() override { return "TLSystem"; }
  std::string GetPortName() override { return "TLPort"; }

  GC_ERROR GetTLInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override {
    ModuleCall call(*this);
    if (iInfoCmd == TL_INFO_ID) return WriteInfoString(piType, pBuffer, piSize, GetID());
    if (iInfoCmd == TL_INFO_VENDOR) return WriteInfoString(piType, pBuffer, piSize, GetBranding()->GetVendor());
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetTLInfo: unknown system info command requested");
  }
  GC_ERROR GetNumInterfaces(uint32_t* piNumIfaces) override {
    ModuleCall call(*this);
    switch (State().throwInGetNumInterfaces.load()) {
      case 1: throw std::bad_alloc();
      case 2: throw std::runtime_error("injected");
      default: break;
    }
    if (piNumIfaces == nullptr) return Refuse(GC_ERR_INVALID_PARAMETER, "GetNumInterfaces: invalid pointer");
    *piNumIfaces = 1;
    return GC_ERR_SUCCESS;
  }
  GC_ERROR GetInterfaceID(uint32_t iIndex, char* sInterfaceID, size_t* piSize) override {
    ModuleCall call(*this);
    if (iIndex != 0) return Refuse(GC_ERR_INVALID_INDEX, "GetInterfaceID: invalid interface index");
    return WriteStringBuffer(sInterfaceID, piSize, "IF0");
  }
  GC_ERROR GetInterfaceInfo(const char*, INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override {
    ModuleCall call(*this);
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetInterfaceInfo: not implemented");
  }
  GC_ERROR UpdateInterfaceList(bool8_t* pbChanged, uint64_t) override {
    ModuleCall call(*this);
    if (pbChanged != nullptr) *pbChanged = 0;
    return GC_ERR_SUCCESS;
  }
  GC_ERROR ItfOpen(const char* sIfaceID, CountedPtr<GenTLInterface>& interface) override {
    ModuleCall call(*this);
    if (sIfaceID == nullptr || std::string(sIfaceID) != "IF0") {
      return Refuse(GC_ERR_INVALID_ID, "ItfOpen: invalid interface ID, no such interface exists");
    }
    interface = interface_;
    return GC_ERR_SUCCESS;
  }

protected:
  void OnActivate() override {
    InitStandardEvents(true, false, 0);
    SetEventsInitialized();
  }
  int32_t OnClose() override {
    State().NoteClosed(Raw(this));
    return GC_ERR_SUCCESS;
  }

private:
  int serial_;
  CountedPtr<GenTLInterface> interface_;
};

// The library of the fake transport. `closeHook` runs in the library's
// uninitialisation (the product's own teardown work).
class FakeLibrary : public GenTLLibrary {
public:
  void (*closeHook)() = nullptr;
  bool failInit = false;
  bool noSystem = false;

protected:
  bool RequiresExclusiveUse() override { return false; }
  bool InitTLSpecific() override {
    State().initTLSpecific.fetch_add(1);
    return !failInit;
  }
  bool UninitTLSpecific() override {
    State().uninitTLSpecific.fetch_add(1);
    if (closeHook != nullptr) closeHook();
    return true;
  }
  void AfterBanner() override {}
  CountedPtr<GenTLSystem> CreateSystem() override {
    if (noSystem) return CountedPtr<GenTLSystem>();
    return CountedPtr<GenTLSystem>(new FakeSystem());
  }
};

}  // namespace QtlTest
