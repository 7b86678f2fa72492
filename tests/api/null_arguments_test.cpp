// Null pointers where a call needs an output or an input: every GenTL call
// refuses them with GC_ERR_INVALID_PARAMETER and a last-error text, and
// touches nothing.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/api/support/DirectProducer.h"

namespace QtlTest {
namespace {

// Sets up one open producer with a device port, a registered buffer event and a buffer announced
// over a 64-byte local array, so every handle a call needs is valid. It then runs a table of named
// cases, each a lambda over shared locals that passes a null where the call needs a pointer. Each
// case runs under its name as a trace, and its return code and the producer's recorded last error
// are checked against GC_ERR_INVALID_PARAMETER.
TEST(NullArguments, EveryCallRefusesANeededNullPointer) {
  DirectProducer p;
  PORT_HANDLE port = nullptr;
  // The port is fetched up front so that the port cases can only fail on their null argument, not
  // on a missing handle.
  ASSERT_EQ(p.srv.DevGetPort(p.dev, &port), GC_ERR_SUCCESS);
  EVENT_HANDLE event = p.NewBufferEvent();
  ASSERT_NE(event, nullptr);
  char memory[64] = {};
  BUFFER_HANDLE b = p.Announce(memory, sizeof memory);
  ASSERT_NE(b, nullptr);

  // Every lambda captures these locals by reference, so each case sees the values as they stand
  // when it runs.
  auto& s = p.srv;
  INFO_DATATYPE t = 0;
  char out[256];
  size_t size = sizeof out;
  // A stacked entry over `out` with length 4, so the stacked cases that null the count still pass
  // a usable entry array.
  PORT_REGISTER_STACK_ENTRY entry{0, out, 4};
  // Entry count for the stacked cases whose entry array is null.
  size_t one = 1;
  // Receives the handle in the open cases that null the ID instead.
  void* h = nullptr;
  // Valid interface and device IDs, so the cases that null the size or handle have nothing else to
  // refuse.
  const char* const itf = "QTLTEST_ITF_IF0";
  const char* const dev = "QTLTEST_DEV_DEV0";

  // `name` labels the failure trace; `call` makes the GenTL call and returns its code.
  struct Case {
    const char* name;
    std::function<GC_ERROR()> call;
  };
  // Each name gives the call and the argument left null; apart from that, the arguments are meant
  // to be usable.
  const std::vector<Case> cases = {
      {"GCGetInfo size", [&] { return s.GCGetInfo(TL_INFO_ID, &t, out, nullptr); }},
      {"GCReadPort buffer", [&] { return s.GCReadPort(port, 0, nullptr, &size); }},
      {"GCReadPort size", [&] { return s.GCReadPort(port, 0, out, nullptr); }},
      {"GCWritePort buffer", [&] { return s.GCWritePort(port, 0, nullptr, &size); }},
      {"GCWritePort size", [&] { return s.GCWritePort(port, 0, out, nullptr); }},
      {"GCGetPortURL size", [&] { return s.GCGetPortURL(port, out, nullptr); }},
      {"GCGetPortInfo size", [&] { return s.GCGetPortInfo(port, PORT_INFO_VENDOR, &t, out, nullptr); }},
      {"GCGetNumPortURLs count", [&] { return s.GCGetNumPortURLs(port, nullptr); }},
      {"GCGetPortURLInfo size", [&] { return s.GCGetPortURLInfo(p.tl, 0, URL_INFO_URL, &t, out, nullptr); }},
      {"GCReadPortStacked entries", [&] { return s.GCReadPortStacked(port, nullptr, &one); }},
      {"GCReadPortStacked count", [&] { return s.GCReadPortStacked(port, &entry, nullptr); }},
      {"GCWritePortStacked entries", [&] { return s.GCWritePortStacked(port, nullptr, &one); }},
      {"GCWritePortStacked count", [&] { return s.GCWritePortStacked(port, &entry, nullptr); }},
      {"GCRegisterEvent handle", [&] { return s.GCRegisterEvent(p.dev, EVENT_ERROR, nullptr); }},
      {"EventGetData size", [&] { return s.EventGetData(event, out, nullptr, 0); }},
      {"EventGetDataInfo size",
       [&] { return s.EventGetDataInfo(event, out, sizeof out, EVENT_DATA_ID, &t, out, nullptr); }},
      {"EventGetInfo size", [&] { return s.EventGetInfo(event, EVENT_EVENT_TYPE, &t, out, nullptr); }},
      {"TLOpen handle", [&] { return s.TLOpen(nullptr); }},
      {"TLGetInfo size", [&] { return s.TLGetInfo(p.tl, TL_INFO_ID, &t, out, nullptr); }},
      {"TLGetNumInterfaces count", [&] { return s.TLGetNumInterfaces(p.tl, nullptr); }},
      {"TLGetInterfaceID size", [&] { return s.TLGetInterfaceID(p.tl, 0, out, nullptr); }},
      {"TLGetInterfaceInfo ID", [&] { return s.TLGetInterfaceInfo(p.tl, nullptr, INTERFACE_INFO_ID, &t, out, &size); }},
      {"TLGetInterfaceInfo size", [&] { return s.TLGetInterfaceInfo(p.tl, itf, INTERFACE_INFO_ID, &t, out, nullptr); }},
      {"TLOpenInterface ID", [&] { return s.TLOpenInterface(p.tl, nullptr, &h); }},
      {"TLOpenInterface handle", [&] { return s.TLOpenInterface(p.tl, itf, nullptr); }},
      {"IFGetInfo size", [&] { return s.IFGetInfo(p.itf, INTERFACE_INFO_ID, &t, out, nullptr); }},
      {"IFGetNumDevices count", [&] { return s.IFGetNumDevices(p.itf, nullptr); }},
      {"IFGetDeviceID size", [&] { return s.IFGetDeviceID(p.itf, 0, out, nullptr); }},
      {"IFGetDeviceInfo ID", [&] { return s.IFGetDeviceInfo(p.itf, nullptr, DEVICE_INFO_ID, &t, out, &size); }},
      {"IFGetDeviceInfo size", [&] { return s.IFGetDeviceInfo(p.itf, dev, DEVICE_INFO_ID, &t, out, nullptr); }},
      {"IFOpenDevice ID", [&] { return s.IFOpenDevice(p.itf, nullptr, DEVICE_ACCESS_CONTROL, &h); }},
      {"IFOpenDevice handle", [&] { return s.IFOpenDevice(p.itf, dev, DEVICE_ACCESS_CONTROL, nullptr); }},
      {"IFGetParentTL handle", [&] { return s.IFGetParentTL(p.itf, nullptr); }},
      {"DevGetPort handle", [&] { return s.DevGetPort(p.dev, nullptr); }},
      {"DevGetNumDataStreams count", [&] { return s.DevGetNumDataStreams(p.dev, nullptr); }},
      {"DevGetDataStreamID size", [&] { return s.DevGetDataStreamID(p.dev, 0, out, nullptr); }},
      {"DevOpenDataStream ID", [&] { return s.DevOpenDataStream(p.dev, nullptr, &h); }},
      {"DevOpenDataStream handle", [&] { return s.DevOpenDataStream(p.dev, "DS0", nullptr); }},
      {"DevGetInfo size", [&] { return s.DevGetInfo(p.dev, DEVICE_INFO_ID, &t, out, nullptr); }},
      {"DevGetParentIF handle", [&] { return s.DevGetParentIF(p.dev, nullptr); }},
      {"DSGetInfo size", [&] { return s.DSGetInfo(p.ds, STREAM_INFO_ID, &t, out, nullptr); }},
      {"DSGetBufferInfo size", [&] { return s.DSGetBufferInfo(p.ds, b, BUFFER_INFO_BASE, &t, out, nullptr); }},
      {"DSGetBufferChunkData count", [&] { return s.DSGetBufferChunkData(p.ds, b, nullptr, nullptr); }},
      {"DSGetBufferSegmentInfo size",
       [&] { return s.DSGetBufferSegmentInfo(p.ds, b, 0, SEGMENT_INFO_BASE, &t, out, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset before each case so a size written by an earlier call cannot leak into the next one;
    // each starts at sizeof out, 256.
    size = sizeof out;
    const GC_ERROR rc = c.call();
    EXPECT_EQ(rc, GC_ERR_INVALID_PARAMETER);
    // LastError yields the recorded code and text; the code must match what the call returned, and
    // the text must not be empty.
    const auto last = p.LastError();
    EXPECT_EQ(last.first, rc);
    EXPECT_FALSE(last.second.empty());
  }
}

}  // namespace
}  // namespace QtlTest
