// What a data stream tells about itself: STREAM_INFO, flows, its registers
// through the port, the persistence and register-streaming hooks, and the
// forwarded buffer queries' refusal of foreign handles.

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/api/support/DirectProducer.h"

namespace QtlTest {
namespace {

using Stream = GenTLCore::GenTLDataStream;

// Port addresses of the stream's registers, named after the roles the tests below give them.
// kApply commits kPolicy and kPriority, and kStreamingStart and kStreamingEnd bracket register
// streaming.
constexpr uint64_t kMode = 0x10000008;
constexpr uint64_t kActive = 0x1000000C;
constexpr uint64_t kPayload = 0x10000014;
constexpr uint64_t kPolicy = 0x20000004;
constexpr uint64_t kPriority = 0x20000008;
constexpr uint64_t kApply = 0x2000000C;
constexpr uint64_t kAux = 0x20000010;
constexpr uint64_t kStreamingStart = 0x0E000008;
constexpr uint64_t kStreamingEnd = 0x0E00000C;

TEST(StreamInfo, Commands) {
  DirectProducer p;
  // The preset underrun count is what NUM_UNDERRUN must report.
  p.stream->engineUnderruns = 5;
  p.Alloc(64);
  // One buffer announced and idle, one announced and queued: announced 2, queued 1, awaiting
  // delivery 0.
  BUFFER_HANDLE queued = p.Alloc(64);
  ASSERT_EQ(p.srv.DSQueueBuffer(p.ds, queued), GC_ERR_SUCCESS);

  struct Case {
    STREAM_INFO_CMD cmd;
    INFO_DATATYPE type;
    uint64_t value;
  };
  for (const Case& k : {Case{STREAM_INFO_NUM_DELIVERED, INFO_DATATYPE_UINT64, 0},
                        Case{STREAM_INFO_NUM_UNDERRUN, INFO_DATATYPE_UINT64, 5},
                        Case{STREAM_INFO_NUM_ANNOUNCED, INFO_DATATYPE_SIZET, 2},
                        Case{STREAM_INFO_NUM_QUEUED, INFO_DATATYPE_SIZET, 1},
                        Case{STREAM_INFO_NUM_AWAIT_DELIVERY, INFO_DATATYPE_SIZET, 0},
                        Case{STREAM_INFO_NUM_STARTED, INFO_DATATYPE_UINT64, 0},
                        Case{STREAM_INFO_IS_GRABBING, INFO_DATATYPE_BOOL8, 0},
                        Case{STREAM_INFO_DEFINES_PAYLOADSIZE, INFO_DATATYPE_BOOL8, 0},
                        Case{STREAM_INFO_BUF_ANNOUNCE_MIN, INFO_DATATYPE_SIZET, 1},
                        Case{STREAM_INFO_BUF_ALIGNMENT, INFO_DATATYPE_SIZET, 1}}) {
    // value starts at 99 and size at 8 bytes, so only what the producer writes is compared. size
    // comes back as the number of bytes the answer takes.
    uint64_t value = 99;
    INFO_DATATYPE type = 0;
    size_t size = sizeof value;
    ASSERT_EQ(p.srv.DSGetInfo(p.ds, k.cmd, &type, &value, &size), GC_ERR_SUCCESS) << k.cmd;
    EXPECT_EQ(type, k.type) << k.cmd;
    // For a one-byte BOOL8 answer only the low byte is compared. For example, IS_GRABBING sets
    // size to 1 and the mask 0xFF keeps just that byte.
    const uint64_t mask = size == 1 ? 0xFF : ~uint64_t{0};
    EXPECT_EQ(value & mask, k.value) << k.cmd;
  }
  char text[64] = {};
  size_t size = sizeof text;
  INFO_DATATYPE type = 0;
  // The same text buffer is reused, so size is reset before the next text query.
  ASSERT_EQ(p.srv.DSGetInfo(p.ds, STREAM_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(text), p.stream->GetID());
  EXPECT_EQ(std::string(text), "DS0");  // the test branding names streams by their names
  size = sizeof text;
  ASSERT_EQ(p.srv.DSGetInfo(p.ds, STREAM_INFO_TLTYPE, &type, text, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(text), "Custom");

  uint64_t value = 0;
  // Without definesPayloadSize the payload size is refused, and the text points to the remote
  // device's PayloadSize.
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_PAYLOAD_SIZE, value), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(p.LastText(),
            "GetStreamInfo: the payload size of this data stream is not modified by the producer, PayloadSize of the "
            "remote device should be used.");
  // Once the stream defines its payload size, the value is served as a SIZET.
  p.stream->definesPayloadSize = true;
  p.stream->payloadSize = 4096;
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_PAYLOAD_SIZE, value, &type), GC_ERR_SUCCESS);
  EXPECT_EQ(value, 4096u);
  EXPECT_EQ(type, INFO_DATATYPE_SIZET);
  // The chunk maximum stays unavailable even after the payload size has been set.
  EXPECT_EQ(p.StreamInfo(STREAM_INFO_NUM_CHUNKS_MAX, value), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(p.LastText(), "GetStreamInfo: the max number of chunks is unknown, the chunk layout is device specific.");

  // Unknown and custom commands.
  for (STREAM_INFO_CMD c : {16, 999, 1000, -1}) {
    EXPECT_EQ(p.StreamInfo(c, value), GC_ERR_NOT_IMPLEMENTED) << c;
    EXPECT_EQ(p.LastText(), "GetStreamInfo: unknown stream info command requested") << c;
  }
  uint32_t custom = 0;
  // Command 1001 is answered with 77 into a four-byte value, unlike its neighbours above.
  EXPECT_EQ(p.StreamInfo(1001, custom), GC_ERR_SUCCESS);
  EXPECT_EQ(custom, 77u);
}

TEST(StreamInfo, FlowTableAndPrefetchDescriptor) {
  DirectProducer p;
  std::vector<uint8_t> bytes(64);
  // Offers the whole vector each time. On success it checks for a BUFFER type and shrinks the
  // vector to the size returned, which is why the vector is refilled to 64 bytes before each later
  // query.
  auto query = [&](STREAM_INFO_CMD cmd) {
    size_t size = bytes.size();
    INFO_DATATYPE type = 0;
    const GC_ERROR rc = p.srv.DSGetInfo(p.ds, cmd, &type, bytes.data(), &size);
    if (rc == GC_ERR_SUCCESS) {
      EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
      bytes.resize(size);
    }
    return rc;
  };
  EXPECT_EQ(query(STREAM_INFO_FLOW_TABLE), GC_ERR_NO_DATA);
  EXPECT_EQ(p.LastText(), "GetStreamInfo: flow configuration currently not available/applicable/queriable");
  // With two flows the table is 32 bytes: the offsets read below put the entries at 16 and 24, so
  // a 16-byte header plus 2 entries of 8 bytes.
  p.stream->flows = {100, 200};
  ASSERT_EQ(query(STREAM_INFO_FLOW_TABLE), GC_ERR_SUCCESS);
  ASSERT_EQ(bytes.size(), 32u);
  uint16_t headerType = 0;
  uint32_t count = 0;
  uint64_t second = 0;
  std::memcpy(&headerType, bytes.data(), 2);
  // The flow count is the four bytes at offset 12. The second flow's size is the eight bytes at
  // offset 24.
  std::memcpy(&count, bytes.data() + 12, 4);
  std::memcpy(&second, bytes.data() + 24, 8);
  EXPECT_EQ(headerType, 0x7000);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(second, 200u);

  bytes.assign(64, 0);
  // GenDC is off, so the descriptor is not implemented at all, which is different from being
  // empty.
  EXPECT_EQ(query(STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.LastText(), "GetStreamInfo: this transport layer implementation (or device) does not GenDC streaming");
  p.stream->genDC = true;
  // GenDC is on but the descriptor is empty, which gives no data.
  EXPECT_EQ(query(STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR), GC_ERR_NO_DATA);
  EXPECT_EQ(p.LastText(), "GetStreamInfo: GenDC prefetch descriptor currently not available/applicable/queriable");
  // The answer is exactly the three stored bytes, because query shrinks the vector to the returned
  // size.
  p.stream->prefetchDescriptor = {1, 2, 3};
  ASSERT_EQ(query(STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR), GC_ERR_SUCCESS);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));

