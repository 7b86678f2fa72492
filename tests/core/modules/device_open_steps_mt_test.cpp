// IFOpenDevice through the direct service layer while a device's connect
// takes long: the connect runs without the library and interface locks, so
// every other call goes on meanwhile; the device stays claimed against a
// second open, and a connect whose open cannot be registered any more is
// undone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/GenTLLibrary.h"
#include "core/GenTLSrvDirect.h"
#include "tests/core/modules/support/TransportFixtures.h"

namespace {

using namespace qtltest;

constexpr auto kFarDeadline = std::chrono::seconds(30);

class OneSystemLibrary : public GenTLLibrary {
 public:
  TestSystem* system = nullptr;

 protected:
  bool RequiresExclusiveUse() override { return false; }
  bool InitTLSpecific() override { return true; }
  bool UninitTLSpecific() override { return true; }
  void AfterBanner() override {}
  CountedPtr<GenTLSystem> CreateSystem() override {
    system = new TestSystem();
    system->candidates = {MakeInterfaceTag("if")};
    return CountedPtr<GenTLSystem>(system);
  }
};

// A connect that waits until the test lets it go, or until a far deadline
// so that a test that fails does not hang.
class Gate {
 public:
  GC_ERROR Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, kFarDeadline, [this] { return open_; })) timedOut_ = true;
    return result_;
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kFarDeadline, [this] { return entered_; });
  }
  void Open(GC_ERROR result = GC_ERR_SUCCESS) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = result;
      open_ = true;
    }
    changed_.notify_all();
  }
  bool TimedOut() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timedOut_;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    entered_ = open_ = timedOut_ = false;
    result_ = GC_ERR_SUCCESS;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  bool timedOut_ = false;
  GC_ERROR result_ = GC_ERR_SUCCESS;
};

class DeviceOpenSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(srv.GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(srv.TLOpen(&tl), GC_ERR_SUCCESS);
    ASSERT_EQ(srv.TLUpdateInterfaceList(tl, nullptr, 0), GC_ERR_SUCCESS);
    char id[128] = {};
    size_t size = sizeof id;
    ASSERT_EQ(srv.TLGetInterfaceID(tl, 0, id, &size), GC_ERR_SUCCESS);
    interfaceId = id;
    OpenInterface();
  }
  void TearDown() override { srv.GCCloseLib(); }

  // Opens the interface with the devices "slow" and "fast"; the slow one's
  // connect passes the gate.
  void OpenInterface() {
    ASSERT_EQ(srv.TLOpenInterface(tl, interfaceId.c_str(), &itf), GC_ERR_SUCCESS);
    itfObject = library->system->GetInterfaceList().at(0).DynamicCast<TestInterface>();
    ASSERT_TRUE(itfObject);
    itfObject->candidates = {MakeDeviceTag("slow"), MakeDeviceTag("fast")};
    ASSERT_EQ(srv.IFUpdateDeviceList(itf, nullptr, 0), GC_ERR_SUCCESS);
    slow = itfObject->GetDeviceList().at(0).DynamicCast<TestDevice>();
    ASSERT_TRUE(slow);
    slow->onConnect = [this] { return gate.Pass(); };
    slowId = DeviceId(0);
    fastId = DeviceId(1);
  }
  std::string DeviceId(uint32_t index) {
    char id[128] = {};
    size_t size = sizeof id;
    EXPECT_EQ(srv.IFGetDeviceID(itf, index, id, &size), GC_ERR_SUCCESS);
    return id;
  }
  // The slow device's open on a thread of its own.
  std::future<GC_ERROR> OpenSlow(DEV_HANDLE& dev) {
    return std::async(std::launch::async,
                      [this, &dev] { return srv.IFOpenDevice(itf, slowId.c_str(), DEVICE_ACCESS_CONTROL, &dev); });
  }

  ScopedTransportBranding branding;
  OneSystemLibrary* library = new OneSystemLibrary();
  GenTLSrvDirect srv{CountedPtr<GenTLLibrary>(library), true};
  TL_HANDLE tl = nullptr;
  IF_HANDLE itf = nullptr;
  std::string interfaceId;
  CountedPtr<TestInterface> itfObject;
  CountedPtr<TestDevice> slow;
  std::string slowId;
  std::string fastId;
  Gate gate;
};

