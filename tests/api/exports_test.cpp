// The built producer exports exactly the 64 GenTL functions, and without a
// service object they answer "not initialised" (GCInitLib: general error).
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/GenTL.h"

namespace {

// The 64 GenTL export names. ExactlyTheGenTLFunctions compares this set with the dynamic symbols
// of the built producer. The refusal check below calls every name except GCInitLib, which answers
// with a different code and is checked on its own.
const std::vector<std::string> kGenTLFunctions = {
    "GCGetInfo", "GCGetLastError", "GCInitLib", "GCCloseLib", "GCReadPort", "GCWritePort",
    "GCGetPortURL", "GCGetPortInfo", "GCRegisterEvent", "GCUnregisterEvent", "EventGetData",
    "EventGetDataInfo", "EventGetInfo", "EventFlush", "EventKill", "TLOpen", "TLClose", "TLGetInfo",
    "TLGetNumInterfaces", "TLGetInterfaceID", "TLGetInterfaceInfo", "TLOpenInterface",
    "TLUpdateInterfaceList", "IFClose", "IFGetInfo", "IFGetNumDevices", "IFGetDeviceID",
    "IFUpdateDeviceList", "IFGetDeviceInfo", "IFOpenDevice", "DevGetPort", "DevGetNumDataStreams",
    "DevGetDataStreamID", "DevOpenDataStream", "DevGetInfo", "DevClose", "DSAnnounceBuffer",
    "DSAllocAndAnnounceBuffer", "DSFlushQueue", "DSStartAcquisition", "DSStopAcquisition",
    "DSGetInfo", "DSGetBufferID", "DSClose", "DSRevokeBuffer", "DSQueueBuffer", "DSGetBufferInfo",
    "GCGetNumPortURLs", "GCGetPortURLInfo", "GCReadPortStacked", "GCWritePortStacked",
    "DSGetBufferChunkData", "IFGetParentTL", "DevGetParentIF", "DSGetParentDev",
    "DSGetNumBufferParts", "DSGetBufferPartInfo", "DSAnnounceCompositeBuffer",
    "DSGetBufferInfoStacked", "DSGetBufferPartInfoStacked", "DSGetNumFlows", "DSGetFlowInfo",
    "DSGetNumBufferSegments", "DSGetBufferSegmentInfo"};

// Defined dynamic symbols of a shared object, read with nm.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  // Holds one entry per distinct symbol name. It stays empty if nm cannot be started.
  std::set<std::string> names;
  // Single quotes keep a path with spaces as one shell word. --defined-only drops the undefined
  // imports (libc and the like), so only what the object itself exports is listed.
  const std::string cmd = "nm -D --defined-only '" + path + "'";
  // pclose is the deleter, so the pipe is closed and the child reaped on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  // If popen fails, an empty set comes back. The exact-set test then reports all 64 names as
  // missing instead of crashing.
  if (!p) return names;
  char line[1024];
  // Reads nm's output one line at a time, e.g. "0000000000012340 T GCInitLib".
  while (fgets(line, sizeof line, p.get())) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // The name is the last space-separated field. A line without a space is taken whole.
    const size_t sp = s.find_last_of(' ');
    std::string name = sp == std::string::npos ? s : s.substr(sp + 1);
    // Strips a symbol version suffix, so "GCInitLib@@V1" and "GCInitLib" count as the same export.
    const size_t at = name.find('@');
    if (at != std::string::npos) name.resize(at);
    // Inserting into the set drops duplicates, such as the same name listed under two versions.
    if (!name.empty()) names.insert(name);
  }
  return names;
}

// Checks both directions, so a missing GenTL function and an extra leaked internal symbol each
// fail the test.
TEST(Exports, ExactlyTheGenTLFunctions) {
  // Guards the table itself: it must hold exactly 64 entries.
  ASSERT_EQ(kGenTLFunctions.size(), 64u);
  const std::set<std::string> expected(kGenTLFunctions.begin(), kGenTLFunctions.end());
  // If the set is also 64, the table has no duplicate names.
  ASSERT_EQ(expected.size(), 64u);
  const std::set<std::string> actual = DefinedDynamicSymbols(QTL_CTI_PATH);
  std::vector<std::string> missing, extra;
  // std::set iterates in sorted order, which set_difference requires. Here missing gets expected
  // minus actual.
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                      std::back_inserter(missing));
  // The reverse difference: anything the library defines beyond the GenTL list.
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  // The message prints the offending names, so one run shows every mismatch at once.
  EXPECT_TRUE(missing.empty()) << "missing: " << ::testing::PrintToString(missing);
  EXPECT_TRUE(extra.empty()) << "extra: " << ::testing::PrintToString(extra);
}

