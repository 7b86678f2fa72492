// Error, new-buffer, module and remote-device events: copy-out, sizes, packet
// checks and the data-info answers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/modules/GenTLErrorEvent.h"
#include "core/modules/GenTLModuleEvent.h"
#include "core/modules/GenTLNewBufferEvent.h"
#include "core/modules/GenTLVirtualRemoteDeviceEvent.h"
#include "support/EventTestSupport.h"

using namespace GenTLCore;
using qtltest::FakeBuffer;
using qtltest::LastError;
using qtltest::LogLevelScope;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads one event-info value as a size_t and drops the reported type. If the query fails, the
// EXPECT flags it and the starting zero is returned, so callers then compare against 0.
size_t InfoSize(GenTLEvent& ev, EVENT_INFO_CMD cmd) {
  INFO_DATATYPE type = 0;
  size_t value = 0;
  size_t size = sizeof(value);
  EXPECT_EQ(ev.GetEventInfo(cmd, &type, &value, &size), GC_ERR_SUCCESS);
  return value;
}

// One data-info answer as raw bytes with its type; the code in `rc`.
struct Answer {
  GC_ERROR rc = 0;
  // Starts at -1 so that a call which never sets the type shows up in the comparisons.
  INFO_DATATYPE type = -1;
  // Filled only on success, and trimmed to the size the event reported.
  Bytes bytes;
  std::string Text() const {
    // Drops the trailing NUL that string answers carry. A 10-byte answer for "bad thing" gives its
    // 9 characters; an empty answer gives an empty string.
    return std::string(bytes.begin(), bytes.end() - (bytes.empty() ? 0 : 1));
  }
  uint64_t U64() const {
    uint64_t v = 0;
    // At most eight bytes are copied into a zeroed value, so a four-byte INT32 answer fills only
    // the first four bytes and the rest stays zero.
    std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof(v)));
    return v;
  }
};

Answer DataInfo(GenTLEvent& ev, const void* data, size_t size, EVENT_DATA_INFO_CMD cmd) {
  Answer a;
  // 256 bytes of scratch covers every answer these tests request. outSize goes in as the room and
  // comes back as the number of bytes written.
  Bytes out(256);
  size_t outSize = out.size();
  a.rc = ev.GetEventDataInfo(data, size, cmd, &a.type, out.data(), &outSize);
  if (a.rc == GC_ERR_SUCCESS) a.bytes.assign(out.begin(), out.begin() + outSize);
  return a;
}

Bytes Take(GenTLEvent& ev, size_t room) {
  Bytes out(room);
  size_t size = room;
  // Timeout 0 means the element must already be queued. The event writes back the size it
  // delivered, and the vector is shrunk to it.
  EXPECT_EQ(ev.GetEventData(out.data(), &size, 0), GC_ERR_SUCCESS);
  out.resize(size);
  return out;
}

// ---------------------------------------------------------------- error event

TEST(ErrorEvent, DeliversTheTextWithItsNul) {
  GenTLErrorEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  ASSERT_TRUE(ev.PushError("disk full"));
  char text[10];
  size_t size = 9;
  // Nine bytes is one short of "disk full" plus its NUL, so the copy is refused and the text stays
  // queued for the next call.
  EXPECT_EQ(ev.GetEventData(text, &size, 0), GC_ERR_BUFFER_TOO_SMALL);
  size = sizeof(text);
  ASSERT_EQ(ev.GetEventData(text, &size, 0), GC_ERR_SUCCESS);
  // The reported size counts the NUL.
  EXPECT_EQ(size, 10u);
  EXPECT_STREQ(text, "disk full");
  EXPECT_EQ(InfoSize(ev, EVENT_SIZE_MAX), 1024u);
  EXPECT_EQ(InfoSize(ev, EVENT_INFO_DATA_SIZE_MAX), 1024u);
}

TEST(ErrorEvent, LongTextIsCutToFitEventSizeMax) {
  GenTLErrorEvent ev;
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  ASSERT_TRUE(ev.PushError(std::string(5000, 'x')));
  // The room is EVENT_SIZE_MAX, 1024, and the element fits in it: the 5000 characters are cut to
  // 1023 and then terminated.
  const Bytes got = Take(ev, InfoSize(ev, EVENT_SIZE_MAX));
  ASSERT_EQ(got.size(), 1024u);
  EXPECT_EQ(got.back(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data())), std::string(1023, 'x'));
}

