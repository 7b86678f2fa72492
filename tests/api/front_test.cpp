// The producer front seen by a consumer: every scenario loads the test
// producer (framework + test branding + fake transport) into a fresh child
// process and drives it through the exported functions only.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/support/ProducerProcess.h"

namespace QtlTest {
namespace {

// Path of the test producer. Every scenario loads this one library.
const std::string kProducer = QTL_TEST_PRODUCER_PATH;

// Text half of the error stored for the calling thread.
std::string LastText(const Producer& p) { return p.LastError().second; }

// Reads one textual port-info item into a zeroed 256-byte buffer and hands the return code back
// through rc. Unless the producer writes the buffer, the result is an empty string.
std::string PortInfoText(Producer& p, void* handle, PORT_INFO_CMD command, GC_ERROR* rc) {
  INFO_DATATYPE type = 0;
  char text[256] = {};
  size_t size = sizeof text;
  *rc = p.GCGetPortInfo(handle, command, &type, text, &size);
  return text;
}

// Returns the system's TL_INFO_ID text. It uses EXPECT rather than ASSERT because ASSERT cannot be
// used in a function that returns a value.
std::string SystemId(Producer& p) {
  INFO_DATATYPE type = 0;
  char text[128] = {};
  size_t size = sizeof text;
  EXPECT_EQ(p.GCGetInfo(TL_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
  return text;
}

// Wraps ExitedCleanly and prints the raw wait status when the child did not end cleanly.
#define EXPECT_CHILD_OK(status) EXPECT_TRUE(ExitedCleanly(status)) << "child wait status " << (status)

// Before GCInitLib, opens, lookups, closes and parent queries all answer not-initialised, and each
// group stores its own error text.
TEST(Front, EveryCallBeforeInitAnswersNotInitialised) {
  // Relaxed checks let GCGetLastError answer before initialisation.
  EXPECT_CHILD_OK(RunInChild(kProducer, {{"QTLTEST_RELAXED", "1"}}, [](Producer& p) {
    TL_HANDLE tl = nullptr;
    EXPECT_EQ(p.TLOpen(&tl), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(LastText(p), "SysOpen: attempt to open a system handle with uninitialized library.");
    // An address never handed out by the producer.
    void* const never = reinterpret_cast<void*>(0x1000);
    // One lookup per handle kind: system, port, event and buffer. They all share the same generic
    // text, unlike the open and close paths.
    const std::vector<std::function<GC_ERROR()>> lookups = {
        [&] { return p.TLGetInfo(never, TL_INFO_ID, nullptr, nullptr, nullptr); },
        [&] { return p.GCReadPort(never, 0, nullptr, nullptr); },
        [&] { return p.EventFlush(never); },
        [&] { return p.DSGetBufferInfo(never, never, BUFFER_INFO_BASE, nullptr, nullptr, nullptr); },
    };
    for (const auto& call : lookups) {
      EXPECT_EQ(call(), GC_ERR_NOT_INITIALIZED);
      EXPECT_EQ(LastText(p), "Attempt to perform operations on an uninitialized library.");
    }
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(p.GCGetInfo(TL_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
    // Close calls report through the "Close/Unregister" text, not the lookup text.
    EXPECT_EQ(p.TLClose(never), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(LastText(p), "Close/Unregister: attempt to use a close handle operation with uninitialized library.");
    TL_HANDLE parent = nullptr;
    EXPECT_EQ(p.IFGetParentTL(never, &parent), GC_ERR_NOT_INITIALIZED);
  }));
  // With the usual checks GCGetLastError itself refuses before GCInitLib.
  EXPECT_CHILD_OK(RunInChild(kProducer, {}, [](Producer& p) {
    // Run without QTLTEST_RELAXED, so the error query is refused like any other call.
    GC_ERROR code = 0;
    char text[64];
    size_t size = sizeof text;
    EXPECT_EQ(p.GCGetLastError(&code, text, &size), GC_ERR_NOT_INITIALIZED);
  }));
}

// Checks that initialisation is idempotent within a process and that a close/init cycle builds a
// new system. It also checks the banner and the pool log lines at log level 4.
TEST(Front, InitTwiceKeepsTheSystemAndReinitialisingStartsAfresh) {
  const std::string log = TempPath("qtl_front_log");
  // Level 4 is the level at which the pool changes checked below are logged.
  EXPECT_CHILD_OK(RunInChild(kProducer, {{"QTLTEST_LOG_LEVEL", "4"}}, [&](Producer& p) {
    // Sends stderr to the log file so the producer's log can be read back.
    ASSERT_TRUE(RedirectStderr(log));
    EXPECT_TRUE(p.State().libraryBuiltUnderProductBranding);
    // The service is built once per process.
    EXPECT_EQ(p.initializeAgain(), 1);
    EXPECT_EQ(p.State().libraryFactoryCalls.load(), 1);
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    const std::string first = SystemId(p);
    // A second GCInitLib while already initialised is refused, and the system keeps its ID.
    EXPECT_EQ(p.GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(LastText(p), "InitLib: attempt to initialize library, that is already initialized.");
    EXPECT_EQ(SystemId(p), first);

    // A stored error on this thread and on another one.
    EXPECT_EQ(p.TLGetInfo(nullptr, TL_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    std::thread other([&] { p.TLGetInfo(nullptr, TL_INFO_ID, nullptr, nullptr, nullptr); });
    other.join();
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    // The reinitialised system has a new ID, and the system counter reaches 2.
    EXPECT_NE(SystemId(p), first);
    EXPECT_EQ(p.State().systemsCreated.load(), 2);
    EXPECT_EQ(p.LastError(), std::make_pair(GC_ERROR{GC_ERR_SUCCESS}, std::string("No Error")));
    // Flushes so that everything logged so far is in the file before it is read.
    std::fflush(stderr);
    const std::string text = ReadFile(log);
    size_t banners = 0;
    // The first search uses the full banner, later ones only its prefix. Three GCInitLib calls
    // were made, two succeeded, so exactly 2 banners are expected: the refused call logs none.
    for (size_t at = text.find("Initializing the GenTL Producer: Test Vendor TestModel 0.1.0 (GenTL Core version 3.2)");
         at != std::string::npos; at = text.find("Initializing the GenTL Producer", at + 1)) {
      ++banners;
    }
    EXPECT_EQ(banners, 2u) << text;
    // Pool changes are logged at level 4; a second DevGetPort reuses the handle.
    const Chain c = [&] {
      Chain opened;
      EXPECT_EQ(p.TLOpen(&opened.tl), GC_ERR_SUCCESS);
      EXPECT_EQ(p.TLOpenInterface(opened.tl, "QTLTEST_ITF_IF0", &opened.itf), GC_ERR_SUCCESS);
      EXPECT_EQ(p.IFOpenDevice(opened.itf, "QTLTEST_DEV_DEV0", DEVICE_ACCESS_CONTROL, &opened.dev), GC_ERR_SUCCESS);
      EXPECT_EQ(p.DevGetPort(opened.dev, &opened.port), GC_ERR_SUCCESS);
      return opened;
    }();
    // A second DevGetPort on the same device returns a handle again, which is logged as a reopen.
    PORT_HANDLE again = nullptr;
    EXPECT_EQ(p.DevGetPort(c.dev, &again), GC_ERR_SUCCESS);
    EXPECT_EQ(p.DevClose(c.dev), GC_ERR_SUCCESS);
    std::fflush(stderr);
    const std::string poolLog = ReadFile(log);
    EXPECT_NE(poolLog.find("Handle added to the pool: QTLTEST_DEV_DEV0"), std::string::npos) << poolLog;
    EXPECT_NE(poolLog.find("Reopened remote device handle: "), std::string::npos) << poolLog;
    EXPECT_NE(poolLog.find("Handle to be removed from the pool: QTLTEST_DEV_DEV0"), std::string::npos) << poolLog;
  }));
  // Removes the log file in the parent after the child has finished with it.
  std::remove(log.c_str());
}

// Covers two failure modes: the initialisation hook fails, or the system cannot be created.
TEST(Front, FailedLibraryInitialisation) {
  EXPECT_CHILD_OK(RunInChild(kProducer, {{"QTLTEST_FAIL_INIT", "1"}}, [](Producer& p) {
    EXPECT_EQ(p.GCInitLib(), GC_ERR_ERROR);
    TL_HANDLE tl = nullptr;
    EXPECT_EQ(p.TLOpen(&tl), GC_ERR_NOT_INITIALIZED);
  }));
  EXPECT_CHILD_OK(RunInChild(kProducer, {{"QTLTEST_NO_SYSTEM", "1"}, {"QTLTEST_RELAXED", "1"}}, [](Producer& p) {
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_NOT_INITIALIZED);  // leaves a stored error
    // No system could be built, which is reported as out of memory.
    EXPECT_EQ(p.GCInitLib(), GC_ERR_OUT_OF_MEMORY);
    // The failed initialisation still clears the error stored by the GCCloseLib before it.
    EXPECT_EQ(p.LastError(), std::make_pair(GC_ERROR{GC_ERR_SUCCESS}, std::string("No Error")));
    // The transport-specific teardown ran exactly once for the failed initialisation.
    EXPECT_EQ(p.State().uninitTLSpecific.load(), 1);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
  }));
}

// With the load-time allocation failing there is no service object. GCInitLib answers a general
// error, and everything else answers not-initialised.
TEST(Front, OutOfMemoryWhileLoadingLeavesNoServiceObject) {
  EXPECT_CHILD_OK(RunInChild(kProducer, {{"QTLTEST_LOAD_OOM", "1"}}, [](Producer& p) {
    EXPECT_EQ(p.GCInitLib(), GC_ERR_ERROR);
    TL_HANDLE tl = nullptr;
    EXPECT_EQ(p.TLOpen(&tl), GC_ERR_NOT_INITIALIZED);
    GC_ERROR code = 1;
    size_t size = 0;
    // code starts at 1, so a write by the refused query would show.
    EXPECT_EQ(p.GCGetLastError(&code, nullptr, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(code, 1);
  }));
}

// Each call checks the handle kind it expects. A handle of the wrong kind and an unknown pointer
// fail with different texts.
TEST(Front, HandleLookupsAreTyped) {
  EXPECT_CHILD_OK(RunInChild(kProducer, {}, [](Producer& p) {
    const Chain c = OpenChain(p);
    char memory[64];
    BUFFER_HANDLE buffer = nullptr;
    // Announces a buffer only so its handle can be offered to the port query below.
    ASSERT_EQ(p.DSAnnounceBuffer(c.ds, memory, sizeof memory, nullptr, &buffer), GC_ERR_SUCCESS);

    // The port kind accepts every module and the remote device.
    struct Case {
      void* handle;
      GC_ERROR rc;
      const char* module;
    };
    // The four modules report their module names. The port handle succeeds, but its name is left
    // unchecked (module null). A buffer handle is answered with not-implemented.
    for (const Case& k : {Case{c.tl, GC_ERR_SUCCESS, "TLSystem"}, Case{c.itf, GC_ERR_SUCCESS, "TLInterface"},
                          Case{c.dev, GC_ERR_SUCCESS, "TLDevice"}, Case{c.ds, GC_ERR_SUCCESS, "TLDataStream"},
                          Case{c.port, GC_ERR_SUCCESS, nullptr}, Case{buffer, GC_ERR_NOT_IMPLEMENTED, nullptr}}) {
      GC_ERROR rc = 0;
      const std::string module = PortInfoText(p, k.handle, PORT_INFO_MODULE, &rc);
      EXPECT_EQ(rc, k.rc);
      if (k.module != nullptr) {
        EXPECT_EQ(module, k.module);
      }
    }

    // Known handle, wrong kind: a stream handle offered where a system handle is expected.
    EXPECT_EQ(p.TLGetInfo(c.ds, TL_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(LastText(p), "Requested handle is of unexpected type");
    EXPECT_EQ(p.DSGetInfo(c.port, STREAM_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(LastText(p), "Requested handle is of unexpected type");
    // A pointer the pool never saw, so the failure is "not found" rather than "unexpected type".
    int notAHandle = 0;
    EXPECT_EQ(p.TLGetInfo(&notAHandle, TL_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(LastText(p), "Requested handle not found in the pool");
    EXPECT_EQ(p.DevClose(c.itf), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(LastText(p), "Close/Unregister: requested handle is of unexpected type");
    EXPECT_EQ(p.DSClose(&notAHandle), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(LastText(p), "Close/Unregister: requested handle not found in the pool");

    // With an unknown handle, the stacked read resets the entry count from 1 to 0.
    PORT_REGISTER_STACK_ENTRY entry{};
    size_t entries = 1;
    EXPECT_EQ(p.GCReadPortStacked(&notAHandle, &entry, &entries), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(entries, 0u);

    // Only one system may be open at a time, so a second TLOpen is refused.
    TL_HANDLE again = nullptr;
    EXPECT_EQ(p.TLOpen(&again), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(LastText(p), "Open/Register: requested object is already in use");
    PORT_HANDLE port2 = nullptr;
    // Asking again for the device's port returns the same handle.
    EXPECT_EQ(p.DevGetPort(c.dev, &port2), GC_ERR_SUCCESS);
    EXPECT_EQ(port2, c.port);
    IF_HANDLE itf2 = nullptr;
    // An unknown interface ID leaves the output handle null.
    EXPECT_EQ(p.TLOpenInterface(c.tl, "nope", &itf2), GC_ERR_INVALID_ID);
    EXPECT_EQ(itf2, nullptr);
  }));
}

// Covers buffer announcement, event delivery, and the undo of a registration the pool refuses,
// ending with buffer revocation.
TEST(Front, OpenChainBuffersEventsAndUndo) {
  EXPECT_CHILD_OK(RunInChild(kProducer, {}, [](Producer& p) {
    const Chain c = OpenChain(p);
    char memory[64];
    int user = 0;
    BUFFER_HANDLE b1 = nullptr;
    BUFFER_HANDLE b2 = nullptr;
    // b1 uses caller memory and a user pointer. b2 has its 128 bytes allocated by the producer.
    ASSERT_EQ(p.DSAnnounceBuffer(c.ds, memory, sizeof memory, &user, &b1), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSAllocAndAnnounceBuffer(c.ds, 128, nullptr, &b2), GC_ERR_SUCCESS);
    void* base = nullptr;
    INFO_DATATYPE type = 0;
    // The buffer base is a pointer, so the size in is the size of a pointer.
    size_t size = sizeof base;
    EXPECT_EQ(p.DSGetBufferInfo(c.ds, b1, BUFFER_INFO_BASE, &type, &base, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(base, memory);

    // The pool refuses the new buffer: it is taken out of the stream again.
    char other[8];
    // A null output pointer makes the pool refuse the buffer. The stream then drops it again
    // (unannounced becomes 1) and still counts only b1 and b2, i.e. 2.
    EXPECT_EQ(p.DSAnnounceBuffer(c.ds, other, sizeof other, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastText(p), "Open/Register: invalid output handle pointer.");
    EXPECT_EQ(p.State().unannounced.load(), 1);
    size_t announced = 0;
    size = sizeof announced;
    EXPECT_EQ(p.DSGetInfo(c.ds, STREAM_INFO_NUM_ANNOUNCED, &type, &announced, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(announced, 2u);

    // Events: the pool refuses the event handle, the registration is undone,
    // and a proper registration then delivers.
    EXPECT_EQ(p.GCRegisterEvent(c.ds, EVENT_ERROR, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(p.State().undoneRegistrations.load(), 1);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(c.tl, EVENT_ERROR, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(p.fireError(c.tl, "sensor lost"), 0);
    char data[256] = {};
    size = sizeof data;
    // Waits up to 1000 ms for the fired error. A non-zero size shows data was delivered.
    EXPECT_EQ(p.EventGetData(event, data, &size, 1000), GC_ERR_SUCCESS);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(p.GCRegisterEvent(c.tl, EVENT_NEW_BUFFER, &event), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(p.GCUnregisterEvent(c.tl, EVENT_ERROR), GC_ERR_SUCCESS);
    // Unregistering removed the event's handle, so using it now fails.
    EXPECT_EQ(p.EventFlush(event), GC_ERR_INVALID_HANDLE);

    // Revoke hands the memory back and removes the handle.
    void* revokedMemory = nullptr;
    void* revokedUser = nullptr;
    // Revoking returns exactly the memory and the user pointer given at announcement.
    EXPECT_EQ(p.DSRevokeBuffer(c.ds, b1, &revokedMemory, &revokedUser), GC_ERR_SUCCESS);
    EXPECT_EQ(revokedMemory, memory);
    EXPECT_EQ(revokedUser, &user);
    EXPECT_EQ(p.DSRevokeBuffer(c.ds, b1, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    // A stream handle in the buffer slot fails on its kind, not as unknown.
    EXPECT_EQ(p.DSRevokeBuffer(c.ds, c.ds, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(LastText(p), "Requested handle is of unexpected type");
  }));
}

// Each parent query accepts only its own child kind and returns that child's parent. Every other
// kind is refused without touching the output.
TEST(Front, ParentQueriesAnswerForTheirOwnHandleKindOnly) {
  EXPECT_CHILD_OK(RunInChild(kProducer, {}, [](Producer& p) {
    const Chain c = OpenChain(p);
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_EQ(p.DSAllocAndAnnounceBuffer(c.ds, 16, nullptr, &buffer), GC_ERR_SUCCESS);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(c.dev, EVENT_ERROR, &event), GC_ERR_SUCCESS);
    int never = 0;
    // One handle of each kind: system, interface, device, port, stream, buffer and event.
    void* const handles[] = {c.tl, c.itf, c.dev, c.port, c.ds, buffer, event};
    const struct {
      const char* name;
      decltype(p.IFGetParentTL) query;
      void* own;
      void* parent;
    } queries[] = {{"IFGetParentTL", p.IFGetParentTL, c.itf, c.tl},
                   {"DevGetParentIF", p.DevGetParentIF, c.dev, c.itf},
                   {"DSGetParentDev", p.DSGetParentDev, c.ds, c.dev}};
    for (const auto& q : queries) {
      for (void* handle : handles) {
        SCOPED_TRACE(std::string(q.name) + " of handle " + std::to_string(&handle - handles));
        // The sentinel &never shows whether a refused query wrote to the output.
        void* parent = &never;
        if (handle == q.own) {
          EXPECT_EQ(q.query(handle, &parent), GC_ERR_SUCCESS);
          EXPECT_EQ(parent, q.parent);
        } else {
          // A handle of another module kind is refused like in every other
          // call that takes a typed handle; the output stays untouched.
          EXPECT_EQ(q.query(handle, &parent), GC_ERR_INVALID_HANDLE);
          EXPECT_EQ(LastText(p), "GetParent: requested handle is of unexpected type");
          EXPECT_EQ(parent, &never);
        }
      }
    }
    // An unknown pointer and a null output pointer each get their own GetParent text.
    void* parent = nullptr;
    EXPECT_EQ(p.DSGetParentDev(&never, &parent), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(LastText(p), "GetParent: requested handle not found in the pool");
    EXPECT_EQ(p.DSGetParentDev(c.ds, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastText(p), "GetParent: invalid parent handle pointer");
  }));
}

// IFOpenDevice takes the standard's open flags only (read-only, control,
// exclusive); any other value is refused before the device is touched, so
// the device stays closed and opens normally afterwards.
TEST(Front, OpenDeviceRefusesFlagsOutsideTheStandardSet) {
  // Opens only the system and the interface, with both lists updated, so the device starts closed.
  EXPECT_CHILD_OK(RunInChild(kProducer, {}, [](Producer& p) {
    Chain c;
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLOpen(&c.tl), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLUpdateInterfaceList(c.tl, nullptr, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLOpenInterface(c.tl, "QTLTEST_ITF_IF0", &c.itf), GC_ERR_SUCCESS);
    ASSERT_EQ(p.IFUpdateDeviceList(c.itf, nullptr, 0), GC_ERR_SUCCESS);
    // Reads DEV0's access status through the interface. It starts at -1, so a missing write would
    // show.
    auto status = [&] {
      DEVICE_ACCESS_STATUS value = -1;
      size_t size = sizeof value;
      INFO_DATATYPE type = 0;
      EXPECT_EQ(p.IFGetDeviceInfo(c.itf, "QTLTEST_DEV_DEV0", DEVICE_INFO_ACCESS_STATUS, &type, &value, &size),
                GC_ERR_SUCCESS);
      return value;
    };
    const DEVICE_ACCESS_STATUS closed = status();
    // Negatives, the unknown and none values, numbers that are not flags, the custom-ID value and
    // the int32 extremes. None of these is read-only, control or exclusive.
    const DEVICE_ACCESS_FLAGS refused[] = {-7,  DEVICE_ACCESS_UNKNOWN,   DEVICE_ACCESS_NONE, 5,
                                           999, DEVICE_ACCESS_CUSTOM_ID, INT32_MIN,          INT32_MAX};
    for (const DEVICE_ACCESS_FLAGS flag : refused) {
      SCOPED_TRACE(flag);
      DEV_HANDLE dev = nullptr;
      EXPECT_EQ(p.IFOpenDevice(c.itf, "QTLTEST_DEV_DEV0", flag, &dev), GC_ERR_INVALID_PARAMETER);
      EXPECT_EQ(LastText(p),
                "DevOpen: invalid open flags, not one of DEVICE_ACCESS_READONLY, DEVICE_ACCESS_CONTROL and "
                "DEVICE_ACCESS_EXCLUSIVE");
      EXPECT_EQ(dev, nullptr);
      // The status is unchanged, so the refused open never touched the device.
      EXPECT_EQ(status(), closed);
    }
    // A bad interface handle is still reported as such first.
    DEV_HANDLE dev = nullptr;
    // The system handle in the interface slot, together with a bad flag, still gives
    // invalid-handle. The handle is checked before the flags.
    EXPECT_EQ(p.IFOpenDevice(c.tl, "QTLTEST_DEV_DEV0", -7, &dev), GC_ERR_INVALID_HANDLE);
    const DEVICE_ACCESS_FLAGS accepted[] = {DEVICE_ACCESS_READONLY, DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_EXCLUSIVE};
    for (const DEVICE_ACCESS_FLAGS flag : accepted) {
      SCOPED_TRACE(flag);
      // Each accepted flag opens the device and changes its status. The close puts it back so the
      // next flag can open again.
      ASSERT_EQ(p.IFOpenDevice(c.itf, "QTLTEST_DEV_DEV0", flag, &dev), GC_ERR_SUCCESS);
      EXPECT_NE(status(), closed);
      ASSERT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
  }));
}

// Modules and remote devices log their close; the expected order is depth
// first, children before their parent, lower handles first among siblings.
void ExpectedCloseOrder(void* handle, const std::multimap<void*, void*>& children, const std::vector<void*>& logged,
                        std::vector<void*>& out) {
  // Builds the expected close order: children sorted by address and visited depth first, then the
  // handle itself. Example: if port < ds, and the buffers are ordered b1 < b2 < b3, DevClose gives
  // port, b1, b2, b3, ds, dev. Events are not in logged, so they are skipped.
  std::vector<void*> kids;
  for (auto [it, end] = children.equal_range(handle); it != end; ++it) kids.push_back(it->second);
  std::sort(kids.begin(), kids.end(), [](void* a, void* b) {
    // Compares the addresses as integers, giving a total order on the handles.
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
  });
  for (void* kid : kids) ExpectedCloseOrder(kid, children, logged, out);
  if (std::find(logged.begin(), logged.end(), handle) != logged.end()) out.push_back(handle);
}

// DevClose must tear down the whole subtree (port, stream, buffers, events) in a fixed order, and
// the device must reopen afterwards.
TEST(Front, DevCloseRemovesEverythingBelowChildrenFirst) {
  EXPECT_CHILD_OK(RunInChild(kProducer, {}, [](Producer& p) {
    const Chain c = OpenChain(p);
    BUFFER_HANDLE b1 = nullptr;
    BUFFER_HANDLE b2 = nullptr;
    BUFFER_HANDLE b3 = nullptr;
    ASSERT_EQ(p.DSAllocAndAnnounceBuffer(c.ds, 16, nullptr, &b1), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSAllocAndAnnounceBuffer(c.ds, 16, nullptr, &b2), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSAllocAndAnnounceBuffer(c.ds, 16, nullptr, &b3), GC_ERR_SUCCESS);
    EVENT_HANDLE devEvent = nullptr;
    EVENT_HANDLE dsEvent = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(c.dev, EVENT_ERROR, &devEvent), GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCRegisterEvent(c.ds, EVENT_ERROR, &dsEvent), GC_ERR_SUCCESS);

    // Parent-to-child map of everything opened under the device.
    std::multimap<void*, void*> children = {{c.dev, c.port}, {c.dev, c.ds}, {c.dev, devEvent}, {c.ds, b1},
                                            {c.ds, b2},      {c.ds, b3},    {c.ds, dsEvent}};
    // Clears the close log so that only this DevClose is recorded.
    p.State().closedCount = 0;
    EXPECT_EQ(p.DevClose(c.dev), GC_ERR_SUCCESS);
    const std::vector<void*> closed(p.State().closed, p.State().closed + p.State().closedCount.load());
    std::vector<void*> expected;
    // Events are left out of the logged list because they do not record a close.
    ExpectedCloseOrder(c.dev, children, {c.dev, c.port, c.ds, b1, b2, b3}, expected);
    EXPECT_EQ(closed, expected);

    EXPECT_EQ(p.GCGetPortInfo(c.port, PORT_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.DSGetInfo(c.ds, STREAM_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.EventFlush(dsEvent), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.EventFlush(devEvent), GC_ERR_INVALID_HANDLE);
    void* parent = nullptr;
    // The buffer handle is gone too, so even a parent query on it fails.
    EXPECT_EQ(p.DSGetParentDev(b2, &parent), GC_ERR_INVALID_HANDLE);
    uint32_t devices = 0;
    // The parent interface stays usable after its device is closed.
    EXPECT_EQ(p.IFGetNumDevices(c.itf, &devices), GC_ERR_SUCCESS);

    // The device can be opened again, and so can its stream.
    DEV_HANDLE dev = nullptr;
    DS_HANDLE ds = nullptr;
    EXPECT_EQ(p.IFOpenDevice(c.itf, "QTLTEST_DEV_DEV0", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
    EXPECT_EQ(p.DevOpenDataStream(dev, "DS0", &ds), GC_ERR_SUCCESS);
  }));
}

// A stream close that fails still removes the handle, so the stream can be opened again.
TEST(Front, FailingCloseStillRemovesTheHandle) {
  EXPECT_CHILD_OK(RunInChild(kProducer, {}, [](Producer& p) {
    const Chain c = OpenChain(p);
    p.State().failStreamClose = true;
    EXPECT_EQ(p.DSClose(c.ds), GC_ERR_ERROR);
    EXPECT_EQ(LastText(p), "Close: the stream could not be stopped");
    EXPECT_EQ(p.DSGetInfo(c.ds, STREAM_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    p.State().failStreamClose = false;
    DS_HANDLE ds = nullptr;
    EXPECT_EQ(p.DevOpenDataStream(c.dev, "DS0", &ds), GC_ERR_SUCCESS);
  }));
}

// After GCCloseLib, old handles answer not-initialised. After a new GCInitLib, they are simply
// unknown to the new pool.
TEST(Front, HandlesOfAClosedLibraryAreRefused) {
  EXPECT_CHILD_OK(RunInChild(kProducer, {}, [](Producer& p) {
    const Chain c = OpenChain(p);
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_EQ(p.DSAllocAndAnnounceBuffer(c.ds, 16, nullptr, &buffer), GC_ERR_SUCCESS);
    p.State().closedCount = 0;
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(p.State().closedCount.load(), 6u);  // every module and the remote device
    const std::vector<void*> old = {c.tl, c.itf, c.dev, c.port, c.ds};
    // Not invalid-handle: while the library is closed, the missing initialisation is reported
    // first.
    for (void* h : old) EXPECT_EQ(p.GCGetPortInfo(h, PORT_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(p.DSRevokeBuffer(c.ds, buffer, nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    for (void* h : old) {
      EXPECT_EQ(p.GCGetPortInfo(h, PORT_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
      EXPECT_EQ(LastText(p), "Requested handle not found in the pool");
    }
  }));
}

// Checks GCGetLastError's buffer and size rules for a stored error of known length.
TEST(Front, GetLastErrorSizeRules) {
  EXPECT_CHILD_OK(RunInChild(kProducer, {}, [](Producer& p) {
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    int never = 0;
    ASSERT_EQ(p.TLGetInfo(&never, TL_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    const std::string stored = "Requested handle not found in the pool";
    // The stored text has 38 characters, so n = 39 including the terminator.
    const size_t n = stored.size() + 1;

    GC_ERROR code = 0;
    char text[128];
    // A buffer of exactly 39 bytes succeeds and leaves size at 39.
    size_t size = n;
    EXPECT_EQ(p.GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(std::string(text), stored);
    EXPECT_EQ(size, n);

    code = 7;
    // One byte short (38) gives buffer-too-small, and code stays 7 and size stays 38.
    size = n - 1;
    EXPECT_EQ(p.GCGetLastError(&code, text, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(size, n - 1);

    // A null text pointer is a size query: size becomes 39 and the code is still filled in.
    size = 0;
    EXPECT_EQ(p.GCGetLastError(&code, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(size, n);

    size = sizeof text;
    EXPECT_EQ(p.GCGetLastError(nullptr, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(p.GCGetLastError(&code, text, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(p.GCGetLastError(&code, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    // The failed queries did not replace the stored error.
    EXPECT_EQ(p.LastError(), std::make_pair(GC_ERROR{GC_ERR_INVALID_HANDLE}, stored));

    std::pair<GC_ERROR, std::string> fresh;
    // Another thread has no stored error. Errors are kept per thread.
    std::thread other([&] { fresh = p.LastError(); });
    other.join();
    EXPECT_EQ(fresh, std::make_pair(GC_ERROR{GC_ERR_SUCCESS}, std::string("No Error")));
  }));
}

// Exceptions thrown inside an export become error codes: mode 1 maps to out of memory with its
// text, and mode 2 to a general error.
TEST(Front, ExceptionsNeverLeaveTheExports) {
  EXPECT_CHILD_OK(RunInChild(kProducer, {}, [](Producer& p) {
    const Chain c = OpenChain(p);
    uint32_t count = 0;
    p.State().throwInGetNumInterfaces = 1;
    EXPECT_EQ(p.TLGetNumInterfaces(c.tl, &count), GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(LastText(p), "TLGetNumInterfaces: out of memory");
    p.State().throwInGetNumInterfaces = 2;
    EXPECT_EQ(p.TLGetNumInterfaces(c.tl, &count), GC_ERR_ERROR);
    p.State().throwInGetNumInterfaces = 0;
    // The system's lock was released on the way out.
    EXPECT_EQ(p.TLGetNumInterfaces(c.tl, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
  }));
}

// --- unload ---

TEST(Front, UnloadClosesTheLibraryBeforeLaterLoadTimeObjectsGo) {
  // Runs once with an explicit dlclose and once through exit, since both paths unload the library.
  for (const bool viaExit : {false, true}) {
    const std::string marker = TempPath("qtl_front_marker");
    const int status = RunInChild(kProducer, {{"QTLTEST_MARKER", marker}}, [&](Producer& p) {
      OpenChain(p);
      if (viaExit) std::exit(::testing::Test::HasFailure() ? 1 : 0);
      // Unloads the library directly. The teardown has to run from this call.
      EXPECT_EQ(dlclose(p.library), 0);
    });
    EXPECT_CHILD_OK(status);
    // Both paths must write exactly this one line, so the library was closed once while the
    // registry was still alive.
    EXPECT_EQ(ReadFile(marker), "closed registry=alive\n") << (viaExit ? "exit" : "dlclose");
    std::remove(marker.c_str());
  }
}

// With QTLTEST_KEEP_LIBRARY set, exit performs no library close, so the marker stays empty.
TEST(Front, UnloadKeepsTheLibraryWhenTheBrandingSaysSo) {
  const std::string marker = TempPath("qtl_front_marker");
  EXPECT_CHILD_OK(RunInChild(kProducer, {{"QTLTEST_MARKER", marker}, {"QTLTEST_KEEP_LIBRARY", "1"}}, [](Producer& p) {
    OpenChain(p);
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  }));
  EXPECT_EQ(ReadFile(marker), "");
  std::remove(marker.c_str());
}

// A consumer whose own exit code calls us after our teardown gets "not
// initialised" instead of reaching deleted objects.
Producer* g_late = nullptr;
// Globals, because an atexit handler takes no arguments.
TL_HANDLE g_lateTl = nullptr;
std::string g_lateMarker;

// Calls the producer after its teardown and appends the three return codes to the marker.
void LateConsumerCalls() {
  const GC_ERROR closeLib = g_late->GCCloseLib();
  const GC_ERROR closeTl = g_late->TLClose(g_lateTl);
  const GC_ERROR init = g_late->GCInitLib();
  if (FILE* f = std::fopen(g_lateMarker.c_str(), "a")) {
    std::fprintf(f, "late %d %d %d\n", closeLib, closeTl, init);
    std::fclose(f);
  }
}

// An atexit handler registered before loading runs after the producer's teardown, and its calls
// must be refused.
TEST(Front, CallsAfterUnloadAreRefused) {
  g_lateMarker = TempPath("qtl_front_late");
  // Registered before the library is loaded, like the exit code of a
  // consumer object built before it loads us: it runs after our whole
  // teardown.
  const int status = RunInChild(
      kProducer, {{"QTLTEST_MARKER", g_lateMarker}},
      [](Producer& p) {
        // A heap copy that is never freed, so LateConsumerCalls can still reach it at exit.
        g_late = new Producer(p);
        g_lateTl = OpenChain(p).tl;
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      [] { std::atexit(LateConsumerCalls); });
  EXPECT_CHILD_OK(status);
  // The late line comes after the close line, which shows the calls ran after teardown and got
  // refusal codes back.
  EXPECT_EQ(ReadFile(g_lateMarker), "closed registry=alive\nlate -1002 -1002 -1001\n");
  std::remove(g_lateMarker.c_str());
}

}  // namespace
}  // namespace QtlTest
