/*
 * Tests the order and selection of the handlers that GenDCContainer::Dispatch calls. Handlers are
 * registered by component format, component TypeId, part format, part data, chunk id, chunk part
 * and XML part. Recorder turns each call into a tag plus hex values, so a test can compare the
 * exact call sequence against a container built by Sample or Build.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/stream/GenDCContainer.h"
#include "tests/sdk/stream/support/GenDCTestBytes.h"

using namespace gendc_test;

namespace {

constexpr uint32_t kData8 = 0x01080116;

// Lowercase hex with no prefix, so TypeId 0x8001 appears as 8001 in the expected strings.
std::string Hex(uint64_t v) {
  char s[32];
  std::snprintf(s, sizeof s, "%llx", static_cast<unsigned long long>(v));
  return s;
}

struct Recorder {
  std::vector<std::string> calls;
  GenDCContainer::ComponentHandler Component(const std::string& tag) {
    return [this, tag](std::shared_ptr<GenDCComponent> c) { calls.push_back(tag + ":" + Hex(c->GetTypeId())); };
  }
  GenDCContainer::PartHandler Part(const std::string& tag) {
    return [this, tag](std::shared_ptr<GenDCPart> p) { calls.push_back(tag + ":" + Hex(p->GetFormat())); };
  }
  GenDCContainer::DataHandler Data(const std::string& tag) {
    // Records the length handed over and the first byte of the data.
    return [this, tag](const uint8_t* d, uint64_t n) { calls.push_back(tag + ":" + Hex(n) + ":" + Hex(d[0])); };
  }
};

// Image component (TypeId 1, Format 0xF) with a part of Format 0xF, then a
// metadata component holding chunk A then B (B nearer the end) and an XML part.
TContainer Sample() {
  TPart xml;
  xml.type = 0x4001;
  xml.format = 0x77;
  xml.data = {0x3C};
  xml.size = 1;
  return Build(1, {{1, 0xF, {ImagePart(0xF, 1, 1, 1)}},
                   {0x8001, kData8, {ChunkPart(ChunkArea({{0xA, {0xA1}}, {0xB, {0xB1, 0xB2}}})), xml}}});
}

}  // namespace

TEST(GenDCContainerHandlers, CalledInContainerOrder) {
  auto t = Sample();
  GenDCContainer c;
  Recorder r;
  c.SetPartHandler(0xF, r.Part("part"));
  c.SetPartDataHandler(0xF, r.Data("pdata"));
  c.SetComponentTypeHandler(1, r.Component("type"));
  c.SetComponentHandler(0xF, r.Component("comp"));
  c.SetChunkDataHandler(0xA, r.Data("chunk"));
  c.SetChunkDataHandler(0xB, r.Data("chunk"));
  c.SetChunkPartHandler([&](std::shared_ptr<GenDCPartChunk> p) { r.calls.push_back("chunkpart"); });
  c.SetXmlPartHandler([&](std::shared_ptr<GenDCPartXml> p) { r.calls.push_back("xml:" + Hex(p->GetSize())); });
  c.SetComponentTypeHandler(0x8001, r.Component("type"));
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  EXPECT_TRUE(c.Dispatch());
  // Per component, the format handler runs before the TypeId handler, and each part's data handler
  // runs before its part handler. In the metadata component the chunk-part call comes first, then
  // the chunks nearest the end first (B with 2 bytes, then A with 1), then the XML part.
  const std::vector<std::string> expected = {"comp:1",      "type:1",         "pdata:1:1", "part:f",
                                             "type:8001",   "chunkpart",      "chunk:2:b1", "chunk:1:a1",
                                             "xml:1"};
  EXPECT_EQ(r.calls, expected);

  // Handlers persist across SetData; a new container gets the same calls.
  r.calls.clear();
  // The second parse uses copy true, showing the handlers stay registered through a reparse into
  // the container's own copy.
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), true));
  c.Dispatch();
  EXPECT_EQ(r.calls, expected);
}

TEST(GenDCContainerHandlers, ReplaceRemoveAndClear) {
  auto t = Sample();
  GenDCContainer c;
  Recorder r;
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  EXPECT_TRUE(c.SetPartHandler(0xF, r.Part("old")));
  EXPECT_TRUE(c.SetPartHandler(0xF, r.Part("new")));
  EXPECT_TRUE(c.SetChunkPartHandler([&](auto) { r.calls.push_back("chunkpart"); }));
  EXPECT_TRUE(c.SetComponentTypeHandler(1, r.Component("type")));
  // Removing a handler that was never set still reports success.
  EXPECT_TRUE(c.RemovePartDataHandler(0x1234));  // absent: nothing changes
  EXPECT_TRUE(c.RemoveComponentHandler(0x1234));
  c.Dispatch();
  // Only the replacing part handler runs, after the TypeId handler; the metadata component adds
  // just the chunk-part call, since no chunk data or XML handler is set.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"type:1", "new:f", "chunkpart"}));

  r.calls.clear();
  EXPECT_TRUE(c.RemovePartHandler(0xF));
  EXPECT_TRUE(c.ClearChunkPartHandler());
  EXPECT_TRUE(c.RemoveComponentTypeHandler(1));
  EXPECT_TRUE(c.ClearXmlPartHandler());
  c.Dispatch();
  EXPECT_TRUE(r.calls.empty());
}

TEST(GenDCContainerHandlers, ChunkHandlersOnlyForMetadataComponents) {
  // The same chunk part in a component of TypeId 0x10008001.
  auto t = Build(1, {{0x10008001, kData8, {ChunkPart(ChunkArea({{0xA, {0xA1}}}))}}});
  GenDCContainer c;
  Recorder r;
  c.SetChunkDataHandler(0xA, r.Data("chunk"));
  c.SetChunkPartHandler([&](auto) { r.calls.push_back("chunkpart"); });
  c.SetPartHandler(kData8, r.Part("part"));
  c.SetPartDataHandler(kData8, r.Data("pdata"));
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  c.Dispatch();
  // TypeId 0x10008001 is not metadata, so the chunk handlers stay silent and the part is handled
  // as ordinary data: 9 bytes, the one-byte payload 0xA1 plus the 8-byte chunk trailer.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"pdata:9:a1", "part:1080116"}));
}

TEST(GenDCContainerHandlers, TypeKeysWidenWithSign) {
  auto t = Build(1, {{0xFFFFFFFFFFFFFFFFull, 1, {}}, {0xFFFFFFFFull, 2, {}}, {0x8001, 3, {}}});
  GenDCContainer c;
  Recorder r;
  // The int key is widened with its sign to 64 bits, so -1 matches the all-ones TypeId and not
  // 0xFFFFFFFF.
  c.SetComponentTypeHandler(-1, r.Component("minus1"));
  c.SetComponentTypeHandler(0x8001, r.Component("meta"));
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  c.Dispatch();
  EXPECT_EQ(r.calls, (std::vector<std::string>{"minus1:ffffffffffffffff", "meta:8001"}));
}

TEST(GenDCContainerHandlers, EmptyContainerCallsNothing) {
  GenDCContainer c;
  Recorder r;
  c.SetComponentTypeHandler(0x8001, r.Component("meta"));
  EXPECT_TRUE(c.Dispatch());
  std::vector<uint8_t> b(56, 0);
  std::memcpy(b.data(), "GNDC", 4);
  Put16(b, 8, 0x1000);
  Put32(b, 12, 56);
  ASSERT_TRUE(c.SetData(b.data(), b.size(), false));
  EXPECT_TRUE(c.Dispatch());
  EXPECT_TRUE(r.calls.empty());
}

TEST(GenDCContainerHandlers, EmptyStoredHandlerThrowsAfterEarlierCalls) {
  auto t = Sample();
  GenDCContainer c;
  Recorder r;
  c.SetComponentHandler(0xF, r.Component("comp"));
  c.SetPartHandler(0xF, GenDCContainer::PartHandler{});
  ASSERT_TRUE(c.SetData(t.bytes.data(), t.bytes.size(), false));
  // The empty std::function throws only when its part is reached, so the component handler that
  // ran before it has already left its record.
  EXPECT_THROW(c.Dispatch(), std::bad_function_call);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"comp:1"}));
}
