#pragma once
// The data stream module: the object behind a DS handle. It keeps the
// buffers the consumer announced, the input queue of empty buffers waiting
// for the transport's acquisition engine, the engine's auxiliary buffers and
// the acquisition thread that delivers filled buffers into the new-buffer
// event under the buffer handling mode. The transport layer supplies the
// engine and the buffer factory through the protected hooks.
//
// Locks: every consumer operation holds the stream's handle lock; buffer
// locks and the new-buffer event's queue lock are taken after it. The
// acquisition thread never takes the stream's lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/GenTL.h"
#include "core/SimpleThread.h"
#include "core/modules/BufferBlock.h"
#include "core/modules/BufferRing.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLBuffer.h"
#include "core/modules/GenTLModule.h"
#include "core/modules/GenTLNewBufferEvent.h"
#include "core/modules/RegisterDesc.h"
#include "core/modules/StreamTag.h"

namespace GenTLCore {

class GenTLDataStream : public GenTLModule {
 public:
  // The data stream module's register records (the description register at
  // 0xF0000000 excepted); the module description is written from them.
  static std::span<const RegisterDesc> RegisterTable();

  // Buffer handling modes (register StreamBufferHandlingMode).
  enum BufferHandlingMode : uint32_t {
    OldestFirst = 0,
    OldestFirstOverwrite = 1,
    NewestOnly = 2,
  };

  // What WaitForFilledBuffer reports.
  enum EngineStatus : int {
    EngineFilled = 0,   // with a buffer, or none (ignored)
    EngineStopped = 1,  // the engine was stopped: the thread ends
    EngineFailed = 2,   // 2 and 3: the engine failed, the stream is unusable
    EngineLost = 3,
  };

  // Scheduling policy or priority not set.
  static constexpr int32_t NotSet = 2147483647;
  static constexpr uint32_t MaxAuxBuffers = 20;

  // Without a tag the stream has no ID and is unusable.
  explicit GenTLDataStream(const CountedPtr<StreamTag>& tag);
  ~GenTLDataStream() override;

  std::string GetID() override { return id_; }
  std::string GetModuleName() override { return "TLDataStream"; }
  std::string GetPortName() override { return "StreamPort"; }
  std::string GetDisplayName();
  // Whether the stream answers a direct-probe key and value (DevOpenDataStream
  // with a direct-probe ID): a stream-lookup key of the branding whose value
  // the tag accepts.
  virtual bool MatchesProbe(const std::string& key, const std::string& value);

