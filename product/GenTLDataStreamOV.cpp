#include "product/GenTLDataStreamOV.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "core/TLLogMessage.h"
#include "core/TLSControl.h"
#include "core/modules/RegisterDesc.h"
#include "product/GenTLBufferOV.h"
#include "product/SensorInterface.h"

namespace GenTLCore::Virel {
namespace {

GC_ERROR Fail(GC_ERROR code, const char* text) {
  SetLastError(code, text);
  return code;
}

const RegisterDesc kStreamRegisters[] = {
    {GenTLDataStreamOV::RegLostFrameCount, RegisterTypeUInt32, 0x50000000, 4, RegisterAccessRO, 0},
    {GenTLDataStreamOV::RegEventNotification, RegisterTypeUInt32, 0x50000004, 4, RegisterAccessRW, 0},
};

// The container header's DescriptorSize and the bytes needed to read it.
constexpr size_t kDescriptorSizeOffset = 48;
constexpr size_t kHeaderPrefix = 52;

uint32_t ReadU32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// Copies a large frame on the worker and a few helper threads at once. One
// thread alone takes about 3.5 ms for a 21 MB scan, most of the time from
// the scan's last byte to EventGetData, and a single copy is bound by the
// thread's rate, not by the memory's. The range is claimed slice by slice:
// a helper the system holds back delays the frame by at most its slice, and
// the worker copies whatever no helper has claimed. The helpers sleep
// between frames; an OpenMP team would spin for milliseconds after each
// frame, which costs more CPU than the copy.
class GenTLDataStreamOV::CopyTeam {
 public:
  using Copy = std::function<int(uint64_t offset, uint64_t size)>;
  static constexpr uint64_t kSlice = 1u << 20;

  ~CopyTeam() { Stop(); }

  // Only while no Run is under way.
  void Start(int helpers, int policy, int priority) {
    Stop();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = false;
    }
    for (int i = 0; i < helpers; ++i) {
      auto helper = std::make_unique<Helper>(*this);
      helper->SetSchedulingParameters(policy, priority);
      if (!helper->Start()) break;  // fewer helpers, or the worker alone
      helpers_.push_back(std::move(helper));
    }
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    helpers_.clear();  // joins
  }
  void SetScheduling(int policy, int priority) {
    for (auto& helper : helpers_) helper->SetSchedulingParameters(policy, priority);
  }
  // Whether Run shares a range of this size with helpers.
  bool Splits(uint64_t size) const { return !helpers_.empty() && size >= 4 * kSlice; }

  // copy over [0, size): in slices on the caller and the helpers when it
  // splits, else in one call on the caller. The first failing status, or 0.
  int Run(uint64_t size, const Copy& copy) {
    if (!Splits(size)) return copy(0, size);
    std::unique_lock<std::mutex> lock(mutex_);
    copy_ = &copy;
    size_ = size;
    next_ = 0;
    finished_ = 0;
    status_ = 0;
    lock.unlock();
    work_.notify_all();
    lock.lock();
    CopySlices(lock);
    done_.wait(lock, [this] { return finished_ == size_; });
    copy_ = nullptr;
    return status_;
  }

 private:
  class Helper : public SimpleThread {
   public:
    explicit Helper(CopyTeam& team) : team_(team) { SetName("qtl-framecopy"); }
    ~Helper() override { Join(); }

   protected:
    void Run() override { team_.Serve(); }

