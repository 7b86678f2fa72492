// The interface module and the discovery procedure that builds its device
// list (the system's interface list runs the same procedure; its own
// differences are tested with the system).

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/core/modules/support/TransportFixtures.h"

namespace qtltest {
namespace {

class InterfaceTest : public ::testing::Test {
 protected:
  InterfaceTest() : itf(new TestInterface(CountedPtr<InterfaceTag>(MakeInterfaceTag("if1")))) { itf->Activate(); }

  // IDs of the whole device list, the published part first.
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const auto& d : itf->GetDeviceList()) ids.push_back(d->GetID());
    return ids;
  }
  uint32_t Published() { return itf->GetPublishedDeviceCount(); }
  GC_ERROR Update(bool8_t* changed = nullptr) { return itf->UpdateDeviceList(changed, 1234); }
  CountedPtr<GenTLLocalDevice> Device(const std::string& id) {
    for (const auto& d : itf->GetDeviceList())
      if (d->GetID() == id) return d;
    return {};
  }
  void Report(std::vector<CountedPtr<TestDeviceTag>> tags) { itf->candidates = std::move(tags); }

  ScopedTransportBranding branding;
  CountedPtr<TestInterface> itf;
};

TEST_F(InterfaceTest, UpdatePublishesCandidatesInReportedOrderAndTellsWhetherTheListChanged) {
  Report({MakeDeviceTag("b"), MakeDeviceTag("a")});
  bool8_t changed = 7;
  ASSERT_EQ(Update(&changed), GC_ERR_SUCCESS);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"QT_DEV_b", "QT_DEV_a"}));
  EXPECT_EQ(Published(), 2u);
  EXPECT_EQ(itf->timeouts, (std::vector<uint64_t>{1234}));
  for (auto* d : itf->made) EXPECT_TRUE(d->IsActivated());

  ASSERT_EQ(Update(&changed), GC_ERR_SUCCESS);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(itf->createCalls, 2);

  Report({MakeDeviceTag("a")});
  ASSERT_EQ(Update(&changed), GC_ERR_SUCCESS);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"QT_DEV_a"}));
}

TEST_F(InterfaceTest, CandidatesAreRecognisedBySamenessNotById) {
  Report({MakeDeviceTag("a", "unit-1")});
  ASSERT_EQ(Update(), GC_ERR_SUCCESS);
  const auto first = Device("QT_DEV_a");
  ASSERT_TRUE(first);

  // Same unit under another ID: recognised, refreshed, not duplicated. The
  // object keeps its ID.
  auto renamed = MakeDeviceTag("a-renamed", "unit-1");
  renamed->serial = "S9";
  // An empty ID only keeps a new candidate out; a known unit is recognised.
  auto anonymous = MakeDeviceTag("", "unit-1");
  auto anonymousNew = MakeDeviceTag("", "unit-2");
  // Two candidates for one new unit make one object.
  Report({anonymous, renamed, anonymousNew, MakeDeviceTag("c", "unit-3"), MakeDeviceTag("c2", "unit-3")});
  ASSERT_EQ(Update(), GC_ERR_SUCCESS);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"QT_DEV_a", "QT_DEV_c"}));
  EXPECT_EQ(Device("QT_DEV_a").get(), first.get());
  EXPECT_EQ(first->GetSerialNumber(), "S9");
  EXPECT_EQ(itf->createCalls, 2);
}

