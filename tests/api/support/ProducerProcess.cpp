/*
 * Runs each scenario in a forked child that loads the producer library with dlopen, resolves every
 * exported GenTL function plus optional test hooks, and reports through the child's exit status.
 * The parent only waits, and all assertions happen in the child. Helpers open the standard handle
 * chain, redirect standard error, make temporary file names and read files back.
 */
#include "tests/api/support/ProducerProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace QtlTest {

bool Producer::Load(const std::string& path) {
  // RTLD_NOW resolves all symbols at load time, so a missing dependency fails here rather than at
  // the first call.
  library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "dlopen(%s): %s\n", path.c_str(), dlerror());
    return false;
  }
  bool complete = true;
// Expands once per listed function. Each missing export is reported, but resolution goes on, so
// every missing name is printed before false is returned.
#define QTL_PRODUCER_RESOLVE(name, params, args)                          \
  name = reinterpret_cast<decltype(name)>(dlsym(library, #name));         \
  if (name == nullptr) {                                                  \
    std::fprintf(stderr, "missing export %s\n", #name);                   \
    complete = false;                                                     \
  }
  QTL_GENTL_FUNCTIONS(QTL_PRODUCER_RESOLVE)
#undef QTL_PRODUCER_RESOLVE
  stateFn = reinterpret_cast<QtlTestProducerStateFn>(dlsym(library, "QtlTestProducerState"));
  fireError = reinterpret_cast<QtlTestFireErrorFn>(dlsym(library, "QtlTestFireError"));
  initializeAgain = reinterpret_cast<QtlTestInitializeAgainFn>(dlsym(library, "QtlTestInitializeAgain"));
  fillNext = reinterpret_cast<QtlTestFillNextFn>(dlsym(library, "QtlTestFillNext"));
  return complete;
}

std::pair<GC_ERROR, std::string> Producer::LastError() const {
  GC_ERROR code = 0;
  char text[1024];
  size_t size = sizeof text;
  const GC_ERROR rc = GCGetLastError(&code, text, &size);
  if (rc != GC_ERR_SUCCESS) return {rc, ""};
  return {code, text};
}

int RunInChild(const std::string& path, const Environment& env, const std::function<void(Producer&)>& scenario,
               const std::function<void()>& beforeLoad) {
  // Flushed before fork so that buffered output is not written twice, once by the parent and once
  // by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Set before beforeLoad and the load, so the library sees the variables when it initializes.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (beforeLoad) beforeLoad();
    Producer producer;
    // Code 90 tells a load failure apart from an assertion failure, which ends with 1.
    if (!producer.Load(path)) _exit(90);
    scenario(producer);
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips atexit handlers and static destructors, so output is flushed by hand just
    // before.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  // Repeats until waitpid succeeds, for example after an interruption by a signal.
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

// A child ended by a signal, or with any nonzero code, counts as a failure.
bool ExitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string TempPath(const std::string& stem) {
  const char* dir = std::getenv("TMPDIR");
  // The pid and the rand value keep names apart across concurrent test processes; any leftover
  // file of that name is removed.
  std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/" + stem + "_" + std::to_string(getpid()) +
                     "_" + std::to_string(std::rand());
  std::remove(path.c_str());
  return path;
}

// A file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace QtlTest

namespace QtlTest {

bool RedirectStderr(const std::string& path) {
  // Pending output is flushed before file descriptor 2 is replaced. The new descriptor is closed
  // after dup2 because descriptor 2 now holds its own reference to the file.
  std::fflush(stderr);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool ok = dup2(fd, 2) == 2;
  close(fd);
  return ok;
}

// The same chain as the in-process producer, plus the device's port. EXPECT keeps going on failure
// and leaves the affected handles null.
Chain OpenChain(Producer& p) {
  Chain c;
  EXPECT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
  EXPECT_EQ(p.TLOpen(&c.tl), GC_ERR_SUCCESS);
  EXPECT_EQ(p.TLUpdateInterfaceList(c.tl, nullptr, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(p.TLOpenInterface(c.tl, "QTLTEST_ITF_IF0", &c.itf), GC_ERR_SUCCESS);
  EXPECT_EQ(p.IFUpdateDeviceList(c.itf, nullptr, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(p.IFOpenDevice(c.itf, "QTLTEST_DEV_DEV0", DEVICE_ACCESS_CONTROL, &c.dev), GC_ERR_SUCCESS);
  EXPECT_EQ(p.DevGetPort(c.dev, &c.port), GC_ERR_SUCCESS);
  EXPECT_EQ(p.DevOpenDataStream(c.dev, "DS0", &c.ds), GC_ERR_SUCCESS);
  EXPECT_NE(c.port, nullptr);
  EXPECT_NE(c.ds, nullptr);
  return c;
}

}  // namespace QtlTest
