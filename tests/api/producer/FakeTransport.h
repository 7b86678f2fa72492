/*
 * Fakes for every module level, from library and system through interface, device and remote
 * device to data stream and buffer, each overriding the core hooks with fixed answers or with
 * switches a test sets. The library creates a FakeSystem, whose discovery yields one
 * FakeInterface, whose discovery yields one FakeDevice, which creates one FakeStream and one
 * FakeRemoteDevice. FakeStream replaces the acquisition engine with two queues under one mutex.
 * Buffers the core queues go to `empty_` for the test to take, fill and hand back as posted
 * results, and the acquisition thread takes them from `results_`. Close hooks, unannounce and
 * revoke counts, init counts and failure switches all go through the one object State() returns.
 */
#pragma once
// A minimal transport for exercising the producer front: one interface
// "IF0" with one device "DEV0" with one data stream "DS0" (module IDs
// "QTLTEST_ITF_IF0" and "QTLTEST_DEV_DEV0"), buffers over
// consumer or own memory, and a library whose hooks can be made to fail.
// Every module call is counted and every close hook noted in the shared
// TestProducerState; the user of this header defines QtlTest::State().

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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
#include "core/modules/StreamTag.h"
#include "tests/api/producer/TestProducerState.h"

namespace QtlTest {

using namespace GenTLCore;

TestProducerState& State();

// The implicit conversion goes through GenTLHandle*, so the key is the address of the handle base,
// not necessarily that of the derived object.
inline void* Raw(GenTLHandle* object) { return object; }

// Holds the handle's lock for one module call; the destructor unlocks even when the call throws,
// as FakeSystem::GetNumInterfaces can.
class ModuleCall {
public:
  explicit ModuleCall(GenTLHandle& handle) : handle_(handle) { handle_.Lock(); }
  ~ModuleCall() { handle_.Unlock(); }

private:
  GenTLHandle& handle_;
};

// Records the last error and returns the same code, so a hook can `return Refuse(...)` in one
// step.
inline GC_ERROR Refuse(GC_ERROR code, const char* text) {
  SetLastError(code, text);
  return code;
}

// A fixed stream identity, "DS0" with in-device ID "0", that matches no probe.
class FakeStreamTag : public StreamTag {
public:
  std::string GetName() const override { return "DS0"; }
  std::string GetIdInDevice() const override { return "0"; }
  std::string GetDisplayName() const override { return "Fake data stream"; }
  bool MatchesProbe(const std::string&, const std::string&) const override { return false; }
};

// What a filled fake buffer reports about its frame.
struct FakeFrame {
  uint64_t timestamp = 0;
  uint64_t frameId = 0;
  size_t width = 0;
  size_t height = 0;
  uint64_t pixelFormat = 0;
  bool containsChunks = false;
  // 0: `chunks` as given; 1: GEV layout of `chunkSize` bytes at the start
  // of the buffer; 2: the same little-endian (U3V).
  int chunkLayout = 0;
  uint64_t chunkSize = 0;
  std::vector<SINGLE_CHUNK_DATA> chunks;
  uint32_t parts = 0;  // 0: multi-part hooks left to the base class
};

// Buffer whose info getters answer from `frame`, which Fill sets and CopyCustomFill copies from
// another fake buffer.
class FakeBuffer : public GenTLBuffer {
public:
  FakeBuffer(void* memory, size_t size, void* user, bool auxiliary, const CountedPtr<StreamTag>& tag)
      : GenTLBuffer(memory, size, user, auxiliary, tag) {}
  FakeBuffer(const std::vector<BufferBlock>& blocks, void* user, const CountedPtr<StreamTag>& tag)
      : GenTLBuffer(blocks, user, tag) {}

  void* Memory() const { return GetBaseAddress(); }
  size_t Size() const { return static_cast<size_t>(GetTotalSize()); }
  void* User() const { return GetUserPointer(); }