TEST_F(DeviceOpenSteps, OtherCallsGoOnWhileADeviceConnects) {
  DEV_HANDLE slowDev = nullptr;
  std::future<GC_ERROR> opening = OpenSlow(slowDev);
  ASSERT_TRUE(gate.WaitEntered());

  // A second open of the connecting device is refused at once.
  DEV_HANDLE again = nullptr;
  EXPECT_EQ(srv.IFOpenDevice(itf, slowId.c_str(), DEVICE_ACCESS_CONTROL, &again), GC_ERR_RESOURCE_IN_USE);
  LastErrorRecord error = LastError();
  EXPECT_EQ(error.text, "Open/Register: requested object is already in use");

  // Another device opens, streams and closes; events register; the list
  // updates without the connecting device and keeps it.
  DEV_HANDLE fastDev = nullptr;
  ASSERT_EQ(srv.IFOpenDevice(itf, fastId.c_str(), DEVICE_ACCESS_CONTROL, &fastDev), GC_ERR_SUCCESS);
  PORT_HANDLE port = nullptr;
  EXPECT_EQ(srv.DevGetPort(fastDev, &port), GC_ERR_SUCCESS);
  DS_HANDLE ds = nullptr;
  EXPECT_EQ(srv.DevOpenDataStream(fastDev, "Stream0", &ds), GC_ERR_SUCCESS);
  EVENT_HANDLE event = nullptr;
  EXPECT_EQ(srv.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
  EXPECT_EQ(srv.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  EXPECT_EQ(srv.DSClose(ds), GC_ERR_SUCCESS);
  EXPECT_EQ(srv.DevClose(fastDev), GC_ERR_SUCCESS);
  itfObject->candidates = {MakeDeviceTag("fast")};
  EXPECT_EQ(srv.IFUpdateDeviceList(itf, nullptr, 0), GC_ERR_SUCCESS);
  EXPECT_TRUE(itfObject->HasDevice(slow.get()));
  // All of it while the connect still waited.
  EXPECT_EQ(opening.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  gate.Open();
  EXPECT_EQ(opening.get(), GC_ERR_SUCCESS);
  EXPECT_FALSE(gate.TimedOut());
  EXPECT_EQ(slow->openCalls, 1);
  EXPECT_EQ(slow->lastRequestedAccess, static_cast<uint32_t>(DEVICE_ACCESS_CONTROL));
  EXPECT_EQ(slow->abandonCalls, 0);
  EXPECT_EQ(srv.DevClose(slowDev), GC_ERR_SUCCESS);
}

// A direct probe (which may connect to the device) runs without the locks
// too; the device it finds is listed and opened.
TEST_F(DeviceOpenSteps, AProbeForTheDeviceHoldsUpNoOtherCall) {
  auto probedTag = MakeDeviceTag("probed");
  probedTag->probes = {{"ip", "192.0.2.10"}};
  itfObject->probeAnswers = {{"ip=192.0.2.10", probedTag}};
  itfObject->onProbe = [this] { gate.Pass(); };
  DEV_HANDLE probedDev = nullptr;
  std::future<GC_ERROR> opening = std::async(std::launch::async, [this, &probedDev] {
    return srv.IFOpenDevice(itf, "#ip#192.0.2.10", DEVICE_ACCESS_CONTROL, &probedDev);
  });
  ASSERT_TRUE(gate.WaitEntered());

  DEV_HANDLE fastDev = nullptr;
  EXPECT_EQ(srv.IFOpenDevice(itf, fastId.c_str(), DEVICE_ACCESS_CONTROL, &fastDev), GC_ERR_SUCCESS);
  uint32_t listed = 0;
  EXPECT_EQ(srv.IFGetNumDevices(itf, &listed), GC_ERR_SUCCESS);
  EXPECT_EQ(srv.DevClose(fastDev), GC_ERR_SUCCESS);
  EXPECT_EQ(opening.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  gate.Open();
  EXPECT_EQ(opening.get(), GC_ERR_SUCCESS);
  EXPECT_FALSE(gate.TimedOut());
  EXPECT_EQ(itfObject->probeCalls, 1);
  ASSERT_EQ(itfObject->made.size(), 3u);
  EXPECT_EQ(itfObject->made.back()->openCalls, 1);
  EXPECT_EQ(srv.DevClose(probedDev), GC_ERR_SUCCESS);
}

// A connect whose open can no longer be registered is undone, and the device
// can be opened again later.
TEST_F(DeviceOpenSteps, AConnectWhoseInterfaceOrLibraryClosedMeanwhileIsUndone) {
  const struct {
    const char* name;
    GC_ERROR expected;
    std::function<void()> close;
    std::function<void()> reopen;
  } cases[] = {
      {"interface closed", GC_ERR_INVALID_HANDLE, [this] { EXPECT_EQ(srv.IFClose(itf), GC_ERR_SUCCESS); },
       [this] { OpenInterface(); }},
      {"library closed", GC_ERR_NOT_INITIALIZED, [this] { EXPECT_EQ(srv.GCCloseLib(), GC_ERR_SUCCESS); },
       [this] {
         ASSERT_EQ(srv.GCInitLib(), GC_ERR_SUCCESS);
         ASSERT_EQ(srv.TLOpen(&tl), GC_ERR_SUCCESS);
         ASSERT_EQ(srv.TLUpdateInterfaceList(tl, nullptr, 0), GC_ERR_SUCCESS);
         OpenInterface();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CountedPtr<TestDevice> connecting = slow;
    const int opens = connecting->openCalls;
    const int abandons = connecting->abandonCalls;
    DEV_HANDLE dev = nullptr;
    std::future<GC_ERROR> opening = OpenSlow(dev);
    ASSERT_TRUE(gate.WaitEntered());
    c.close();
    gate.Open();
    EXPECT_EQ(opening.get(), c.expected);
    EXPECT_FALSE(gate.TimedOut());
    EXPECT_EQ(connecting->abandonCalls, abandons + 1);
    EXPECT_EQ(connecting->openCalls, opens);
    EXPECT_FALSE(connecting->IsOpenOrOpening());

    c.reopen();
    slow->onConnect = nullptr;
    ASSERT_EQ(srv.IFOpenDevice(itf, slowId.c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
    EXPECT_EQ(srv.DevClose(dev), GC_ERR_SUCCESS);
    gate.Close();
    slow->onConnect = [this] { return gate.Pass(); };
  }
}

// A refused connect leaves the device free: the next open connects again.
TEST_F(DeviceOpenSteps, ARefusedConnectLeavesTheDeviceFree) {
  gate.Open(GC_ERR_TIMEOUT);
  DEV_HANDLE dev = nullptr;
  EXPECT_EQ(srv.IFOpenDevice(itf, slowId.c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_TIMEOUT);
  EXPECT_EQ(dev, nullptr);
  EXPECT_FALSE(slow->IsOpenOrOpening());
  EXPECT_EQ(slow->openCalls, 0);
  slow->onConnect = nullptr;
  ASSERT_EQ(srv.IFOpenDevice(itf, slowId.c_str(), DEVICE_ACCESS_EXCLUSIVE, &dev), GC_ERR_SUCCESS);
  EXPECT_EQ(slow->connectCalls, 2);
  EXPECT_EQ(slow->lastRequestedAccess, static_cast<uint32_t>(DEVICE_ACCESS_EXCLUSIVE));
  EXPECT_EQ(srv.DevClose(dev), GC_ERR_SUCCESS);
}

// Giving up a connect that failed can take the transport seconds: meanwhile
// the interface's list update, which takes each listed device's lock under
// the interface's, goes on, and the device stays claimed against a second
// open until it is given up.
TEST_F(DeviceOpenSteps, GivingAConnectUpHoldsUpNoListUpdate) {
  Gate abandon;
  slow->onAbandon = [&abandon] { abandon.Pass(); };
  gate.Open(GC_ERR_TIMEOUT);
  DEV_HANDLE dev = nullptr;
  std::future<GC_ERROR> opening = OpenSlow(dev);
  ASSERT_TRUE(abandon.WaitEntered());

  std::future<GC_ERROR> update =
      std::async(std::launch::async, [this] { return srv.IFUpdateDeviceList(itf, nullptr, 0); });
  const bool updated = update.wait_for(kFarDeadline) == std::future_status::ready;
  EXPECT_TRUE(updated) << "the list update waited for the connect to be given up";
  if (updated) {
    EXPECT_EQ(update.get(), GC_ERR_SUCCESS);
    EXPECT_TRUE(itfObject->HasDevice(slow.get()));
    DEV_HANDLE again = nullptr;
    EXPECT_EQ(srv.IFOpenDevice(itf, slowId.c_str(), DEVICE_ACCESS_CONTROL, &again), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(slow->IsOpenOrOpening());
  }
  abandon.Open();
  EXPECT_EQ(opening.get(), GC_ERR_TIMEOUT);
  EXPECT_FALSE(abandon.TimedOut());
  EXPECT_EQ(slow->abandonCalls, 1);
  EXPECT_FALSE(slow->IsOpenOrOpening());
}

// An open that fails keeps its own text while it gives its connection up,
// also when another thread initialises the library meanwhile (which resets
// every thread's last error).
TEST_F(DeviceOpenSteps, AFailedOpenKeepsItsTextWhileItGivesTheConnectionUp) {
  Gate abandon;
  slow->onAbandon = [&abandon] { abandon.Pass(); };
  DEV_HANDLE dev = nullptr;
  auto opening = std::async(std::launch::async, [this, &dev] {
    const GC_ERROR rc = srv.IFOpenDevice(itf, slowId.c_str(), DEVICE_ACCESS_CONTROL, &dev);
    return std::make_pair(rc, LastError());
  });
  ASSERT_TRUE(gate.WaitEntered());
  EXPECT_EQ(srv.GCCloseLib(), GC_ERR_SUCCESS);
  gate.Open();
  ASSERT_TRUE(abandon.WaitEntered());
  EXPECT_EQ(srv.GCInitLib(), GC_ERR_SUCCESS);
  abandon.Open();
  const auto [rc, error] = opening.get();
  EXPECT_EQ(rc, GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(error.code, GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(error.text, "Attempt to perform operations on an uninitialized library.");
}

}  // namespace
