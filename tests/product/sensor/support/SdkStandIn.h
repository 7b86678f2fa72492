#pragma once
// A scriptable stand-in for the SDK functions a SensorInterface calls, for
// the answers the emulator cannot give (any status, malformed answers) and
// for frames injected from a test thread. One stand-in is active at a time;
// its function table reaches it through a process-wide pointer.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "product/SensorSdkFunctions.h"

namespace QtlSensorTest {

class SdkStandIn {
 public:
  static constexpr size_t kHeldFrameLimit = 10;

  SdkStandIn();
  ~SdkStandIn();
  SdkStandIn(const SdkStandIn&) = delete;
  SdkStandIn& operator=(const SdkStandIn&) = delete;

  static const GenTLCore::Virel::SensorSdkFunctions& Functions();
  // A handle value; the stand-in accepts any non-null handle.
  static SensorHandle_t* Handle();
  static FrameHandle_t* Frame(int n);

  // Scripting. A query without an answer gets status readStatusDefault
  // (-105, feature not found); a command (up to its "=") without a status
  // gets writeStatusDefault (0).
  void Answer(const std::string& query, const std::string& text, int status = 0);
  void FailRead(const std::string& query, int status) { Answer(query, "", status); }
  void WriteStatus(const std::string& commandName, int status);
  void ReadStatusDefault(int status);
  void WriteStatusDefault(int status);

  // A sensor that does not answer: a read of this query blocks until
  // Unblock. WaitBlocked waits (bounded, far) until one is blocked.
  void Block(const std::string& query);
  bool WaitBlocked();
  void Unblock();

  // Every call in order: queries and commands as sent, "[register]",
  // "[unregister]", "[release N]".
  std::vector<std::string> Calls();
  std::vector<std::string> Writes();
  void ClearCalls();

  // Hands a frame to the registered callback as the SDK's thread would:
  // false (and nothing handed out) without a callback or when the process
  // already holds the limit of frames.
  bool Deliver(FrameHandle_t* frame);
  bool CallbackRegistered();
  std::set<FrameHandle_t*> HeldFrames();
  std::vector<FrameHandle_t*> Released();
  // Waits (bounded, far) until the number of held frames is count.
  bool WaitHeld(size_t count);

 private:
  static int ReadData(SensorHandle_t*, const char*, char*, int);
  static int WriteData(SensorHandle_t*, const char*);
  static int RegisterFrameCallback(SensorHandle_t*, FrameCallback_t, void*);
  static int UnregisterFrameCallback(SensorHandle_t*);
  static int ReleaseFrame(FrameHandle_t*);

  struct Reply {
    std::string text;
    int status = 0;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Reply> answers_;
  std::map<std::string, int> writeStatus_;
  int readDefault_ = -105;
  int writeDefault_ = 0;
  std::string blocked_;
  bool blocking_ = false;
  int blockedNow_ = 0;
  std::vector<std::string> calls_;
  std::vector<std::string> writes_;
  std::set<FrameHandle_t*> held_;
  std::vector<FrameHandle_t*> released_;

  // Held while a callback runs, so that unregistering waits for it.
  std::mutex callbackMutex_;
  FrameCallback_t callback_ = nullptr;
  void* userData_ = nullptr;
};

}  // namespace QtlSensorTest