  // Writes a frame into the first block (cut to its size) and marks the
  // buffer filled, as a transport's worker does.
  void Fill(const void* data, size_t size, const FakeFrame& f = FakeFrame(), bool complete = true) {
    RecursiveLock lock(GetLock());
    // The copy is cut to the buffer size: a 100-byte frame into a 64-byte buffer copies 64,
    // reports dataSize 100 and sets largerThanBuffer.
    const size_t n = std::min<size_t>(size, static_cast<size_t>(GetBufferSize()));
    // With null data nothing is copied, but the fill still reports n bytes filled.
    if (n > 0 && data != nullptr) std::memcpy(GetBaseAddress(), data, n);
    frame = f;
    BufferFill fill;
    fill.sizeFilled = n;
    fill.dataSize = size;
    fill.complete = complete ? 1 : 0;
    fill.largerThanBuffer = size > n ? 1 : 0;
    SetFilled(fill);
  }

  FakeFrame frame;  // under the buffer lock
  // Counts the base class's OnMemoryChanged notifications.
  std::atomic<int> memoryChanges{0};

protected:
  // Reports frame.timestamp multiplied by 1000, so a timestamp of 5 gives 5000.
  GC_ERROR GetTimestampNs(uint64_t& v) override { return Set(v, frame.timestamp * 1000); }
  GC_ERROR GetTimestamp(uint64_t& v) override { return Set(v, frame.timestamp); }
  GC_ERROR GetWidth(size_t& v) override { return Set(v, frame.width); }
  GC_ERROR GetHeight(size_t& v) override { return Set(v, frame.height); }
  GC_ERROR GetXOffset(size_t& v) override { return Set<size_t>(v, 0); }
  GC_ERROR GetYOffset(size_t& v) override { return Set<size_t>(v, 0); }
  GC_ERROR GetXPadding(size_t& v) override { return Set<size_t>(v, 0); }
  GC_ERROR GetYPadding(size_t& v) override { return Set<size_t>(v, 0); }
  GC_ERROR GetDeliveredImageHeight(size_t& v) override { return Set(v, frame.height); }
  GC_ERROR GetFrameId(uint64_t& v) override { return Set(v, frame.frameId); }
  // An image counts as present whenever the width is non-zero.
  GC_ERROR GetImagePresent(bool& v) override { return Set(v, frame.width != 0); }
  GC_ERROR GetImageOffset(size_t& v) override { return Set<size_t>(v, 0); }
  GC_ERROR GetPayloadType(uint32_t& v) override { return Set<uint32_t>(v, 1); }
  GC_ERROR GetPixelFormat(uint64_t& v) override { return Set(v, frame.pixelFormat); }
  GC_ERROR GetPixelFormatNamespace(uint32_t& v) override { return Set<uint32_t>(v, 2); }
  GC_ERROR GetDeliveredChunkPayloadSize(size_t& v) override { return Set<size_t>(v, frame.chunkSize); }
  GC_ERROR GetChunkLayoutId(uint64_t& v) override { return Set<uint64_t>(v, 0); }
  GC_ERROR GetFileName(std::string& v) override { return Set<std::string>(v, "frame.raw"); }
  GC_ERROR GetPixelEndianness(int32_t& v) override { return Set<int32_t>(v, 1); }
  GC_ERROR GetContainsChunkData(bool& v) override { return Set(v, frame.containsChunks); }

  // With `parts` at 0, all four part hooks defer to GenTLBuffer; otherwise part n reports size
  // 100+n, region 300+n and purpose 400+n, so part 2 gives 102, 302 and 402.
  GC_ERROR GetNumParts(uint32_t* count) override {
    if (frame.parts == 0) return GenTLBuffer::GetNumParts(count);
    *count = frame.parts;
    return GC_ERR_SUCCESS;
  }
  GC_ERROR GetPartDataSize(uint32_t part, size_t& v) override {
    if (frame.parts == 0) return GenTLBuffer::GetPartDataSize(part, v);
    return Set<size_t>(v, 100 + part);
  }
  GC_ERROR GetPartRegionId(uint32_t part, uint64_t& v) override {
    if (frame.parts == 0) return GenTLBuffer::GetPartRegionId(part, v);
    return Set<uint64_t>(v, 300 + part);
  }
  GC_ERROR GetPartDataPurposeId(uint32_t part, uint64_t& v) override {
    if (frame.parts == 0) return GenTLBuffer::GetPartDataPurposeId(part, v);
    return Set<uint64_t>(v, 400 + part);
  }