   private:
    CopyTeam& team_;
  };

  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stop_ || (copy_ != nullptr && next_ < size_); });
      if (stop_) return;
      CopySlices(lock);
    }
  }
  // Claims and copies slices until none is left; the lock is held between
  // slices, not while copying. The job stays until every claimed slice is
  // finished: Run waits for that.
  void CopySlices(std::unique_lock<std::mutex>& lock) {
    while (copy_ != nullptr && next_ < size_) {
      const uint64_t offset = next_;
      const uint64_t length = std::min(kSlice, size_ - offset);
      next_ += length;
      const Copy& copy = *copy_;
      lock.unlock();
      const int status = copy(offset, length);
      lock.lock();
      if (status != 0 && status_ == 0) status_ = status;
      finished_ += length;
      if (finished_ == size_) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  bool stop_ = false;
  const Copy* copy_ = nullptr;  // the range being copied, while Run runs
  uint64_t size_ = 0;
  uint64_t next_ = 0;      // first byte no thread has claimed
  uint64_t finished_ = 0;  // bytes copied (or failed) so far
  int status_ = 0;
  std::vector<std::unique_ptr<Helper>> helpers_;  // changed only while no Run is under way
};

int GenTLDataStreamOV::DefaultCopyHelpers() {
  // Four threads copy about as fast as the memory allows; on a machine with
  // few processors the stream's other threads need them. The processors
  // this process may run on (a container's or taskset's share), not all the
  // machine has.
  unsigned processors = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    processors = static_cast<unsigned>(CPU_COUNT(&allowed));
  return static_cast<int>(std::clamp(processors / 2, 1u, 4u)) - 1;
}

void GenTLDataStreamOV::SetCopyHelpers(int helpers) { copyHelpers_ = std::max(helpers, 0); }

// What the worker wrote into one buffer, and why it is incomplete when it is.
struct GenTLDataStreamOV::FrameCopy {
  BufferFill fill;
  std::vector<SegmentFill> segments;
  const char* problem = nullptr;
};

GenTLDataStreamOV::GenTLDataStreamOV(const CountedPtr<StreamTag>& tag, const CountedPtr<SensorInterface>& sensor,
                                     const StreamFrameFunctions& frames)
    : GenTLDataStream(tag),
      streamTag_(tag),
      sensor_(sensor),
      frames_(frames),
      copyHelpers_(DefaultCopyHelpers()),
      copyTeam_(std::make_unique<CopyTeam>()) {
  worker_.SetExecutor(this, &GenTLDataStreamOV::RunFrameWorker);
  worker_.SetName("qtl-frameworker");
}

GenTLDataStreamOV::~GenTLDataStreamOV() {
  // The framework stops the engine when it closes the stream; a stream that
  // goes without that must not leave its worker running over freed members.
  StopEngine();
}

// ---------------------------------------------------------------------------
// Questions of the framework

uint64_t GenTLDataStreamOV::GetPayloadSize() {
  if (!sensor_) return 0;
  // Asked now: a cached value may never have been read or be stale after a
  // change of the image size.
  sensor_->GetPayloadSize();
  const int64_t size = sensor_->CachedInt(Setting::PayloadSize);
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

std::vector<uint64_t> GenTLDataStreamOV::GetFlowSizes() {
  return sensor_ ? sensor_->GetFlowTable() : std::vector<uint64_t>();
}

std::vector<uint8_t> GenTLDataStreamOV::GetFlowMappingTable() {
  return sensor_ ? sensor_->GetGenDCFlowMappingTable() : std::vector<uint8_t>();
}

std::vector<uint8_t> GenTLDataStreamOV::GetPrefetchDescriptor() {
  return sensor_ ? sensor_->GetGenDCDescriptor() : std::vector<uint8_t>();
}

CountedPtr<GenTLBuffer> GenTLDataStreamOV::CreateBuffer(void* address, uint64_t size, void* userPointer,
                                                        bool auxiliary) {
  QTL_LOG("TLErr", LogLevelAlways) << "[BDataStream] Create Buffer size:" << size << std::endl;
  return CountedPtr<GenTLBuffer>(new GenTLBufferOV(address, size, userPointer, auxiliary, streamTag_));
}

CountedPtr<GenTLBuffer> GenTLDataStreamOV::CreateCompositeBuffer(const std::vector<BufferBlock>& blocks,
                                                                 void* userPointer, bool auxiliary) {
  QTL_LOG("TLErr", LogLevelAlways) << "[BDataStream] Create Bufferwith segments:" << blocks.size() << std::endl;
  return CountedPtr<GenTLBuffer>(new GenTLBufferOV(blocks, userPointer, auxiliary, streamTag_));
}

bool GenTLDataStreamOV::PrepareBuffer(GenTLBuffer& buffer) { return dynamic_cast<GenTLBufferOV*>(&buffer) != nullptr; }

// ---------------------------------------------------------------------------
// The engine

bool GenTLDataStreamOV::StartEngine() {
  // Frames from before the start are not delivered. Done here rather than
  // on the new thread: a worker that starts late must not throw away frames
  // that arrived after DSStartAcquisition returned.
  if (sensor_) {
    sensor_->ResetOutputQueue();
    sensor_->ClearFrameQueue();
    sensor_->ResetProducerDroppedFrames();
  }
  {
    WaitableLock lock(output_);
    stopped_ = false;
    stopRequested_.store(false);
    output_.Signal();
  }
  // The helpers before the worker, which alone uses them (a worker that
  // runs already keeps its own); with the worker's scheduling, so that it
  // never waits for a helper of a lower class.
  const bool started = worker_.IsRunning();
  if (!started) {
    int policy = 0;
    int priority = 0;
    worker_.GetSchedulingParameters(policy, priority);
    copyTeam_->Start(copyHelpers_, policy, priority);
  }
  // The thread is created first and its scheduling applied afterwards; a
  // refused policy leaves it running with the default one.
  if (worker_.Start()) return true;
  if (!started) copyTeam_->Stop();
  QTL_LOG("Stream", LogLevelError) << "Failed to start the frame worker" << std::endl;
  return false;
}

void GenTLDataStreamOV::StopEngine() {
  {
    WaitableLock lock(output_);
    stopped_ = true;
    stopRequested_.store(true);
    output_.Signal();
  }
  if (sensor_) sensor_->CancelFrameWait();
  worker_.Join();
  copyTeam_->Stop();
}

void GenTLDataStreamOV::QueueBufferToEngine(GenTLBuffer& buffer) {
  RecursiveLock input(inputLock_);
  try {
    inputQueue_.push_back(&buffer);
  } catch (const std::bad_alloc&) {
    QTL_LOG("Stream", LogLevelError) << "No room to queue a buffer in the frame worker" << std::endl;
  }
}

int GenTLDataStreamOV::WaitForFilledBuffer(GenTLBuffer*& buffer) {
  buffer = nullptr;
  WaitableLock lock(output_);
  for (;;) {
    // Filled buffers left at a stop come back through the flush.
    if (stopped_) return EngineStopped;
    if (!outputQueue_.empty()) {
      buffer = outputQueue_.front();
      outputQueue_.pop_front();
      return buffer != nullptr ? EngineFilled : EngineFailed;
    }
    const int result = output_.Wait();
    if (result == Waitable::TimedOut || result == Waitable::Failed) return EngineFailed;
  }
}

void GenTLDataStreamOV::ReclaimEngineBuffers(std::vector<GenTLBuffer*>& buffers) {
  buffers.clear();
  {
    RecursiveLock input(inputLock_);
    while (!inputQueue_.empty()) {
      buffers.push_back(inputQueue_.front());
      inputQueue_.pop_front();
    }
  }
  WaitableLock lock(output_);
  while (!outputQueue_.empty()) {
    buffers.push_back(outputQueue_.front());
    outputQueue_.pop_front();
  }
}

uint64_t GenTLDataStreamOV::GetEngineStatistic(int kind) { return kind == 2 ? underruns_.load() : 0; }

bool GenTLDataStreamOV::SetEngineThreadScheduling(int32_t policy, int32_t priority) {
  const bool applied = worker_.SetSchedulingParameters(policy, priority);
  copyTeam_->SetScheduling(policy, priority);
  return applied;
}

bool GenTLDataStreamOV::GetEngineThreadScheduling(int32_t& policy, int32_t& priority) {
  int p = 0;
  int q = 0;
  if (!worker_.GetSchedulingParameters(p, q)) return false;
  policy = p;
  priority = q;
  return true;
}

// ---------------------------------------------------------------------------
// The frame worker

void GenTLDataStreamOV::RunFrameWorker() {
  if (!sensor_) return;
  bool haveId = false;
  uint64_t previousId = 0;
  while (!stopRequested_.load()) {
    // Bounded and woken by a stop: the worker never spins, also while the
    // device acquisition is not running.
    FrameHandle_t* frame = nullptr;
    if (!sensor_->WaitForFrame(frame)) continue;
    try {
      HandleFrame(frame, haveId, previousId);
    } catch (...) {
      QTL_LOG("Stream", LogLevelError) << "Frame worker: a frame could not be handled" << std::endl;
    }
  }
}

void GenTLDataStreamOV::HandleFrame(FrameHandle_t* frame, bool& haveId, uint64_t& previousId) {
  uint64_t id = 0;
  if (frames_.GetFrameID(frame, &id) == 0) {
    // Any Id but the same or the next one (a smaller one too) means frames
    // were lost before they reached us; the first frame of a start has no
    // predecessor.
    const bool gap = haveId && id - previousId > 1;
    previousId = id;
    haveId = true;
    if (gap) FireBuffersDiscarded();
  } else {
    id = 0;  // unknown: no gap test
  }
  FireModuleEvent(FrameArrivedEventId, nullptr, 0);

  GenTLBuffer* buffer = nullptr;
  {
    RecursiveLock input(inputLock_);
    if (!inputQueue_.empty()) {
      buffer = inputQueue_.front();
      inputQueue_.pop_front();
    }
  }
  bool lost = false;
  const char* problem = nullptr;
  uint64_t dataSize = 0;
  uint64_t room = 0;
  if (buffer == nullptr) {
    underruns_.fetch_add(1);
    sensor_->AddProducerDroppedFrame();
    sensor_->ReleaseFrame(frame);
    lost = true;
  } else {
    // Filled outside the input lock: a consumer queueing a buffer (which
    // holds that buffer's lock) never waits for a copy. The buffer is in
    // neither queue meanwhile; the framework reclaims the engine's buffers
    // only after the stop has joined this thread.
    FrameCopy copy;
    CopyFrame(frame, *buffer, copy);
    if (auto* own = dynamic_cast<GenTLBufferOV*>(buffer)) own->SetFrameId(id);
    buffer->SetFilled(copy.fill, copy.segments);
    if (copy.problem != nullptr) {
      sensor_->AddProducerDroppedFrame();
      lost = true;
      problem = copy.problem;
      dataSize = copy.fill.dataSize;
      room = buffer->GetTotalSize();
    }
    {
      WaitableLock lock(output_);
      outputQueue_.push_back(buffer);
      output_.Signal();
    }
    sensor_->ReleaseFrame(frame);
  }
  if (problem != nullptr) {
    QTL_LOG("Stream", LogLevelAlways) << "Frame " << id << " delivered incomplete (" << problem << "): container of "
                                      << dataSize << " bytes, buffer of " << room << " bytes" << std::endl;
  }
  if (lost) FireBuffersDiscarded();
}

void GenTLDataStreamOV::CopyFrame(FrameHandle_t* frame, GenTLBuffer& buffer, FrameCopy& copy) {
  uint64_t size = 0;
  if (frames_.GetDataSize(frame, &size) != 0) {
    copy.problem = "the container's size cannot be read";
    copy.fill = BufferFill{0, 0, 0, 0};
  } else if (buffer.IsComposite() && buffer.Segments().size() >= 2) {
    CopyIntoSegments(frame, buffer, copy);
    return;
  } else if (size > buffer.GetBufferSize()) {
    copy.problem = "the container is larger than the buffer";
    copy.fill = BufferFill{0, size, 0, 1};
  } else {
    const uint64_t room = buffer.GetBufferSize();
    const int32_t limit =
        static_cast<int32_t>(room > uint64_t(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                                 : room);
    const int status = copyTeam_->Splits(size) ? CopyRange(frame, 0, buffer.GetBaseAddress(), size)
                                               : frames_.GetRawData(frame, buffer.GetBaseAddress(), limit);
    if (status != 0) {
      copy.problem = "the container could not be copied";
      copy.fill = BufferFill{0, size, 0, 0};
    } else {
      copy.fill = BufferFill{size, size, 1, 0};
    }
  }
  if (buffer.IsComposite()) {
    for (const BufferBlock& block : buffer.Segments()) copy.segments.push_back(SegmentFill{0, 0, block.size, 0, 0, 0});
    if (copy.fill.complete) copy.segments.front() = SegmentFill{copy.fill.sizeFilled, copy.fill.dataSize,
                                                                buffer.Segments().front().size, 1, 0, 0};
  }
}

void GenTLDataStreamOV::CopyIntoSegments(FrameHandle_t* frame, GenTLBuffer& buffer, FrameCopy& copy) {
  // Flow 0 holds the descriptor, flow 1 the parts' data, which begins right
  // after the descriptor: each byte range goes straight into its segment.
  const std::vector<BufferBlock>& blocks = buffer.Segments();
  uint64_t size = 0;
  frames_.GetDataSize(frame, &size);
  for (const BufferBlock& block : blocks) copy.segments.push_back(SegmentFill{0, 0, block.size, 0, 0, 0});
  uint8_t header[kHeaderPrefix];
  if (size < kHeaderPrefix || frames_.GetRawDataRange(frame, 0, header, sizeof header) != 0) {
    copy.problem = "the container's header cannot be read";
    copy.fill = BufferFill{0, size, 0, 0};
    return;
  }
  const uint64_t descriptor = ReadU32(header + kDescriptorSizeOffset);
  if (descriptor < kHeaderPrefix || descriptor > size) {
    copy.problem = "the container's descriptor size is invalid";
    copy.fill = BufferFill{0, size, 0, 0};
    return;
  }
  const uint64_t data = size - descriptor;
  const bool fits0 = descriptor <= blocks[0].size;
  const bool fits1 = data <= blocks[1].size;
  copy.segments[0].dataSize = descriptor;
  copy.segments[0].largerThanBuffer = fits0 ? 0 : 1;
  copy.segments[1].dataSize = data;
  copy.segments[1].largerThanBuffer = fits1 ? 0 : 1;
  if (!fits0 || !fits1) {
    copy.problem = "the container does not fit the buffer's segments";
    copy.fill = BufferFill{0, size, 0, 1};
    return;
  }
  if (frames_.GetRawDataRange(frame, 0, blocks[0].address, descriptor) != 0 ||
      CopyRange(frame, descriptor, blocks[1].address, data) != 0) {
    copy.problem = "the container could not be copied";
    copy.fill = BufferFill{0, size, 0, 0};
    return;
  }
  copy.segments[0].sizeFilled = descriptor;
  copy.segments[0].complete = 1;
  copy.segments[1].sizeFilled = data;
  copy.segments[1].complete = 1;
  for (size_t i = 2; i < copy.segments.size(); ++i) copy.segments[i].complete = 1;
  copy.fill = BufferFill{size, size, 1, 0};
}

int GenTLDataStreamOV::CopyRange(FrameHandle_t* frame, uint64_t offset, void* to, uint64_t size) {
  auto* bytes = static_cast<uint8_t*>(to);
  return copyTeam_->Run(size, [&](uint64_t at, uint64_t length) {
    return frames_.GetRawDataRange(frame, offset + at, bytes + at, length);
  });
}

// ---------------------------------------------------------------------------
// Registers and events

std::span<const RegisterDesc> GenTLDataStreamOV::CustomRegisterTable() { return kStreamRegisters; }

void GenTLDataStreamOV::OnExtendRegMap() {
  AddRegisters(std::vector<RegisterDesc>(std::begin(kStreamRegisters), std::end(kStreamRegisters)));
}

GC_ERROR GenTLDataStreamOV::ReadCustomUInt32(uint32_t id, uint32_t& value) {
  switch (id) {
    case RegLostFrameCount: {
      if (!sensor_) return Fail(GC_ERR_NOT_AVAILABLE, "ReadPort: the data stream has no sensor");
      CommandResult result;
      {
        // The count waits for the sensor's command channel, which a slow
        // command elsewhere may hold for seconds: the stream's lock is let
        // go meanwhile, so that DSQueueBuffer and DSFlushQueue go on. Only
        // the sensor (fixed for the stream's life) and atomics are read.
        RecursiveUnlock streamFree(GetHandleLock());
        result = sensor_->LostFramesTotal();
      }
      value = static_cast<uint32_t>(sensor_->DeviceLostFrames()) + static_cast<uint32_t>(sensor_->ProducerDroppedFrames());
      return CommandResultToGenTLError(result);
    }
    case RegEventNotification: value = eventsOn_.load() ? 1 : 0; return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the data stream custom uint32 register to be read");
  }
}

GC_ERROR GenTLDataStreamOV::WriteCustomUInt32(uint32_t id, uint32_t value) {
  switch (id) {
    case RegEventNotification: eventsOn_.store(value != 0); return GC_ERR_SUCCESS;
    default:
      return Fail(GC_ERR_ERROR, "Internal error: cannot identify the data stream custom uint32 register to be written");
  }
}

bool GenTLDataStreamOV::WantsModuleEvent(size_t* dataSize) {
  if (dataSize != nullptr) *dataSize = kModuleEventDataSize;
  return true;
}

void GenTLDataStreamOV::FireBuffersDiscarded() {
  if (!eventsOn_.load() || !sensor_) return;
  sensor_->TryLostFramesTotal();
  const uint32_t device = static_cast<uint32_t>(sensor_->DeviceLostFrames());
  const uint32_t producer = static_cast<uint32_t>(sensor_->ProducerDroppedFrames());
  QTL_LOG("Stream", LogLevelAlways) << "Buffers discarded Event: device:" << device << " producer: " << producer
                                    << std::endl;
  uint8_t data[8];
  for (int i = 0; i < 4; ++i) {
    data[i] = static_cast<uint8_t>(device >> (8 * i));
    data[4 + i] = static_cast<uint8_t>(producer >> (8 * i));
  }
  FireModuleEvent(BuffersDiscardedEventId, data, sizeof data);
}

GC_ERROR GenTLDataStreamOV::OnStreamOpen() {
  worker_.ResetSchedulingParameters();
  worker_.RaisePriority();
  underruns_.store(0);
  if (!sensor_) return GC_ERR_SUCCESS;
  sensor_->ResetProducerDroppedFrames();
  const CommandResult result = sensor_->ResetStreamStatistics();
  if (result.status != 0) {
    QTL_LOG("Stream", LogLevelWarning) << "Failed to reset device stream statistics (" << result.text
                                       << "), error: " << result.status << std::endl;
  }
  sensor_->ResetDeviceLostFrames();
  return GC_ERR_SUCCESS;
}

}  // namespace GenTLCore::Virel