  // The branding check wins over the flows the stream still holds.
  p.branding.flows = false;
  bytes.assign(64, 0);
  EXPECT_EQ(query(STREAM_INFO_FLOW_TABLE), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.LastText(), "GetStreamInfo: this transport layer implementation does not support flows");
}

TEST(StreamInfo, Flows) {
  DirectProducer p;
  uint32_t n = 0;
  // The null pointer is checked before whether any flows exist.
  EXPECT_EQ(p.srv.DSGetNumFlows(p.ds, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(p.LastText(), "GetNumFlows: invalid num_flows pointer");
  EXPECT_EQ(p.srv.DSGetNumFlows(p.ds, &n), GC_ERR_NO_DATA);
  EXPECT_EQ(p.LastText(), "GetNumFlows: flow configuration currently not available/applicable/queriable");
  size_t value = 0;
  size_t size = sizeof value;
  INFO_DATATYPE type = 0;
  EXPECT_EQ(p.srv.DSGetFlowInfo(p.ds, 0, FLOW_INFO_SIZE, &type, &value, &size), GC_ERR_NO_DATA);
  EXPECT_EQ(p.LastText(), "GetFlowInfo: flow configuration currently not available/applicable/queriable");

  // Three flow sizes, queried by index 0 to 2.
  p.stream->flows = {100, 200, 300};
  EXPECT_EQ(p.srv.DSGetNumFlows(p.ds, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(p.srv.DSGetFlowInfo(p.ds, 2, FLOW_INFO_SIZE, &type, &value, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(value, 300u);
  EXPECT_EQ(type, INFO_DATATYPE_SIZET);
  // An index equal to the flow count is already out of range.
  EXPECT_EQ(p.srv.DSGetFlowInfo(p.ds, 3, FLOW_INFO_SIZE, &type, &value, &size), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(p.LastText(), "GetFlowInfo: invalid flow index, exceeding number of flows");
  // Command 1 is not handled as a flow info command.
  EXPECT_EQ(p.srv.DSGetFlowInfo(p.ds, 0, 1, &type, &value, &size), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.LastText(), "GetFlowInfo: unknown flow info command requested");

  p.branding.flows = false;
  // With flows branded off, even the null pointer gets the not-implemented refusal, so branding is
  // checked first.
  EXPECT_EQ(p.srv.DSGetNumFlows(p.ds, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.LastText(), "GetNumFlows: this transport layer implementation does not support flows");
  EXPECT_EQ(p.srv.DSGetFlowInfo(p.ds, 0, FLOW_INFO_SIZE, &type, &value, &size), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.LastText(), "GetFlowInfo: this transport layer implementation does not support flows");
}

// Formats in lowercase hex without a prefix, as the size appears in the port URL; for example,
// 1234 gives "4d2".
std::string ToHex(size_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", v);
  return text;
}

TEST(StreamInfo, ReadOnlyRegisters) {
  DirectProducer p;
  p.Alloc(16);
  p.Alloc(16);
  char id[128] = {};
  size_t size = sizeof id;
  // Address 0 of the port holds the stream ID text.
  ASSERT_EQ(p.srv.GCReadPort(p.ds, 0, id, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(id), p.stream->GetID());

  struct Case {
    uint64_t address;
    uint32_t value;
  };
  // The values a freshly opened stream with two announced buffers reads back. v starts at 0xDEAD
  // so a read that writes nothing fails.
  for (const Case& k : {Case{0x10000000, 2}, Case{0x10000004, 1}, Case{kMode, 0}, Case{kActive, 0},
                        Case{0x10000010, 0}, Case{kPayload, 0}, Case{0x20000000, 1}, Case{kAux, 0},
                        Case{0x0F000000, 0}}) {
    uint32_t v = 0xDEAD;
    EXPECT_EQ(p.ReadRegister(k.address, v), GC_ERR_SUCCESS) << std::hex << k.address;
    EXPECT_EQ(v, k.value) << std::hex << k.address;
  }
  // The payload size register never wraps.
  struct Payload {
    uint64_t size;
    uint32_t reads;
  };
  // Sizes above 32 bits are clamped, not truncated: 0x100000000 would read 0 if cut to 32 bits,
  // but it reads 0xFFFFFFFF.
  for (const Payload& k : {Payload{4096, 4096}, Payload{0xFFFFFFFFull, 0xFFFFFFFFu},
                           Payload{0x100000000ull, 0xFFFFFFFFu}, Payload{5000000000ull, 0xFFFFFFFFu}}) {
    p.stream->payloadSize = k.size;
    uint32_t v = 0;
    EXPECT_EQ(p.ReadRegister(kPayload, v), GC_ERR_SUCCESS);
    EXPECT_EQ(v, k.reads) << k.size;
  }
  // Setting the flag changes what address 0x10000010 reads from 0 to 1.
  p.stream->definesPayloadSize = true;
  uint32_t defines = 0;
  EXPECT_EQ(p.ReadRegister(0x10000010, defines), GC_ERR_SUCCESS);
  EXPECT_EQ(defines, 1u);

  // The XML register and the URL record that points at it.
  std::string xml(p.branding.xml.size(), '\0');
  size = xml.size();
  ASSERT_EQ(p.srv.GCReadPort(p.ds, 0xF0000000, xml.data(), &size), GC_ERR_SUCCESS);
  EXPECT_EQ(xml, p.branding.xml);
  char url[256] = {};
  size = sizeof url;
  // The URL names the file, then the XML address f0000000 and the XML size in hex from ToHex, then
  // the schema version.
  ASSERT_EQ(p.srv.GCGetPortURL(p.ds, url, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(std::string(url), "local:Test_Datastream.xml;f0000000;" + ToHex(p.branding.xml.size()) +
                                  "?SchemaVersion=1.1.0");

  // Writes to read-only registers and reads of write-only ones are refused.
  EXPECT_NE(p.WriteRegister(kActive, 1), GC_ERR_SUCCESS);
  uint32_t v = 0;
  EXPECT_NE(p.ReadRegister(kApply, v), GC_ERR_SUCCESS);
}

TEST(StreamInfo, WritableRegisters) {
  DirectProducer p;
  // 3 is not a known mode value and is refused with its own text.
  EXPECT_EQ(p.WriteRegister(kMode, 3), GC_ERR_INVALID_VALUE);
  EXPECT_EQ(p.LastText(), "Trying to set an unknown buffer handling mode value");
  EXPECT_EQ(p.WriteRegister(kMode, Stream::NewestOnly), GC_ERR_SUCCESS);
  uint32_t v = 0;
  EXPECT_EQ(p.ReadRegister(kMode, v), GC_ERR_SUCCESS);
  // NewestOnly reads back as 2.
  EXPECT_EQ(v, 2u);
  // 21 is refused while 20 is accepted, so 20 is the largest auxiliary count taken.
  EXPECT_EQ(p.WriteRegister(kAux, 21), GC_ERR_INVALID_VALUE);
  EXPECT_EQ(p.LastText(), "The requested number of auxiliary buffers is out of valid range");
  EXPECT_EQ(p.WriteRegister(kAux, 20), GC_ERR_SUCCESS);
  EXPECT_EQ(p.ReadRegister(kAux, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 20u);

  // Closing resets the mode; the auxiliary count comes from the branding again.
  p.branding.defaultAux = 4;
  ASSERT_EQ(p.srv.DSClose(p.ds), GC_ERR_SUCCESS);
  ASSERT_EQ(p.srv.DevOpenDataStream(p.dev, "DS0", &p.ds), GC_ERR_SUCCESS);
  EXPECT_EQ(p.ReadRegister(kMode, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(p.ReadRegister(kAux, v), GC_ERR_SUCCESS);
  EXPECT_EQ(v, 4u);
}

// A failed read is counted as a test failure but still returns, giving 0.
int32_t ReadInt(DirectProducer& p, uint64_t address) {
  int32_t v = 0;
  size_t size = sizeof v;
  EXPECT_EQ(p.srv.GCReadPort(p.ds, address, &v, &size), GC_ERR_SUCCESS);
  return v;
}

// Returns the code so callers can check both acceptance and refusal.
GC_ERROR WriteInt(DirectProducer& p, uint64_t address, int32_t v) {
  size_t size = sizeof v;
  return p.srv.GCWritePort(p.ds, address, &v, &size);
}

TEST(StreamInfo, SchedulingRegisters) {
  DirectProducer p;
  // Opening stored the opening thread's priority plus one under a real-time
  // policy; nothing of it needs privileges until a thread runs.
  int policy = 0;
  sched_param param{};
  ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
  // A FIFO or RR opener keeps its policy; any other policy is reported as SCHED_RR. For example, a
  // SCHED_OTHER thread at priority 0 reads back SCHED_RR and priority 1.
  const int expectedPolicy = policy == SCHED_FIFO || policy == SCHED_RR ? policy : SCHED_RR;
  EXPECT_EQ(ReadInt(p, kPolicy), expectedPolicy);
  EXPECT_EQ(ReadInt(p, kPriority), param.sched_priority + 1);

  // Written values wait for the apply register, which hands them to the
  // transport's worker as well.
  EXPECT_EQ(WriteInt(p, kPolicy, SCHED_FIFO), GC_ERR_SUCCESS);
  EXPECT_EQ(WriteInt(p, kPriority, 7), GC_ERR_SUCCESS);
  EXPECT_EQ(p.WriteRegister(kApply, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(ReadInt(p, kPolicy), SCHED_FIFO);
  EXPECT_EQ(ReadInt(p, kPriority), 7);
  // A single apply hands both values to the fake engine in one call.
  EXPECT_EQ(p.stream->engineSchedulingCalls.load(), 1);
  EXPECT_EQ(p.stream->enginePolicy.load(), SCHED_FIFO);
  EXPECT_EQ(p.stream->enginePriority.load(), 7);

  // Register streaming: values written meanwhile are applied at its end, and
  // no acquisition may start before.
  p.Alloc(16);
  EXPECT_EQ(p.WriteRegister(kStreamingStart, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(WriteInt(p, kPriority, 3), GC_ERR_SUCCESS);
  // Refused as busy while register streaming is open, with the persistence text.
  EXPECT_EQ(p.srv.DSStartAcquisition(p.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_BUSY);
  EXPECT_EQ(p.LastText(), "StartAcquisition: not allowed during active persistence operation");
  EXPECT_EQ(p.WriteRegister(kStreamingEnd, 1), GC_ERR_SUCCESS);
  // The priority written during streaming takes effect when streaming ends, in a second engine
  // call.
  EXPECT_EQ(ReadInt(p, kPriority), 3);
  EXPECT_EQ(p.stream->engineSchedulingCalls.load(), 2);

  // Feature persistence outside an acquisition is accepted.
  EXPECT_EQ(p.WriteRegister(0x0E000000, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(p.WriteRegister(0x0E000004, 1), GC_ERR_SUCCESS);
}

TEST(StreamInfo, ForwardedQueriesRefuseForeignHandles) {
  DirectProducer p;
  int never = 0;
  // A pointer to a local int, never announced on any stream.
  void* h = &never;
  DS_BUFFER_INFO_STACKED info{};
  DS_BUFFER_PART_INFO_STACKED part{};
  uint32_t u32 = 0;
  size_t n = 0;
  // Most output pointers are null or invalid, so every call passes only if the handle is checked
  // before the other arguments.
  const std::vector<std::pair<std::function<GC_ERROR()>, std::string>> cases = {
      {[&] { return p.srv.DSGetBufferInfo(p.ds, h, 0, nullptr, nullptr, nullptr); }, "GetBufferInfo"},
      {[&] { return p.srv.DSGetBufferChunkData(p.ds, h, nullptr, &n); }, "GetBufferChunkData"},
      {[&] { return p.srv.DSGetNumBufferParts(p.ds, h, &u32); }, "GetNumBufferParts"},
      {[&] { return p.srv.DSGetBufferPartInfo(p.ds, h, 0, 0, nullptr, nullptr, nullptr); }, "GetBufferPartInfo"},
      {[&] { return p.srv.DSGetBufferInfoStacked(p.ds, h, &info, 1); }, "GetBufferInfoStacked"},
      {[&] { return p.srv.DSGetBufferPartInfoStacked(p.ds, h, &part, 1); }, "GetBufferPartInfoStacked"},
      {[&] { return p.srv.DSGetNumBufferSegments(p.ds, h, &u32); }, "GetNumBufferSegments"},
      {[&] { return p.srv.DSGetBufferSegmentInfo(p.ds, h, 0, 0, nullptr, nullptr, nullptr); },
       "GetBufferSegmentInfo"},
  };
  for (const auto& [call, name] : cases) {
    EXPECT_EQ(call(), GC_ERR_INVALID_HANDLE) << name;
    // Every forwarded query uses the same text, prefixed with its own function name.
    EXPECT_EQ(p.LastText(), name + ": the required buffer was not announced in the data stream.");
  }
}

}  // namespace
}  // namespace QtlTest