  // Only a FakeBuffer source passes on its frame; with any other source `frame` stays as it was.
  void CopyCustomFill(GenTLBuffer& source) override {
    if (auto* fake = dynamic_cast<FakeBuffer*>(&source)) frame = fake->frame;
  }
  void OnMemoryChanged() override { memoryChanges.fetch_add(1); }
  // Layouts 1 and 2 parse `chunkSize` bytes from the buffer; any other value returns the scripted
  // `chunks` unchanged.
  GC_ERROR GetChunkList(std::vector<SINGLE_CHUNK_DATA>& chunks) override {
    if (frame.chunkLayout == 1) return ParseGevChunks(frame.chunkSize, chunks);
    if (frame.chunkLayout == 2) return ParseU3vChunks(frame.chunkSize, chunks);
    chunks = frame.chunks;
    return GC_ERR_SUCCESS;
  }
  // Only BUFFER_INFO_CUSTOM_ID is answered here, with 4242; every other command goes to the base
  // class.
  GC_ERROR GetCustomInfo(BUFFER_INFO_CMD cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override {
    if (cmd == BUFFER_INFO_CUSTOM_ID) return WriteInfoUInt32(piType, pBuffer, piSize, 4242);
    return GenTLBuffer::GetCustomInfo(cmd, piType, pBuffer, piSize);
  }
  GC_ERROR GetCustomPartInfo(uint32_t part, BUFFER_PART_INFO_CMD cmd, INFO_DATATYPE* piType, void* pBuffer,
                             size_t* piSize) override {
    // Part n answers 4300+n for the custom ID, so part 1 gives 4301.
    if (cmd == BUFFER_PART_INFO_CUSTOM_ID) return WriteInfoUInt32(piType, pBuffer, piSize, 4300 + part);
    return GenTLBuffer::GetCustomPartInfo(part, cmd, piType, pBuffer, piSize);
  }
  // Notes the close under the handle address and always succeeds.
  int32_t OnClose() override {
    State().NoteClosed(Raw(this));
    return GC_ERR_SUCCESS;
  }

private:
  template <class T, class U>
  static GC_ERROR Set(T& out, const U& value) {
    out = static_cast<T>(value);
    return GC_ERR_SUCCESS;
  }
};

// A data stream over a scripted engine: the test takes the buffers handed to
// the engine, fills them and hands them over, or reports an engine status;
// the stream's acquisition thread waits for exactly that.
class FakeStream : public GenTLDataStream {
public:
  FakeStream() : FakeStream(CountedPtr<StreamTag>(new FakeStreamTag())) {}
  // The tag is kept so every buffer this stream creates carries the same stream tag.
  explicit FakeStream(const CountedPtr<StreamTag>& tag) : GenTLDataStream(tag), tag_(tag) {}

  // ---- Hook answers; set them before the stream is used ----
  bool definesPayloadSize = false;
  bool requiresPayloadSize = false;
  // Atomic, unlike the plain answers, so a test may change it while the stream is in use; the same
  // holds for the atomic switches below.
  std::atomic<uint64_t> payloadSize{0};
  std::vector<uint64_t> flows;
  bool genDC = false;
  std::vector<uint8_t> prefetchDescriptor;
  GC_ERROR configureResult = GC_ERR_SUCCESS;
  GC_ERROR startDeviceResult = GC_ERR_SUCCESS;
  GC_ERROR openResult = GC_ERR_SUCCESS;
  std::atomic<bool> prepareUserBuffers{true};
  std::atomic<bool> prepareAuxBuffers{true};
  std::atomic<bool> stopDeviceResult{true};
  std::atomic<bool> deconfigureResult{true};
  std::atomic<bool> failCreate{false};
  std::atomic<bool> failThreadStart{false};
  std::atomic<bool> failEngineStart{false};
  std::atomic<bool> engineSchedulingAnswers{false};
  std::atomic<uint64_t> engineUnderruns{0};
  // Runs on the acquisition thread as it takes a filled buffer from the
  // engine; set before the acquisition starts.
  std::function<void()> onFilledTaken;

