#pragma once
// The product's data stream: the acquisition engine behind the framework's
// data stream. A frame worker takes the sensor's frames from the device's
// SensorInterface, copies each GenDC container into the oldest buffer the
// framework handed to the engine (straight from the SDK's frame, one copy),
// hands the frame back and passes the buffer to the framework's acquisition
// thread. It also publishes the lost-frame count and the buffers-discarded
// switch, and fires the buffers-discarded and frame-arrived events.
//
// Locks: the input lock guards the input queue only (a consumer queueing a
// buffer holds that buffer's lock, so the worker fills a buffer after taking
// it out, without the input lock); the output waitable guards the stop flag
// and the output queue. No sensor command under either: a slow sensor never
// holds up DSQueueBuffer or DSFlushQueue; nor does the lost-frame register,
// whose read lets go of the stream's lock while it waits for the sensor. The framework reclaims the engine's
// buffers only after the stop has joined the worker, so none is half filled.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/RecursiveMutex.h"
#include "core/SimpleThread.h"
#include "core/Waitable.h"
#include "core/modules/BufferRing.h"
#include "core/modules/GenTLDataStream.h"
#include "core/modules/StreamTag.h"
#include "sdk/core/QuelmarSdk.h"

namespace GenTLCore::Virel {

class SensorInterface;

// The device's one stream: named after the device.
class StreamTagOV : public StreamTag {
 public:
  explicit StreamTagOV(std::string name) : name_(std::move(name)) {}
  std::string GetName() const override { return name_; }
  std::string GetIdInDevice() const override { return "0"; }
  std::string GetDisplayName() const override { return "Primary data stream of the device"; }
  bool MatchesProbe(const std::string&, const std::string&) const override { return false; }

 private:
  std::string name_;
};

// The SDK's frame functions the worker reads a frame with; a test may pass a
// stand-in.
struct StreamFrameFunctions {
  int (*GetFrameID)(FrameHandle_t* frame, uint64_t* id);
  int (*GetDataSize)(FrameHandle_t* frame, uint64_t* size);
  int (*GetRawData)(FrameHandle_t* frame, void* buffer, int32_t size);
  int (*GetRawDataRange)(FrameHandle_t* frame, uint64_t offset, void* buffer, uint64_t size);
};

inline const StreamFrameFunctions& QuelmarStreamFrameFunctions() {
  static const StreamFrameFunctions functions{&Quelmar_GetFrameID, &Quelmar_GetDataSize, &Quelmar_GetRawData,
                                              &Quelmar_GetRawDataRange};
  return functions;
}

class GenTLDataStreamOV : public GenTLDataStream {
 public:
  static constexpr uint32_t BuffersDiscardedEventId = 0xBBBBBB02u;
  static constexpr uint32_t FrameArrivedEventId = 0xDDDDDD01u;
  static constexpr size_t kModuleEventDataSize = 8;

  enum CustomRegisterId : uint32_t {
    RegLostFrameCount = 14001,
    RegEventNotification = 14002,
  };

  // The custom register records; the module description is written from them.
  static std::span<const RegisterDesc> CustomRegisterTable();

  GenTLDataStreamOV(const CountedPtr<StreamTag>& tag, const CountedPtr<SensorInterface>& sensor,
                    const StreamFrameFunctions& frames = QuelmarStreamFrameFunctions());
  ~GenTLDataStreamOV() override;

  // Fires 0xBBBBBB02 with {device lost frames, producer drops} when switched
  // on. The device count is refreshed only when the sensor's command channel
  // is free; otherwise the last known count goes out.
  void FireBuffersDiscarded();

  const CountedPtr<SensorInterface>& Sensor() const { return sensor_; }
  // Threads that copy a large frame beside the worker (0: the worker
  // alone); taken at the next StartEngine. By default a few, fewer on a
  // machine with few processors.
  void SetCopyHelpers(int helpers);
  static int DefaultCopyHelpers();
  bool IsWorkerRunning() { return worker_.IsRunning(); }
  // The worker's actual scheduling while it runs (for tests and logs).
  bool WorkerScheduling(int& policy, int& priority) { return worker_.GetSchedulingParameters(policy, priority); }

