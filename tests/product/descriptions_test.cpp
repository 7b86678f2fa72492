// The System and Interface descriptions as texts: schema-valid, every node
// reference resolves, the nodes by kind, the published digest and the names
// that no other node may refer to.

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <map>
#include <span>
#include <tuple>
#include <string>

#include "core/modules/GenTLDataStream.h"
#include "core/modules/GenTLLocalDevice.h"
#include "core/modules/RegisterDesc.h"
#include "product/GenApiXmlWriter.h"
#include "product/GenTLDataStreamOV.h"
#include "product/GenTLLocalDeviceOV.h"
#include "product/ModuleDescriptions.h"
#include "product/RemoteDeviceRegisterTable.h"
#include "tests/product/support/DescriptionCheck.h"
#include "tests/support/ExternalInput.h"

namespace QtlProductTest {
namespace {

using GenTLCore::Virel::GetDescription;
using GenTLCore::Virel::GetDescriptionSha1;
using M = GenTLCore::Virel::ModuleDescription;

// Expected shape of one module's description: label names the test instance, total is the node
// count, and kinds maps each node element name to its count.
struct DescriptionCase {
  const char* label;
  M module;
  int total;
  std::map<std::string, int> kinds;
  // Nodes that exist for a consumer to find by name only.
  std::vector<std::string> unreferenced;
};

// In each case the kind counts add up to total; for System, 3+2+7+1+7+5+3+12+8 = 48.
const DescriptionCase kCases[] = {
    {"System",
     M::System,
     48,
     {{"Category", 3}, {"Port", 2}, {"String", 7}, {"Enumeration", 1}, {"Integer", 7}, {"Command", 5},
      {"IntSwissKnife", 3}, {"IntReg", 12}, {"StringReg", 8}},
     {"TLDisplayName_Val", "EventTestValue", "DeviceFeaturePersistenceStart", "DeviceFeaturePersistenceEnd",
      "DeviceRegistersStreamingStart", "DeviceRegistersStreamingEnd"}},
    {"Interface",
     M::Interface,
     69,
     {{"Category", 3}, {"Port", 1}, {"String", 6}, {"Enumeration", 2}, {"Integer", 15}, {"Command", 6},
      {"IntSwissKnife", 4}, {"IntReg", 25}, {"StringReg", 7}},
     {"InterfaceDisplayName_Val", "DeviceFeaturePersistenceStart", "DeviceFeaturePersistenceEnd",
      "DeviceRegistersStreamingStart", "DeviceRegistersStreamingEnd"}},
    {"LocalDevice",
     M::LocalDevice,
     63,
     {{"Category", 6}, {"Port", 2}, {"String", 8}, {"Enumeration", 5}, {"Integer", 5}, {"Command", 6},
      {"IntSwissKnife", 4}, {"IntReg", 18}, {"StringReg", 9}},
     {"DeviceDisplayName_Val", "DeviceFeaturePersistenceStart", "DeviceFeaturePersistenceEnd",
      "DeviceRegistersStreamingStart", "DeviceRegistersStreamingEnd"}},
    {"DataStream",
     M::DataStream,
     50,
     {{"Category", 6}, {"Port", 2}, {"String", 1}, {"Enumeration", 4}, {"Integer", 10}, {"Command", 5},
      {"IntReg", 21}, {"StringReg", 1}},
     {"MagicReadZero_Val", "DeviceFeaturePersistenceStart", "DeviceFeaturePersistenceEnd",
      "DeviceRegistersStreamingStart", "DeviceRegistersStreamingEnd"}},
    {"RemoteDevice",
     M::RemoteDevice,
     260,
     {{"Category", 19}, {"Port", 5}, {"Integer", 35}, {"Float", 18}, {"Boolean", 12}, {"Command", 8}, {"String", 7},
      {"Enumeration", 36}, {"IntSwissKnife", 6}, {"SwissKnife", 1}, {"IntReg", 81}, {"FloatReg", 23},
      {"StringReg", 7}, {"Register", 2}},
     {"ComponentEnable_LockCalc", "IntensityFormats_AvailCalc", "RangeFormats_AvailCalc", "InternMode_Avail_Cal",
      "Scan3dCoordinateReferenceTranslationZ_ValCalc"}},
};

// gtest uses a PrintTo it finds for the parameter type, so messages name the case by its label
// instead of dumping its bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.label; }

class DescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(DescriptionTest, ValidatesAgainstTheGenApiSchema) {
  // The schema comes from outside the repository, and the message says where to put it or which
  // variable names its folder.
  const std::string schema = GenApiSchemaPath();
  QTL_REQUIRE_EXTERNAL_INPUT(QtlTestExternal::IsReadableFile(schema),
                             "GenApi schema not found: put GenApiSchema_Version_1_1.xsd at "
                                 << schema << " (or name its folder in QTL_GENAPI_DIR)");
  const std::string text = GetDescription(GetParam().module);
  ASSERT_FALSE(text.empty());
  // Comparing with an empty string puts whatever SchemaErrors reports into the failure message.
  EXPECT_EQ(SchemaErrors(text), "");
}

TEST_P(DescriptionTest, HasTheNodesOfEachKindAndEveryReferenceResolves) {
  // The text is parsed once, and every later check reads the counts and name maps that
  // InspectDescription gathered.
  const DescriptionNodes nodes = InspectDescription(GetDescription(GetParam().module));
  ASSERT_TRUE(nodes.parsed) << nodes.parseError;
  EXPECT_EQ(nodes.total, GetParam().total);
  EXPECT_EQ(nodes.countByKind, GetParam().kinds);
  EXPECT_TRUE(nodes.unresolved.empty()) << ::testing::PrintToString(nodes.unresolved);
  // Each of these names must exist and must appear in no reference, so a consumer can reach such a
  // node only by asking for it by name.
  for (const std::string& name : GetParam().unreferenced) {
    EXPECT_EQ(nodes.kindByName.count(name), 1u) << name;
    EXPECT_EQ(nodes.referenceCount.count(name), 0u) << name << " is referenced";
  }
}

TEST_P(DescriptionTest, PublishesTheDigestOfExactlyTheText) {
  const std::string text = GetDescription(GetParam().module);
  // Exactly one digest is published per module, and it must be the SHA-1 of the text byte for
  // byte; the text must also not end in a NUL byte.
  const auto digests = GetDescriptionSha1(GetParam().module);
  ASSERT_EQ(digests.size(), 1u);
  EXPECT_EQ(Sha1Hex(digests[0].data(), digests[0].size()), Sha1Hex(text));
  EXPECT_NE(text.back(), '\0');
}

// The name generator labels each instance by its case, giving names like
// Modules/DescriptionTest.PublishesTheDigestOfExactlyTheText/System.
INSTANTIATE_TEST_SUITE_P(Modules, DescriptionTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The register nodes on a module's own port against the register records
// that answer them: one node per record, of the record's kind, address,
// length, access and sign, and no node without a record.
struct RecordCase {
  const char* label;
  M module;
  // Name of the Port element whose register nodes are compared with the records.
  const char* port;
  std::vector<GenTLCore::RegisterDesc> records;
};

// Copies the first table's records followed by the second's, so both tables of a module are
// checked as one set.
std::vector<GenTLCore::RegisterDesc> Join(std::span<const GenTLCore::RegisterDesc> a,
                                          std::span<const GenTLCore::RegisterDesc> b) {
  std::vector<GenTLCore::RegisterDesc> all(a.begin(), a.end());
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// Maps a record's type to the element the description must use: strings to StringReg, both float
// widths to FloatReg, raw to Register, and any other type to IntReg.
std::string KindOf(const GenTLCore::RegisterDesc& r) {
  switch (r.type) {
    case GenTLCore::RegisterTypeString:
      return "StringReg";
    case GenTLCore::RegisterTypeFloat32:
    case GenTLCore::RegisterTypeFloat64:
      return "FloatReg";
    case GenTLCore::RegisterTypeRaw:
      return "Register";
    default:
      return "IntReg";
  }
}

// Any access other than read-only or write-only is expected as RW.
const char* AccessOf(const GenTLCore::RegisterDesc& r) {
  return r.access == GenTLCore::RegisterAccessRO ? "RO" : r.access == GenTLCore::RegisterAccessWO ? "WO" : "RW";
}

void ExpectNodesAreRecords(const std::string& text, const std::string& port,
                           const std::vector<GenTLCore::RegisterDesc>& records) {
  // Records are keyed by address, so if two records share an address only the later one stays in
  // the map.
  std::map<uint64_t, const GenTLCore::RegisterDesc*> byAddress;
  for (const auto& r : records) byAddress[r.address] = &r;
  // Nodes are counted per record ID, so a record with no node or with two nodes fails in the final
  // loop.
  std::map<int32_t, int> nodesPerRecord;
  for (const RegisterNode& node : RegisterNodesOnPort(text, port)) {
    const auto found = byAddress.find(node.address);
    // A node whose address matches no record is reported and skipped, and the remaining nodes are
    // still checked.
    if (found == byAddress.end()) {
      ADD_FAILURE() << node.name << " has no record";
      continue;
    }
    const GenTLCore::RegisterDesc& r = *found->second;
    nodesPerRecord[r.id]++;
    EXPECT_EQ(node.kind, KindOf(r)) << node.name;
    EXPECT_EQ(node.access, AccessOf(r)) << node.name;
    // A node with pLength gets its length from another node at run time, so only a fixed length is
    // compared with the record.
    if (node.pLength.empty()) {
      EXPECT_EQ(node.length, r.length) << node.name;
    }
    if (node.kind == "IntReg") {
      // Only the two signed integer types expect Signed, and every other IntReg must be Unsigned.
      const bool isSigned = r.type == GenTLCore::RegisterTypeInt32 || r.type == GenTLCore::RegisterTypeInt64;
      EXPECT_EQ(node.sign, isSigned ? "Signed" : "Unsigned") << node.name;
    }
  }
  // operator[] inserts zero for a record that no node reached, so a missing node shows as count 0
  // instead of being skipped.
  for (const auto& r : records) EXPECT_EQ(nodesPerRecord[r.id], 1) << "record " << r.id;
}

TEST(DescriptionRegisters, LocalDeviceAndDataStreamNodesAreTheirRecords) {
  // For each module, its RegisterTable joined with its CustomRegisterTable must match the nodes on
  // its own port one to one.
  const RecordCase cases[] = {
      {"LocalDevice", M::LocalDevice, "DevicePort",
       Join(GenTLCore::GenTLLocalDevice::RegisterTable(), GenTLCore::Virel::GenTLLocalDeviceOV::CustomRegisterTable())},
      {"DataStream", M::DataStream, "StreamPort",
       Join(GenTLCore::GenTLDataStream::RegisterTable(), GenTLCore::Virel::GenTLDataStreamOV::CustomRegisterTable())},
  };
  for (const RecordCase& c : cases) {
    // SCOPED_TRACE adds the case label to every failure raised inside the loop body.
    SCOPED_TRACE(c.label);
    ExpectNodesAreRecords(GetDescription(c.module), c.port, c.records);
  }
  // The signed ones, by name: the thread policy and priority registers.
  for (const auto& [module, port, names] :
       {std::tuple{M::LocalDevice, "DevicePort",
                   std::vector<std::string>{"DeviceEventsThreadSchedulingPolicy_Val", "DeviceEventsThreadPriority_Val"}},
        std::tuple{M::DataStream, "StreamPort",
                   std::vector<std::string>{"StreamThreadSchedulingPolicy_Val", "StreamThreadPriority_Val"}}}) {
    // This is compared as an ordered vector, so the names must come in the order
    // RegisterNodesOnPort returns them, and no other node may be signed.
    std::vector<std::string> signedNodes;
    for (const RegisterNode& node : RegisterNodesOnPort(GetDescription(module), port)) {
      if (node.sign == "Signed") signedNodes.push_back(node.name);
    }
    EXPECT_EQ(signedNodes, names);
  }
}

// The port "Device": one node per record of the remote device's register
// table, named as the record; the raw registers take their current length
// from the length registers; only the frame rate and the exposure time state
// a caching mode. A user-set load, a reset and a settings text invalidate
// the whole port.
TEST(DescriptionRegisters, RemoteDeviceNodesAreTheRegisterTable) {
  const std::string text = GetDescription(M::RemoteDevice);
  ExpectNodesAreRecords(text, "Device", GenTLCore::Virel::RemoteDeviceRegisterDescs());
  std::map<std::string, std::string> caching;
  for (const RegisterNode& node : RegisterNodesOnPort(text, "Device")) {
    // Finds the record by address with a linear scan; if two records share an address, the last
    // one wins.
    const GenTLCore::Virel::RemoteDeviceRegister* record = nullptr;
    for (const auto& r : GenTLCore::Virel::RemoteDeviceRegisterTable) {
      if (r.address == node.address) record = &r;
    }
    // ASSERT_NE leaves the test at the first node without a record, because the name check below
    // would otherwise dereference null.
    ASSERT_NE(record, nullptr) << node.name;
    EXPECT_EQ(node.name, record->name);
    // Only nodes that state a caching mode are collected, so the map comparison also shows that no
    // other node states one.
    if (!node.caching.empty()) caching[node.name] = node.caching;
    if (node.kind == "Register") {
      // A raw Register node must take its length from the node named after it with _Len appended,
      // for example GenDCDescriptor from GenDCDescriptor_Len.
      EXPECT_EQ(node.pLength, node.name + "_Len");
    }
  }
  EXPECT_EQ(caching, (std::map<std::string, std::string>{{"AcquisitionFrameRate_Val", "WriteAround"},
                                                         {"ExposureTime_Val", "WriteThrough"}}));

  // Port elements are not register nodes, so the text is parsed again here to read their
  // pInvalidator and ChunkID children directly.
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS);
  std::vector<std::string> portInvalidators;
  std::map<std::string, std::string> chunkIds;
  // Only Port elements that are direct children of the root are visited, in document order.
  for (const auto* node = document.RootElement()->FirstChildElement("Port"); node != nullptr;
       node = node->NextSiblingElement("Port")) {
    const std::string name = node->Attribute("Name");
    if (name == "Device") {
      for (const auto* i = node->FirstChildElement("pInvalidator"); i != nullptr;
           i = i->NextSiblingElement("pInvalidator")) {
        portInvalidators.push_back(i->GetText());
      }
    }
    // Only ports that have a ChunkID are recorded, so the map comparison below also shows that no
    // other port has one.
    if (const auto* id = node->FirstChildElement("ChunkID")) chunkIds[name] = id->GetText();
  }
  // The comparison is ordered, so the port must list its invalidators in exactly this order.
  EXPECT_EQ(portInvalidators, (std::vector<std::string>{"UserSetLoad_Val", "DeviceReset_Val", "SettingsWrite_Val"}));
  EXPECT_EQ(chunkIds, (std::map<std::string, std::string>{{"CRCChunkPort", "43523332"},
                                                          {"OvertriggerCounterChunkPort", "4F565452"},
                                                          {"TimestampChunkPort", "4E545054"}}));
  // Each chunk port must carry exactly one register node: eight bytes, read-only, at address 0 of
  // that port.
  for (const char* port : {"TimestampChunkPort", "OvertriggerCounterChunkPort", "CRCChunkPort"}) {
    const auto nodes = RegisterNodesOnPort(text, port);
    ASSERT_EQ(nodes.size(), 1u) << port;
    EXPECT_EQ(nodes[0].address, 0u);
    EXPECT_EQ(nodes[0].length, 8u);
    EXPECT_EQ(nodes[0].access, "RO");
  }
}

TEST(DescriptionFormulas, SurviveEscaping) {
  // The formulas hold '&' and '<'; a parser must read them back unchanged.
  const std::string text = GetDescription(M::System);
  // The raw text must hold the escaped form. EscapeAttribute must also escape the double quote,
  // which would otherwise end an attribute value.
  EXPECT_NE(text.find("<Formula>ANY_EXISTS &amp;&amp; (SELECTED&lt;=MAX)</Formula>"), std::string::npos);
  EXPECT_EQ(GenTLCore::Virel::GenApiXmlWriter::EscapeAttribute("a<\"&>"), "a&lt;&quot;&amp;&gt;");
}

TEST(DescriptionDigest, IsTheStandardSha1) {
  // The expected hex is the standard SHA-1 digest of "abc", a known answer that does not depend on
  // this code.
  const auto digest = GenTLCore::Virel::ComputeSha1("abc");
  EXPECT_EQ(Sha1Hex(digest.data(), digest.size()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace QtlProductTest