  // ---- Buffers ----
  // On 0 `buffer` holds the new buffer module, already announced in this
  // stream; the caller enters it into the pool under the stream handle.
  virtual GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, CountedPtr<GenTLBuffer>& buffer);
  virtual GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, CountedPtr<GenTLBuffer>& buffer);
  virtual GC_ERROR AnnounceCompositeBuffer(size_t iNumSegments, void** ppSegments, size_t* piSizes, void* pPrivate,
                                           CountedPtr<GenTLBuffer>& buffer);
  // Takes a just-announced, not yet queued buffer out of the stream again
  // (the handle pool refused it).
  virtual void UnannounceBuffer(const CountedPtr<GenTLBuffer>& buffer);
  // On 0 the buffer is no longer announced; *pBuffer and *pPrivate (when
  // not null) hold its consumer memory (null for producer memory and
  // composite buffers) and the consumer's pointer.
  virtual GC_ERROR RevokeBuffer(const CountedPtr<GenTLBuffer>& buffer, void** pBuffer, void** pPrivate);
  virtual GC_ERROR QueueBuffer(BUFFER_HANDLE hBuffer);
  virtual GC_ERROR FlushQueue(ACQ_QUEUE_TYPE iOperation);
  // Index i answers the buffer with the i-th smallest handle.
  virtual GC_ERROR GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer);

  // ---- Acquisition ----
  virtual GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);
  virtual GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags);

  // ---- Information ----
  virtual GC_ERROR GetStreamInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
  virtual GC_ERROR GetNumFlows(uint32_t* piNumFlows);
  virtual GC_ERROR GetFlowInfo(uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize);

  // ---- Buffer queries, forwarded to the announced buffer ----
  virtual GC_ERROR GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                 void* pBuffer, size_t* piSize);
  virtual GC_ERROR GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks);
  virtual GC_ERROR GetNumBufferParts(BUFFER_HANDLE hBuffer, uint32_t* piNumParts);
  virtual GC_ERROR GetBufferPartInfo(BUFFER_HANDLE hBuffer, uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd,
                                     INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
  virtual GC_ERROR GetBufferInfoStacked(BUFFER_HANDLE hBuffer, DS_BUFFER_INFO_STACKED* pInfoStacked,
                                        size_t iNumInfos);
  virtual GC_ERROR GetBufferPartInfoStacked(BUFFER_HANDLE hBuffer, DS_BUFFER_PART_INFO_STACKED* pInfoStacked,
                                            size_t iNumInfos);
  virtual GC_ERROR GetNumBufferSegments(BUFFER_HANDLE hBuffer, uint32_t* piNumSegments);
  virtual GC_ERROR GetBufferSegmentInfo(BUFFER_HANDLE hBuffer, uint32_t iSegmentIndex, SEGMENT_INFO_CMD iInfoCmd,
                                        INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);

  // ---- For the transport and tests ----
  // The announced buffer under a handle, or null (no lock).
  GenTLBuffer* FindBuffer(BUFFER_HANDLE hBuffer);
  CountedPtr<GenTLNewBufferEvent> GetNewBufferEvent() const { return newBufferEvent_; }
  bool IsEngineRunning() const { return engineRunning_.load(std::memory_order_acquire); }
  bool IsAcquisitionActive() const { return acquisitionActive_.load(std::memory_order_acquire); }
  uint64_t GetLostBlocks() const { return lostBlocks_.load(std::memory_order_acquire); }
  uint64_t GetDeliveredSinceStart() const { return deliveredSinceStart_.load(std::memory_order_acquire); }
  uint32_t GetBufferHandlingMode() const { return mode_.load(std::memory_order_acquire); }
  size_t GetNumAuxBuffers();
  size_t GetInputQueueSize();
  // The largest total size of the announced buffers, 0 without any.
  uint64_t GetMaxBufferSize();

  // Register ids of the stream's port.
  enum RegisterId : uint32_t {
    RegStreamId = 4001,
    RegAnnouncedBufferCount = 4002,
    RegAnnounceBufferMinimum = 4003,
    RegBufferHandlingMode = 4004,
    RegAcquisitionActive = 4005,
    RegDefinesPayloadSize = 4006,
    RegPayloadSize = 4007,
    RegSchedulingPolicyImplemented = 4008,
    RegSchedulingPolicy = 4009,
    RegThreadPriority = 4010,
    RegApplyPriority = 4011,
    RegAuxBufferCount = 4012,
    RegReadZero = 4013,
    RegPersistenceStart = 4014,
    RegPersistenceEnd = 4015,
    RegStreamingStart = 4016,
    RegStreamingEnd = 4017,
    RegXml = 4018,
  };

 protected:
  // ---- Handle life cycle ----
  int32_t OnOpen() override;
  int32_t OnClose() override;
  void OnUnusable() override;
  void OnActivate() override;

  // ---- Registers ----
  GC_ERROR ReadString(uint32_t id, std::string& value) override;
  GC_ERROR ReadUInt32(uint32_t id, uint32_t& value) override;
  GC_ERROR ReadInt32(uint32_t id, int32_t& value) override;
  GC_ERROR WriteUInt32(uint32_t id, uint32_t value) override;
  GC_ERROR WriteInt32(uint32_t id, int32_t value) override;
  bool PeekString(uint32_t id, std::string_view& value) override;
  bool OnCoreFeaturePersistenceBegin() override;
  bool OnCoreFeaturePersistenceEnd() override;
  bool OnCoreRegisterStreamingBegin() override;
  bool OnCoreRegisterStreamingEnd() override;

  // ---- Transport hooks ----
  // The stream defines its own payload size (STREAM_INFO_DEFINES_PAYLOADSIZE).
  virtual bool DefinesPayloadSize() = 0;
  // Every buffer must hold GetPayloadSize() bytes; auxiliary buffers get
  // that size.
  virtual bool RequiresPayloadSize() = 0;
  // Bytes one block needs; 0: unknown.
  virtual uint64_t GetPayloadSize();
  // Size of each GenDC flow; empty: no flow configuration.
  virtual std::vector<uint64_t> GetFlowSizes();
  // The flow mapping table built from GetFlowSizes, empty without flows.
  virtual std::vector<uint8_t> GetFlowMappingTable();
  // STREAM_INFO commands from 1000 up.
  virtual GC_ERROR GetCustomStreamInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                       size_t* piSize);
  // A buffer over consumer memory, or with producer memory when `address`
  // is null; an empty pointer (or std::bad_alloc) means failure.
  virtual CountedPtr<GenTLBuffer> CreateBuffer(void* address, uint64_t size, void* userPointer, bool auxiliary) = 0;
  // A composite buffer; the base refuses (empty pointer).
  virtual CountedPtr<GenTLBuffer> CreateCompositeBuffer(const std::vector<BufferBlock>& blocks, void* userPointer,
                                                        bool auxiliary);
  virtual GC_ERROR ConfigureStream() = 0;
  // Called under the buffer's lock before it may go to the engine.
  virtual bool PrepareBuffer(GenTLBuffer& buffer) = 0;
  virtual bool DeconfigureStream() = 0;
  virtual GC_ERROR StartDeviceStreaming() = 0;
  // Called exactly once each time the engine stops running.
  virtual bool StopDeviceStreaming() = 0;
  // Makes a pending WaitForFilledBuffer return EngineStopped; called before
  // the acquisition thread is joined.
  virtual void StopEngine() = 0;
  // Starts the engine (its worker threads); false when it cannot run.
  virtual bool StartEngine() = 0;
  virtual void QueueBufferToEngine(GenTLBuffer& buffer) = 0;
  // Blocks until a buffer is filled (EngineFilled), the engine was stopped
  // or it failed. `buffer` is null on entry.
  virtual int WaitForFilledBuffer(GenTLBuffer*& buffer) = 0;
  // Every buffer the engine still holds, filled or not; after the thread ended.
  virtual void ReclaimEngineBuffers(std::vector<GenTLBuffer*>& buffers) = 0;
  // 0: blocks started; 1: buffers queued in the engine; 2: engine underruns.
  virtual uint64_t GetEngineStatistic(int kind) = 0;
  virtual GC_ERROR OnStreamOpen() = 0;
  virtual void OnStreamClose() = 0;
  virtual bool SetEngineThreadScheduling(int32_t policy, int32_t priority);
  virtual bool GetEngineThreadScheduling(int32_t& policy, int32_t& priority);
  virtual bool IsGenDCStreaming() = 0;
  virtual std::vector<uint8_t> GetPrefetchDescriptor();
  // Starts the acquisition thread; false when it cannot run.
  virtual bool StartAcquisitionThread();

  // ---- Internals a transport may use ----
  // Ends an acquisition (clears active, stops device and engine, joins the
  // thread, takes the engine's buffers back). False when the device stop or
  // the deconfiguration failed. Caller holds the stream lock.
  bool StopStreaming();
  // Releases auxiliary buffers beyond `count`, grows the rest to `size` and
  // creates the missing ones; refills the auxiliary queue.
  bool SetAuxBuffers(uint32_t count, uint64_t size);
  // Hands the input queue, then the auxiliary queue, to a running engine.
  void QueueInputToEngine();
  // Applies the stored scheduling to the acquisition thread (and the
  // transport's worker).
  void ApplyEngineThreadPriority();
  // The acquisition thread's body.
  void AcquisitionThreadMain();

 private:
  GC_ERROR CreateAndAnnounceBuffer(void* address, uint64_t size, void* userPointer, CountedPtr<GenTLBuffer>& out);
  GC_ERROR CreateAndAnnounceCompositeBuffer(size_t count, void** addresses, const size_t* sizes, void* userPointer,
                                            CountedPtr<GenTLBuffer>& out);
  GC_ERROR FinishAnnounce(CountedPtr<GenTLBuffer>& buffer, const char* kind, CountedPtr<GenTLBuffer>& out);
  GenTLBuffer* FindOverlappingBuffer(const std::vector<BufferBlock>& segments);
  void QueueOneBuffer(GenTLBuffer& buffer);
  void ReturnToQueue(GenTLBuffer& buffer);
  void RequeueUnqueued();
  void DiscardAll();
  void HandToEngine(GenTLBuffer& buffer);
  void DeliverFilledBuffer(GenTLBuffer& buffer);
  void InitRegMap();
  GC_ERROR ReadSchedulingRegister(bool policy, int32_t& value);

  template <class Query>
  GC_ERROR ForwardQuery(BUFFER_HANDLE hBuffer, const char* notAnnounced, Query&& query);

  CountedPtr<StreamTag> tag_;
  std::string id_;
  CountedPtr<GenTLNewBufferEvent> newBufferEvent_;
  std::map<BUFFER_HANDLE, CountedPtr<GenTLBuffer>> buffers_;
  std::atomic<uint64_t> lostBlocks_{0};
  std::atomic<uint64_t> deliveredSinceStart_{0};
  std::atomic<uint64_t> numToAcquire_{0};
  std::atomic<bool> engineRunning_{false};
  std::atomic<bool> acquisitionActive_{false};
  bool registerStreaming_ = false;
  BufferRing<GenTLBuffer*> inputQueue_;
  std::vector<CountedPtr<GenTLBuffer>> auxBuffers_;
  BufferRing<GenTLBuffer*> auxQueue_;
  MemFunThread thread_;
  std::atomic<bool> unusable_{false};
  std::atomic<uint32_t> mode_{OldestFirst};
  int32_t policy_ = NotSet;
  int32_t priority_ = NotSet;
  uint32_t auxBufferCount_ = 0;
  std::vector<uint64_t> flowSizes_;
  std::string xml_;  // the Datastream XML, kept for the XML register
  // Displaced buffers of one delivery; kept to spare an allocation per block.
  std::vector<BUFFER_HANDLE> displaced_;
};

}  // namespace GenTLCore
