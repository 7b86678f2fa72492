// The system module: TL information, its interface list (the discovery's
// system-side differences), opening interfaces and its registers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/core/modules/support/TransportFixtures.h"

namespace qtltest {
namespace {

// Fixture giving each test a freshly activated TestSystem; tests set the tags a discovery will
// find and then run one through UpdateInterfaceList, ItfOpen or the update register.
class SystemTest : public ::testing::Test {
 protected:
  SystemTest() : sys(new TestSystem) { sys->Activate(); }

  // Returns the IDs of the whole interface list in list order, including entries past the
  // published count, as the vanishing test shows with b listed before a.
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const auto& i : sys->GetInterfaceList()) ids.push_back(i->GetID());
    return ids;
  }
  // Returns the first interface with a matching ID, or an empty CountedPtr when none matches;
  // callers that dereference the result rely on the ID being present.
  CountedPtr<GenTLInterface> Itf(const std::string& id) {
    for (const auto& i : sys->GetInterfaceList())
      if (i->GetID() == id) return i;
    return {};
  }
  // Only replaces the tags the next discovery will report; the list itself changes only when a
  // discovery runs.
  void Report(std::vector<CountedPtr<TestInterfaceTag>> tags) { sys->candidates = std::move(tags); }

  // Declared before sys, so it is constructed before the system and destroyed after it.
  ScopedTransportBranding branding;
  CountedPtr<TestSystem> sys;
};

