// The local device module over a test transport: open and close, device
// information, streams and the remote port, registers and events.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/modules/GenTLEventPacket.h"
#include "core/modules/GenTLRemoteDevice.h"
#include "tests/core/modules/support/TransportFixtures.h"

namespace qtltest {
namespace {

// Single-threaded tests of the local device module, run through TestDevice, a stub whose public
// fields steer what Open builds (streamIds, makeRemote, openResult) and record what it was asked
// (openCalls, closeCalls, madeStreams, applied). The fixture makes a tag "dev1", wraps it in a
// device and activates it; `Open` sets the requested access on the device before opening it. The
// tests cover the open and close life cycle with its rollback, stream lookup, access status,
// device information, register reads and writes at fixed addresses through the
// ReadU32/ReadText/WriteU32 helpers, persistence hooks, and remote-device event registration.
// Several tests reuse one device across cases, so they reset its fields and the last error between
// cases.
class LocalDeviceTest : public ::testing::Test {
 protected:
  LocalDeviceTest() {
    tag = MakeDeviceTag("dev1");
    device = CountedPtr<TestDevice>(new TestDevice(CountedPtr<DeviceTag>(tag)));
    device->Activate();
  }

  GC_ERROR Open(uint32_t access = DEVICE_ACCESS_CONTROL) {
    device->SetRequestedAccess(access);
    return device->Open();
  }

  // Returns the text even on failure, empty then because the buffer starts zeroed, and hands the
  // code back only when `rc` is given.
  std::string InfoText(DEVICE_INFO_CMD cmd, GC_ERROR* rc = nullptr) {
    INFO_DATATYPE type = 0;
    char text[128] = {};
    size_t size = sizeof text;
    const GC_ERROR r = device->GetDeviceInfo(cmd, &type, text, &size);
    if (rc != nullptr) *rc = r;
    // The type is checked only on success; on failure the comparison falls back to STRING so it
    // always passes.
    EXPECT_EQ(r == GC_ERR_SUCCESS ? type : INFO_DATATYPE_STRING, INFO_DATATYPE_STRING);
    return text;
  }

