// Buffer information through the GenTL calls: every BUFFER_INFO command
// against the data gate, the stacked forms, parts, segments and chunk data.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/api/support/DirectProducer.h"

namespace QtlTest {
namespace {

using GenTLCore::BufferFill;
using GenTLCore::SegmentFill;

// This is the exact text the producer records for data-related queries on a buffer that holds no
// data or is queued.
const char kNoData[] =
    "GetBufferInfo: attempt to query data-related info about a buffer which contains no data or is currently owned "
    "by the acquisition engine";

// A queued buffer still answers commands about its own memory and state, but refuses anything that
// depends on filled data.
TEST(BufferInfo, DataGateOnQueuedBuffer) {
  DirectProducer p;
  int user = 0;
  // The user pointer is non-null, so BUFFER_INFO_USER_PTR has something to return.
  BUFFER_HANDLE b = p.Alloc(64, &user);
  ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, b), GC_ERR_SUCCESS);
  // Commands answered from the buffer itself, with their data types.
  struct Answer {
    BUFFER_INFO_CMD cmd;
    INFO_DATATYPE type;
  };
  // Each command must succeed and report the data type listed beside it. The 64-byte value buffer
  // is large enough for every one of them.
  for (const Answer& a : {Answer{BUFFER_INFO_BASE, INFO_DATATYPE_PTR}, Answer{BUFFER_INFO_SIZE, INFO_DATATYPE_SIZET},
                          Answer{BUFFER_INFO_USER_PTR, INFO_DATATYPE_PTR},
                          Answer{BUFFER_INFO_IS_QUEUED, INFO_DATATYPE_BOOL8},
                          Answer{BUFFER_INFO_IS_ACQUIRING, INFO_DATATYPE_BOOL8},
                          Answer{BUFFER_INFO_TLTYPE, INFO_DATATYPE_STRING},
                          Answer{BUFFER_INFO_IS_COMPOSITE, INFO_DATATYPE_BOOL8}}) {
    char value[64] = {};
    INFO_DATATYPE type = 0;
    size_t size = sizeof value;
    EXPECT_EQ(p.srv.DSGetBufferInfo(p.ds, b, a.cmd, &type, value, &size), GC_ERR_SUCCESS) << a.cmd;
    EXPECT_EQ(type, a.type) << a.cmd;
  }
  // Data-related commands are refused.
  std::vector<BUFFER_INFO_CMD> gated = {BUFFER_INFO_TIMESTAMP, BUFFER_INFO_IS_INCOMPLETE};
  // The loop adds every command numbered from SIZE_FILLED to CONTAINS_CHUNKDATA, which assumes
  // these command values are contiguous. Together with TIMESTAMP and IS_INCOMPLETE they form the
  // gated set, and each is queried with a null type pointer.
  for (BUFFER_INFO_CMD c = BUFFER_INFO_SIZE_FILLED; c <= BUFFER_INFO_CONTAINS_CHUNKDATA; ++c) gated.push_back(c);
  for (BUFFER_INFO_CMD c : gated) {
    char value[64] = {};
    size_t size = sizeof value;
    EXPECT_EQ(p.srv.DSGetBufferInfo(p.ds, b, c, nullptr, value, &size), GC_ERR_NOT_AVAILABLE) << c;
    // LastError pairs the error code with its text, so both must match for every refused command.
    EXPECT_EQ(p.LastError(), std::make_pair(GC_ERROR{GC_ERR_NOT_AVAILABLE}, std::string(kNoData))) << c;
  }
  bool8_t flag = 0;
  // NEW_DATA is gated separately and gives its own message about the acquisition engine.
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_NEW_DATA, flag), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(p.LastText(),
            "GetBufferInfo: attempt to query new data status for buffer which is currently owned by the acquisition "
            "engine");
  // Custom commands reach the hook in any state; unknown ones are refused.
  uint32_t custom = 0;
  // Custom commands go to the test producer's hook even while the buffer is queued, and the hook
  // answers 4242.
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_CUSTOM_ID, custom), GC_ERR_SUCCESS);
  EXPECT_EQ(custom, 4242u);
  EXPECT_EQ(p.BufferInfo(b, 1001, custom), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.LastText(), "GetBufferInfo: unknown buffer info command requested");
  // BUFFER_INFO_CMD is an integer type, so values past the standard set and negative values can be
  // passed; all of them get the same refusal text.
  for (BUFFER_INFO_CMD c : {32, 999, -1}) {
    EXPECT_EQ(p.BufferInfo(b, c, custom), GC_ERR_NOT_IMPLEMENTED) << c;
    EXPECT_EQ(p.LastText(), "GetBufferInfo: unknown buffer info command requested");
  }
}

