#pragma once
// A minimal transport for exercising the producer front: one interface
// "IF0" with one device "DEV0" with one data stream "DS0" (module IDs
// "QTLTEST_ITF_IF0" and "QTLTEST_DEV_DEV0"), buffers over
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
#include "core/modules/InterfaceTag.h"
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
  explicit FakeDevice(const CountedPtr<DeviceTag>& tag) : GenTLLocalDevice(tag) {}

  GC_ERROR DevGetPort(CountedPtr<GenTLRemoteDevice>& remoteDevice) override {
    ModuleCall call(*this);
    Delay();
    return GenTLLocalDevice::DevGetPort(remoteDevice);
  }
  GC_ERROR StmOpen(const char* sDataStreamID, CountedPtr<GenTLDataStream>& stream) override {
    ModuleCall call(*this);
    Delay();
    return GenTLLocalDevice::StmOpen(sDataStreamID, stream);
  }

protected:
  int32_t OnClose() override {
    State().NoteClosed(Raw(this));
    return GenTLLocalDevice::OnClose();
  }
  CountedPtr<GenTLRemoteDeviceEvent> CreateRemoteDeviceEvent() override { return {}; }
  CountedPtr<GenTLRemoteDevice> CreateRemoteDevice() override {
    return CountedPtr<GenTLRemoteDevice>(new FakeRemoteDevice(GetDeviceTag()));
  }
  std::vector<CountedPtr<GenTLDataStream>> CreateDataStreams() override {
    return {CountedPtr<GenTLDataStream>(new FakeStream())};
  }
  GC_ERROR OnDeviceOpen(uint32_t) override { return GC_ERR_SUCCESS; }
  void OnDeviceClose(DeviceTag*) override {}
  bool HasDataStreams() override { return true; }
  bool HasMessageChannel() override { return false; }
  GC_ERROR GetTimestampFrequency(uint64_t& frequency) override {
    frequency = 1000000000;
    return GC_ERR_SUCCESS;
  }
  std::string GetUserDefinedName() override { return {}; }
  GC_ERROR EnableMessageChannel(const CountedPtr<GenTLRemoteDeviceEvent>&) override { return GC_ERR_NOT_AVAILABLE; }
  bool DisableMessageChannel() override { return true; }

private:
  static void Delay() {
    if (const int us = State().openDelayMicroseconds.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
  }
};

class FakeInterfaceTag : public InterfaceTag {
public:
  std::string GetID() const override { return "IF0"; }
  std::string GetDisplayName() const override { return "Fake interface"; }
  bool IsSameInterface(const InterfaceTag& other) const override { return other.GetID() == GetID(); }
  bool MatchesProbe(const std::string&, const std::string&) const override { return false; }
};

class FakeInterface : public GenTLInterface {
public:
  explicit FakeInterface(const CountedPtr<InterfaceTag>& tag) : GenTLInterface(tag) {}

protected:
  int32_t OnClose() override {
    State().NoteClosed(Raw(this));
    return GenTLInterface::OnClose();
  }
  GC_ERROR DiscoverDevices(DeviceTagList& candidates, uint64_t) override {
    candidates.push_back(CountedPtr<DeviceTag>(new FakeDeviceTag()));
    return GC_ERR_SUCCESS;
  }
  CountedPtr<GenTLLocalDevice> CreateDevice(const CountedPtr<DeviceTag>& tag) override {
    return CountedPtr<GenTLLocalDevice>(new FakeDevice(tag));
  }
};

class FakeSystem : public GenTLSystem {
public:
  FakeSystem() : serial_(State().systemsCreated.fetch_add(1) + 1) {}
  // A new identity per system, so that tests can tell two initialisations apart.
  std::string GetID() override { return "QTLTEST_SYSTEM_" + std::to_string(serial_); }

  GC_ERROR GetNumInterfaces(uint32_t* piNumIfaces) override {
    ModuleCall call(*this);
    switch (State().throwInGetNumInterfaces.load()) {
      case 1: throw std::bad_alloc();
      case 2: throw std::runtime_error("injected");
      default: break;
    }
    return GenTLSystem::GetNumInterfaces(piNumIfaces);
  }

protected:
  int32_t OnClose() override {
    State().NoteClosed(Raw(this));
    return GenTLSystem::OnClose();
  }
  GC_ERROR DiscoverInterfaces(InterfaceTagList& candidates, uint64_t) override {
    candidates.push_back(CountedPtr<InterfaceTag>(new FakeInterfaceTag()));
    return GC_ERR_SUCCESS;
  }
  CountedPtr<GenTLInterface> CreateInterface(const CountedPtr<InterfaceTag>& tag) override {
    return CountedPtr<GenTLInterface>(new FakeInterface(tag));
  }

private:
  int serial_;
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