TEST_F(InterfaceTest, UnpluggedDevices) {
  Report({MakeDeviceTag("a"), MakeDeviceTag("b"), MakeDeviceTag("c")});
  ASSERT_EQ(Update(), GC_ERR_SUCCESS);
  const auto b = Device("QT_DEV_b");
  ASSERT_EQ(b->Open(), GC_ERR_SUCCESS);

  // A run without update (as an open makes) marks closed devices it did not
  // see but keeps them published; an open one is never marked.
  Report({MakeDeviceTag("c")});
  ASSERT_EQ(itf->RunDeviceDiscovery(false, 5, "", ""), GC_ERR_SUCCESS);
  EXPECT_EQ(Published(), 3u);
  EXPECT_TRUE(Device("QT_DEV_a")->IsUnusable());
  EXPECT_FALSE(b->IsUnusable());
  EXPECT_FALSE(Device("QT_DEV_c")->IsUnusable());

  // The next run that sees it again clears the mark.
  Report({MakeDeviceTag("a"), MakeDeviceTag("c")});
  ASSERT_EQ(itf->RunDeviceDiscovery(false, 5, "", ""), GC_ERR_SUCCESS);
  EXPECT_FALSE(Device("QT_DEV_a")->IsUnusable());

  // An update drops the closed ones that are gone and keeps the open one,
  // usable, behind the published part.
  Report({MakeDeviceTag("c")});
  ASSERT_EQ(Update(), GC_ERR_SUCCESS);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"QT_DEV_c", "QT_DEV_b"}));
  EXPECT_EQ(Published(), 1u);
  EXPECT_FALSE(b->IsUnusable());
  uint32_t n = 0;
  EXPECT_EQ(itf->GetNumDevices(&n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 1u);

  // Reported again, it rejoins the published part at its list position.
  Report({MakeDeviceTag("c"), MakeDeviceTag("b")});
  ASSERT_EQ(Update(), GC_ERR_SUCCESS);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"QT_DEV_c", "QT_DEV_b"}));
  EXPECT_EQ(Published(), 2u);
}

TEST_F(InterfaceTest, FailingCreationKeepsEarlierObjectsUnpublished) {
  Report({MakeDeviceTag("old")});
  ASSERT_EQ(Update(), GC_ERR_SUCCESS);
  Report({MakeDeviceTag("n1"), MakeDeviceTag("n2"), MakeDeviceTag("n3"), MakeDeviceTag("n4"), MakeDeviceTag("n5")});
  itf->failCreateAt = itf->createCalls + 3;
  bool8_t changed = 7;
  EXPECT_EQ(Update(&changed), GC_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(changed, 7);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"QT_DEV_old", "QT_DEV_n1", "QT_DEV_n2"}));
  EXPECT_EQ(Published(), 1u);
  for (const auto& d : itf->GetDeviceList()) EXPECT_FALSE(d->IsUnusable());
}

TEST_F(InterfaceTest, FailingCreationAfterDroppingDeadDevicesKeepsTheCountWithinTheList) {
  Report({MakeDeviceTag("a"), MakeDeviceTag("b")});
  ASSERT_EQ(Update(), GC_ERR_SUCCESS);
  // A run without update marks the closed, unreported "a".
  Report({MakeDeviceTag("b")});
  ASSERT_EQ(itf->RunDeviceDiscovery(false, 5, "", ""), GC_ERR_SUCCESS);
  ASSERT_TRUE(Device("QT_DEV_a")->IsUnusable());

  // The update drops "a", then fails to create the new one: what stays
  // published is "b" alone.
  Report({MakeDeviceTag("b"), MakeDeviceTag("n")});
  itf->failCreateAt = itf->createCalls + 1;
  EXPECT_EQ(Update(), GC_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"QT_DEV_b"}));
  EXPECT_EQ(Published(), 1u);
  char id[64];
  size_t size = sizeof id;
  EXPECT_EQ(itf->GetDeviceID(1, id, &size), GC_ERR_INVALID_INDEX);
  ASSERT_EQ(itf->GetDeviceID(0, id, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(id, "QT_DEV_b");
}

TEST_F(InterfaceTest, FailingListHookChangesNothing) {
  Report({MakeDeviceTag("a")});
  ASSERT_EQ(Update(), GC_ERR_SUCCESS);
  Report({});
  itf->listResult = GC_ERR_IO;
  bool8_t changed = 7;
  EXPECT_EQ(Update(&changed), GC_ERR_IO);
  EXPECT_EQ(LastError().text, "DiscoverDevices: refused by the test");
  EXPECT_EQ(changed, 7);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"QT_DEV_a"}));
  EXPECT_EQ(Published(), 1u);

  // An exception from the hook is answered like a failure, not passed on.
  itf->listResult = GC_ERR_SUCCESS;
  itf->throwInList = [] { throw std::runtime_error("transport broke"); };
  EXPECT_EQ(Update(&changed), GC_ERR_ERROR);
  EXPECT_EQ(LastError().text,
            "Internal error: the device discovery failed unexpectedly while listing the candidates");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"QT_DEV_a"}));
}

