#pragma once
// Loads a producer with dlopen in a child process, so that every scenario
// meets a fresh bootstrap (the service object, the log level and the logging
// switch are fixed per process).

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/GenTL.h"
#include "core/GenTLFunctionList.h"
#include "tests/api/producer/TestProducerState.h"

namespace QtlTest {

struct Producer {
  void* library = nullptr;
#define QTL_PRODUCER_POINTER(name, params, args) decltype(&::name) name = nullptr;
  QTL_GENTL_FUNCTIONS(QTL_PRODUCER_POINTER)
#undef QTL_PRODUCER_POINTER
  QtlTestProducerStateFn stateFn = nullptr;
  QtlTestFireErrorFn fireError = nullptr;
  QtlTestInitializeAgainFn initializeAgain = nullptr;
  QtlTestFillNextFn fillNext = nullptr;

  // Loads the library; false (with a message on stderr) when anything is
  // missing. The test hooks are optional.
  bool Load(const std::string& path);
  TestProducerState& State() const { return *stateFn(); }
  // The calling thread's last error as {code, text}; {rc, ""} when the query
  // itself fails.
  std::pair<GC_ERROR, std::string> LastError() const;
};

// The handles of the test transport's whole open chain.
struct Chain {
  TL_HANDLE tl = nullptr;
  IF_HANDLE itf = nullptr;
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE port = nullptr;
  DS_HANDLE ds = nullptr;
};

// GCInitLib, TLOpen, interface "QTLTEST_ITF_IF0", device "QTLTEST_DEV_DEV0",
// its port and data stream "DS0"; every step must succeed.
Chain OpenChain(Producer& p);

using Environment = std::vector<std::pair<std::string, std::string>>;

// Forks; the child sets `env`, loads `path`, runs `scenario` and ends with
// status 0 when no assertion failed (the scenario may also end the process
// itself, with exit or _exit). Returns the child's wait status.
// `beforeLoad`, when given, runs in the child before the library is loaded.
int RunInChild(const std::string& path, const Environment& env, const std::function<void(Producer&)>& scenario,
               const std::function<void()>& beforeLoad = {});
// Redirects the child's standard error (file descriptor 2) into `path`.
bool RedirectStderr(const std::string& path);

// True when the wait status is a normal exit with code 0.
bool ExitedCleanly(int status);

std::string TempPath(const std::string& stem);
std::string ReadFile(const std::string& path);

}  // namespace QtlTest