  // ---- What happened ----
  std::atomic<int> configureCalls{0};
  std::atomic<int> deconfigureCalls{0};
  std::atomic<int> startDeviceCalls{0};
  std::atomic<int> stopDeviceCalls{0};
  std::atomic<int> stopEngineCalls{0};
  std::atomic<int> streamCloseCalls{0};
  std::atomic<int> engineSchedulingCalls{0};
  std::atomic<int32_t> enginePolicy{0};
  std::atomic<int32_t> enginePriority{0};

  // ---- The scripted engine ----
  // The oldest buffer handed to the engine and not yet taken, waiting up to
  // `timeoutMs`; null when none came.
  FakeBuffer* TakeEmpty(int timeoutMs = 2000) {
    std::unique_lock<std::mutex> lock(engineMutex_);
    // Waits on the shared condition variable until the queue is non-empty; on timeout it returns
    // null and takes nothing.
    if (!engineCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !empty_.empty(); }))
      return nullptr;
    GenTLBuffer* b = empty_.front();
    empty_.pop_front();
    return static_cast<FakeBuffer*>(b);
  }
  // The same, taking the oldest auxiliary (or user) buffer only.
  FakeBuffer* TakeEmptyOf(bool auxiliary, int timeoutMs = 2000) {
    std::unique_lock<std::mutex> lock(engineMutex_);
    // Searches from the front, so the oldest buffer of the wanted kind is found, even if other
    // buffers are queued ahead of it.
    auto match = [&] {
      return std::find_if(empty_.begin(), empty_.end(),
                          [&](GenTLBuffer* b) { return b->IsAuxiliary() == auxiliary; });
    };
    if (!engineCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return match() != empty_.end(); }))
      return nullptr;
    // The search is repeated under the same lock after the wait, so the iterator erased is valid.
    const auto it = match();
    GenTLBuffer* b = *it;
    empty_.erase(it);
    return static_cast<FakeBuffer*>(b);
  }
  // Hands a filled buffer to the acquisition thread.
  void HandOver(GenTLBuffer* buffer) { Post(EngineFilled, buffer); }
  // Makes WaitForFilledBuffer answer a status (with no buffer).
  void Post(int status, GenTLBuffer* buffer = nullptr) {
    std::lock_guard<std::mutex> lock(engineMutex_);
    results_.emplace_back(status, buffer);
    // notify_all because one condition variable serves WaitForFilledBuffer, TakeEmpty and
    // WaitResultsTaken alike.
    engineCv_.notify_all();
  }
  // Takes the next empty buffer, fills it and hands it over; false when the
  // engine had none.
  bool FillNext(const void* data, size_t size, const FakeFrame& f = FakeFrame(), int timeoutMs = 2000) {
    FakeBuffer* b = TakeEmpty(timeoutMs);
    if (b == nullptr) return false;
    // Marks the fill complete, since Fill's `complete` argument defaults to true.
    b->Fill(data, size, f);
    HandOver(b);
    return true;
  }
  size_t EngineEmptyCount() {
    std::lock_guard<std::mutex> lock(engineMutex_);
    return empty_.size();
  }
  // True once the acquisition thread has taken every posted result.
  bool WaitResultsTaken(int timeoutMs = 2000) {
    std::unique_lock<std::mutex> lock(engineMutex_);
    // WaitForFilledBuffer notifies after each pop, so this wakes as the queue drains.
    return engineCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return results_.empty(); });
  }

  // Counted before the base unannounces, so the count includes calls whatever the base does.
  void UnannounceBuffer(const CountedPtr<GenTLBuffer>& buffer) override {
    State().unannounced.fetch_add(1);
    GenTLDataStream::UnannounceBuffer(buffer);
  }
  GC_ERROR RevokeBuffer(const CountedPtr<GenTLBuffer>& buffer, void** pBuffer, void** pPrivate) override {
    // Only successful revokes are counted.
    const GC_ERROR rc = GenTLDataStream::RevokeBuffer(buffer, pBuffer, pPrivate);
    if (rc == GC_ERR_SUCCESS) State().revoked.fetch_add(1);
    return rc;
  }
  using GenTLDataStream::StopStreaming;

