// The System and Interface descriptions as texts: schema-valid, every node
// reference resolves, the nodes by kind, the published digest and the names
// that no other node may refer to.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "product/GenApiXmlWriter.h"
#include "product/ModuleDescriptions.h"
#include "tests/product/support/DescriptionCheck.h"
#include "tests/support/ExternalInput.h"

namespace QtlProductTest {
namespace {

using GenTLCore::Virel::GetDescription;
using GenTLCore::Virel::GetDescriptionSha1;
using M = GenTLCore::Virel::ModuleDescription;

struct DescriptionCase {
  const char* label;
  M module;
  int total;
  std::map<std::string, int> kinds;
  // Nodes that exist for a consumer to find by name only.
  std::vector<std::string> unreferenced;
};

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
};

class DescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(DescriptionTest, ValidatesAgainstTheGenApiSchema) {
  const std::string schema = GenApiSchemaPath();
  QTL_REQUIRE_EXTERNAL_INPUT(QtlTestExternal::IsReadableFile(schema),
                             "GenApi schema not found: put GenApiSchema_Version_1_1.xsd at "
                                 << schema << " (or name its folder in QTL_GENAPI_DIR)");
  const std::string text = GetDescription(GetParam().module);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(SchemaErrors(text), "");
}

TEST_P(DescriptionTest, HasTheNodesOfEachKindAndEveryReferenceResolves) {
  const DescriptionNodes nodes = InspectDescription(GetDescription(GetParam().module));
  ASSERT_TRUE(nodes.parsed) << nodes.parseError;
  EXPECT_EQ(nodes.total, GetParam().total);
  EXPECT_EQ(nodes.countByKind, GetParam().kinds);
  EXPECT_TRUE(nodes.unresolved.empty()) << ::testing::PrintToString(nodes.unresolved);
  for (const std::string& name : GetParam().unreferenced) {
    EXPECT_EQ(nodes.kindByName.count(name), 1u) << name;
    EXPECT_EQ(nodes.referenceCount.count(name), 0u) << name << " is referenced";
  }
}

TEST_P(DescriptionTest, PublishesTheDigestOfExactlyTheText) {
  const std::string text = GetDescription(GetParam().module);
  const auto digests = GetDescriptionSha1(GetParam().module);
  ASSERT_EQ(digests.size(), 1u);
  EXPECT_EQ(Sha1Hex(digests[0].data(), digests[0].size()), Sha1Hex(text));
  EXPECT_NE(text.back(), '\0');
}

INSTANTIATE_TEST_SUITE_P(Modules, DescriptionTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DescriptionFormulas, SurviveEscaping) {
  // The formulas hold '&' and '<'; a parser must read them back unchanged.
  const std::string text = GetDescription(M::System);
  EXPECT_NE(text.find("<Formula>ANY_EXISTS &amp;&amp; (SELECTED&lt;=MAX)</Formula>"), std::string::npos);
  EXPECT_EQ(GenTLCore::Virel::GenApiXmlWriter::EscapeAttribute("a<\"&>"), "a&lt;&quot;&amp;&gt;");
}

TEST(DescriptionDigest, IsTheStandardSha1) {
  const auto digest = GenTLCore::Virel::ComputeSha1("abc");
  EXPECT_EQ(Sha1Hex(digest.data(), digest.size()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace QtlProductTest