  // Declared first so it outlives the device; tests change it through `branding->` to alter
  // display names and the events engine.
  ScopedTransportBranding branding;
  CountedPtr<TestDeviceTag> tag;
  CountedPtr<TestDevice> device;
};

TEST_F(LocalDeviceTest, OpenMakesStreamsAndRemoteDeviceAndCloseUndoesIt) {
  // The repeated "A" lets the test see three streams constructed but only two counted.
  device->streamIds = {"A", "B", "A"};
  ASSERT_EQ(Open(DEVICE_ACCESS_EXCLUSIVE), GC_ERR_SUCCESS);
  EXPECT_EQ(device->openCalls, 1);
  // Shows that the access set through SetRequestedAccess reaches the product's open unchanged.
  EXPECT_EQ(device->lastRequestedAccess, uint32_t(DEVICE_ACCESS_EXCLUSIVE));

  // Duplicates keep the first stream; the dropped one is never activated.
  uint32_t n = 0;
  ASSERT_EQ(device->GetNumDataStreams(&n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(device->madeStreams.size(), 3u);
  EXPECT_EQ(device->activatedStreams,
            (std::vector<StubStream*>{device->madeStreams[0], device->madeStreams[1]}));
  CountedPtr<GenTLDataStream> stream;
  ASSERT_EQ(device->StmOpen("A", stream), GC_ERR_SUCCESS);
  // Lookup by "A" yields the first stream made, madeStreams[0], not the later duplicate.
  EXPECT_EQ(stream.get(), device->madeStreams[0]);

  CountedPtr<GenTLRemoteDevice> remote;
  ASSERT_EQ(device->DevGetPort(remote), GC_ERR_SUCCESS);
  EXPECT_TRUE(remote->IsActivated());
  // Taken before Close so that its identity can be compared after the reopen.
  const auto event = device->GetRemoteDeviceEvent();

  ASSERT_EQ(device->Close(), GC_ERR_SUCCESS);
  ASSERT_EQ(device->closeCalls.size(), 1u);
  // A normal close passes the device's own tag to the product hook; the failed-open cases below
  // pass nullptr instead.
  EXPECT_EQ(device->closeCalls[0], tag.get());
  EXPECT_EQ(device->GetNumDataStreams(&n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 0u);
  // After Close the remote device is gone, so DevGetPort fails with GC_ERR_ERROR and sets its own
  // text.
  EXPECT_EQ(device->DevGetPort(remote), GC_ERR_ERROR);
  EXPECT_EQ(LastError().text, "DevGetPort: no remote device instantiated for this local device");
  // The share handed out stays valid after the close.
  EXPECT_EQ(stream->GetID(), "A");

  // A new open makes new streams and a new remote device; the remote-device
  // event is the device's for its whole life.
  device->streamIds = {"A"};
  ASSERT_EQ(Open(), GC_ERR_SUCCESS);
  CountedPtr<GenTLDataStream> again;
  ASSERT_EQ(device->StmOpen("A", again), GC_ERR_SUCCESS);
  EXPECT_NE(again.get(), stream.get());
  CountedPtr<GenTLRemoteDevice> remote2;
  ASSERT_EQ(device->DevGetPort(remote2), GC_ERR_SUCCESS);
  EXPECT_NE(remote2.get(), remote.get());
  EXPECT_EQ(device->GetRemoteDeviceEvent().get(), event.get());
}

TEST_F(LocalDeviceTest, OpenRefusals) {
  // No access: refused before the product is asked.
  tag->noAccess = true;
  // The tag's noAccess flag is checked first, so openCalls stays 0.
  EXPECT_EQ(Open(), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(LastError().text, "DeviceOpen: the device is currently not accessible");
  EXPECT_EQ(device->openCalls, 0);
  EXPECT_FALSE(device->IsOpen());

  // A busy device is the product's to judge; its code comes back unchanged.
  tag->noAccess = false;
  tag->available = false;
  // The product's result is returned as is, and no rollback close runs because nothing was opened.
  device->openResult = GC_ERR_RESOURCE_IN_USE;
  EXPECT_EQ(Open(), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(device->openCalls, 1);
  EXPECT_TRUE(device->closeCalls.empty());
  EXPECT_FALSE(device->IsOpen());
}

TEST_F(LocalDeviceTest, MissingStreamsOrRemoteDeviceFailTheOpenAndUndoIt) {
  // Each case makes the open fail after the product succeeded; all of them report
  // GC_ERR_OUT_OF_MEMORY and roll back.
  struct Case {
    const char* name;
    std::vector<std::string> streams;
    bool remote;
    bool throwInStreams;
  };
  // "only empty entries" behaves like "no streams": empty IDs make no usable stream.
  const Case cases[] = {
      {"no streams", {}, true, false},
      {"only empty entries", {"", ""}, true, false},
      {"no remote device", {"A"}, false, false},
      {"out of memory", {"A"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device->streamIds = c.streams;
    device->makeRemote = c.remote;
    device->throwBadAllocInStreams = c.throwInStreams;
    // The same device serves every case, so the recorded closes are cleared and the last error is
    // reset to code 0; that lets the next check show the failure sets no error of its own.
    device->closeCalls.clear();
    SetLastError(0, "No Error");
    EXPECT_EQ(Open(), GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(LastError().code, 0);  // no text of its own
    EXPECT_FALSE(device->IsOpen());
    ASSERT_EQ(device->closeCalls.size(), 1u);
    // The rollback close runs exactly once and receives nullptr rather than the tag.
    EXPECT_EQ(device->closeCalls[0], nullptr);
    // Seeded with 7 so the check proves GetNumDataStreams really wrote 0.
    uint32_t n = 7;
    EXPECT_EQ(device->GetNumDataStreams(&n), GC_ERR_SUCCESS);
    EXPECT_EQ(n, 0u);
  }
}

TEST_F(LocalDeviceTest, DeviceWithoutStreams) {
  // hasStreams false with no IDs: counting still succeeds with 0, but StmOpen and GetDataStreamID
  // report NOT_IMPLEMENTED.
  device->hasStreams = false;
  device->streamIds = {};
  ASSERT_EQ(Open(), GC_ERR_SUCCESS);
  uint32_t n = 9;
  EXPECT_EQ(device->GetNumDataStreams(&n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 0u);
  CountedPtr<GenTLDataStream> stream;
  // The stream check comes before the pointer check.
  EXPECT_EQ(device->StmOpen(nullptr, stream), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(LastError().text, "StmOpen: no data stream available for this device");
  char id[16];
  size_t size = sizeof id;
  EXPECT_EQ(device->GetDataStreamID(0, id, &size), GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(LocalDeviceTest, StreamLookup) {
  device->streamIds = {"Stream0", "Stream1"};
  ASSERT_EQ(Open(), GC_ERR_SUCCESS);
  CountedPtr<GenTLDataStream> stream;
  // Null ID first, then "stream1", which fails because lookup is case-sensitive against "Stream1".
  EXPECT_EQ(device->StmOpen(nullptr, stream), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(LastError().text, "StmOpen: invalid datastream ID pointer");
  EXPECT_EQ(device->StmOpen("stream1", stream), GC_ERR_INVALID_ID);
  EXPECT_EQ(LastError().text, "StmOpen: invalid datastream ID, no such datastream exists");
  // A "#name#"-prefixed ID with a trailing suffix still resolves to Stream1, as the GetID check
  // shows.
  ASSERT_EQ(device->StmOpen("#name#Stream1-probe", stream), GC_ERR_SUCCESS);
  EXPECT_EQ(stream->GetID(), "Stream1");

  char id[16];
  size_t size = sizeof id;
  // Two streams give valid indexes 0 and 1, so index 2 is out of range.
  EXPECT_EQ(device->GetDataStreamID(2, id, &size), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(device->GetDataStreamID(1, id, nullptr), GC_ERR_INVALID_PARAMETER);
  size = 0;
  // A null buffer turns the call into a size query: "Stream1" is 7 characters plus the terminating
  // NUL, 8.
  EXPECT_EQ(device->GetDataStreamID(1, nullptr, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 8u);

  // Once marked unusable, the open device refuses both StmOpen and DevGetPort with ACCESS_DENIED.
  device->MarkUnusable();
  EXPECT_EQ(device->StmOpen("Stream0", stream), GC_ERR_ACCESS_DENIED);
  CountedPtr<GenTLRemoteDevice> remote;
  EXPECT_EQ(device->DevGetPort(remote), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(LastError().text, "DevGetPort: the device is marked as inaccessible, refusing to open the remote port");
}

TEST_F(LocalDeviceTest, AccessStatus) {
  // Each case gives an open state and access mode, the tag flags, and the expected status and
  // register value: 6 for read-only, 5 for read/write, 0 otherwise.
  struct Case {
    bool open;
    uint32_t access;
    bool noAccess;
    bool available;
    DEVICE_ACCESS_STATUS status;
    uint32_t registerValue;
  };
  const Case cases[] = {
      {true, DEVICE_ACCESS_READONLY, false, true, DEVICE_ACCESS_STATUS_OPEN_READONLY, 6},
      {true, DEVICE_ACCESS_CONTROL, false, true, DEVICE_ACCESS_STATUS_OPEN_READWRITE, 5},
      {true, DEVICE_ACCESS_EXCLUSIVE, false, true, DEVICE_ACCESS_STATUS_OPEN_READWRITE, 5},
      {true, DEVICE_ACCESS_NONE, false, true, DEVICE_ACCESS_STATUS_UNKNOWN, 0},
      {false, 0, false, true, DEVICE_ACCESS_STATUS_READWRITE, 0},
      {false, 0, false, false, DEVICE_ACCESS_STATUS_BUSY, 0},
      {false, 0, true, true, DEVICE_ACCESS_STATUS_NOACCESS, 0},
  };
  // Open cases open first and close at the end, so every case starts closed; the tag flags are set
  // after the open, which for open cases is always false/true.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "access " << c.access << " status " << c.status);
    if (c.open) {
      ASSERT_EQ(Open(c.access), GC_ERR_SUCCESS);
    }
    tag->noAccess = c.noAccess;
    tag->available = c.available;
    EXPECT_EQ(device->GetAccessStatus(), c.status);
    INFO_DATATYPE type = 0;
    // Seeded with -1 and 99 so the checks prove both outputs are written.
    int32_t value = -1;
    size_t size = sizeof value;
    // DEVICE_INFO_ACCESS_STATUS must agree with GetAccessStatus and come back as INT32.
    EXPECT_EQ(device->GetDeviceInfo(DEVICE_INFO_ACCESS_STATUS, &type, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(value, c.status);
    uint32_t reg = 99;
    EXPECT_EQ(ReadU32(*device, 0x280, reg), GC_ERR_SUCCESS);
    EXPECT_EQ(reg, c.registerValue);
    if (c.open) {
      device->Close();
    }
  }
}

TEST_F(LocalDeviceTest, DeviceInformation) {
  // The ID is "QT_DEV_" followed by the tag's "dev1"; without a branded name, the display name is
  // built as "vendor model (ID)".
  EXPECT_EQ(InfoText(DEVICE_INFO_ID), "QT_DEV_dev1");
  EXPECT_EQ(InfoText(DEVICE_INFO_VENDOR), "V");
  EXPECT_EQ(InfoText(DEVICE_INFO_MODEL), "M");
  EXPECT_EQ(InfoText(DEVICE_INFO_TLTYPE), "Custom");
  EXPECT_EQ(InfoText(DEVICE_INFO_DISPLAYNAME), "V M (QT_DEV_dev1)");
  EXPECT_EQ(InfoText(DEVICE_INFO_SERIAL_NUMBER), "S1");
  EXPECT_EQ(InfoText(DEVICE_INFO_VERSION), "v1");

  GC_ERROR rc = 0;
  // Until the tag makes the user-defined name available, the query fails with NOT_AVAILABLE and
  // its own text.
  InfoText(DEVICE_INFO_USER_DEFINED_NAME, &rc);
  EXPECT_EQ(rc, GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(LastError().text, "GetDeviceInfo: user defined name not supported by the device");
  tag->userNameAvailable = true;
  EXPECT_EQ(InfoText(DEVICE_INFO_USER_DEFINED_NAME), "user");

  INFO_DATATYPE type = 0;
  uint64_t frequency = 0;
  size_t size = sizeof frequency;
  // The frequency comes from the stub as UINT64; setting frequencyResult shows that its error code
  // is passed through.
  EXPECT_EQ(device->GetDeviceInfo(DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(type, INFO_DATATYPE_UINT64);
  EXPECT_EQ(frequency, 125000000u);
  device->frequencyResult = GC_ERR_NOT_AVAILABLE;
  EXPECT_EQ(device->GetDeviceInfo(DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size), GC_ERR_NOT_AVAILABLE);

  // 10, 999, -1 and 1000 are all unknown commands, while 1001 below succeeds with the stub's 42.
  for (DEVICE_INFO_CMD cmd : {10, 999, -1, 1000}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(device->GetDeviceInfo(cmd, &type, &frequency, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(LastError().text, "GetDeviceInfo: unknown device info command requested");
  }
  uint32_t custom = 0;
  size = sizeof custom;
  EXPECT_EQ(device->GetDeviceInfo(1001, &type, &custom, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(custom, 42u);

  // A branding that names devices itself wins over the fallback.
  branding->deviceDisplayName = "Branded";
  EXPECT_EQ(InfoText(DEVICE_INFO_DISPLAYNAME), "Branded");
}

TEST_F(LocalDeviceTest, DeviceWithoutTagIsUnusable) {
  // A device built without a tag has an empty ID, is unusable and never matches a real tag.
  TestDevice orphan{CountedPtr<DeviceTag>()};
  EXPECT_EQ(orphan.GetID(), "");
  EXPECT_TRUE(orphan.IsUnusable());
  EXPECT_FALSE(orphan.IsSameDevice(tag.get()));
}

TEST_F(LocalDeviceTest, RefreshAndProbeUseTheTag) {
  // The tag has a different first argument but "dev1" as its second, and it still counts as the
  // same device.
  auto newer = MakeDeviceTag("other-id", "dev1");
  newer->serial = "S2";
  EXPECT_TRUE(device->IsSameDevice(newer.get()));
  // The refresh copies the new serial into the tag the device already holds, rather than swapping
  // in the new object.
  device->RefreshDeviceTag(CountedPtr<DeviceTag>(newer));
  EXPECT_EQ(device->GetSerialNumber(), "S2");
  EXPECT_EQ(device->GetDeviceTag().get(), tag.get());  // the object is kept

  // Only the "ip" and "serial" keys are matched; "mac" is refused even though its value agrees,
  // and a wrong ip value is refused.
  tag->probes = {{"ip", "192.0.2.10"}, {"serial", "S2"}, {"mac", "00"}};
  EXPECT_TRUE(device->MatchesProbe("ip", "192.0.2.10"));
  EXPECT_TRUE(device->MatchesProbe("serial", "S2"));
  EXPECT_FALSE(device->MatchesProbe("mac", "00"));  // not a device probe key
  EXPECT_FALSE(device->MatchesProbe("ip", "192.0.2.11"));
}

// --- registers ---

TEST_F(LocalDeviceTest, IdentityRegisters) {
  // Needed so that the register at 0xC0 yields "user" rather than nothing.
  tag->userNameAvailable = true;
  // The text registers repeat the device information at fixed offsets, and 0xF0000000 holds the
  // 14-byte XML text.
  EXPECT_EQ(ReadText(*device, 0x0, 128), "QT_DEV_dev1");
  EXPECT_EQ(ReadText(*device, 0x80, 64), "S1");
  EXPECT_EQ(ReadText(*device, 0xC0, 64), "user");
  EXPECT_EQ(ReadText(*device, 0x100, 64), "V");
  EXPECT_EQ(ReadText(*device, 0x140, 64), "M");
  EXPECT_EQ(ReadText(*device, 0x180, 64), "v1");
  EXPECT_EQ(ReadText(*device, 0x1C0, 64), "made here");
  EXPECT_EQ(ReadText(*device, 0x200, 128), "V M (QT_DEV_dev1)");
  EXPECT_EQ(ReadText(*device, 0xF0000000, 14), "<LocalDevice/>");
  uint32_t v = 9;
  // 0x284 reads 1 and 0x0F000000 reads 0.
  EXPECT_EQ(ReadU32(*device, 0x284, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(ReadU32(*device, 0x0F000000, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 0u);
  // Read-only registers refuse writes before any hook runs.
  EXPECT_NE(WriteU32(*device, 0x284, 1), GC_ERR_SUCCESS);
  // The URL record points at the XML register.
  char url[128] = {};
  size_t size = sizeof url;
  EXPECT_EQ(device->GetPortURL(url, &size), GC_ERR_SUCCESS);
  // rfind with position 0 is a prefix check: the URL names the XML file and its address f0000000,
  // followed by the length.
  EXPECT_EQ(std::string(url).rfind("local:LocalDevice.xml;f0000000;e", 0), 0u) << url;
}

TEST_F(LocalDeviceTest, StreamSelectorIsClampedAndStoredBack) {
  uint32_t v = 9;
  // No stream: selector 0, empty ID, both read successfully.
  ASSERT_EQ(WriteU32(*device, 0x10000004, 3), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadU32(*device, 0x10000004, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(ReadText(*device, 0x10000010, 128), "");

  device->streamIds = {"Stream0"};
  ASSERT_EQ(Open(), GC_ERR_SUCCESS);
  // 0x10000000 reports the stream count, 1 here.
  EXPECT_EQ(ReadU32(*device, 0x10000000, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 1u);
  // With one stream the highest index is 0, so the written 5 is lowered to 0; the read-back shows
  // the 0 was stored.
  ASSERT_EQ(WriteU32(*device, 0x10000004, 5), GC_ERR_SUCCESS);
  EXPECT_EQ(device->GetSelectedDataStream(), device->madeStreams[0]);  // lowers and stores 0
  EXPECT_EQ(ReadU32(*device, 0x10000004, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 0u);
  // Writing 5 again leaves the ID register showing the only stream, "Stream0".
  ASSERT_EQ(WriteU32(*device, 0x10000004, 5), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadText(*device, 0x10000010, 128), "Stream0");
  EXPECT_EQ(ReadU32(*device, 0x10000004, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 0u);
}

TEST_F(LocalDeviceTest, EventsThreadSchedulingRegisters) {
  uint32_t v = 9;
  // 0x20000000 reads 0 without an events engine, so a write to 0x20000010 leaves `applied` empty.
  EXPECT_EQ(ReadU32(*device, 0x20000004, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 1u);
  // No events engine in the branding: not implemented, nothing applied.
  EXPECT_EQ(ReadU32(*device, 0x20000000, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(WriteU32(*device, 0x20000010, 1), GC_ERR_SUCCESS);
  EXPECT_TRUE(device->applied.empty());

  // Without a query hook the stored values are read: not set at first.
  int32_t policy = 0;
  // 0x7FFFFFFF is what a stored value reads as before it is set.
  EXPECT_EQ(ReadI32(*device, 0x20000008, policy), GC_ERR_SUCCESS);
  EXPECT_EQ(policy, 0x7FFFFFFF);
  ASSERT_EQ(WriteI32(*device, 0x20000008, 2), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadI32(*device, 0x20000008, policy), GC_ERR_SUCCESS);
  EXPECT_EQ(policy, 2);

  branding->eventsEngine = true;
  EXPECT_EQ(ReadU32(*device, 0x20000000, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 1u);
  // Policy written, priority not set: the priority comes from the query.
  device->schedulingKnown = true;
  device->queriedPolicy = 1;
  device->queriedPriority = 10;
  EXPECT_EQ(WriteU32(*device, 0x20000010, 0), GC_ERR_SUCCESS);
  ASSERT_EQ(device->applied.size(), 1u);
  EXPECT_EQ(device->applied[0], std::make_pair(2, 10));
  // The end of register streaming applies them as well.
  ASSERT_EQ(WriteI32(*device, 0x2000000C, 20), GC_ERR_SUCCESS);
  EXPECT_EQ(WriteU32(*device, 0x0E000008, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(WriteU32(*device, 0x0E00000C, 0), GC_ERR_SUCCESS);
  ASSERT_EQ(device->applied.size(), 2u);
  EXPECT_EQ(device->applied[1], std::make_pair(2, 20));
  // With a query hook reads report and store the thread's actual values.
  EXPECT_EQ(ReadI32(*device, 0x2000000C, policy), GC_ERR_SUCCESS);
  EXPECT_EQ(policy, 10);

  // A close forgets them.
  ASSERT_EQ(Open(), GC_ERR_SUCCESS);
  device->Close();
  device->schedulingKnown = false;
  EXPECT_EQ(ReadI32(*device, 0x2000000C, policy), GC_ERR_SUCCESS);
  EXPECT_EQ(policy, 0x7FFFFFFF);
}

// Drives the TL-specific persistence hooks: begin succeeds only when `refuse` is false, and every
// end is counted.
class RefusingDevice : public TestDevice {
 public:
  using TestDevice::TestDevice;
  bool refuse = true;
  int tlEnds = 0;

 protected:
  bool OnTLFeaturePersistenceBegin() override { return !refuse; }
  bool OnTLFeaturePersistenceEnd() override {
    ++tlEnds;
    return true;
  }
};

TEST_F(LocalDeviceTest, PersistenceRegistersReachTheModuleHooks) {
  RefusingDevice d(CountedPtr<DeviceTag>(MakeDeviceTag("x")));
  d.Activate();
  // The begin write at 0x0E000000 fails with the TL-specific text while refusing; after that, a
  // begin and an end at 0x0E000004 reach the end hook once.
  EXPECT_EQ(WriteU32(d, 0x0E000000, 1), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(LastError().text, "TL-specific features refused to prepare for feature persistence operation.");
  d.refuse = false;
  EXPECT_EQ(WriteU32(d, 0x0E000000, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(WriteU32(d, 0x0E000004, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(d.tlEnds, 1);
}

// --- events ---

TEST_F(LocalDeviceTest, RemoteDeviceEventRegistration) {
  CountedPtr<GenTLEvent> event;
  // Without a message channel, registration fails and unregistration reports GC_ERR_ERROR, and the
  // enable hook is never called.
  device->messageChannel = false;
  EXPECT_EQ(device->RegisterEvent(EVENT_REMOTE_DEVICE, event), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(LastError().text, "RegisterEvent: the message channel not available on this device.");
  EXPECT_EQ(device->UnregisterEvent(EVENT_REMOTE_DEVICE, event), GC_ERR_ERROR);
  EXPECT_EQ(device->enableCalls, 0);

  // The error event needs no hook.
  EXPECT_EQ(device->RegisterEvent(EVENT_ERROR, event), GC_ERR_SUCCESS);
  EXPECT_EQ(device->enableCalls, 0);

  device->messageChannel = true;
  device->enableResult = GC_ERR_ERROR;
  // A failed enable leaves the channel disabled; a push still returns true but queues nothing.
  EXPECT_EQ(device->RegisterEvent(EVENT_REMOTE_DEVICE, event), GC_ERR_ERROR);
  EXPECT_FALSE(device->IsMessageChannelEnabled());
  // Delivery stays shut after a failed enable.
  const EventPacket packet = GenTLVirtualRemoteDeviceEvent::MakePacket(7, "ab", 2);
  EXPECT_TRUE(device->PushRemoteDeviceEventPacket(packet.data(), packet.size()));
  EXPECT_EQ(device->GetRemoteDeviceEvent()->GetNumInQueue(), 0u);

  device->enableResult = GC_ERR_SUCCESS;
  ASSERT_EQ(device->RegisterEvent(EVENT_REMOTE_DEVICE, event), GC_ERR_SUCCESS);
  ASSERT_EQ(event->Open(), GC_ERR_SUCCESS);
  EXPECT_TRUE(device->IsMessageChannelEnabled());
  // The event enabled through the hook is the device's own remote-device event.
  EXPECT_EQ(device->enabledEvent.get(), device->GetRemoteDeviceEvent().get());

  // A delivered packet can be fetched; unregistration empties the queue.
  EXPECT_TRUE(device->PushRemoteDeviceEventPacket(packet.data(), packet.size()));
  EXPECT_TRUE(device->PushRemoteDeviceEventPacket(packet.data(), packet.size()));
  uint8_t data[64];
  size_t size = sizeof data;
  ASSERT_EQ(event->GetEventData(data, &size, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(device->GetRemoteDeviceEvent()->GetNumInQueue(), 1u);
  EXPECT_EQ(device->UnregisterEvent(EVENT_REMOTE_DEVICE, event), GC_ERR_SUCCESS);
  EXPECT_EQ(device->disableCalls, 1);
  EXPECT_FALSE(device->IsMessageChannelEnabled());
  EXPECT_EQ(device->GetRemoteDeviceEvent()->GetNumInQueue(), 0u);
}

TEST_F(LocalDeviceTest, CloseDisablesAnEnabledMessageChannel) {
  ASSERT_EQ(Open(), GC_ERR_SUCCESS);
  CountedPtr<GenTLEvent> event;
  ASSERT_EQ(device->RegisterEvent(EVENT_REMOTE_DEVICE, event), GC_ERR_SUCCESS);
  // Close disables the enabled channel; a second Close finds it already disabled and calls no
  // hook.
  device->Close();
  EXPECT_EQ(device->disableCalls, 1);
  EXPECT_FALSE(device->IsMessageChannelEnabled());
  device->Close();
  EXPECT_EQ(device->disableCalls, 1);
}

TEST_F(LocalDeviceTest, DeviceWithoutRemoteDeviceEventRefusesTheType) {
  TestDevice d(CountedPtr<DeviceTag>(MakeDeviceTag("y")));
  // With no remote-device event, the type is refused as NOT_IMPLEMENTED without enabling, yet a
  // push still returns true.
  d.makeRemoteEvent = false;
  d.Activate();
  CountedPtr<GenTLEvent> event;
  EXPECT_EQ(d.RegisterEvent(EVENT_REMOTE_DEVICE, event), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(d.enableCalls, 0);
  EXPECT_TRUE(d.PushRemoteDeviceEventPacket("x", 1));
}

}  // namespace
}  // namespace qtltest