// A buffer that has been filled answers every data command, with values traced from the fake frame
// and the fill size.
TEST(BufferInfo, FilledBufferAnswers) {
  DirectProducer p;
  char memory[64];
  BUFFER_HANDLE b = p.Announce(memory, sizeof memory);
  bool8_t flag = 1;
  // A freshly announced buffer reports no new data without being gated, because it is neither
  // queued nor filled.
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_NEW_DATA, flag), GC_ERR_SUCCESS);  // never filled, never queued
  EXPECT_EQ(flag, 0);

  FakeFrame frame;
  frame.timestamp = 123456789;
  frame.frameId = 77;
  frame.width = 640;
  std::vector<char> data(100, 'd');
  // Filling 100 bytes into 64 gives a SIZE_FILLED of 64 and a DATA_SIZE of 100, and both
  // IS_INCOMPLETE and DATA_LARGER_THAN_BUFFER are set.
  DirectProducer::Buffer(b)->Fill(data.data(), data.size(), frame, false);  // 100 bytes into 64

  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_NEW_DATA, flag), GC_ERR_SUCCESS);
  EXPECT_EQ(flag, 1);
  size_t sizeT = 0;
  uint64_t u64 = 0;
  INFO_DATATYPE type = 0;
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_SIZE_FILLED, sizeT, &type), GC_ERR_SUCCESS);
  EXPECT_EQ(sizeT, 64u);
  EXPECT_EQ(type, INFO_DATATYPE_SIZET);
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_DATA_SIZE, sizeT), GC_ERR_SUCCESS);
  EXPECT_EQ(sizeT, 100u);
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_TIMESTAMP, u64, &type), GC_ERR_SUCCESS);
  EXPECT_EQ(u64, 123456789u);
  EXPECT_EQ(type, INFO_DATATYPE_UINT64);
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_TIMESTAMP_NS, u64), GC_ERR_SUCCESS);
  // The nanosecond timestamp is the frame timestamp times 1000: 123456789 becomes 123456789000.
  EXPECT_EQ(u64, 123456789000u);
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_FRAMEID, u64), GC_ERR_SUCCESS);
  EXPECT_EQ(u64, 77u);
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_WIDTH, sizeT), GC_ERR_SUCCESS);
  EXPECT_EQ(sizeT, 640u);
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_PAYLOADTYPE, sizeT, &type), GC_ERR_SUCCESS);
  EXPECT_EQ(type, INFO_DATATYPE_SIZET);
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_PIXELFORMAT_NAMESPACE, u64, &type), GC_ERR_SUCCESS);
  EXPECT_EQ(type, INFO_DATATYPE_UINT64);
  int32_t endianness = 0;
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_PIXEL_ENDIANNESS, endianness, &type), GC_ERR_SUCCESS);
  EXPECT_EQ(type, INFO_DATATYPE_INT32);
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_IS_INCOMPLETE, flag), GC_ERR_SUCCESS);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_DATA_LARGER_THAN_BUFFER, flag), GC_ERR_SUCCESS);
  EXPECT_EQ(flag, 1);
  char name[32] = {};
  size_t size = sizeof name;
  EXPECT_EQ(p.srv.DSGetBufferInfo(p.ds, b, BUFFER_INFO_FILENAME, &type, name, &size), GC_ERR_SUCCESS);
  // The file name comes from the fake buffer and is copied into the caller's 32-byte array.
  EXPECT_STREQ(name, "frame.raw");

  // Queueing clears the fill state.
  ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, b), GC_ERR_SUCCESS);
  // Queueing the buffer and then flushing it with discard returns it to the announced state, which
  // clears the fill, so NEW_DATA reads 0 again.
  ASSERT_EQ(p.srv.DSFlushQueue(p.ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  EXPECT_EQ(p.BufferInfo(b, BUFFER_INFO_NEW_DATA, flag), GC_ERR_SUCCESS);
  EXPECT_EQ(flag, 0);
}

// A composite buffer has no single base address, so BASE is refused with GC_ERR_NO_DATA, while
// SIZE sums the segments: 16 + 48 = 64.
TEST(BufferInfo, CompositeBaseAndSize) {
  DirectProducer p;
  char a[16], b[48];
  void* segments[2] = {a, b};
  size_t sizes[2] = {16, 48};
  BUFFER_HANDLE h = nullptr;
  ASSERT_EQ(p.srv.DSAnnounceCompositeBuffer(p.ds, 2, segments, sizes, nullptr, &h), GC_ERR_SUCCESS);
  void* base = nullptr;
  EXPECT_EQ(p.BufferInfo(h, BUFFER_INFO_BASE, base), GC_ERR_NO_DATA);
  EXPECT_EQ(p.LastText(), "GetBufferInfo: base address query not applicable for composite buffers");
  size_t size = 0;
  EXPECT_EQ(p.BufferInfo(h, BUFFER_INFO_SIZE, size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 64u);
  bool8_t composite = 0;
  EXPECT_EQ(p.BufferInfo(h, BUFFER_INFO_IS_COMPOSITE, composite), GC_ERR_SUCCESS);
  EXPECT_EQ(composite, 1);
}

TEST(BufferInfo, StackedAnswersEachRecordAndKeepsTheLastError) {
  DirectProducer p;
  BUFFER_HANDLE b = p.Alloc(64);
  int never = 0;
  // This provokes a known last error through a bogus handle, so the test can check that a stacked
  // call, even with a failing record, leaves that error unchanged.
  ASSERT_EQ(p.srv.TLGetInfo(&never, TL_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
  const auto before = p.LastError();

  size_t size = 0;
  uint32_t custom = 0;
  DS_BUFFER_INFO_STACKED records[3] = {};
  records[0].iInfoCmd = BUFFER_INFO_SIZE;
  records[0].pBuffer = &size;
  records[0].iSize = sizeof size;
  // Command 32 is unknown, so this record alone gets GC_ERR_NOT_IMPLEMENTED while the call as a
  // whole succeeds.
  records[1].iInfoCmd = 32;
  records[1].pBuffer = &size;
  records[1].iSize = sizeof size;
  records[2].iInfoCmd = BUFFER_INFO_CUSTOM_ID;
  records[2].pBuffer = &custom;
  records[2].iSize = sizeof custom;
  EXPECT_EQ(p.srv.DSGetBufferInfoStacked(p.ds, b, records, 3), GC_ERR_SUCCESS);
  EXPECT_EQ(records[0].iResult, GC_ERR_SUCCESS);
  EXPECT_EQ(records[0].iType, INFO_DATATYPE_SIZET);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(records[1].iResult, GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(records[2].iResult, GC_ERR_SUCCESS);
  EXPECT_EQ(custom, 4242u);
  EXPECT_EQ(p.LastError(), before);

  // A null record array, a count of zero and an unannounced handle each reject the whole call, and
  // each has its own text.
  EXPECT_EQ(p.srv.DSGetBufferInfoStacked(p.ds, b, nullptr, 1), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(p.LastText(), "GetBufferInfoStacked: invalid info_stacked pointer");
  EXPECT_EQ(p.srv.DSGetBufferInfoStacked(p.ds, b, records, 0), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(p.LastText(), "GetBufferInfoStacked: zero infos requested");
  int notABuffer = 0;
  EXPECT_EQ(p.srv.DSGetBufferInfoStacked(p.ds, &notABuffer, records, 1), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(p.LastText(), "GetBufferInfoStacked: the required buffer was not announced in the data stream.");
}

TEST(BufferInfo, Parts) {
  DirectProducer p;
  BUFFER_HANDLE b = p.Alloc(64);
  uint32_t parts = 0;
  uint64_t u64 = 0;
  // The null pointer is reported before the data gate, even though the buffer was never filled.
  EXPECT_EQ(p.srv.DSGetNumBufferParts(p.ds, b, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(p.LastText(), "GetNumBufferParts: invalid num_parts pointer");
  EXPECT_EQ(p.srv.DSGetNumBufferParts(p.ds, b, &parts), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(p.LastText(),
            "GetNumBufferParts: attempt to query data-related info about a buffer which contains no data or is "
            "currently owned by the acquisition engine");
  size_t size = sizeof u64;
  // Part commands are gated like buffer commands, custom ones included; size is set to the size of
  // u64 as the output capacity.
  EXPECT_EQ(p.srv.DSGetBufferPartInfo(p.ds, b, 0, BUFFER_PART_INFO_CUSTOM_ID, nullptr, &u64, &size),
            GC_ERR_NOT_AVAILABLE);  // custom commands are gated too

  // Without part hooks of its own, the buffer answers with the base's error.
  DirectProducer::Buffer(b)->Fill("abc", 3);
  // Filling without a frame leaves the base buffer's part handling in place, which fails with a
  // generic error.
  EXPECT_EQ(p.srv.DSGetNumBufferParts(p.ds, b, &parts), GC_ERR_ERROR);
  EXPECT_EQ(p.LastText(), "Internal error during multi-part info querying");

  FakeFrame frame;
  frame.parts = 2;
  // A frame with two parts turns on the fake's part hooks.
  DirectProducer::Buffer(b)->Fill("abc", 3, frame);
  EXPECT_EQ(p.srv.DSGetNumBufferParts(p.ds, b, &parts), GC_ERR_SUCCESS);
  EXPECT_EQ(parts, 2u);
  struct Case {
    BUFFER_PART_INFO_CMD cmd;
    uint64_t value;
  };
  // A standard command and its numeric alias give the same answer for part 1: region 301, purpose
  // 401, and custom 4301.
  for (const Case& k : {Case{BUFFER_PART_INFO_REGION_ID, 301}, Case{3300, 301},
                        Case{BUFFER_PART_INFO_DATA_PURPOSE_ID, 401}, Case{3301, 401},
                        Case{BUFFER_PART_INFO_CUSTOM_ID, 4301}}) {
    u64 = 0;
    size = sizeof u64;
    INFO_DATATYPE t = 0;
    EXPECT_EQ(p.srv.DSGetBufferPartInfo(p.ds, b, 1, k.cmd, &t, &u64, &size), GC_ERR_SUCCESS) << k.cmd;
    EXPECT_EQ(u64 & 0xFFFFFFFF, k.value) << k.cmd;
  }
  size_t dataSize = 0;
  size = sizeof dataSize;
  INFO_DATATYPE type = 0;
  EXPECT_EQ(p.srv.DSGetBufferPartInfo(p.ds, b, 1, BUFFER_PART_INFO_DATA_SIZE, &type, &dataSize, &size),
            GC_ERR_SUCCESS);
  // The fake reports 101 bytes as part 1's data size, regardless of the 3 bytes filled.
  EXPECT_EQ(dataSize, 101u);
  EXPECT_EQ(type, INFO_DATATYPE_SIZET);
  void* base = nullptr;
  size = sizeof base;
  // The fake part hooks do not answer BASE, so it falls back to the generic internal error.
  EXPECT_EQ(p.srv.DSGetBufferPartInfo(p.ds, b, 0, BUFFER_PART_INFO_BASE, &type, &base, &size), GC_ERR_ERROR);
  EXPECT_EQ(p.LastText(), "Internal error during multi-part info querying");
  // Commands outside the known part set, negative ones included, get the same text.
  for (BUFFER_PART_INFO_CMD c : {14, 999, -5}) {
    EXPECT_EQ(p.srv.DSGetBufferPartInfo(p.ds, b, 0, c, &type, &u64, &size), GC_ERR_NOT_IMPLEMENTED) << c;
    EXPECT_EQ(p.LastText(), "GetBufferPartInfo: unknown buffer info command requested");
  }

  // Stacked parts: each record answered, the last error kept.
  const auto before = p.LastError();
  uint64_t region = 0;
  DS_BUFFER_PART_INFO_STACKED records[2] = {};
  records[0].iPartIndex = 0;
  records[0].iInfoCmd = BUFFER_PART_INFO_REGION_ID;
  records[0].pBuffer = &region;
  records[0].iSize = sizeof region;
  records[1].iPartIndex = 0;
  // Command 20 is unknown, and the record has no output pointer; only this record fails, with
  // GC_ERR_NOT_IMPLEMENTED.
  records[1].iInfoCmd = 20;
  EXPECT_EQ(p.srv.DSGetBufferPartInfoStacked(p.ds, b, records, 2), GC_ERR_SUCCESS);
  EXPECT_EQ(records[0].iResult, GC_ERR_SUCCESS);
  // Part 0 reports region 300 where part 1 reported 301.
  EXPECT_EQ(region, 300u);
  EXPECT_EQ(records[1].iResult, GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.LastError(), before);
  EXPECT_EQ(p.srv.DSGetBufferPartInfoStacked(p.ds, b, nullptr, 2), GC_ERR_INVALID_PARAMETER);
  // This message ends with a period and the zero-count one does not; the texts are compared
  // exactly.
  EXPECT_EQ(p.LastText(), "GetBufferPartInfoStacked: invalid info_stacked pointer.");
  EXPECT_EQ(p.srv.DSGetBufferPartInfoStacked(p.ds, b, records, 0), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(p.LastText(), "GetBufferPartInfoStacked: zero infos requested");
}

TEST(BufferInfo, PartsNeedMultiPartSupport) {
  // The branding is changed before the producer is built, so that the producer reports no
  // multi-part support.
  auto* branding = new StreamTestBranding();
  branding->multiPart = false;
  DirectProducer p(branding);
  BUFFER_HANDLE b = p.Alloc(64);
  // Refused before the pointer is looked at.
  EXPECT_EQ(p.srv.DSGetNumBufferParts(p.ds, b, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.LastText(),
            "GetNumBufferParts: this transport layer implementation does not support multi-part payloads.");
  // Even with every pointer null, the missing multi-part support is what gets reported.
  EXPECT_EQ(p.srv.DSGetBufferPartInfo(p.ds, b, 0, 0, nullptr, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.LastText(),
            "GetBufferPartInfo: this transport layer implementation does not support multi-part payloads.");
  // A count of zero would be a parameter error, but the multi-part refusal comes first.
  EXPECT_EQ(p.srv.DSGetBufferPartInfoStacked(p.ds, b, nullptr, 0), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.LastText(),
            "GetBufferPartInfoStacked: this transport layer implementation does not support multi-part payloads.");
}

TEST(BufferInfo, SegmentsOfContiguousBuffers) {
  DirectProducer p;
  char memory[100];
  BUFFER_HANDLE b = p.Announce(memory, sizeof memory);
  uint32_t count = 0;
  EXPECT_EQ(p.srv.DSGetNumBufferSegments(p.ds, b, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(p.LastText(), "GetNumBufferSegments: invalid num_segments pointer");
  // An unfilled contiguous buffer counts as one virtual segment that covers all 100 bytes. Its
  // base and size answer without a fill, but SIZE_FILLED is gated.
  EXPECT_EQ(p.srv.DSGetNumBufferSegments(p.ds, b, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 1u);

  auto segment = [&](uint32_t index, SEGMENT_INFO_CMD cmd, uint64_t& value) {
    value = 0;
    size_t size = sizeof value;
    INFO_DATATYPE type = 0;
    return p.srv.DSGetBufferSegmentInfo(p.ds, b, index, cmd, &type, &value, &size);
  };
  uint64_t v = 0;
  EXPECT_EQ(segment(0, SEGMENT_INFO_BASE, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, reinterpret_cast<uintptr_t>(memory));
  EXPECT_EQ(segment(0, SEGMENT_INFO_SIZE, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 100u);
  EXPECT_EQ(segment(0, SEGMENT_INFO_SIZE_FILLED, v), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(p.LastText(),
            "GetBufferSegmentInfo: attempt to query data-related info about a buffer which contains no data or is "
            "currently owned by the acquisition engine");
  // A contiguous buffer has virtual segments, which is why the message says "virtual".
  EXPECT_EQ(segment(1, SEGMENT_INFO_BASE, v), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(p.LastText(),
            "GetBufferSegmentInfo: invalid segment index, exceeding number of virtual segments in contiguous buffer");
  // The fake has no hook for custom segment commands, so they are unknown.
  EXPECT_EQ(segment(0, SEGMENT_INFO_CUSTOM_ID, v), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.LastText(), "GetBufferSegmentInfo: unknown segment info command requested");

  // Three virtual segments laid one after the other.
  FakeBuffer* buffer = DirectProducer::Buffer(b);
  // Judging by the checks below, the first three fields of each SegmentFill are the filled size,
  // the data size and the segment size. Segments are placed back to back, with sizes 30, 40 and 30
  // starting at offsets 0, 30 and 70.
  BufferFill fill{90, 90, 1, 0};
  buffer->SetFilled(fill, {SegmentFill{30, 30, 30, 1, 0, 0}, SegmentFill{20, 25, 40, 0, 0, 0},
                           SegmentFill{10, 10, 30, 1, 0, 1}});
  EXPECT_EQ(p.srv.DSGetNumBufferSegments(p.ds, b, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(segment(2, SEGMENT_INFO_BASE, v), GC_ERR_SUCCESS);
  // Segment 2 starts after 30 + 40 bytes.
  EXPECT_EQ(v, reinterpret_cast<uintptr_t>(memory + 70));
  EXPECT_EQ(segment(1, SEGMENT_INFO_SIZE, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 40u);
  EXPECT_EQ(segment(1, SEGMENT_INFO_SIZE_FILLED, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 20u);
  EXPECT_EQ(segment(1, SEGMENT_INFO_DATA_SIZE, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 25u);
  // Segment 1 has a fourth field of 0 and reports itself incomplete; segment 2 has a last field of
  // 1 and reports its completeness as unknown.
  EXPECT_EQ(segment(1, SEGMENT_INFO_IS_INCOMPLETE, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v & 0xFF, 1u);
  EXPECT_EQ(segment(2, SEGMENT_INFO_IS_INCOMPLETE, v), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(p.LastText(), "GetBufferSegmentInfo: completeness of the segment is unknown");
  EXPECT_EQ(segment(3, SEGMENT_INFO_BASE, v), GC_ERR_INVALID_INDEX);

  // Records claiming more room than the block has never point past it.
  buffer->SetFilled(fill, {SegmentFill{60, 60, 60, 1, 0, 0}, SegmentFill{60, 60, 60, 1, 0, 0},
                           SegmentFill{1, 1, 1, 1, 0, 0}});
  EXPECT_EQ(segment(0, SEGMENT_INFO_BASE, v), GC_ERR_SUCCESS);
  for (uint32_t index : {1u, 2u}) {
    for (SEGMENT_INFO_CMD cmd : {SEGMENT_INFO_BASE, SEGMENT_INFO_SIZE}) {
      EXPECT_EQ(segment(index, cmd, v), GC_ERR_ERROR) << index;
      EXPECT_EQ(p.LastText(), "GetBufferSegmentInfo: the segment lies outside the buffer memory");
    }
  }
  EXPECT_EQ(segment(1, SEGMENT_INFO_DATA_SIZE, v), GC_ERR_SUCCESS);  // plain numbers still answer
}

// A composite buffer's segments are the real, announced memory blocks, so the index limit and its
// message differ from the contiguous case.
TEST(BufferInfo, SegmentsOfCompositeBuffers) {
  DirectProducer p;
  char a[16], b[32];
  void* segments[2] = {a, b};
  size_t sizes[2] = {16, 32};
  BUFFER_HANDLE h = nullptr;
  ASSERT_EQ(p.srv.DSAnnounceCompositeBuffer(p.ds, 2, segments, sizes, nullptr, &h), GC_ERR_SUCCESS);
  auto segment = [&](uint32_t index, SEGMENT_INFO_CMD cmd, uint64_t& value) {
    value = 0;
    size_t size = sizeof value;
    INFO_DATATYPE type = 0;
    return p.srv.DSGetBufferSegmentInfo(p.ds, h, index, cmd, &type, &value, &size);
  };
  uint32_t count = 0;
  EXPECT_EQ(p.srv.DSGetNumBufferSegments(p.ds, h, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 2u);
  uint64_t v = 0;
  EXPECT_EQ(segment(1, SEGMENT_INFO_BASE, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, reinterpret_cast<uintptr_t>(b));
  EXPECT_EQ(segment(1, SEGMENT_INFO_SIZE, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 32u);
  EXPECT_EQ(segment(2, SEGMENT_INFO_BASE, v), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(p.LastText(),
            "GetBufferSegmentInfo: invalid segment index, exceeding number of real segments in composite buffer");

  // Filled with one record only: the second segment has no fill information.
  DirectProducer::Buffer(h)->SetFilled(BufferFill{10, 10, 1, 0}, {SegmentFill{10, 10, 16, 1, 0, 0}});
  EXPECT_EQ(p.srv.DSGetNumBufferSegments(p.ds, h, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(segment(0, SEGMENT_INFO_SIZE_FILLED, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 10u);
  EXPECT_EQ(segment(1, SEGMENT_INFO_DATA_SIZE, v), GC_ERR_ERROR);
  EXPECT_EQ(p.LastText(), "GetBufferSegmentInfo: missing info about given buffer segment");
  EXPECT_EQ(segment(1, SEGMENT_INFO_SIZE, v), GC_ERR_SUCCESS);
}

// GenICam chunk area: data then {id, length} trailer, in the given order.
std::vector<uint8_t> ChunkArea(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks, bool big) {
  // Each chunk is written as its data followed by an id and a length of 4 bytes each. For example,
  // id 7 is written as 00 00 00 07 when big is true and 07 00 00 00 when it is false.
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
  };
  for (const auto& [id, data] : chunks) {
    out.insert(out.end(), data.begin(), data.end());
    put(id);
    put(static_cast<uint32_t>(data.size()));
  }
  return out;
}

TEST(BufferInfo, ChunkData) {
  DirectProducer p;
  char memory[128] = {};
  BUFFER_HANDLE b = p.Announce(memory, sizeof memory);
  size_t count = 0;
  // The null count pointer is checked before the buffer's state.
  EXPECT_EQ(p.srv.DSGetBufferChunkData(p.ds, b, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(p.LastText(), "GetBufferChunkData: invalid number-of_chunks pointer");
  EXPECT_EQ(p.srv.DSGetBufferChunkData(p.ds, b, nullptr, &count), GC_ERR_NOT_AVAILABLE);
  FakeBuffer* buffer = DirectProducer::Buffer(b);
  buffer->Fill("x", 1);
  // A filled buffer whose frame does not mark any chunks has no chunk data, which is not the same
  // as being gated.
  EXPECT_EQ(p.srv.DSGetBufferChunkData(p.ds, b, nullptr, &count), GC_ERR_NO_DATA);
  EXPECT_EQ(p.LastText(), "GetBufferChunkData: no valid chunk data in the buffer");

  FakeFrame frame;
  frame.containsChunks = true;
  // Each entry gives an id, an offset and a length, and the list is returned as given.
  frame.chunks = {SINGLE_CHUNK_DATA{1, 0, 4}, SINGLE_CHUNK_DATA{2, 12, 8}, SINGLE_CHUNK_DATA{3, 28, 0}};
  buffer->Fill("x", 1, frame);
  // With no output array, only the count is written.
  EXPECT_EQ(p.srv.DSGetBufferChunkData(p.ds, b, nullptr, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 3u);
  SINGLE_CHUNK_DATA out[3] = {};
  // If the array is too small, the call fails and count stays at what the caller passed instead of
  // being raised to the 3 needed.
  count = 2;
  EXPECT_EQ(p.srv.DSGetBufferChunkData(p.ds, b, out, &count), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(p.LastText(), "GetBufferChunkData: the buffer is not sufficient for the complete chunk data.");
  EXPECT_EQ(count, 2u);
  count = 3;
  EXPECT_EQ(p.srv.DSGetBufferChunkData(p.ds, b, out, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(out[1].ChunkID, 2u);
  EXPECT_EQ(out[1].ChunkOffset, 12);
  EXPECT_EQ(out[2].ChunkLength, 0u);
}

TEST(BufferInfo, GevAndU3vChunkLayouts) {
  DirectProducer p;
  char memory[128] = {};
  BUFFER_HANDLE b = p.Announce(memory, sizeof memory);
  FakeBuffer* buffer = DirectProducer::Buffer(b);
  // Layout 1 is read as GEV and 2 as U3V; big picks the byte order written by ChunkArea.
  struct Case {
    const char* name;
    int layout;
    bool big;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> chunks;
    int64_t sizeDelta;  // chunk size reported beyond the area
    GC_ERROR rc;
    const char* text;
    size_t count;
  };
  const std::vector<uint8_t> four(4, 0xAB);
  // For example, "GEV one chunk" produces 4 data bytes plus 8 trailer bytes, so the 12-byte area
  // is an exact fit.
  const std::vector<Case> cases = {
      {"GEV one chunk, exact fit", 1, true, {{0x80000001u, four}}, 0, GC_ERR_SUCCESS, "", 1},
      {"GEV two chunks", 1, true, {{7, four}, {0xFFFFFFFFu, {}}}, 0, GC_ERR_SUCCESS, "", 2},
      {"U3V one chunk", 2, false, {{9, four}}, 0, GC_ERR_SUCCESS, "", 1},
      {"GEV trailer longer than its room", 1, true, {{7, four}}, -1, GC_ERR_PARSING_CHUNK_DATA,
       "GetBufferChunkData: invalid GEV chunk data layout discovered", 0},
      {"U3V read as GEV", 1, false, {{7, four}}, 0, GC_ERR_PARSING_CHUNK_DATA,
       "GetBufferChunkData: invalid GEV chunk data layout discovered", 0},
      {"U3V stray leading bytes", 2, false, {{7, four}}, 3, GC_ERR_PARSING_CHUNK_DATA,
       "GetBufferChunkData: invalid U3V chunk data layout discovered", 0},
  };
  for (const Case& k : cases) {
    // The two edits below spoil the layout in different ways. Three stray zero bytes at the front
    // leave the backward walk short of offset 0. Dropping the first byte leaves the trailer's
    // length of 4 with only 3 bytes in front of it.
    std::vector<uint8_t> area = ChunkArea(k.chunks, k.big);
    if (k.sizeDelta > 0) area.insert(area.begin(), static_cast<size_t>(k.sizeDelta), 0);
    if (k.sizeDelta < 0) area.erase(area.begin());  // one byte short of the announced chunk
    FakeFrame frame;
    frame.containsChunks = true;
    frame.chunkLayout = k.layout;
    // The whole fill is announced as chunk area, so parsing starts from the end of the data.
    frame.chunkSize = area.size();
    buffer->Fill(area.data(), area.size(), frame);
    size_t count = 99;
    EXPECT_EQ(p.srv.DSGetBufferChunkData(p.ds, b, nullptr, &count), k.rc) << k.name;
    if (k.rc == GC_ERR_SUCCESS) {
      EXPECT_EQ(count, k.count) << k.name;
      SINGLE_CHUNK_DATA out[4] = {};
      count = 4;
      ASSERT_EQ(p.srv.DSGetBufferChunkData(p.ds, b, out, &count), GC_ERR_SUCCESS);
      // The last chunk comes first; the first chunk starts the area.
      EXPECT_EQ(out[count - 1].ChunkOffset, 0) << k.name;
      EXPECT_EQ(out[count - 1].ChunkID, k.chunks.front().first) << k.name;
      EXPECT_EQ(out[count - 1].ChunkLength, k.chunks.front().second.size()) << k.name;
    } else {
      EXPECT_EQ(p.LastText(), k.text) << k.name;
    }
  }

  // A reported chunk size beyond the data or the block is refused.
  FakeFrame frame;
  frame.containsChunks = true;
  frame.chunkLayout = 1;
  frame.chunkSize = 20;
  // A chunk size of 20 against 16 filled bytes is refused as an overflow.
  buffer->Fill(memory, 16, frame);
  size_t count = 0;
  EXPECT_EQ(p.srv.DSGetBufferChunkData(p.ds, b, nullptr, &count), GC_ERR_ERROR);
  EXPECT_EQ(p.LastText(), "GetBufferChunkData: reported chunk data size overflows the buffer");
  frame.chunkSize = 0;
  buffer->Fill(memory, 16, frame);
  // A chunk size of 0 gives zero chunks and success, even though the frame says it contains
  // chunks.
  EXPECT_EQ(p.srv.DSGetBufferChunkData(p.ds, b, nullptr, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace QtlTest