protected:
  bool DefinesPayloadSize() override { return definesPayloadSize; }
  bool RequiresPayloadSize() override { return requiresPayloadSize; }
  uint64_t GetPayloadSize() override { return payloadSize.load(); }
  std::vector<uint64_t> GetFlowSizes() override { return flows; }
  GC_ERROR GetCustomStreamInfo(STREAM_INFO_CMD cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override {
    // Only STREAM_INFO_CUSTOM_ID + 1 is answered here, with 77; other commands,
    // STREAM_INFO_CUSTOM_ID among them, go to the base class.
    if (cmd == STREAM_INFO_CUSTOM_ID + 1) return WriteInfoUInt32(piType, pBuffer, piSize, 77);
    return GenTLDataStream::GetCustomStreamInfo(cmd, piType, pBuffer, piSize);
  }
  CountedPtr<GenTLBuffer> CreateBuffer(void* address, uint64_t size, void* user, bool auxiliary) override {
    // With failCreate set, both creators return an empty pointer instead of a buffer.
    if (failCreate.load()) return CountedPtr<GenTLBuffer>();
    return CountedPtr<GenTLBuffer>(new FakeBuffer(address, static_cast<size_t>(size), user, auxiliary, tag_));
  }
  CountedPtr<GenTLBuffer> CreateCompositeBuffer(const std::vector<BufferBlock>& blocks, void* user, bool) override {
    if (failCreate.load()) return CountedPtr<GenTLBuffer>();
    return CountedPtr<GenTLBuffer>(new FakeBuffer(blocks, user, tag_));
  }
  GC_ERROR ConfigureStream() override {
    configureCalls.fetch_add(1);
    return configureResult;
  }
  bool PrepareBuffer(GenTLBuffer& buffer) override {
    // User and auxiliary buffers each take their own preparation answer.
    return buffer.IsAuxiliary() ? prepareAuxBuffers.load() : prepareUserBuffers.load();
  }
  bool DeconfigureStream() override {
    deconfigureCalls.fetch_add(1);
    return deconfigureResult.load();
  }
  GC_ERROR StartDeviceStreaming() override {
    startDeviceCalls.fetch_add(1);
    return startDeviceResult;
  }
  bool StopDeviceStreaming() override {
    stopDeviceCalls.fetch_add(1);
    return stopDeviceResult.load();
  }
  // After the stop, WaitForFilledBuffer still hands out results already posted and answers
  // EngineStopped only once `results_` is empty.
  void StopEngine() override {
    stopEngineCalls.fetch_add(1);
    std::lock_guard<std::mutex> lock(engineMutex_);
    stopped_ = true;
    engineCv_.notify_all();
  }
  bool StartEngine() override {
    // A failing start returns before taking the lock, leaving the engine state as it was.
    if (failEngineStart.load()) return false;
    std::lock_guard<std::mutex> lock(engineMutex_);
    stopped_ = false;
    // Results left from an earlier run are dropped; buffers still queued in `empty_` are kept.
    results_.clear();
    return true;
  }
  void QueueBufferToEngine(GenTLBuffer& buffer) override {
    std::lock_guard<std::mutex> lock(engineMutex_);
    empty_.push_back(&buffer);
    // `started_` counts every buffer ever queued and is reported as engine statistic 0.
    ++started_;
    engineCv_.notify_all();
  }
  int WaitForFilledBuffer(GenTLBuffer*& buffer) override {
    std::unique_lock<std::mutex> lock(engineMutex_);
    // Blocks until a result is posted or the engine is stopped.
    engineCv_.wait(lock, [&] { return stopped_ || !results_.empty(); });
    if (results_.empty()) return EngineStopped;
    const auto [status, filled] = results_.front();
    results_.pop_front();
    // Wakes WaitResultsTaken and other waiters now that one result is gone.
    engineCv_.notify_all();
    buffer = filled;
    // The hook runs with engineMutex_ held, so it must not call this stream's engine methods,
    // which lock the same non-recursive mutex.
    if (status == EngineFilled && filled != nullptr && onFilledTaken) onFilledTaken();
    return status;
  }
  // Returns both the buffers still queued as empty and the buffers inside posted results; results
  // that carry only a status add nothing, and both queues end empty.
  void ReclaimEngineBuffers(std::vector<GenTLBuffer*>& buffers) override {
    std::lock_guard<std::mutex> lock(engineMutex_);
    buffers.insert(buffers.end(), empty_.begin(), empty_.end());
    for (const auto& r : results_)
      if (r.second != nullptr) buffers.push_back(r.second);
    empty_.clear();
    results_.clear();
  }
  // Kind 0 gives every buffer ever queued, kind 1 the empties waiting now, and any other kind the
  // scripted underrun count.
  uint64_t GetEngineStatistic(int kind) override {
    std::lock_guard<std::mutex> lock(engineMutex_);
    switch (kind) {
      case 0: return started_;
      case 1: return empty_.size();
      default: return engineUnderruns.load();
    }
  }
  GC_ERROR OnStreamOpen() override { return openResult; }
  void OnStreamClose() override { streamCloseCalls.fetch_add(1); }
  // The requested policy and priority are stored whatever the answer, and
  // GetEngineThreadScheduling reports them back.
  bool SetEngineThreadScheduling(int32_t policy, int32_t priority) override {
    engineSchedulingCalls.fetch_add(1);
    enginePolicy = policy;
    enginePriority = priority;
    return engineSchedulingAnswers.load();
  }
  bool GetEngineThreadScheduling(int32_t& policy, int32_t& priority) override {
    policy = enginePolicy;
    priority = enginePriority;
    return engineSchedulingAnswers.load();
  }
  bool IsGenDCStreaming() override { return genDC; }
  std::vector<uint8_t> GetPrefetchDescriptor() override { return prefetchDescriptor; }
  // With failThreadStart set, the base thread start is never attempted.
  bool StartAcquisitionThread() override {
    if (failThreadStart.load()) return false;
    return GenTLDataStream::StartAcquisitionThread();
  }

  int32_t OnClose() override {
    // The base close runs first; the close is then noted and, if failStreamClose is set, its
    // result is replaced by a refusal with a last error.
    const int32_t rc = GenTLDataStream::OnClose();
    State().NoteClosed(Raw(this));
    if (State().failStreamClose.load()) return Refuse(GC_ERR_ERROR, "Close: the stream could not be stopped");
    return rc;
  }
  // Counts each undone event registration and always reports success.
  bool OnUnregisterEvent(EVENT_TYPE) override {
    State().undoneRegistrations.fetch_add(1);
    return true;
  }

private:
  CountedPtr<StreamTag> tag_;
  // Guards `empty_`, `results_`, `stopped_` and `started_`.
  std::mutex engineMutex_;
  std::condition_variable engineCv_;
  // Buffers queued to the engine and not yet taken by the test, oldest first.
  std::deque<GenTLBuffer*> empty_;
  // Posted (status, buffer) pairs in the order WaitForFilledBuffer returns them.
  std::deque<std::pair<int, GenTLBuffer*>> results_;
  bool stopped_ = false;
  uint64_t started_ = 0;
};