// Owns one dlopen handle for the lifetime of a scope and looks up typed exports from it.
class Library {
 public:
  // RTLD_NODELETE: the sanitizer runtime keeps records of an unloaded
  // instrumented library that would read as leaks.
  explicit Library(const char* path) : h_(dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
  // dlclose runs only for a successful load. A failed dlopen leaves h_ null.
  ~Library() {
    if (h_) dlclose(h_);
  }
  // Null when the load failed. Callers assert on this before any lookup.
  void* get() const { return h_; }
  template <class F>
  F fn(const char* name) const {
    return reinterpret_cast<F>(dlsym(h_, name));
  }

 private:
  // The handle from dlopen, or null if loading failed.
  void* h_;
};

// Runs in a child process: the test producer, told to run out of memory
// while loading, has no service object (the product itself always builds
// one).
void CheckEveryCallRefusedWithoutServiceObject() {
  // Must be set before dlopen, so that the producer's load-time code sees it. This runs only in
  // the forked child, so the parent's environment is left alone.
  setenv("QTLTEST_LOAD_OOM", "1", 1);
  Library lib(QTL_TEST_PRODUCER_PATH);
  // On failure the message carries dlerror's reason, and no call below is attempted.
  ASSERT_NE(lib.get(), nullptr) << dlerror();
  // An arbitrary address passed as every handle argument.
  void* h = reinterpret_cast<void*>(0x1234);  // never dereferenced by a refusing export
  // Each output variable starts at a distinctive sentinel (77, -5, 'x', 9, 3, h). A write from any
  // refusing export is then visible in the checks after the loop.
  size_t size = 77;
  INFO_DATATYPE type = -5;
  char buf[8] = {'x'};
  uint32_t n32 = 9;
  bool8_t changed = 3;
  void* out = h;
  using Call = std::function<GC_ERROR(const Library&)>;
  // Each entry calls one export through Library::fn with the sentinel outputs. The lambdas capture
  // by reference, so any write lands in the locals checked later.
  const std::vector<std::pair<const char*, Call>> calls = {
      {"GCGetInfo", [&](auto& l) { return l.template fn<PGCGetInfo>("GCGetInfo")(TL_INFO_ID, &type, buf, &size); }},
      {"GCGetLastError", [&](auto& l) { GC_ERROR e = 5; return l.template fn<PGCGetLastError>("GCGetLastError")(&e, buf, &size); }},
      {"GCCloseLib", [&](auto& l) { return l.template fn<PGCCloseLib>("GCCloseLib")(); }},
      {"GCReadPort", [&](auto& l) { return l.template fn<PGCReadPort>("GCReadPort")(h, 0, buf, &size); }},
      {"GCWritePort", [&](auto& l) { return l.template fn<PGCWritePort>("GCWritePort")(h, 0, buf, &size); }},
      {"GCGetPortURL", [&](auto& l) { return l.template fn<PGCGetPortURL>("GCGetPortURL")(h, buf, &size); }},
      {"GCGetPortInfo", [&](auto& l) { return l.template fn<PGCGetPortInfo>("GCGetPortInfo")(h, 0, &type, buf, &size); }},
      {"GCRegisterEvent", [&](auto& l) { return l.template fn<PGCRegisterEvent>("GCRegisterEvent")(h, 0, &out); }},
      {"GCUnregisterEvent", [&](auto& l) { return l.template fn<PGCUnregisterEvent>("GCUnregisterEvent")(h, 0); }},
      {"EventGetData", [&](auto& l) { return l.template fn<PEventGetData>("EventGetData")(h, buf, &size, 0); }},
      {"EventGetDataInfo", [&](auto& l) { return l.template fn<PEventGetDataInfo>("EventGetDataInfo")(h, buf, 8, 0, &type, buf, &size); }},
      {"EventGetInfo", [&](auto& l) { return l.template fn<PEventGetInfo>("EventGetInfo")(h, 0, &type, buf, &size); }},
      {"EventFlush", [&](auto& l) { return l.template fn<PEventFlush>("EventFlush")(h); }},
      {"EventKill", [&](auto& l) { return l.template fn<PEventKill>("EventKill")(h); }},
      {"TLOpen", [&](auto& l) { return l.template fn<PTLOpen>("TLOpen")(&out); }},
      {"TLClose", [&](auto& l) { return l.template fn<PTLClose>("TLClose")(h); }},
      {"TLGetInfo", [&](auto& l) { return l.template fn<PTLGetInfo>("TLGetInfo")(h, 0, &type, buf, &size); }},
      {"TLGetNumInterfaces", [&](auto& l) { return l.template fn<PTLGetNumInterfaces>("TLGetNumInterfaces")(h, &n32); }},
      {"TLGetInterfaceID", [&](auto& l) { return l.template fn<PTLGetInterfaceID>("TLGetInterfaceID")(h, 0, buf, &size); }},
      {"TLGetInterfaceInfo", [&](auto& l) { return l.template fn<PTLGetInterfaceInfo>("TLGetInterfaceInfo")(h, "i", 0, &type, buf, &size); }},
      {"TLOpenInterface", [&](auto& l) { return l.template fn<PTLOpenInterface>("TLOpenInterface")(h, "i", &out); }},
      {"TLUpdateInterfaceList", [&](auto& l) { return l.template fn<PTLUpdateInterfaceList>("TLUpdateInterfaceList")(h, &changed, 0); }},
      {"IFClose", [&](auto& l) { return l.template fn<PIFClose>("IFClose")(h); }},
      {"IFGetInfo", [&](auto& l) { return l.template fn<PIFGetInfo>("IFGetInfo")(h, 0, &type, buf, &size); }},
      {"IFGetNumDevices", [&](auto& l) { return l.template fn<PIFGetNumDevices>("IFGetNumDevices")(h, &n32); }},
      {"IFGetDeviceID", [&](auto& l) { return l.template fn<PIFGetDeviceID>("IFGetDeviceID")(h, 0, buf, &size); }},
      {"IFUpdateDeviceList", [&](auto& l) { return l.template fn<PIFUpdateDeviceList>("IFUpdateDeviceList")(h, &changed, 0); }},
      {"IFGetDeviceInfo", [&](auto& l) { return l.template fn<PIFGetDeviceInfo>("IFGetDeviceInfo")(h, "d", 0, &type, buf, &size); }},
      {"IFOpenDevice", [&](auto& l) { return l.template fn<PIFOpenDevice>("IFOpenDevice")(h, "d", 0, &out); }},
      {"DevGetPort", [&](auto& l) { return l.template fn<PDevGetPort>("DevGetPort")(h, &out); }},
      {"DevGetNumDataStreams", [&](auto& l) { return l.template fn<PDevGetNumDataStreams>("DevGetNumDataStreams")(h, &n32); }},
      {"DevGetDataStreamID", [&](auto& l) { return l.template fn<PDevGetDataStreamID>("DevGetDataStreamID")(h, 0, buf, &size); }},
      {"DevOpenDataStream", [&](auto& l) { return l.template fn<PDevOpenDataStream>("DevOpenDataStream")(h, "s", &out); }},
      {"DevGetInfo", [&](auto& l) { return l.template fn<PDevGetInfo>("DevGetInfo")(h, 0, &type, buf, &size); }},
      {"DevClose", [&](auto& l) { return l.template fn<PDevClose>("DevClose")(h); }},
      {"DSAnnounceBuffer", [&](auto& l) { return l.template fn<PDSAnnounceBuffer>("DSAnnounceBuffer")(h, buf, 8, h, &out); }},
      {"DSAllocAndAnnounceBuffer", [&](auto& l) { return l.template fn<PDSAllocAndAnnounceBuffer>("DSAllocAndAnnounceBuffer")(h, 8, h, &out); }},
      {"DSFlushQueue", [&](auto& l) { return l.template fn<PDSFlushQueue>("DSFlushQueue")(h, 0); }},
      {"DSStartAcquisition", [&](auto& l) { return l.template fn<PDSStartAcquisition>("DSStartAcquisition")(h, 0, GENTL_INFINITE); }},
      {"DSStopAcquisition", [&](auto& l) { return l.template fn<PDSStopAcquisition>("DSStopAcquisition")(h, 0); }},
      {"DSGetInfo", [&](auto& l) { return l.template fn<PDSGetInfo>("DSGetInfo")(h, 0, &type, buf, &size); }},
      {"DSGetBufferID", [&](auto& l) { return l.template fn<PDSGetBufferID>("DSGetBufferID")(h, 0, &out); }},
      {"DSClose", [&](auto& l) { return l.template fn<PDSClose>("DSClose")(h); }},
      {"DSRevokeBuffer", [&](auto& l) { void* b = h; void* p = h; return l.template fn<PDSRevokeBuffer>("DSRevokeBuffer")(h, h, &b, &p); }},
      {"DSQueueBuffer", [&](auto& l) { return l.template fn<PDSQueueBuffer>("DSQueueBuffer")(h, h); }},
      {"DSGetBufferInfo", [&](auto& l) { return l.template fn<PDSGetBufferInfo>("DSGetBufferInfo")(h, h, 0, &type, buf, &size); }},
      {"GCGetNumPortURLs", [&](auto& l) { return l.template fn<PGCGetNumPortURLs>("GCGetNumPortURLs")(h, &n32); }},
      {"GCGetPortURLInfo", [&](auto& l) { return l.template fn<PGCGetPortURLInfo>("GCGetPortURLInfo")(h, 0, 0, &type, buf, &size); }},
      {"GCReadPortStacked", [&](auto& l) { PORT_REGISTER_STACK_ENTRY e{0, buf, 4}; size_t c = 1; return l.template fn<PGCReadPortStacked>("GCReadPortStacked")(h, &e, &c); }},
      {"GCWritePortStacked", [&](auto& l) { PORT_REGISTER_STACK_ENTRY e{0, buf, 4}; size_t c = 1; return l.template fn<PGCWritePortStacked>("GCWritePortStacked")(h, &e, &c); }},
      {"DSGetBufferChunkData", [&](auto& l) { SINGLE_CHUNK_DATA c{}; size_t n = 1; return l.template fn<PDSGetBufferChunkData>("DSGetBufferChunkData")(h, h, &c, &n); }},
      {"IFGetParentTL", [&](auto& l) { return l.template fn<PIFGetParentTL>("IFGetParentTL")(h, &out); }},
      {"DevGetParentIF", [&](auto& l) { return l.template fn<PDevGetParentIF>("DevGetParentIF")(h, &out); }},
      {"DSGetParentDev", [&](auto& l) { return l.template fn<PDSGetParentDev>("DSGetParentDev")(h, &out); }},
      {"DSGetNumBufferParts", [&](auto& l) { return l.template fn<PDSGetNumBufferParts>("DSGetNumBufferParts")(h, h, &n32); }},
      {"DSGetBufferPartInfo", [&](auto& l) { return l.template fn<PDSGetBufferPartInfo>("DSGetBufferPartInfo")(h, h, 0, 0, &type, buf, &size); }},
      {"DSAnnounceCompositeBuffer", [&](auto& l) { void* seg = buf; size_t s = 8; return l.template fn<PDSAnnounceCompositeBuffer>("DSAnnounceCompositeBuffer")(h, 1, &seg, &s, h, &out); }},
      {"DSGetBufferInfoStacked", [&](auto& l) { DS_BUFFER_INFO_STACKED q{}; return l.template fn<PDSGetBufferInfoStacked>("DSGetBufferInfoStacked")(h, h, &q, 1); }},
      {"DSGetBufferPartInfoStacked", [&](auto& l) { DS_BUFFER_PART_INFO_STACKED q{}; return l.template fn<PDSGetBufferPartInfoStacked>("DSGetBufferPartInfoStacked")(h, h, &q, 1); }},
      {"DSGetNumFlows", [&](auto& l) { return l.template fn<PDSGetNumFlows>("DSGetNumFlows")(h, &n32); }},
      {"DSGetFlowInfo", [&](auto& l) { return l.template fn<PDSGetFlowInfo>("DSGetFlowInfo")(h, 0, 0, &type, buf, &size); }},
      {"DSGetNumBufferSegments", [&](auto& l) { return l.template fn<PDSGetNumBufferSegments>("DSGetNumBufferSegments")(h, h, &n32); }},
      {"DSGetBufferSegmentInfo", [&](auto& l) { return l.template fn<PDSGetBufferSegmentInfo>("DSGetBufferSegmentInfo")(h, h, 0, 0, &type, buf, &size); }},
  };
  // 63 = 64 exports minus GCInitLib, whose refusal code differs and is tested at the end.
  ASSERT_EQ(calls.size(), 63u);
  for (const auto& [name, call] : calls) {
    // Stops before a call through a null pointer if an export cannot be resolved. The name is
    // printed to identify it.
    ASSERT_NE(dlsym(lib.get(), name), nullptr) << name;
    // Every call must answer not-initialised. The failing export is named in the message.
    EXPECT_EQ(call(lib), GC_ERR_NOT_INITIALIZED) << name;
  }
  // Outputs stay untouched.
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(type, -5);
  EXPECT_EQ(n32, 9u);
  EXPECT_EQ(changed, 3);
  EXPECT_EQ(out, h);
  EXPECT_EQ(buf[0], 'x');

  // GCInitLib is the one export that answers a general error rather than not-initialised when
  // there is no service object.
  auto init = lib.fn<PGCInitLib>("GCInitLib");
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init(), GC_ERR_ERROR);
}

// Runs the check in a forked child, so the out-of-memory environment variable and the loaded test
// producer never reach the test process.
TEST(Exports, WithoutServiceObjectEveryCallIsRefused) {
  // Flushing first keeps output already buffered in the parent from being written a second time by
  // the child.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // Child branch: fork returned 0.
  if (pid == 0) {
    CheckEveryCallRefusedWithoutServiceObject();
    std::fflush(stdout);
    // _exit skips atexit handlers and static destructors copied from the parent. The exit code
    // carries whether any expectation failed in the child.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  // Retries until waitpid succeeds, e.g. after an interrupted wait.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // Passes only on a normal exit with code 0. A crash, a signal or a recorded failure in the child
  // all fail here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
