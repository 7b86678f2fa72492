#include "tests/product/sensor/support/SdkStandIn.h"

#include <atomic>
#include <chrono>
#include <cstring>

namespace QtlSensorTest {
namespace {
// Read by every table function; while it is null they return -1.
std::atomic<SdkStandIn*> g_active{nullptr};
}

SdkStandIn::SdkStandIn() { g_active.store(this); }
SdkStandIn::~SdkStandIn() { g_active.store(nullptr); }

const GenTLCore::Virel::SensorSdkFunctions& SdkStandIn::Functions() {
  static const GenTLCore::Virel::SensorSdkFunctions functions{&ReadData, &WriteData, &RegisterFrameCallback,
                                                              &UnregisterFrameCallback, &ReleaseFrame};
  return functions;
}

// A fixed non-null value that is never dereferenced; the functions only test it against null.
SensorHandle_t* SdkStandIn::Handle() { return reinterpret_cast<SensorHandle_t*>(uintptr_t{0x5e450}); }

// Distinct fake pointers 16 apart: Frame(2) is 0x1020. ReleaseFrame maps a pointer back to its n
// for the call log.
FrameHandle_t* SdkStandIn::Frame(int n) { return reinterpret_cast<FrameHandle_t*>(uintptr_t{0x1000} + 16u * n); }

void SdkStandIn::Answer(const std::string& query, const std::string& text, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any earlier reply for the query. A nonzero status makes ReadData return that status
  // and copy no text.
  answers_[query] = {text, status};
}

void SdkStandIn::WriteStatus(const std::string& commandName, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keyed by the command's text before its '=', the same key WriteData looks up.
  writeStatus_[commandName] = status;
}

void SdkStandIn::ReadStatusDefault(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  readDefault_ = status;
}

void SdkStandIn::WriteStatusDefault(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  writeDefault_ = status;
}

void SdkStandIn::Block(const std::string& query) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only one query can be blocked at a time; a later Block replaces the earlier one.
  blocked_ = query;
  blocking_ = true;
}

bool SdkStandIn::WaitBlocked() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns false after 30 s if no read has reached the block, and true once blockedNow_ counts
  // one.
  return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return blockedNow_ > 0; });
}

void SdkStandIn::Unblock() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the lock so a read re-checking its predicate cannot miss the change; every
    // blocked read is then woken.
    blocking_ = false;
  }
  changed_.notify_all();
}

std::vector<std::string> SdkStandIn::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so a test can inspect it while SDK threads go on appending.
  return calls_;
}

std::vector<std::string> SdkStandIn::Writes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

void SdkStandIn::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  writes_.clear();
}

int SdkStandIn::ReadData(SensorHandle_t* handle, const char* query, char* buffer, int size) {
  SdkStandIn* self = g_active.load();
  // Rejected calls return here, -1 or -101, and are not logged.
  if (self == nullptr || handle == nullptr) return -1;
  if (query == nullptr || buffer == nullptr || size <= 0) return -101;
  std::unique_lock<std::mutex> lock(self->mutex_);
  // Logged before blocking, so a held read already shows up in Calls().
  self->calls_.push_back(query);
  if (self->blocking_ && self->blocked_ == query) {
    ++self->blockedNow_;
    self->changed_.notify_all();
    // The wait releases mutex_, so scripting and other SDK calls go on while this read is held.
    self->changed_.wait(lock, [self] { return !self->blocking_; });
    --self->blockedNow_;
  }
  const auto it = self->answers_.find(query);
  if (it == self->answers_.end()) return self->readDefault_;
  if (it->second.status != 0) return it->second.status;
  const std::string& text = it->second.text;
  // The buffer needs room for the terminator: "abc" needs size 4. With size 3 it gets an empty
  // string and -104.
  if (text.size() + 1 > static_cast<size_t>(size)) {
    buffer[0] = '\0';
    return -104;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

int SdkStandIn::WriteData(SensorHandle_t* handle, const char* command) {
  SdkStandIn* self = g_active.load();
  if (self == nullptr || handle == nullptr) return -1;
  if (command == nullptr) return -101;
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->calls_.push_back(command);
  self->writes_.push_back(command);
  const std::string text = command;
  // "ExposureTime=100" looks up "ExposureTime". Without a '=', find gives npos and substr keeps
  // the whole command.
  const auto it = self->writeStatus_.find(text.substr(0, text.find('=')));
  return it == self->writeStatus_.end() ? self->writeDefault_ : it->second;
}

int SdkStandIn::RegisterFrameCallback(SensorHandle_t* handle, FrameCallback_t callback, void* userData) {
  SdkStandIn* self = g_active.load();
  if (self == nullptr || handle == nullptr) return -1;
  if (callback == nullptr) return -101;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->calls_.push_back("[register]");
  }
  // mutex_ was released above, so this thread never waits for callbackMutex_ while holding mutex_,
  // keeping Deliver's lock order.
  std::lock_guard<std::mutex> callbackLock(self->callbackMutex_);
  self->callback_ = callback;
  self->userData_ = userData;
  return 0;
}

int SdkStandIn::UnregisterFrameCallback(SensorHandle_t* handle) {
  SdkStandIn* self = g_active.load();
  if (self == nullptr || handle == nullptr) return -1;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->calls_.push_back("[unregister]");
  }
  // Waits for a callback running in Deliver to return before clearing it.
  std::lock_guard<std::mutex> callbackLock(self->callbackMutex_);
  self->callback_ = nullptr;
  self->userData_ = nullptr;
  return 0;
}

int SdkStandIn::ReleaseFrame(FrameHandle_t* frame) {
  SdkStandIn* self = g_active.load();
  if (self == nullptr) return -1;
  if (frame == nullptr) return -101;
  std::lock_guard<std::mutex> lock(self->mutex_);
  // Only frames handed out by Deliver and not yet released are accepted. A second release gets
  // -103 and is not logged.
  if (self->held_.erase(frame) == 0) return -103;
  self->released_.push_back(frame);
  // Reverses Frame(n): 0x1030 gives (0x30)/16 = 3, so "[release 3]".
  self->calls_.push_back("[release " + std::to_string((reinterpret_cast<uintptr_t>(frame) - 0x1000) / 16) + "]");
  self->changed_.notify_all();
  return 0;
}

bool SdkStandIn::Deliver(FrameHandle_t* frame) {
  std::lock_guard<std::mutex> callbackLock(callbackMutex_);
  if (callback_ == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With kHeldFrameLimit (10) frames unreleased, the frame is refused and nothing is recorded.
    if (held_.size() >= kHeldFrameLimit) return false;
    held_.insert(frame);
    changed_.notify_all();
  }
  // Runs with callbackMutex_ still held. The callback may call ReleaseFrame, but must not register
  // or unregister, which take callbackMutex_ again.
  callback_(frame, userData_);
  return true;
}

bool SdkStandIn::CallbackRegistered() {
  std::lock_guard<std::mutex> callbackLock(callbackMutex_);
  return callback_ != nullptr;
}

std::set<FrameHandle_t*> SdkStandIn::HeldFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

std::vector<FrameHandle_t*> SdkStandIn::Released() {
  std::lock_guard<std::mutex> lock(mutex_);
  return released_;
}

bool SdkStandIn::WaitHeld(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits for an exact count, e.g. 0 once every delivered frame is released; gives up with false
  // after 30 s.
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_.size() == count; });
}

}  // namespace QtlSensorTest