// A fixed device identity "DEV0"; two tags count as the same device when their IDs are equal, and
// CopyFrom copies nothing.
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

// Remote device that only notes its close.
class FakeRemoteDevice : public GenTLVirtualRemoteDevice {
public:
  explicit FakeRemoteDevice(const CountedPtr<DeviceTag>& tag) : GenTLVirtualRemoteDevice(tag) {}

protected:
  int32_t OnClose() override {
    State().NoteClosed(Raw(this));
    return GC_ERR_SUCCESS;
  }
};

// Device whose port and stream-open calls lock the device and may sleep before passing on to
// GenTLLocalDevice.
class FakeDevice : public GenTLLocalDevice {
public:
  explicit FakeDevice(const CountedPtr<DeviceTag>& tag) : GenTLLocalDevice(tag) {}

  GC_ERROR DevGetPort(CountedPtr<GenTLRemoteDevice>& remoteDevice) override {
    ModuleCall call(*this);
    // The sleep happens with the device locked, so other calls that lock the same device wait
    // behind it.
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
  // An empty pointer, so no remote-device event object is created.
  CountedPtr<GenTLRemoteDeviceEvent> CreateRemoteDeviceEvent() override { return {}; }
  CountedPtr<GenTLRemoteDevice> CreateRemoteDevice() override {
    return CountedPtr<GenTLRemoteDevice>(new FakeRemoteDevice(GetDeviceTag()));
  }
  std::vector<CountedPtr<GenTLDataStream>> CreateDataStreams() override {
    // Each call makes a new FakeStream with its own default tag.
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
    // A delay of 0 skips the sleep.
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

// A device found by a direct probe for its address.
class ProbedDeviceTag : public FakeDeviceTag {
public:
  explicit ProbedDeviceTag(std::string address) : address_(std::move(address)) {}
  // The ID is "ip-" followed by the probed address, so address "abc" gives "ip-abc".
  std::string GetID() const override { return "ip-" + address_; }
  bool IsSameDevice(const DeviceTag& other) const override { return other.GetID() == GetID(); }
  bool MatchesProbe(const std::string& key, const std::string& value) const override {
    // Matches only the key "ip" with exactly the stored address.
    return key == "ip" && value == address_;
  }

private:
  std::string address_;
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
    // Each discovery reports the same single FakeDeviceTag.
    candidates.push_back(CountedPtr<DeviceTag>(new FakeDeviceTag()));
    return GC_ERR_SUCCESS;
  }
  GC_ERROR ProbeSpecificDevice(const std::string& key, const std::string& value, CountedPtr<DeviceTag>& tag) override {
    // Any key other than "ip" leaves `tag` untouched and still succeeds.
    if (key == "ip") tag = CountedPtr<DeviceTag>(new ProbedDeviceTag(value));
    return GC_ERR_SUCCESS;
  }
  CountedPtr<GenTLLocalDevice> CreateDevice(const CountedPtr<DeviceTag>& tag) override {
    return CountedPtr<GenTLLocalDevice>(new FakeDevice(tag));
  }
};

class FakeSystem : public GenTLSystem {
public:
  // The serial is the shared count before this system was added, plus one, so the first system is
  // 1 and its ID "QTLTEST_SYSTEM_1".
  FakeSystem() : serial_(State().systemsCreated.fetch_add(1) + 1) {}
  // A new identity per system, so that tests can tell two initialisations apart.
  std::string GetID() override { return "QTLTEST_SYSTEM_" + std::to_string(serial_); }

  GC_ERROR GetNumInterfaces(uint32_t* piNumIfaces) override {
    ModuleCall call(*this);
    // 1 throws bad_alloc and 2 throws runtime_error after the lock is taken; ModuleCall releases
    // it during unwinding.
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
    // Each discovery reports the same single FakeInterfaceTag.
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
    // Counted even when failInit makes the initialisation fail.
    State().initTLSpecific.fetch_add(1);
    return !failInit;
  }
  bool UninitTLSpecific() override {
    // Counted before the hook runs; uninitialisation always reports success.
    State().uninitTLSpecific.fetch_add(1);
    if (closeHook != nullptr) closeHook();
    return true;
  }
  void AfterBanner() override {}
  CountedPtr<GenTLSystem> CreateSystem() override {
    // With noSystem set, no system is created and an empty pointer is returned.
    if (noSystem) return CountedPtr<GenTLSystem>();
    return CountedPtr<GenTLSystem>(new FakeSystem());
  }
};

}  // namespace QtlTest
