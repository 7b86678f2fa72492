// Frame queue, acquisition control and stream statistics of SensorInterface.
#include <chrono>
#include <mutex>

#include "core/TLLogMessage.h"
#include "product/SensorInterface.h"

namespace GenTLCore::Virel {
namespace {
// Bounds every wait of WaitForFrame, so that its caller can look at its own
// stop flag regularly without spinning.
constexpr std::chrono::milliseconds kFrameWait{100};
}  // namespace

// SDK frame callback, with user being the SensorInterface it was registered with. It appends the
// frame to frames_, and the queue keeps only the newest kFrameQueueCapacity frames. A frame
// dropped here goes back to the SDK, and dropNotification_ is called. Locks are taken as
// waitMutex_ then queueMutex_, the same order WaitForFrame uses. Keep that order, or the two can
// deadlock.
void SensorInterface::OnFrame(FrameHandle_t* frame, void* user) noexcept {
  auto* self = static_cast<SensorInterface*>(user);
  if (self == nullptr) {
    // Nobody would ever release it: one of the SDK's few frame slots is lost.
    if (auto release = releaseWithoutObject_.load()) release(frame);
    return;
  }
  // Short: no command mutex, no SDK call but the release of a dropped frame.
  std::unique_lock<std::mutex> waitLock(self->waitMutex_);
  FrameHandle_t* dropped = nullptr;
  try {
    std::lock_guard<std::mutex> queueLock(self->queueMutex_);
    self->frames_.push_back(frame);
    // With capacity N, the (N+1)th queued frame raises the size to N+1, and the oldest is evicted.
    // The newest frame is always kept.
    if (self->frames_.size() > static_cast<size_t>(kFrameQueueCapacity)) {
      dropped = self->frames_.front();
      self->frames_.pop_front();
    }
  } catch (...) {
    dropped = frame;  // no room to queue it
  }
  if (dropped != nullptr) {
    // The release happens after queueMutex_ is released, so other queue users are not held up by
    // the SDK call.
    self->sdk_.ReleaseFrame(dropped);
    if (self->dropNotification_) self->dropNotification_();
  }
  waitLock.unlock();
  // Notifying after unlocking lets the woken consumer take waitMutex_ at once. Only one waiter is
  // woken per frame.
  self->waitCondition_.notify_one();
}

// Returns true and hands over the oldest queued frame. Once handed over, the frame is no longer in
// frames_, so ClearFrameQueue will not release it. Returns false, leaving frame untouched, when
// the queue is still empty after at most kFrameWait, or sooner if CancelFrameWait or
// SetAcquisitionStop bumps wakeups_.
bool SensorInterface::WaitForFrame(FrameHandle_t*& frame) {
  std::unique_lock<std::mutex> waitLock(waitMutex_);
  auto queued = [this] {
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    return !frames_.empty();
  };
  if (!queued()) {
    // A snapshot of wakeups_ lets a cancel end the wait even though the queue stays empty. A
    // spurious wakeup re-checks the predicate and keeps waiting.
    const uint64_t wakeups = wakeups_;
    waitCondition_.wait_for(waitLock, kFrameWait, [&] { return queued() || wakeups_ != wakeups; });
  }
  // This re-checks after the wait, because ClearFrameQueue takes only queueMutex_ and may have
  // emptied the queue in between.
  std::lock_guard<std::mutex> queueLock(queueMutex_);
  if (frames_.empty()) return false;
  frame = frames_.front();
  frames_.pop_front();
  return true;
}

// wakeups_ is bumped under waitMutex_, so a waiter between its snapshot and its wait still sees
// the change. notify_all wakes every waiter, unlike SetAcquisitionStop.
void SensorInterface::CancelFrameWait() {
  {
    std::lock_guard<std::mutex> waitLock(waitMutex_);
    acquisitionActive_ = false;
    ++wakeups_;
  }
  waitCondition_.notify_all();
}

// Pops one frame at a time and releases it outside queueMutex_, so OnFrame is never blocked by an
// SDK release. Frames arriving during the loop are drained too, and the loop ends only on an empty
// queue.
void SensorInterface::ClearFrameQueue() {
  RecursiveLock lock(commandMutex_);
  for (;;) {
    FrameHandle_t* frame = nullptr;
    {
      std::lock_guard<std::mutex> queueLock(queueMutex_);
      if (frames_.empty()) return;
      frame = frames_.front();
      frames_.pop_front();
    }
    sdk_.ReleaseFrame(frame);
  }
}

size_t SensorInterface::QueuedFrames() {
  std::lock_guard<std::mutex> queueLock(queueMutex_);
  return frames_.size();
}

bool SensorInterface::AcquisitionActive() {
  std::lock_guard<std::mutex> waitLock(waitMutex_);
  return acquisitionActive_;
}

int SensorInterface::ResetOutputQueue() {
  QTL_LOG("TLErr", LogLevelAlways) << "ResetOutputQueue" << std::endl;
  RecursiveLock lock(commandMutex_);
  return Send("ResetOutputQueue");
}

CommandResult SensorInterface::SetAcquisitionStart() {
  ClearFrameQueue();  // no frame of an earlier acquisition is handed out
  QTL_LOG("TLErr", LogLevelAlways) << "Start Acquisition" << std::endl;
  RecursiveLock lock(commandMutex_);
  CommandResult result{"SetAcquisitionStart", Send("SetAcquisitionStart")};
  std::lock_guard<std::mutex> waitLock(waitMutex_);
  acquisitionActive_ = true;  // follows the request, not the sensor's answer
  return result;
}

// This takes no commandMutex_, only a shared hold on stopGate_ around the Send. Afterwards it
// marks acquisition inactive and bumps wakeups_, so a waiting WaitForFrame returns false without
// waiting out kFrameWait.
CommandResult SensorInterface::SetAcquisitionStop() {
  QTL_LOG("TLErr", LogLevelAlways) << "Stop Acquisition" << std::endl;
  CommandResult result{"SetAcquisitionStop", 0};
  {
    std::shared_lock<std::shared_mutex> gate(stopGate_);
    result.status = Send(result.text);
  }
  {
    std::lock_guard<std::mutex> waitLock(waitMutex_);
    acquisitionActive_ = false;
    ++wakeups_;
  }
  waitCondition_.notify_one();
  return result;
}

CommandResult SensorInterface::SetTriggerSoftware() {
  RecursiveLock lock(commandMutex_);
  // A command is sent only when the selected trigger's source is 1. Otherwise nothing is sent, yet
  // status 0 is returned.
  if (TriggerRecord(triggerSelector_).source == 1) return {"SetTriggerSoftware", Send("SetTriggerSoftware")};
  QTL_LOG("TLErr", LogLevelAlways) << "Acquisition has not yet started." << std::endl;
  return {"SetTriggerSoftware", 0};
}

// The answer is read into at most 64 bytes. deviceLostFrames_ changes only when both the query and
// the parse succeed, so on failure the previous count stays.
CommandResult SensorInterface::LostFramesTotal() {
  RecursiveLock lock(commandMutex_);
  CommandResult result{"LostFramesTotal", 0};
  std::string answer;
  result.status = Query(result.text, answer, 64);
  int32_t v = 0;
  if (result.status == 0) result.status = ParseInt(answer, v);
  if (result.status == 0) deviceLostFrames_.store(v);
  return result;
}

// Returns false without querying when another thread holds commandMutex_. A true result only means
// the query ran; its status is discarded.
bool SensorInterface::TryLostFramesTotal() {
  std::unique_lock<RecursiveMutex> lock(commandMutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  LostFramesTotal();
  return true;
}

CommandResult SensorInterface::ResetStreamStatistics() {
  RecursiveLock lock(commandMutex_);
  CommandResult result{"ResetStreamStatistics", Send("ResetStreamStatistics")};
  if (result.status == 0) deviceLostFrames_.store(0);
  return result;
}

void SensorInterface::SetEventCallback(const DeviceEventCallback& callback) {
  RecursiveLock lock(commandMutex_);
  eventCallback_ = callback;
}

// Returns a copy taken under the lock, so the caller can invoke it without holding commandMutex_.
SensorInterface::DeviceEventCallback SensorInterface::EventCallback() {
  RecursiveLock lock(commandMutex_);
  return eventCallback_;
}

}  // namespace GenTLCore::Virel
