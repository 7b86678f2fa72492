// What a consumer gets wrong: null pointers where a call needs an output or
// an input, and calls the state refuses. Each is refused with its code and
// its own last-error text.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/api/support/DirectProducer.h"

namespace QtlTest {
namespace {

TEST(ConsumerErrors, EveryCallRefusesANeededNullPointer) {
  DirectProducer p;
  PORT_HANDLE port = nullptr;
  // The port handle feeds the port-level cases below, so fetching it must succeed; otherwise those
  // cases would be refused for a null port rather than for the null pointer they test.
  ASSERT_EQ(p.srv.DevGetPort(p.dev, &port), GC_ERR_SUCCESS);
  // The event handle serves the EventGetData, EventGetDataInfo and EventGetInfo cases, which need
  // a real event so that only their size pointer is at fault.
  EVENT_HANDLE event = p.NewBufferEvent();
  ASSERT_NE(event, nullptr);
  char memory[64] = {};
  // The 64 bytes of caller memory are announced as a buffer so the buffer and segment info cases
  // have a valid buffer handle to query.
  BUFFER_HANDLE b = p.Announce(memory, sizeof memory);
  ASSERT_NE(b, nullptr);

  auto& s = p.srv;
  INFO_DATATYPE t = 0;
  char out[256];
  // This holds a valid size for cases whose null pointer is elsewhere; the loop resets it before
  // each case, whatever earlier calls left in it.
  size_t size = sizeof out;
  // The stacked entry asks for 4 bytes at address 0 into out, so the stacked-port cases that pass
  // it are refused only for their null count pointer.
  PORT_REGISTER_STACK_ENTRY entry{0, out, 4};
  // This is the entry count passed alongside a null entries pointer, so the count itself is valid.
  size_t one = 1;
  // This receives handles in the open cases whose ID is null, so the output pointer is not what
  // gets refused.
  void* h = nullptr;
  // The interface and device IDs are passed where a case tests a null output pointer, so the ID
  // argument itself is not null.
  const char* const itf = "QTLTEST_ITF_IF0";
  const char* const dev = "QTLTEST_DEV_DEV0";

  // Texts several calls share.
  const char* const kInfoSize = "Output buffer size pointer set to NULL in a get-info function.";
  // Event, buffer and segment info calls share this text instead of kInfoSize, so the two groups
  // cannot share one expected string.
  const char* const kInfoSizeBelow = "Invalid buffer size pointer in a get-info function.";
  // The open calls, GCRegisterEvent and DevGetPort all report a null output handle pointer with
  // this same text.
  const char* const kHandle = "Open/Register: invalid output handle pointer.";

  struct Case {
    const char* name;
    // Each call is wrapped in a lambda that captures the locals above by reference; it runs only
    // inside the loop while those locals still exist.
    std::function<GC_ERROR()> call;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"GCGetInfo size", [&] { return s.GCGetInfo(TL_INFO_ID, &t, out, nullptr); }, kInfoSize},
      {"GCReadPort buffer", [&] { return s.GCReadPort(port, 0, nullptr, &size); },
       "ReadPort: invalid buffer/size pointer"},
      {"GCReadPort size", [&] { return s.GCReadPort(port, 0, out, nullptr); }, "ReadPort: invalid buffer/size pointer"},
      {"GCWritePort buffer", [&] { return s.GCWritePort(port, 0, nullptr, &size); },
       "WritePort: invalid buffer/size pointer"},
      {"GCWritePort size", [&] { return s.GCWritePort(port, 0, out, nullptr); },
       "WritePort: invalid buffer/size pointer"},
      {"GCGetPortURL size", [&] { return s.GCGetPortURL(port, out, nullptr); },
       "GetPortURL: invalid buffer size pointer"},
      {"GCGetPortInfo size", [&] { return s.GCGetPortInfo(port, PORT_INFO_VENDOR, &t, out, nullptr); }, kInfoSize},
      {"GCGetNumPortURLs count", [&] { return s.GCGetNumPortURLs(port, nullptr); },
       "GetNumPortURLs: invalid num_urls pointer"},
      {"GCGetPortURLInfo size", [&] { return s.GCGetPortURLInfo(p.tl, 0, URL_INFO_URL, &t, out, nullptr); }, kInfoSize},
      {"GCReadPortStacked entries", [&] { return s.GCReadPortStacked(port, nullptr, &one); },
       "ReadPortStacked: invalid pointer to register entries or their size"},
      {"GCReadPortStacked count", [&] { return s.GCReadPortStacked(port, &entry, nullptr); },
       "ReadPortStacked: invalid pointer to register entries or their size"},
      {"GCWritePortStacked entries", [&] { return s.GCWritePortStacked(port, nullptr, &one); },
       "WritePortStacked: invalid pointer to register entries or their size"},
      {"GCWritePortStacked count", [&] { return s.GCWritePortStacked(port, &entry, nullptr); },
       "WritePortStacked: invalid pointer to register entries or their size"},
      {"GCRegisterEvent handle", [&] { return s.GCRegisterEvent(p.dev, EVENT_ERROR, nullptr); }, kHandle},
      {"EventGetData size", [&] { return s.EventGetData(event, out, nullptr, 0); },
       "GetEventData: invalid buffer size pointer."},
      {"EventGetDataInfo size",
       [&] { return s.EventGetDataInfo(event, out, sizeof out, EVENT_DATA_ID, &t, out, nullptr); }, kInfoSizeBelow},
      {"EventGetInfo size", [&] { return s.EventGetInfo(event, EVENT_EVENT_TYPE, &t, out, nullptr); }, kInfoSizeBelow},
      {"TLOpen handle", [&] { return s.TLOpen(nullptr); }, kHandle},
      {"TLGetInfo size", [&] { return s.TLGetInfo(p.tl, TL_INFO_ID, &t, out, nullptr); }, kInfoSize},
      {"TLGetNumInterfaces count", [&] { return s.TLGetNumInterfaces(p.tl, nullptr); },
       "GetNumInterfaces: invalid num_interfaces pointer"},
      {"TLGetInterfaceID size", [&] { return s.TLGetInterfaceID(p.tl, 0, out, nullptr); }, kInfoSize},
      {"TLGetInterfaceInfo ID", [&] { return s.TLGetInterfaceInfo(p.tl, nullptr, INTERFACE_INFO_ID, &t, out, &size); },
       "GetInterfaceInfo: invalid interface ID pointer"},
      {"TLGetInterfaceInfo size", [&] { return s.TLGetInterfaceInfo(p.tl, itf, INTERFACE_INFO_ID, &t, out, nullptr); },
       kInfoSize},
      {"TLOpenInterface ID", [&] { return s.TLOpenInterface(p.tl, nullptr, &h); },
       "ItfOpen: invalid interface ID pointer"},
      {"TLOpenInterface handle", [&] { return s.TLOpenInterface(p.tl, itf, nullptr); }, kHandle},
      {"IFGetInfo size", [&] { return s.IFGetInfo(p.itf, INTERFACE_INFO_ID, &t, out, nullptr); }, kInfoSize},
      {"IFGetNumDevices count", [&] { return s.IFGetNumDevices(p.itf, nullptr); },
       "GetNumDevices: invalid num_devices pointer"},
      {"IFGetDeviceID size", [&] { return s.IFGetDeviceID(p.itf, 0, out, nullptr); }, kInfoSize},
      {"IFGetDeviceInfo ID", [&] { return s.IFGetDeviceInfo(p.itf, nullptr, DEVICE_INFO_ID, &t, out, &size); },
       "GetDeviceInfo: invalid device ID pointer"},
      {"IFGetDeviceInfo size", [&] { return s.IFGetDeviceInfo(p.itf, dev, DEVICE_INFO_ID, &t, out, nullptr); },
       kInfoSize},
      {"IFOpenDevice ID", [&] { return s.IFOpenDevice(p.itf, nullptr, DEVICE_ACCESS_CONTROL, &h); },
       "DevOpen: invalid device ID pointer"},
      {"IFOpenDevice handle", [&] { return s.IFOpenDevice(p.itf, dev, DEVICE_ACCESS_CONTROL, nullptr); }, kHandle},
      {"IFGetParentTL handle", [&] { return s.IFGetParentTL(p.itf, nullptr); },
       "GetParent: invalid parent handle pointer"},
      {"DevGetPort handle", [&] { return s.DevGetPort(p.dev, nullptr); }, kHandle},
      {"DevGetNumDataStreams count", [&] { return s.DevGetNumDataStreams(p.dev, nullptr); },
       "GetNumDataStreams: invalid num_datastreams pointer"},
      {"DevGetDataStreamID size", [&] { return s.DevGetDataStreamID(p.dev, 0, out, nullptr); }, kInfoSize},
      {"DevOpenDataStream ID", [&] { return s.DevOpenDataStream(p.dev, nullptr, &h); },
       "StmOpen: invalid datastream ID pointer"},
      {"DevOpenDataStream handle", [&] { return s.DevOpenDataStream(p.dev, "DS0", nullptr); }, kHandle},
      {"DevGetInfo size", [&] { return s.DevGetInfo(p.dev, DEVICE_INFO_ID, &t, out, nullptr); }, kInfoSize},
      {"DevGetParentIF handle", [&] { return s.DevGetParentIF(p.dev, nullptr); },
       "GetParent: invalid parent handle pointer"},
      {"DSGetInfo size", [&] { return s.DSGetInfo(p.ds, STREAM_INFO_ID, &t, out, nullptr); }, kInfoSize},
      {"DSGetBufferInfo size", [&] { return s.DSGetBufferInfo(p.ds, b, BUFFER_INFO_BASE, &t, out, nullptr); },
       kInfoSizeBelow},
      {"DSGetBufferChunkData count", [&] { return s.DSGetBufferChunkData(p.ds, b, nullptr, nullptr); },
       "GetBufferChunkData: invalid number-of_chunks pointer"},
      {"DSGetBufferSegmentInfo size",
       [&] { return s.DSGetBufferSegmentInfo(p.ds, b, 0, SEGMENT_INFO_BASE, &t, out, nullptr); }, kInfoSizeBelow},
  };
  // Every case expects GC_ERR_INVALID_PARAMETER; only the text differs, which is why the table
  // holds no code.
  for (const Case& c : cases) {
    // SCOPED_TRACE names the case, so a failed expectation in a long table points at the call that
    // broke.
    SCOPED_TRACE(c.name);
    // The size is set to the full size of out again, so a size written by an earlier case does not
    // carry into the next one.
    size = sizeof out;
    EXPECT_EQ(c.call(), GC_ERR_INVALID_PARAMETER);
    // Code and text are checked as a pair, so a stale last error from an earlier case cannot pass
    // for this call's refusal.
    EXPECT_EQ(p.LastError(), std::make_pair(GC_ERROR{GC_ERR_INVALID_PARAMETER}, c.text));
  }
}

// Calls a consumer gets wrong: each is refused with its own code and text.
TEST(ConsumerErrors, StateRefusalsHaveTheirCodeAndText) {
  DirectProducer p;
  char memory[64] = {};
  // The buffer is announced but never queued or filled, so the chunk and part queries below find
  // no data and are refused.
  BUFFER_HANDLE b = p.Announce(memory, sizeof memory);
  ASSERT_NE(b, nullptr);
  EVENT_HANDLE first = nullptr;
  // The first registration of EVENT_NEW_BUFFER on the stream must succeed; it is what makes the
  // "second registration" case a duplicate.
  ASSERT_EQ(p.srv.GCRegisterEvent(p.ds, EVENT_NEW_BUFFER, &first), GC_ERR_SUCCESS);

  auto& s = p.srv;
  INFO_DATATYPE t = 0;
  char out[256];
  size_t size = sizeof out;
  SINGLE_CHUNK_DATA chunks[4];
  // The count matches the four-entry chunks array, so the chunk query is refused for the empty
  // buffer and not for its arguments.
  size_t numChunks = 4;
  // A second registration stays null here; the check after the loop confirms that the refused call
  // wrote no handle.
  EVENT_HANDLE again = nullptr;
  // This suffix is shared by the two data queries, each of which puts its own function name in
  // front of it.
  const std::string noData =
      ": attempt to query data-related info about a buffer which contains no data or is currently owned by the "
      "acquisition engine";

  struct Case {
    const char* name;
    std::function<GC_ERROR()> call;
    // Refusals differ in code (resource in use, invalid index, invalid ID, not available), so each
    // case carries the code it expects.
    GC_ERROR code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"second registration", [&] { return s.GCRegisterEvent(p.ds, EVENT_NEW_BUFFER, &again); }, GC_ERR_RESOURCE_IN_USE,
       "RegisterEvent: event type already registered for given module."},
      {"stream index beyond the list", [&] { return s.DevGetDataStreamID(p.dev, 1, out, &size); }, GC_ERR_INVALID_INDEX,
       "GetDataStreamID: invalid stream index, exceeding number of streams"},
      {"unknown device ID",
       [&] { return s.IFGetDeviceInfo(p.itf, "QTLTEST_DEV_NONE", DEVICE_INFO_ID, &t, out, &size); }, GC_ERR_INVALID_ID,
       "GetDeviceInfo: invalid device ID, no such device exists"},
      {"chunks of an empty buffer", [&] { return s.DSGetBufferChunkData(p.ds, b, chunks, &numChunks); },
       GC_ERR_NOT_AVAILABLE, "GetBufferChunkData" + noData},
      {"part of an empty buffer",
       [&] { return s.DSGetBufferPartInfo(p.ds, b, 0, BUFFER_PART_INFO_BASE, &t, out, &size); }, GC_ERR_NOT_AVAILABLE,
       "GetBufferPartInfo" + noData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size is set again before each case because the index, ID and part cases pass &size as a
    // valid output size.
    size = sizeof out;
    EXPECT_EQ(c.call(), c.code);
    // The last error must hold this case's code together with its own text, checked as one pair.
    EXPECT_EQ(p.LastError(), std::make_pair(c.code, c.text));
  }
  // The duplicate registration was refused, so no event handle came back through its output
  // pointer.
  EXPECT_EQ(again, nullptr);
}

}  // namespace
}  // namespace QtlTest