// String commands must report INFO_DATATYPE_STRING and a size equal to the text length plus its
// terminator; commands 3300 and 3301 are checked only for the values given here.
TEST_F(SystemTest, TLInformation) {
  auto text = [&](TL_INFO_CMD cmd) {
    INFO_DATATYPE type = 0;
    char buffer[4096] = {};
    // Goes in as the buffer's capacity and comes back as the bytes written, so "1.2.3" returns 6.
    size_t size = sizeof buffer;
    EXPECT_EQ(sys->GetTLInfo(cmd, &type, buffer, &size), GC_ERR_SUCCESS) << cmd;
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_EQ(size, std::strlen(buffer) + 1);
    return std::string(buffer);
  };
  EXPECT_EQ(text(TL_INFO_ID), "Quelmar_GenTL_1_6");
  EXPECT_EQ(text(TL_INFO_VENDOR), "Test Vendor");
  EXPECT_EQ(text(TL_INFO_MODEL), "Test Model");
  EXPECT_EQ(text(TL_INFO_VERSION), "1.2.3");
  EXPECT_EQ(text(TL_INFO_TLTYPE), "Custom");
  EXPECT_EQ(text(TL_INFO_DISPLAYNAME), "Test Producer");
  EXPECT_EQ(text(3300), "gentl_core");
  const std::string path = text(TL_INFO_PATHNAME);
  EXPECT_FALSE(path.empty());
  // Compares the part after the last '/' with the name; with no slash, rfind gives npos, npos + 1
  // wraps to 0, and the whole path is compared instead.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), text(TL_INFO_NAME));

  struct Number {
    TL_INFO_CMD cmd;
    INFO_DATATYPE type;
    uint32_t value;
  };
  for (const Number& n : {Number{TL_INFO_CHAR_ENCODING, INFO_DATATYPE_INT32, 1},
                          Number{TL_INFO_GENTL_VER_MAJOR, INFO_DATATYPE_UINT32, 1},
                          Number{TL_INFO_GENTL_VER_MINOR, INFO_DATATYPE_UINT32, 6}, Number{3301, INFO_DATATYPE_UINT32, 0}}) {
    INFO_DATATYPE type = 0;
    // Starts at 99 so that a call leaving the value untouched fails the comparison, even for
    // command 3301, which expects 0.
    uint32_t value = 99;
    size_t size = sizeof value;
    EXPECT_EQ(sys->GetTLInfo(n.cmd, &type, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, n.type) << n.cmd;
    EXPECT_EQ(value, n.value) << n.cmd;
  }
  // Each unknown command, including the negative one, must give GC_ERR_NOT_IMPLEMENTED and set the
  // same last-error text.
  for (TL_INFO_CMD cmd : {11, 999, -1, 1000}) {
    INFO_DATATYPE type = 0;
    char buffer[8];
    size_t size = sizeof buffer;
    EXPECT_EQ(sys->GetTLInfo(cmd, &type, buffer, &size), GC_ERR_NOT_IMPLEMENTED) << cmd;
    EXPECT_EQ(LastError().text, "GetTLInfo: unknown system info command requested");
  }
}

// An open interface that a discovery no longer reports stays in the list past the published count
// and is marked unusable; the mark is cleared only by its close, even after it is reported again.
TEST_F(SystemTest, OpenInterfacesThatVanishAreMarkedAndUnpublished) {
  Report({MakeInterfaceTag("a"), MakeInterfaceTag("b")});
  bool8_t changed = 0;
  // The time-out passed here reaches the discovery and is recorded in timeouts; changed becomes 1
  // because a and b were added.
  ASSERT_EQ(sys->UpdateInterfaceList(&changed, 42), GC_ERR_SUCCESS);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(sys->timeouts, (std::vector<uint64_t>{42}));
  const auto a = Itf("QT_ITF_a");
  ASSERT_EQ(a->Open(), GC_ERR_SUCCESS);

  Report({MakeInterfaceTag("b")});
  ASSERT_EQ(sys->UpdateInterfaceList(&changed, 42), GC_ERR_SUCCESS);
  EXPECT_EQ(changed, 1);
  // The published part holds only b, so the count is 1, and the still-open a follows it in the
  // list.
  EXPECT_EQ(Ids(), (std::vector<std::string>{"QT_ITF_b", "QT_ITF_a"}));
  EXPECT_EQ(sys->GetPublishedInterfaceCount(), 1u);
  EXPECT_TRUE(a->IsUnusable());

  // Reported again while still open: the mark goes at its close.
  Report({MakeInterfaceTag("a"), MakeInterfaceTag("b")});
  ASSERT_EQ(sys->UpdateInterfaceList(&changed, 42), GC_ERR_SUCCESS);
  // The rediscovered a is published again, giving a count of 2, yet it keeps its mark while it
  // stays open.
  EXPECT_EQ(sys->GetPublishedInterfaceCount(), 2u);
  EXPECT_TRUE(a->IsUnusable());
  a->Close();
  EXPECT_FALSE(a->IsUnusable());
}

TEST_F(SystemTest, EnumerationSeesOnlyThePublishedList) {
  Report({MakeInterfaceTag("a"), MakeInterfaceTag("b")});
  ASSERT_EQ(sys->UpdateInterfaceList(nullptr, 0), GC_ERR_SUCCESS);
  // A third one, found by an open, stays beyond the published part.
  Report({MakeInterfaceTag("a"), MakeInterfaceTag("b"), MakeInterfaceTag("c")});
  CountedPtr<GenTLInterface> itf;
  // The open runs its own discovery with the default time-out 777 and returns an activated
  // interface; c then sits in the list but outside the published part, so GetNumInterfaces still
  // reports 2.
  ASSERT_EQ(sys->ItfOpen("QT_ITF_c", itf), GC_ERR_SUCCESS);
  EXPECT_EQ(itf->GetID(), "QT_ITF_c");
  EXPECT_EQ(sys->timeouts.back(), 777u);
  EXPECT_TRUE(itf->IsActivated());

  uint32_t n = 0;
  ASSERT_EQ(sys->GetNumInterfaces(&n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(sys->GetNumInterfaces(nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(LastError().text, "GetNumInterfaces: invalid num_interfaces pointer");
  char id[32];
  size_t size = sizeof id;
  // Index 1 is b; index 2 equals the published count and is refused, even though c exists past it.
  ASSERT_EQ(sys->GetInterfaceID(1, id, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(id), "QT_ITF_b");
  EXPECT_EQ(sys->GetInterfaceID(2, id, &size), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(LastError().text, "GetInterfaceID: invalid interface index, exceeding number of interfaces");
  INFO_DATATYPE type = 0;
  size = sizeof id;
  // The lookup covers only published IDs, so c is unknown here.
  EXPECT_EQ(sys->GetInterfaceInfo("QT_ITF_c", INTERFACE_INFO_ID, &type, id, &size), GC_ERR_INVALID_ID);
  EXPECT_EQ(LastError().text, "GetInterfaceInfo: invalid interface ID, no such interface exists");
  EXPECT_EQ(sys->GetInterfaceInfo(nullptr, INTERFACE_INFO_ID, &type, id, &size), GC_ERR_INVALID_PARAMETER);
  ASSERT_EQ(sys->GetInterfaceInfo("QT_ITF_a", INTERFACE_INFO_DISPLAYNAME, &type, id, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(id), "Net a (QT_ITF_a)");
}

TEST_F(SystemTest, ItfOpen) {
  CountedPtr<GenTLInterface> itf;
  EXPECT_EQ(sys->ItfOpen(nullptr, itf), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(LastError().text, "ItfOpen: invalid interface ID pointer");

  // The discovery's own failure is dropped: the second search decides.
  sys->listResult = GC_ERR_IO;
  EXPECT_EQ(sys->ItfOpen("QT_ITF_a", itf), GC_ERR_INVALID_ID);
  EXPECT_EQ(LastError().text, "ItfOpen: invalid interface ID, no such interface exists");
  sys->listResult = GC_ERR_SUCCESS;

  auto tagA = MakeInterfaceTag("a");
  tagA->mac = "00:11";
  Report({tagA, MakeInterfaceTag("b")});
  ASSERT_EQ(sys->UpdateInterfaceList(nullptr, 0), GC_ERR_SUCCESS);
  // A direct-probe ID with an interface probe key.
  ASSERT_EQ(sys->ItfOpen("#mac#00:11", itf), GC_ERR_SUCCESS);
  EXPECT_EQ(itf->GetID(), "QT_ITF_a");
  // The same value under the ip key matches no interface.
  EXPECT_EQ(sys->ItfOpen("#ip#00:11", itf), GC_ERR_INVALID_ID);

  // Not reported by the open's discovery while closed: marked and refused.
  Report({MakeInterfaceTag("b")});
  // Even an open of an unknown ID runs a discovery; a is missing from it while closed, so a is
  // marked but stays published, keeping the count at 2.
  EXPECT_EQ(sys->ItfOpen("QT_ITF_x", itf), GC_ERR_INVALID_ID);
  EXPECT_TRUE(Itf("QT_ITF_a")->IsUnusable());
  EXPECT_EQ(sys->GetPublishedInterfaceCount(), 2u);
  EXPECT_EQ(sys->ItfOpen("QT_ITF_a", itf), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(LastError().text, "ItfOpen: the requested interface exists in the list, but is marked as inaccessible");
  // Back again: the open's discovery clears the mark.
  Report({MakeInterfaceTag("a"), MakeInterfaceTag("b")});
  EXPECT_EQ(sys->ItfOpen("QT_ITF_a", itf), GC_ERR_SUCCESS);
}

TEST_F(SystemTest, FailingCreationAndCloseLeaveTheListConsistent) {
  Report({MakeInterfaceTag("a"), MakeInterfaceTag("b"), MakeInterfaceTag("c")});
  // With failCreateAt at 2, the test expects only a to be created before the failure.
  sys->failCreateAt = 2;
  bool8_t changed = 7;
  EXPECT_EQ(sys->UpdateInterfaceList(&changed, 0), GC_ERR_OUT_OF_MEMORY);
  // On failure changed keeps its earlier value of 7 and nothing is published, although a stays in
  // the list.
  EXPECT_EQ(changed, 7);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"QT_ITF_a"}));
  EXPECT_EQ(sys->GetPublishedInterfaceCount(), 0u);

  ASSERT_EQ(sys->UpdateInterfaceList(&changed, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(sys->GetPublishedInterfaceCount(), 3u);
  // 0x10000008 is the interface selector and 0x1000000C the update time-out; after Close, the
  // count and selector read 0 while the time-out keeps 9.
  ASSERT_EQ(WriteU32(*sys, 0x10000008, 2), GC_ERR_SUCCESS);
  ASSERT_EQ(WriteU32(*sys, 0x1000000C, 9), GC_ERR_SUCCESS);
  ASSERT_EQ(sys->Open(), GC_ERR_SUCCESS);
  sys->Close();
  EXPECT_TRUE(Ids().empty());
  uint32_t v = 5;
  EXPECT_EQ(ReadU32(*sys, 0x10000004, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(ReadU32(*sys, 0x10000008, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(ReadU32(*sys, 0x1000000C, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 9u);
}

TEST_F(SystemTest, Registers) {
  EXPECT_EQ(ReadText(*sys, 0x0, 512), "Quelmar_GenTL_1_6");
  EXPECT_FALSE(ReadText(*sys, 0x200, 512).empty());
  EXPECT_EQ(ReadText(*sys, 0x400, 32), "Test Vendor");
  EXPECT_EQ(ReadText(*sys, 0x420, 32), "Test Model");
  EXPECT_EQ(ReadText(*sys, 0x460, 32), "Test Producer");
  EXPECT_EQ(ReadText(*sys, 0x480, 128), "1.2.3");
  EXPECT_EQ(ReadText(*sys, 0xF0000000, 9), "<System/>");
  uint32_t v = 0;
  EXPECT_EQ(ReadU32(*sys, 0x500, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(ReadU32(*sys, 0x504, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 6u);

  // Selector with no interface, then clamped against two.
  ASSERT_EQ(WriteU32(*sys, 0x10000008, 5), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadU32(*sys, 0x10000008, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(ReadText(*sys, 0x10000010, 128), "");
  Report({MakeInterfaceTag("a"), MakeInterfaceTag("b")});
  ASSERT_EQ(WriteU32(*sys, 0x10000000, 1), GC_ERR_SUCCESS);  // update list, default time-out
  // The 32-bit all-ones time-out reaches the discovery as ~uint64_t(0), per timeouts.
  ASSERT_EQ(WriteU32(*sys, 0x1000000C, 0xFFFFFFFF), GC_ERR_SUCCESS);
  sys->listResult = GC_ERR_IO;
  // A write to the update register succeeds even when the discovery fails with GC_ERR_IO.
  EXPECT_EQ(WriteU32(*sys, 0x10000000, 1), GC_ERR_SUCCESS);
  sys->listResult = GC_ERR_SUCCESS;
  EXPECT_EQ(sys->timeouts, (std::vector<uint64_t>{777, ~uint64_t(0)}));
  EXPECT_EQ(ReadU32(*sys, 0x10000004, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 2u);
  // With two interfaces, 5 is clamped to the last index, 1, and the ID register reads b.
  ASSERT_EQ(WriteU32(*sys, 0x10000008, 5), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadText(*sys, 0x10000010, 128), "QT_ITF_b");
  EXPECT_EQ(ReadU32(*sys, 0x10000008, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 1u);

  // Test registers.
  ASSERT_EQ(WriteU32(*sys, 0xE0000004, 31), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadU32(*sys, 0xE000000C, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 31u);
  ASSERT_EQ(WriteU32(*sys, 0xE0000008, 17), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadU32(*sys, 0xE0000008, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 17u);
  ASSERT_EQ(WriteText(*sys, 0xE0000020, "echo", 32), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadText(*sys, 0xE0000060, 32), "echo");
  ASSERT_EQ(WriteText(*sys, 0xE0000040, "kept", 32), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadText(*sys, 0xE0000040, 32), "kept");
}

TEST_F(SystemTest, TestRegistersRaiseEvents) {
  CountedPtr<GenTLEvent> module;
  CountedPtr<GenTLEvent> error;
  ASSERT_EQ(sys->RegisterEvent(EVENT_MODULE, module), GC_ERR_SUCCESS);
  ASSERT_EQ(sys->RegisterEvent(EVENT_ERROR, error), GC_ERR_SUCCESS);
  ASSERT_EQ(module->Open(), GC_ERR_SUCCESS);
  ASSERT_EQ(error->Open(), GC_ERR_SUCCESS);

  // Raises a module event whose 12-byte packet carries the numeric ID 0x11111101, with the bytes
  // 1, 2, 3, 4 expected at offsets 8 to 11.
  ASSERT_EQ(WriteU32(*sys, 0xE0000080, 0x04030201), GC_ERR_SUCCESS);
  uint8_t packet[64];
  size_t size = sizeof packet;
  ASSERT_EQ(module->GetEventData(packet, &size, 0), GC_ERR_SUCCESS);
  INFO_DATATYPE type = 0;
  uint64_t id = 0;
  size_t idSize = sizeof id;
  ASSERT_EQ(module->GetEventDataInfo(packet, size, EVENT_DATA_NUMID, &type, &id, &idSize), GC_ERR_SUCCESS);
  EXPECT_EQ(id, 0x11111101u);
  ASSERT_EQ(size, 12u);
  EXPECT_EQ(std::vector<uint8_t>(packet + 8, packet + 12), (std::vector<uint8_t>{1, 2, 3, 4}));

  // Writing 1 here raises an error event, which the error handle must deliver.
  ASSERT_EQ(WriteU32(*sys, 0xE0000000, 1), GC_ERR_SUCCESS);
  char text[64] = {};
  size = sizeof text;
  ASSERT_EQ(error->GetEventData(text, &size, 0), GC_ERR_SUCCESS);
}

}  // namespace
}  // namespace qtltest