 protected:
  bool DefinesPayloadSize() override { return false; }
  bool RequiresPayloadSize() override { return true; }
  uint64_t GetPayloadSize() override;
  std::vector<uint64_t> GetFlowSizes() override;
  std::vector<uint8_t> GetFlowMappingTable() override;
  CountedPtr<GenTLBuffer> CreateBuffer(void* address, uint64_t size, void* userPointer, bool auxiliary) override;
  CountedPtr<GenTLBuffer> CreateCompositeBuffer(const std::vector<BufferBlock>& blocks, void* userPointer,
                                                bool auxiliary) override;
  GC_ERROR ConfigureStream() override { return GC_ERR_SUCCESS; }
  bool PrepareBuffer(GenTLBuffer& buffer) override;
  bool DeconfigureStream() override { return true; }
  // The device acquisition is started by the remote device's AcquisitionStart.
  GC_ERROR StartDeviceStreaming() override { return GC_ERR_SUCCESS; }
  bool StopDeviceStreaming() override { return true; }
  void StopEngine() override;
  bool StartEngine() override;
  void QueueBufferToEngine(GenTLBuffer& buffer) override;
  int WaitForFilledBuffer(GenTLBuffer*& buffer) override;
  void ReclaimEngineBuffers(std::vector<GenTLBuffer*>& buffers) override;
  // Kind 2 (underruns): the frames dropped since the stream was opened
  // because no buffer was queued; 0 for the other kinds.
  uint64_t GetEngineStatistic(int kind) override;
  GC_ERROR OnStreamOpen() override;
  void OnStreamClose() override {}
  bool SetEngineThreadScheduling(int32_t policy, int32_t priority) override;
  bool GetEngineThreadScheduling(int32_t& policy, int32_t& priority) override;
  bool IsGenDCStreaming() override { return true; }
  std::vector<uint8_t> GetPrefetchDescriptor() override;

  void OnExtendRegMap() override;
  GC_ERROR ReadCustomUInt32(uint32_t id, uint32_t& value) override;
  GC_ERROR WriteCustomUInt32(uint32_t id, uint32_t value) override;
  bool WantsModuleEvent(size_t* dataSize) override;

 private:
  struct FrameCopy;
  class CopyTeam;

  void RunFrameWorker();
  // Deals with one frame taken from the SensorInterface; releases it.
  void HandleFrame(FrameHandle_t* frame, bool& haveId, uint64_t& previousId);
  // Copies the frame's container into the buffer (one block, or descriptor
  // and data into the first two segments of a composite buffer).
  void CopyFrame(FrameHandle_t* frame, GenTLBuffer& buffer, FrameCopy& copy);
  void CopyIntoSegments(FrameHandle_t* frame, GenTLBuffer& buffer, FrameCopy& copy);
  // The frame's bytes [offset, offset + size) into `to`: large ranges in
  // slices on the copy team, else in one call. 0 or the SDK's status.
  int CopyRange(FrameHandle_t* frame, uint64_t offset, void* to, uint64_t size);

  CountedPtr<StreamTag> streamTag_;
  CountedPtr<SensorInterface> sensor_;
  const StreamFrameFunctions frames_;

  RecursiveMutex inputLock_;
  BufferRing<GenTLBuffer*> inputQueue_;
  Waitable output_;
  bool stopped_ = false;             // under output_
  std::atomic<bool> stopRequested_{false};  // the worker's view of stopped_
  BufferRing<GenTLBuffer*> outputQueue_;  // under output_
  std::atomic<bool> eventsOn_{true};
  std::atomic<uint64_t> underruns_{0};  // frames that found no buffer, since the open
  int copyHelpers_;
  // Started and stopped with the worker; used only by it.
  std::unique_ptr<CopyTeam> copyTeam_;
  // Last: joined first when the stream goes.
  MemFunThread worker_;
};

}  // namespace GenTLCore::Virel
