// Code that runs where an exception would end the process (destructors)
// must not ask for memory. Each test arms the failing allocator and checks
// that nothing consumed the failure.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "core/GenTLLibrary.h"
#include "core/RecursiveMutex.h"
#include "core/TLLogMessage.h"
#include "core/modules/GenTLEventSrc.h"
#include "core/modules/GenTLSystem.h"
#include "tests/core/modules/support/TransportFixtures.h"
#include "tests/core/support/FailingAllocator.h"
#include "tests/core/support/StderrCapture.h"

namespace {

using GenTLCore::CountedPtr;

// Every TL-specific hook succeeds and no system is created, so deleting it runs only the base
// library's teardown.
class PlainLibrary : public GenTLCore::GenTLLibrary {
 protected:
  bool RequiresExclusiveUse() override { return false; }
  bool InitTLSpecific() override { return true; }
  bool UninitTLSpecific() override { return true; }
  void AfterBanner() override {}
  CountedPtr<GenTLCore::GenTLSystem> CreateSystem() override { return CountedPtr<GenTLCore::GenTLSystem>(); }
};

// Owns its lock as a member, so deleting it after InitStandardEvents tests only the base event
// source's teardown.
class PlainEventSource : public GenTLCore::GenTLEventSrc {
 public:
  GenTLCore::RecursiveMutex& GetLock() override { return lock_; }

 private:
  GenTLCore::RecursiveMutex lock_;
};

TEST(OutOfMemory, DestroyingTheLibraryOrAnEventSourceNeedsNoMemory) {
  auto* library = new PlainLibrary();
  // Arms one failing allocation; NothingAllocated is true afterwards only if no allocation
  // consumed it, so the delete asked for no memory.
  qtltest::FailNextAllocation();
  delete library;
  EXPECT_TRUE(qtltest::NothingAllocated());

  auto* source = new PlainEventSource();
  source->InitStandardEvents(true, true, 4);
  qtltest::FailNextAllocation();
  delete source;
  EXPECT_TRUE(qtltest::NothingAllocated());
}

TEST(OutOfMemory, DestroyingAnOpenedLocalDeviceNeedsNoMemory) {
  qtltest::ScopedTransportBranding branding;
  auto* device = new qtltest::TestDevice(qtltest::MakeDeviceTag("dev"));
  device->Activate();
  ASSERT_EQ(device->Open(), GC_ERR_SUCCESS);
  ASSERT_EQ(device->madeStreams.size(), 1u);
  // Without a close the device still owns its stream, remote device and
  // remote-device event when it goes.
  qtltest::FailNextAllocation();
  delete device;
  EXPECT_TRUE(qtltest::NothingAllocated());
}

TEST(OutOfMemory, DestroyingASystemWithItsInterfacesAndDevicesNeedsNoMemory) {
  qtltest::ScopedTransportBranding branding;
  auto* system = new qtltest::TestSystem();
  system->Activate();
  system->candidates = {qtltest::MakeInterfaceTag("if")};
  ASSERT_EQ(system->UpdateInterfaceList(nullptr, 1), GC_ERR_SUCCESS);
  // DynamicCast gives an empty pointer if the entry is not a TestInterface, which the assertion
  // below catches.
  auto itf = system->GetInterfaceList().at(0).DynamicCast<qtltest::TestInterface>();
  ASSERT_TRUE(itf);
  itf->candidates = {qtltest::MakeDeviceTag("a"), qtltest::MakeDeviceTag("b")};
  ASSERT_EQ(itf->UpdateDeviceList(nullptr, 1), GC_ERR_SUCCESS);
  ASSERT_EQ(itf->made.at(0)->Open(), GC_ERR_SUCCESS);
  // Drops the test's reference so that deleting the system is what tears the interface down.
  itf = CountedPtr<qtltest::TestInterface>();
  qtltest::FailNextAllocation();
  delete system;
  EXPECT_TRUE(qtltest::NothingAllocated());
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
  // Arms a failure and then throws bad_alloc itself; the armed failure must survive Open's cleanup
  // to show that the cleanup allocated nothing.
  std::vector<CountedPtr<GenTLCore::GenTLDataStream>> CreateDataStreams() override {
    if (!failInStreams) return qtltest::TestDevice::CreateDataStreams();
    qtltest::FailNextAllocation();
    throw std::bad_alloc();
  }
  // A null tag counts as a close after a failed open; the conditional picks which counter to
  // increment.
  void OnDeviceClose(GenTLCore::DeviceTag* tag) override { ++(tag == nullptr ? closedAfterFailedOpen : closed); }
};

TEST(OutOfMemory, AnOpenThatRunsOutOfMemoryStillUndoesTheTransportOpen) {
  qtltest::ScopedTransportBranding branding;
  CountedPtr<DeviceRunningOutOfMemory> device(new DeviceRunningOutOfMemory(qtltest::MakeDeviceTag("dev")));
  device->Activate();
  // Expects the bad_alloc to turn into GC_ERR_OUT_OF_MEMORY, the close hook to be called once with
  // a null tag, and the device to stay closed.
  EXPECT_EQ(device->Open(), GC_ERR_OUT_OF_MEMORY);
  EXPECT_TRUE(qtltest::NothingAllocated());
  EXPECT_EQ(device->closedAfterFailedOpen, 1);
  EXPECT_FALSE(device->IsOpen());
}

TEST(OutOfMemory, ClosingAnOpenDeviceNeedsNoMemory) {
  qtltest::ScopedTransportBranding branding;
  CountedPtr<DeviceRunningOutOfMemory> device(new DeviceRunningOutOfMemory(qtltest::MakeDeviceTag("dev")));
  device->failInStreams = false;
  device->Activate();
  ASSERT_EQ(device->Open(), GC_ERR_SUCCESS);
  qtltest::FailNextAllocation();
  // The close must succeed with an allocation armed and call the hook once with a real tag.
  EXPECT_EQ(device->Close(), GC_ERR_SUCCESS);
  EXPECT_TRUE(qtltest::NothingAllocated());
  EXPECT_EQ(device->closed, 1);
}

TEST(OutOfMemory, WritingALogLineNeedsNoMemory) {
  qtltest::StderrCapture capture;
  {
    // The text is longer than a short-string buffer, so it is stored before arming; only the
    // line's destruction at the end of the scope can then consume the failure.
    GenTLCore::TLLogMessage line("Event", GenTLCore::LogLevelError);
    line << "a text far longer than any short-string buffer holds" << std::endl;
    qtltest::FailNextAllocation();
  }
  EXPECT_TRUE(qtltest::NothingAllocated()) << "writing the line asked for memory";
  const std::string out = capture.Take();
  // Expects the category padded to 12 columns, the level to 8, and the text indented by four
  // spaces.
  EXPECT_NE(out.find("Event       Error   "), std::string::npos) << out;
  EXPECT_NE(out.find("    a text far longer than any short-string buffer holds\n"), std::string::npos) << out;
}

}  // namespace
