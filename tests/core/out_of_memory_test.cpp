// Code that runs where an exception would end the process (destructors)
// must not ask for memory. This binary's operator new can be told to fail
// once; each test arms it and checks that nothing consumed it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/GenTLLibrary.h"
#include "core/RecursiveMutex.h"
#include "core/TLLogMessage.h"
#include "core/modules/GenTLEventSrc.h"
#include "core/modules/GenTLSystem.h"
#include "tests/core/modules/support/TransportFixtures.h"
#include "tests/core/support/StderrCapture.h"

namespace {
std::atomic<bool> g_failNextAllocation{false};

void* Allocate(std::size_t n) noexcept {
  if (g_failNextAllocation.exchange(false)) return nullptr;
  return std::malloc(n != 0 ? n : 1);
}
}  // namespace

// Every plain form is replaced together, so that memory from one of them is
// never handed to another allocator's delete.
void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using GenTLCore::CountedPtr;

// True when the armed failure is still pending, i.e. nothing allocated.
bool NothingAllocated() { return g_failNextAllocation.exchange(false); }

class PlainLibrary : public GenTLCore::GenTLLibrary {
 protected:
  bool RequiresExclusiveUse() override { return false; }
  bool InitTLSpecific() override { return true; }
  bool UninitTLSpecific() override { return true; }
  void AfterBanner() override {}
  CountedPtr<GenTLCore::GenTLSystem> CreateSystem() override { return CountedPtr<GenTLCore::GenTLSystem>(); }
};

class PlainEventSource : public GenTLCore::GenTLEventSrc {
 public:
  GenTLCore::RecursiveMutex& GetLock() override { return lock_; }

 private:
  GenTLCore::RecursiveMutex lock_;
};

TEST(OutOfMemory, DestroyingTheLibraryOrAnEventSourceNeedsNoMemory) {
  auto* library = new PlainLibrary();
  g_failNextAllocation = true;
  delete library;
  EXPECT_TRUE(NothingAllocated());

  auto* source = new PlainEventSource();
  source->InitStandardEvents(true, true, 4);
  g_failNextAllocation = true;
  delete source;
  EXPECT_TRUE(NothingAllocated());
}

TEST(OutOfMemory, DestroyingAnOpenedLocalDeviceNeedsNoMemory) {
  qtltest::ScopedTransportBranding branding;
  auto* device = new qtltest::TestDevice(qtltest::MakeDeviceTag("dev"));
  device->Activate();
  ASSERT_EQ(device->Open(), GC_ERR_SUCCESS);
  ASSERT_EQ(device->madeStreams.size(), 1u);
  // Without a close the device still owns its stream, remote device and
  // remote-device event when it goes.
  g_failNextAllocation = true;
  delete device;
  EXPECT_TRUE(NothingAllocated());
}

TEST(OutOfMemory, DestroyingASystemWithItsInterfacesAndDevicesNeedsNoMemory) {
  qtltest::ScopedTransportBranding branding;
  auto* system = new qtltest::TestSystem();
  system->Activate();
  system->candidates = {qtltest::MakeInterfaceTag("if")};
  ASSERT_EQ(system->UpdateInterfaceList(nullptr, 1), GC_ERR_SUCCESS);
  auto itf = system->GetInterfaceList().at(0).DynamicCast<qtltest::TestInterface>();
  ASSERT_TRUE(itf);
  itf->candidates = {qtltest::MakeDeviceTag("a"), qtltest::MakeDeviceTag("b")};
  ASSERT_EQ(itf->UpdateDeviceList(nullptr, 1), GC_ERR_SUCCESS);
  ASSERT_EQ(itf->made.at(0)->Open(), GC_ERR_SUCCESS);
  itf = CountedPtr<qtltest::TestInterface>();
  g_failNextAllocation = true;
  delete system;
  EXPECT_TRUE(NothingAllocated());
}

// Runs out of memory while its streams are made; the transport's close hook
// records without asking for memory.
class DeviceRunningOutOfMemory : public qtltest::TestDevice {
 public:
  using qtltest::TestDevice::TestDevice;
  int closedAfterFailedOpen = 0;
  int closed = 0;
  bool failInStreams = true;

 protected:
  std::vector<CountedPtr<GenTLCore::GenTLDataStream>> CreateDataStreams() override {
    if (!failInStreams) return qtltest::TestDevice::CreateDataStreams();
    g_failNextAllocation = true;
    throw std::bad_alloc();
  }
  void OnDeviceClose(GenTLCore::DeviceTag* tag) override { ++(tag == nullptr ? closedAfterFailedOpen : closed); }
};

TEST(OutOfMemory, AnOpenThatRunsOutOfMemoryStillUndoesTheTransportOpen) {
  qtltest::ScopedTransportBranding branding;
  CountedPtr<DeviceRunningOutOfMemory> device(new DeviceRunningOutOfMemory(qtltest::MakeDeviceTag("dev")));
  device->Activate();
  EXPECT_EQ(device->Open(), GC_ERR_OUT_OF_MEMORY);
  EXPECT_TRUE(NothingAllocated());
  EXPECT_EQ(device->closedAfterFailedOpen, 1);
  EXPECT_FALSE(device->IsOpen());
}

TEST(OutOfMemory, ClosingAnOpenDeviceNeedsNoMemory) {
  qtltest::ScopedTransportBranding branding;
  CountedPtr<DeviceRunningOutOfMemory> device(new DeviceRunningOutOfMemory(qtltest::MakeDeviceTag("dev")));
  device->failInStreams = false;
  device->Activate();
  ASSERT_EQ(device->Open(), GC_ERR_SUCCESS);
  g_failNextAllocation = true;
  EXPECT_EQ(device->Close(), GC_ERR_SUCCESS);
  EXPECT_TRUE(NothingAllocated());
  EXPECT_EQ(device->closed, 1);
}

TEST(OutOfMemory, WritingALogLineNeedsNoMemory) {
  qtltest::StderrCapture capture;
  {
    GenTLCore::TLLogMessage line("Event", GenTLCore::LogLevelError);
    line << "a text far longer than any short-string buffer holds" << std::endl;
    g_failNextAllocation = true;
  }
  EXPECT_TRUE(NothingAllocated()) << "writing the line asked for memory";
  const std::string out = capture.Take();
  EXPECT_NE(out.find("Event       Error   "), std::string::npos) << out;
  EXPECT_NE(out.find("    a text far longer than any short-string buffer holds\n"), std::string::npos) << out;
}

}  // namespace