TEST(ErrorEvent, DataInfo) {
  GenTLErrorEvent ev;
  const char text[] = "bad thing";
  // The event is never opened: data info decodes a buffer the caller passes and needs no
  // registration.
  Answer a = DataInfo(ev, text, sizeof(text), EVENT_DATA_VALUE);
  ASSERT_EQ(a.rc, GC_ERR_SUCCESS);
  EXPECT_EQ(a.type, INFO_DATATYPE_STRING);
  EXPECT_EQ(a.Text(), "bad thing");

  a = DataInfo(ev, text, sizeof(text), EVENT_DATA_ID);
  ASSERT_EQ(a.rc, GC_ERR_SUCCESS);
  EXPECT_EQ(a.type, INFO_DATATYPE_INT32);
  // The ID is the error code GC_ERR_ERROR as an INT32, taken from the first four bytes of the
  // answer.
  EXPECT_EQ(static_cast<int32_t>(a.U64()), GC_ERR_ERROR);

  a = DataInfo(ev, text, sizeof(text), EVENT_DATA_NUMID);
  ASSERT_EQ(a.rc, GC_ERR_SUCCESS);
  EXPECT_EQ(a.type, INFO_DATATYPE_UINT64);
  EXPECT_EQ(a.U64(), UINT64_MAX - 1000);  // -1001 as unsigned

  struct Bad {
    const char* name;
    const void* data;
    size_t size;
    EVENT_DATA_INFO_CMD cmd;
    GC_ERROR rc;
    const char* text;
  };
  // No NUL within the given size: the check must not read past it (the
  // heap copy makes ASan catch an over-read).
  const std::unique_ptr<char[]> noNul(new char[9]);
  // Copies "bad thing" without its terminator: nine bytes, none of them zero.
  std::memcpy(noNul.get(), text, 9);
  static const std::string kNoNul1024(1024, 'a');
  // Every byte here is NUL, so only the size, one above the 1024 limit, can make it fail.
  static const std::string kTooLong(1025, '\0');
  // A null pointer, a zero size, no NUL within the size, or a size above 1024 each give
  // INVALID_PARAMETER with its own last-error text. Command 3 gives NOT_IMPLEMENTED.
  const Bad bad[] = {
      {"null", nullptr, 4, EVENT_DATA_ID, GC_ERR_INVALID_PARAMETER,
       "GetEventDataInfo: null event buffer passed"},
      {"size 0", text, 0, EVENT_DATA_ID, GC_ERR_INVALID_PARAMETER,
       "GetEventDataInfo: invalid event buffer passed"},
      {"no NUL within size", noNul.get(), 9, EVENT_DATA_VALUE, GC_ERR_INVALID_PARAMETER,
       "GetEventDataInfo: corrupted event buffer passed"},
      {"1024 bytes without NUL", kNoNul1024.data(), 1024, EVENT_DATA_VALUE,
       GC_ERR_INVALID_PARAMETER, "GetEventDataInfo: corrupted event buffer passed"},
      {"above 1024", kTooLong.data(), 1025, EVENT_DATA_VALUE, GC_ERR_INVALID_PARAMETER,
       "GetEventDataInfo: corrupted event buffer passed"},
      {"unknown command", text, sizeof(text), 3, GC_ERR_NOT_IMPLEMENTED,
       "GetEventDataInfo: unknown event data info command requested"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(DataInfo(ev, b.data, b.size, b.cmd).rc, b.rc);
    // The last error is read right after each call, so each row checks the text its own refusal
    // left.
    EXPECT_EQ(LastError().text, b.text);
  }
  // The ID does not look at the content.
  EXPECT_EQ(DataInfo(ev, kNoNul1024.data(), 1024, EVENT_DATA_ID).rc, GC_ERR_SUCCESS);
}

// ----------------------------------------------------------- new-buffer event

TEST(NewBufferEvent, DeliversHandleAndUserPointerAndReleasesTheBuffer) {
  GenTLNewBufferEvent ev;
  FakeBuffer buf;
  int user = 0;
  // Queued even though nobody registered the event.
  ASSERT_TRUE(ev.PushBuffer(buf.Handle(), &user));
  void* out[2] = {};
  // Two pointers, the handle and then the user pointer, take 16 bytes. With 15 the copy is refused
  // and the buffer stays queued.
  size_t size = 15;
  EXPECT_EQ(ev.GetEventData(out, &size, 0), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(buf.queued);
  size = 16;
  ASSERT_EQ(ev.GetEventData(out, &size, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(out[0], buf.Handle());
  EXPECT_EQ(out[1], &user);
  // Delivery clears the buffer's queued flag.
  EXPECT_FALSE(buf.queued);
  EXPECT_EQ(InfoSize(ev, EVENT_SIZE_MAX), 16u);
  // EVENT_SIZE_MAX counts the whole two-pointer element; the data-info maximum counts only the
  // single pointer an answer returns.
  EXPECT_EQ(InfoSize(ev, EVENT_INFO_DATA_SIZE_MAX), 8u);
}

TEST(NewBufferEvent, DiscardAndFlushReleaseTheBuffers) {
  GenTLNewBufferEvent ev;
  FakeBuffer a, b, c;
  ASSERT_TRUE(ev.PushBuffer(a.Handle(), nullptr));
  ASSERT_TRUE(ev.PushBuffer(b.Handle(), nullptr));
  ASSERT_TRUE(ev.PushBuffer(c.Handle(), nullptr));
  // A null buffer and a null size discard the oldest element, buffer a, and still release it.
  // Buffers b and c stay queued until Flush.
  ASSERT_EQ(ev.GetEventData(nullptr, nullptr, 0), GC_ERR_SUCCESS);
  EXPECT_FALSE(a.queued);
  EXPECT_TRUE(b.queued);
  ev.Flush();
  EXPECT_FALSE(b.queued);
  EXPECT_FALSE(c.queued);
  // Neither the discard nor the flush counts as a delivery.
  EXPECT_EQ(ev.GetNumDelivered(), 0u);
}

TEST(NewBufferEvent, DisplacingPushesHandBackBuffersStillQueued) {
  struct Case {
    const char* name;
    unsigned kind;
    int waiting;  // buffers queued before (content 1, 2, ...)
    bool result;
    std::vector<int> handedBack;  // indexes into the waiting buffers
    std::vector<int> delivered;   // indexes, or -1 for the new buffer
    int firstContent;             // content of the waiting buffer 0 afterwards
  };
  // Overwrite oldest gives waiting buffer 0 the new content 99 and moves it behind buffer 1, so
  // buffer 1 is delivered first. Keep oldest gives buffer 0 content 99 and hands back buffers 1
  // and 2. Return all hands back every waiting buffer, queues the fresh one itself and leaves all
  // contents alone.
  const Case cases[] = {
      {"overwrite oldest, none waiting", PushOverwriteOldest, 0, false, {}, {}, 0},
      {"overwrite oldest", PushOverwriteOldest, 2, true, {}, {1, 0}, 99},
      {"keep oldest, none waiting", PushNewestOnlyKeepOldest, 0, false, {}, {}, 0},
      {"keep oldest", PushNewestOnlyKeepOldest, 3, true, {1, 2}, {0}, 99},
      {"return all", PushNewestOnlyReturnAll, 2, true, {0, 1}, {-1}, 1},
      {"return all, none waiting", PushNewestOnlyReturnAll, 0, true, {}, {-1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenTLNewBufferEvent ev;
    std::vector<std::unique_ptr<FakeBuffer>> waiting;
    for (int i = 0; i < c.waiting; ++i) {
      waiting.push_back(std::make_unique<FakeBuffer>(i + 1));
      ASSERT_TRUE(ev.PushBuffer(waiting.back()->Handle(), nullptr));
    }
    FakeBuffer fresh(99);
    std::vector<BUFFER_HANDLE> handed;
    EXPECT_EQ(ev.PushBufferDisplacing(fresh.Handle(), nullptr, c.kind, handed), c.result);
    std::vector<BUFFER_HANDLE> expectedHanded;
    for (int i : c.handedBack) expectedHanded.push_back(waiting[i]->Handle());
    EXPECT_EQ(handed, expectedHanded);
    // Handed-back buffers are still marked queued: the event leaves their release to the caller.
    for (int i : c.handedBack) EXPECT_TRUE(waiting[i]->queued);
    if (c.waiting > 0) {
      EXPECT_EQ(waiting[0]->content, c.firstContent);
    }
    // The fresh buffer stays queued in every case, including the cases where only its content was
    // copied.
    EXPECT_TRUE(fresh.queued);
    std::vector<BUFFER_HANDLE> expectedDelivered;
    for (int i : c.delivered)
      expectedDelivered.push_back(i < 0 ? fresh.Handle() : waiting[i]->Handle());
    std::vector<BUFFER_HANDLE> delivered;
    void* out[2];
    // Set only once. Each successful call writes back 16, so the room never shrinks, and the loop
    // ends at the first timeout on the empty queue.
    size_t size = sizeof(out);
    while (ev.GetEventData(out, &size, 0) == GC_ERR_SUCCESS) delivered.push_back(out[0]);
    EXPECT_EQ(delivered, expectedDelivered);
  }
}

TEST(NewBufferEvent, DataInfo) {
  GenTLNewBufferEvent ev;
  FakeBuffer buf;
  int user = 0;
  // Built by hand in the form of a delivered element, so it can be decoded without any push.
  S_EVENT_NEW_BUFFER data{buf.Handle(), &user};
  Answer a = DataInfo(ev, &data, sizeof(data), EVENT_DATA_ID);
  ASSERT_EQ(a.rc, GC_ERR_SUCCESS);
  EXPECT_EQ(a.type, INFO_DATATYPE_PTR);
  // ID and NUMID both yield the buffer handle, the first as a pointer and the second as a number;
  // VALUE yields the user pointer.
  EXPECT_EQ(a.U64(), reinterpret_cast<uintptr_t>(buf.Handle()));
  a = DataInfo(ev, &data, sizeof(data), EVENT_DATA_VALUE);
  ASSERT_EQ(a.rc, GC_ERR_SUCCESS);
  EXPECT_EQ(a.type, INFO_DATATYPE_PTR);
  EXPECT_EQ(a.U64(), reinterpret_cast<uintptr_t>(&user));
  a = DataInfo(ev, &data, sizeof(data), EVENT_DATA_NUMID);
  ASSERT_EQ(a.rc, GC_ERR_SUCCESS);
  EXPECT_EQ(a.type, INFO_DATATYPE_UINT64);
  EXPECT_EQ(a.U64(), reinterpret_cast<uintptr_t>(buf.Handle()));

  EXPECT_EQ(DataInfo(ev, nullptr, 16, EVENT_DATA_ID).rc, GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(LastError().text, "GetEventDataInfo: null event buffer passed");
  // One byte short of the 16-byte element.
  EXPECT_EQ(DataInfo(ev, &data, 15, EVENT_DATA_ID).rc, GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(LastError().text, "GetEventDataInfo: invalid event buffer passed");
  // 7 is outside the commands the event answers.
  EXPECT_EQ(DataInfo(ev, &data, 16, 7).rc, GC_ERR_NOT_IMPLEMENTED);
}

// --------------------------------------------------------------- module event

TEST(ModuleEvent, PacketLayoutSizesAndDataInfo) {
  // Built for at most four data bytes. A packet is four magic bytes, a four-byte ID and the data,
  // 12 bytes in all. The data-info maximum is the ID plus the data, 8 bytes.
  GenTLModuleEvent ev(4);
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  EXPECT_EQ(InfoSize(ev, EVENT_SIZE_MAX), 12u);
  EXPECT_EQ(InfoSize(ev, EVENT_INFO_DATA_SIZE_MAX), 8u);
  const uint8_t data[] = {1, 0, 0, 0};
  ASSERT_TRUE(ev.PushModuleEvent(0x2A, data, sizeof(data)));
  const Bytes packet = Take(ev, 12);
  // The ID is stored little-endian after the magic and is followed by the data as pushed.
  EXPECT_EQ(packet, (Bytes{'s', 'm', 'a', 't', 0x2A, 0, 0, 0, 1, 0, 0, 0}));

  Answer a = DataInfo(ev, packet.data(), packet.size(), EVENT_DATA_ID);
  ASSERT_EQ(a.rc, GC_ERR_SUCCESS);
  EXPECT_EQ(a.type, INFO_DATATYPE_STRING);
  // The string ID is eight lowercase hex digits, padded with zeros.
  EXPECT_EQ(a.Text(), "0000002a");
  a = DataInfo(ev, packet.data(), packet.size(), EVENT_DATA_NUMID);
  ASSERT_EQ(a.rc, GC_ERR_SUCCESS);
  EXPECT_EQ(a.type, INFO_DATATYPE_UINT64);
  EXPECT_EQ(a.U64(), 42u);
  a = DataInfo(ev, packet.data(), packet.size(), EVENT_DATA_VALUE);
  ASSERT_EQ(a.rc, GC_ERR_SUCCESS);
  EXPECT_EQ(a.type, INFO_DATATYPE_BUFFER);
  // The value is everything after the magic, including the ID bytes.
  EXPECT_EQ(a.bytes, Bytes(packet.begin() + 4, packet.end()));

  // A full 32-bit ID keeps all eight digits.
  ASSERT_TRUE(ev.PushModuleEvent(0xBBBBBB01u, nullptr, 0));
  // Pushed without data, the element is eight bytes and still fits the 12-byte room.
  const Bytes lost = Take(ev, 12);
  EXPECT_EQ(DataInfo(ev, lost.data(), lost.size(), EVENT_DATA_ID).Text(), "bbbbbb01");
}

TEST(ModuleEvent, DataSizeLimitAndNullData) {
  GenTLModuleEvent ev(4);
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  const uint8_t data[5] = {};
  // Zero to four data bytes are all accepted.
  for (size_t n = 0; n <= 4; ++n) EXPECT_TRUE(ev.PushModuleEvent(1, data, n)) << n;
  EXPECT_TRUE(ev.PushModuleEvent(1, nullptr, 0));
  LogLevelScope errors(2);
  testing::internal::CaptureStderr();
  // Five bytes exceed the limit given at construction, and null data with a non-zero size is
  // refused too. Each refusal logs at error level.
  EXPECT_FALSE(ev.PushModuleEvent(1, data, 5));
  EXPECT_FALSE(ev.PushModuleEvent(1, nullptr, 1));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Event       Error"), std::string::npos) << log;
  EXPECT_NE(log.find("    Rejected invalid module event packet\n"), std::string::npos) << log;
  // The six accepted pushes are queued and the refused ones are not.
  EXPECT_EQ(ev.GetNumInQueue(), 6u);
}

TEST(ModuleEvent, DataInfoRefusesBadPackets) {
  // Never opened: the checks run on the passed bytes only.
  GenTLModuleEvent ev(4);
  const Bytes good{'s', 'm', 'a', 't', 1, 0, 0, 0};
  Bytes wrongMagic = good;
  wrongMagic[0] = 't';
  // Thirteen bytes, one above the EVENT_SIZE_MAX of 12.
  const Bytes tooLong(13, 0);
  struct Bad {
    const char* name;
    const void* data;
    size_t size;
  };
  const Bad bad[] = {
      {"short", good.data(), 7},
      {"wrong magic", wrongMagic.data(), wrongMagic.size()},
      {"above EVENT_SIZE_MAX", tooLong.data(), tooLong.size()},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(DataInfo(ev, b.data, b.size, EVENT_DATA_ID).rc, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastError().text, "GetEventDataInfo: invalid event buffer passed");
  }
  EXPECT_EQ(DataInfo(ev, nullptr, 8, EVENT_DATA_ID).rc, GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(LastError().text, "GetEventDataInfo: null event buffer passed");
  EXPECT_EQ(DataInfo(ev, good.data(), good.size(), 3).rc, GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(LastError().text, "GetEventDataInfo: unknown event data info command requested");
}

// -------------------------------------------------------- remote-device event

TEST(RemoteDeviceEvent, FiresValidPacketsAndAnswersTheirData) {
  // Payload limit 128. EVENT_SIZE_MAX adds the eight-byte header to it, and the data-info maximum
  // adds the four ID bytes.
  GenTLVirtualRemoteDeviceEvent ev(128);
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  EXPECT_EQ(InfoSize(ev, EVENT_SIZE_MAX), 136u);
  EXPECT_EQ(InfoSize(ev, EVENT_INFO_DATA_SIZE_MAX), 132u);
  const Bytes header = GenTLVirtualRemoteDeviceEvent::MakePacket(0x2A, nullptr, 0);
  EXPECT_EQ(header, (Bytes{'s', 'm', 'a', 't', 0x2A, 0, 0, 0}));
  ASSERT_TRUE(ev.FirePacket(header.data(), header.size()));
  const Bytes got = Take(ev, 136);
  EXPECT_EQ(got, header);
  // Four hex digits here, because this event's ID is limited to 16 bits.
  EXPECT_EQ(DataInfo(ev, got.data(), got.size(), EVENT_DATA_ID).Text(), "002a");
  EXPECT_EQ(DataInfo(ev, got.data(), got.size(), EVENT_DATA_NUMID).U64(), 42u);
  const Answer value = DataInfo(ev, got.data(), got.size(), EVENT_DATA_VALUE);
  EXPECT_EQ(value.type, INFO_DATATYPE_BUFFER);
  // The value is the ID bytes plus the payload, which is empty here.
  EXPECT_EQ(value.bytes, (Bytes{0x2A, 0, 0, 0}));

  // A four-byte length of 5 followed by "hello" makes nine bytes, so the packet is the eight-byte
  // header plus nine, 17 bytes.
  const char text[] = "\x05\0\0\0hello";
  const Bytes withPayload = GenTLVirtualRemoteDeviceEvent::MakePacket(0xF001, text, 9);
  ASSERT_EQ(withPayload.size(), 17u);
  ASSERT_TRUE(ev.FirePacket(withPayload.data(), withPayload.size()));
  EXPECT_EQ(Take(ev, 136), withPayload);
}

TEST(RemoteDeviceEvent, RejectsBadPackets) {
  GenTLVirtualRemoteDeviceEvent ev(128);
  ASSERT_EQ(ev.Open(), GC_ERR_SUCCESS);
  Bytes bigId{'s', 'm', 'a', 't', 0, 0, 1, 0};  // ID 0x10000
  Bytes wrongMagic = GenTLVirtualRemoteDeviceEvent::MakePacket(1, nullptr, 0);
  wrongMagic[3] = 'x';
  // One byte over the 128-byte payload limit given at construction.
  const Bytes payload(129, 0);
  const Bytes tooLong = GenTLVirtualRemoteDeviceEvent::MakePacket(1, payload.data(), 129);
  struct Bad {
    const char* name;
    const Bytes* packet;
    size_t size;
  };
  // The short row reuses the wrong-magic packet but passes only seven bytes, less than the
  // eight-byte header.
  const Bad bad[] = {
      {"ID above 0xFFFF", &bigId, bigId.size()},
      {"wrong magic", &wrongMagic, wrongMagic.size()},
      {"above EVENT_SIZE_MAX", &tooLong, tooLong.size()},
      {"short", &wrongMagic, 7},
  };
  LogLevelScope errors(2);
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ev.FirePacket(b.packet->data(), b.size));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("    Rejected invalid device event packet\n"), std::string::npos) << log;
    // Each packet that FirePacket refuses is refused by data info too, with the same last-error
    // text.
    EXPECT_EQ(DataInfo(ev, b.packet->data(), b.size, EVENT_DATA_ID).rc, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(LastError().text, "GetEventDataInfo: invalid event buffer passed");
  }
  EXPECT_FALSE(ev.FirePacket(nullptr, 8));
  // None of the refused packets reached the queue.
  EXPECT_EQ(ev.GetNumInQueue(), 0u);

  testing::internal::CaptureStderr();
  // A null payload with a non-zero size makes MakePacket return an empty vector and log.
  EXPECT_TRUE(GenTLVirtualRemoteDeviceEvent::MakePacket(1, nullptr, 3).empty());
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Rejected invalid virtual remote device event packet"),
            std::string::npos);
}

TEST(RemoteDeviceEvent, UnregisteredEventDropsPackets) {
  GenTLVirtualRemoteDeviceEvent ev(128);
  const Bytes packet = GenTLVirtualRemoteDeviceEvent::MakePacket(1, nullptr, 0);
  // Never opened: unlike the new-buffer event, packets sent to an unregistered device event are
  // dropped, not queued.
  EXPECT_FALSE(ev.FirePacket(packet.data(), packet.size()));
  EXPECT_EQ(ev.GetNumInQueue(), 0u);
}

}  // namespace