TEST_F(InterfaceTest, DevOpenLooksUpAndDiscoversWithoutPublishing) {
  Report({MakeDeviceTag("a")});
  ASSERT_EQ(Update(), GC_ERR_SUCCESS);
  CountedPtr<GenTLLocalDevice> device;
  EXPECT_EQ(itf->DevOpen(nullptr, DEVICE_ACCESS_CONTROL, device), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(LastError().text, "DevOpen: invalid device ID pointer");

  // Listed: no discovery; the access flags reach the device's open.
  ASSERT_EQ(itf->DevOpen("QT_DEV_a", DEVICE_ACCESS_READONLY, device), GC_ERR_SUCCESS);
  EXPECT_EQ(itf->timeouts.size(), 1u);
  ASSERT_EQ(device->Open(), GC_ERR_SUCCESS);
  EXPECT_EQ(device->GetAccessStatus(), DEVICE_ACCESS_STATUS_OPEN_READONLY);

  // Not listed: one discovery without update with the branding's time-out;
  // the new device is handed out beyond the published list.
  Report({MakeDeviceTag("a"), MakeDeviceTag("b")});
  ASSERT_EQ(itf->DevOpen("QT_DEV_b", DEVICE_ACCESS_CONTROL, device), GC_ERR_SUCCESS);
  EXPECT_EQ(device->GetID(), "QT_DEV_b");
  EXPECT_EQ(itf->timeouts.back(), 777u);
  EXPECT_EQ(Published(), 1u);
  INFO_DATATYPE type = 0;
  char text[64];
  size_t size = sizeof text;
  EXPECT_EQ(itf->GetDeviceInfo("QT_DEV_b", DEVICE_INFO_ID, &type, text, &size), GC_ERR_INVALID_ID);

  EXPECT_EQ(itf->DevOpen("QT_DEV_zz", DEVICE_ACCESS_CONTROL, device), GC_ERR_INVALID_ID);
  EXPECT_EQ(LastError().text, "DevOpen: invalid device ID, no such device exists");

  // A failing discovery ends the call with its code.
  itf->listResult = GC_ERR_IO;
  EXPECT_EQ(itf->DevOpen("QT_DEV_zz", DEVICE_ACCESS_CONTROL, device), GC_ERR_IO);
  itf->listResult = GC_ERR_SUCCESS;

  // Unusable and not found again: refused.
  Report({MakeDeviceTag("b")});
  ASSERT_EQ(itf->RunDeviceDiscovery(false, 0, "", ""), GC_ERR_SUCCESS);
  ASSERT_TRUE(Device("QT_DEV_a")->IsOpen());  // open: never marked
  EXPECT_EQ(itf->DevOpen("QT_DEV_a", DEVICE_ACCESS_CONTROL, device), GC_ERR_SUCCESS);
  Device("QT_DEV_a")->Close();
  ASSERT_EQ(itf->RunDeviceDiscovery(false, 0, "", ""), GC_ERR_SUCCESS);
  EXPECT_EQ(itf->DevOpen("QT_DEV_a", DEVICE_ACCESS_CONTROL, device), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(LastError().text, "DevOpen: the requested device exists in the list, but is marked as inaccessible");
}

TEST_F(InterfaceTest, DirectProbeOpensADeviceBeyondThePublishedList) {
  Report({MakeDeviceTag("a")});
  ASSERT_EQ(Update(), GC_ERR_SUCCESS);
  auto probed = MakeDeviceTag("p");
  probed->probes = {{"ip", "192.0.2.10"}};
  itf->probeAnswers["ip=192.0.2.10"] = probed;

  CountedPtr<GenTLLocalDevice> device;
  ASSERT_EQ(itf->DevOpen("#ip#192.0.2.10", DEVICE_ACCESS_CONTROL, device), GC_ERR_SUCCESS);
  EXPECT_EQ(device->GetID(), "QT_DEV_p");
  EXPECT_EQ(itf->probeCalls, 1);
  EXPECT_EQ(itf->timeouts.size(), 1u);  // the list hook was not asked
  uint32_t n = 0;
  EXPECT_EQ(itf->GetNumDevices(&n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 1u);
  // The probe reported one device only: the other closed one is marked.
  EXPECT_TRUE(Device("QT_DEV_a")->IsUnusable());

  // Found in the list now, without another probe.
  ASSERT_EQ(itf->DevOpen("#ip#192.0.2.10", DEVICE_ACCESS_CONTROL, device), GC_ERR_SUCCESS);
  EXPECT_EQ(itf->probeCalls, 1);

  // A key that only matches listed devices runs an ordinary discovery.
  Report({MakeDeviceTag("a")});
  EXPECT_EQ(itf->DevOpen("#serial#S7", DEVICE_ACCESS_CONTROL, device), GC_ERR_INVALID_ID);
  EXPECT_EQ(itf->probeCalls, 1);
  EXPECT_EQ(itf->timeouts.back(), 777u);
}

TEST_F(InterfaceTest, ProbeWithoutProductSupportFails) {
  class NoProbe : public TestInterface {
   public:
    using TestInterface::TestInterface;

   protected:
    GC_ERROR ProbeSpecificDevice(const std::string& k, const std::string& v, CountedPtr<DeviceTag>& t) override {
      return GenTLInterface::ProbeSpecificDevice(k, v, t);
    }
  } plain(CountedPtr<InterfaceTag>(MakeInterfaceTag("if2")));
  plain.Activate();
  CountedPtr<GenTLLocalDevice> device;
  EXPECT_EQ(plain.DevOpen("#ip#192.0.2.10", DEVICE_ACCESS_CONTROL, device), GC_ERR_ERROR);
  EXPECT_EQ(LastError().text, "Attempt to direct probe a device, but direct probing not fully implemented.");
}

TEST_F(InterfaceTest, InterfaceInformation) {
  auto info = [&](INTERFACE_INFO_CMD cmd) {
    INFO_DATATYPE type = 0;
    char text[64] = {};
    size_t size = sizeof text;
    EXPECT_EQ(itf->GetInterfaceInfo(cmd, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    return std::string(text);
  };
  EXPECT_EQ(info(INTERFACE_INFO_ID), "QT_ITF_if1");
  EXPECT_EQ(info(INTERFACE_INFO_DISPLAYNAME), "Net if1 (QT_ITF_if1)");
  EXPECT_EQ(info(INTERFACE_INFO_TLTYPE), "Custom");
  for (INTERFACE_INFO_CMD cmd : {3, -1, 1000}) {
    INFO_DATATYPE type = 0;
    char text[8];
    size_t size = sizeof text;
    EXPECT_EQ(itf->GetInterfaceInfo(cmd, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text, "GetInterfaceInfo: unknown interface info command requested");
  }
  TestInterface orphan{CountedPtr<InterfaceTag>()};
  EXPECT_EQ(orphan.GetID(), "");
  EXPECT_TRUE(orphan.IsUnusable());
}

TEST_F(InterfaceTest, Enumeration) {
  uint32_t n = 0;
  EXPECT_EQ(itf->GetNumDevices(nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(LastError().text, "GetNumDevices: invalid num_devices pointer");
  Report({MakeDeviceTag("a")});
  ASSERT_EQ(Update(), GC_ERR_SUCCESS);
  ASSERT_EQ(itf->GetNumDevices(&n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 1u);
  char id[32];
  size_t size = sizeof id;
  ASSERT_EQ(itf->GetDeviceID(0, id, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(id), "QT_DEV_a");
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(itf->GetDeviceID(1, id, &size), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(LastError().text, "GetDeviceID: invalid device index, exceeding number of devices");
  INFO_DATATYPE type = 0;
  size = sizeof id;
  EXPECT_EQ(itf->GetDeviceInfo(nullptr, DEVICE_INFO_ID, &type, id, &size), GC_ERR_INVALID_PARAMETER);
  ASSERT_EQ(itf->GetDeviceInfo("QT_DEV_a", DEVICE_INFO_MODEL, &type, id, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(id), "M");

  // Closing empties the list and resets the selector, not the time-out.
  ASSERT_EQ(WriteU32(*itf, 0x1000019C, 55), GC_ERR_SUCCESS);
  ASSERT_EQ(WriteU32(*itf, 0x10000008, 4), GC_ERR_SUCCESS);
  ASSERT_EQ(itf->Open(), GC_ERR_SUCCESS);
  itf->Close();
  EXPECT_EQ(itf->GetNumDevices(&n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(itf->GetDeviceList().empty());
  uint32_t v = 0;
  EXPECT_EQ(ReadU32(*itf, 0x1000019C, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 55u);
}

TEST_F(InterfaceTest, Registers) {
  uint32_t v = 9;
  // No published device: zeros and empty texts.
  EXPECT_EQ(ReadU32(*itf, 0x10000004, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(ReadU32(*itf, 0x10000008, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 0u);
  for (uint64_t address : {0x1000000Cull, 0x10000190ull, 0x10000194ull, 0x10000198ull}) {
    EXPECT_EQ(ReadU32(*itf, address, v), GC_ERR_SUCCESS);
    EXPECT_EQ(v, 0u) << std::hex << address;
  }
  EXPECT_EQ(ReadText(*itf, 0x10000010, 128), "");
  EXPECT_EQ(ReadText(*itf, 0x10000090, 64), "");

  EXPECT_EQ(ReadText(*itf, 0x0, 128), "QT_ITF_if1");
  EXPECT_EQ(ReadText(*itf, 0x80, 128), "Net if1 (QT_ITF_if1)");
  EXPECT_EQ(ReadText(*itf, 0xF0000000, 12), "<Interface/>");
  EXPECT_EQ(ReadU32(*itf, 0x100, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 0u);
  branding->tlType = "custom";
  EXPECT_EQ(ReadU32(*itf, 0x100, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 1u);

  // DeviceUpdateList: time-out 0 is the branding's default, all ones no
  // limit; the write succeeds whatever the discovery answers.
  Report({MakeDeviceTag("a"), MakeDeviceTag("b"), MakeDeviceTag("c")});
  ASSERT_EQ(WriteU32(*itf, 0x10000000, 1), GC_ERR_SUCCESS);
  ASSERT_EQ(WriteU32(*itf, 0x1000019C, 0xFFFFFFFF), GC_ERR_SUCCESS);
  ASSERT_EQ(WriteU32(*itf, 0x10000000, 1), GC_ERR_SUCCESS);
  ASSERT_EQ(WriteU32(*itf, 0x1000019C, 250), GC_ERR_SUCCESS);
  itf->listResult = GC_ERR_IO;
  EXPECT_EQ(WriteU32(*itf, 0x10000000, 1), GC_ERR_SUCCESS);
  itf->listResult = GC_ERR_SUCCESS;
  EXPECT_EQ(itf->timeouts, (std::vector<uint64_t>{777, ~uint64_t(0), 250}));
  EXPECT_EQ(ReadU32(*itf, 0x10000004, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 3u);

  // The selector is clamped and the clamp stored; the device registers
  // follow it.
  ASSERT_EQ(WriteU32(*itf, 0x10000008, 9), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadText(*itf, 0x10000010, 128), "QT_DEV_c");
  EXPECT_EQ(ReadU32(*itf, 0x10000008, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(ReadText(*itf, 0x10000090, 64), "V");
  EXPECT_EQ(ReadText(*itf, 0x100000D0, 64), "M");
  EXPECT_EQ(ReadText(*itf, 0x10000110, 64), "S1");
  EXPECT_EQ(ReadText(*itf, 0x10000150, 64), "user");
  EXPECT_EQ(ReadU32(*itf, 0x1000000C, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, uint32_t(DEVICE_ACCESS_STATUS_READWRITE));
  EXPECT_EQ(ReadU32(*itf, 0x10000194, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(ReadU32(*itf, 0x10000198, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 6u);
}

}  // namespace
}  // namespace qtltest
