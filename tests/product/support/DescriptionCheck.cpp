/*
 * Inspects a GenApi register description the way a consumer would. InspectDescription parses the
 * text with tinyxml2 and tallies top-level nodes by element name and by Name. It resolves every p*
 * reference against those names only once all nodes are known. RegisterNodesOnPort lists the
 * register nodes of one port with their address, length and access fields. SchemaErrors writes the
 * text to a temporary file and runs xmllint on it against the schema that GenApiSchemaPath finds,
 * while Sha1Hex turns bytes or a ready digest into lower-case hexadecimal.
 */
#include "tests/product/support/DescriptionCheck.h"

#include <openssl/sha.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace QtlProductTest {

namespace {

// Collects the p* references below `element` (enumeration entries included).
void CollectReferences(const tinyxml2::XMLElement* element, const std::string& owner, DescriptionNodes& nodes,
                       std::vector<std::pair<std::string, std::string>>& references) {
  // Recurses through all descendants, but each reference is filed under the top-level owner, so a
  // pValue inside an EnumEntry of node Mode reads "Mode/pValue". An element counts as a reference
  // when its name is 'p' plus at least one character and it has text.
  for (const auto* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    const std::string name = child->Name();
    if (name.size() > 1 && name[0] == 'p' && child->GetText() != nullptr) {
      references.emplace_back(owner + "/" + name, child->GetText());
    }
    CollectReferences(child, owner, nodes, references);
  }
}

}  // namespace

DescriptionNodes InspectDescription(const std::string& text) {
  DescriptionNodes nodes;
  tinyxml2::XMLDocument document;
  if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    nodes.parseError = document.ErrorStr();
    return nodes;
  }
  const tinyxml2::XMLElement* root = document.RootElement();
  if (root == nullptr || std::string(root->Name()) != "RegisterDescription") {
    nodes.parseError = "no RegisterDescription root";
    return nodes;
  }
  nodes.parsed = true;
  std::vector<std::pair<std::string, std::string>> references;
  for (const auto* node = root->FirstChildElement(); node != nullptr; node = node->NextSiblingElement()) {
    const char* name = node->Attribute("Name");
    const std::string owner = name != nullptr ? name : "?";
    // A duplicate name keeps the kind of its last node in kindByName while total counts both; a
    // node without a Name is filed under "?".
    nodes.countByKind[node->Name()]++;
    nodes.total++;
    nodes.kindByName[owner] = node->Name();
    CollectReferences(node, owner, nodes, references);
  }
  // Resolved after the loop, so a reference to a node declared later still resolves; for example,
  // <Integer Name="Width"><pValue>WidthReg</pValue></Integer> with no WidthReg node gives
  // "Width/pValue -> WidthReg". referenceCount also counts targets that do not resolve.
  for (const auto& [where, target] : references) {
    if (nodes.kindByName.count(target) == 0) nodes.unresolved.push_back(where + " -> " + target);
    nodes.referenceCount[target]++;
  }
  return nodes;
}

std::vector<RegisterNode> RegisterNodesOnPort(const std::string& text, const std::string& port) {
  std::vector<RegisterNode> registers;
  tinyxml2::XMLDocument document;
  if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return registers;
  for (const auto* node = document.RootElement()->FirstChildElement(); node != nullptr;
       node = node->NextSiblingElement()) {
    RegisterNode reg;
    reg.kind = node->Name();
    if (reg.kind != "IntReg" && reg.kind != "StringReg" && reg.kind != "FloatReg" && reg.kind != "Register") continue;
    const auto* pPort = node->FirstChildElement("pPort");
    // The pPort text must equal port exactly; registers without a pPort are skipped.
    if (pPort == nullptr || pPort->GetText() == nullptr || port != pPort->GetText()) continue;
    const auto text = [node](const char* element) {
      const auto* child = node->FirstChildElement(element);
      return child != nullptr && child->GetText() != nullptr ? std::string(child->GetText()) : std::string();
    };
    reg.name = node->Attribute("Name");
    // The two-argument Attribute of tinyxml2 returns non-null only when the attribute has exactly
    // that value.
    reg.standard = node->Attribute("NameSpace", "Standard") != nullptr;
    // Base 0 accepts hexadecimal with a 0x prefix, so "0x1000" gives 4096; an absent element gives
    // the empty string and so 0.
    reg.address = std::strtoull(text("Address").c_str(), nullptr, 0);
    reg.length = std::strtoull(text("Length").c_str(), nullptr, 0);
    reg.pLength = text("pLength");
    reg.access = text("AccessMode");
    reg.sign = text("Sign");
    reg.caching = text("Cachable");
    for (const auto* i = node->FirstChildElement("pInvalidator"); i != nullptr;
         i = i->NextSiblingElement("pInvalidator")) {
      if (i->GetText() != nullptr) reg.invalidators.push_back(i->GetText());
    }
    registers.push_back(reg);
  }
  return registers;
}

std::string GenApiSchemaPath() {
  const char* dir = std::getenv("QTL_GENAPI_DIR");
  // The environment variable wins only when it is set and non-empty; otherwise the path the build
  // defined as QTL_GENAPI_DIR is used.
  const std::string folder = dir != nullptr && *dir != '\0' ? dir : QTL_GENAPI_DIR;
  return folder + "/GenApiSchema_Version_1_1.xsd";
}

std::string SchemaErrors(const std::string& text) {
  char xmlPath[] = "/tmp/qtl_description_XXXXXX";
  // mkstemp creates the file under a unique name in place of XXXXXX; the descriptor is closed and
  // the file is rewritten through a stream.
  const int fd = mkstemp(xmlPath);
  if (fd < 0) return "cannot create a temporary file";
  close(fd);
  { std::ofstream(xmlPath, std::ios::binary) << text; }
  const std::string outPath = std::string(xmlPath) + ".out";
  // --nonet keeps xmllint from fetching anything over the network; stdout and stderr both go to
  // the .out file.
  const std::string command = std::string("xmllint --nonet --noout --schema '") + GenApiSchemaPath() + "' '" + xmlPath +
                              "' > '" + outPath + "' 2>&1";
  const int status = std::system(command.c_str());
  std::string output;
  {
    std::ifstream in(outPath);
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(xmlPath);
  std::remove(outPath.c_str());
  // Exit status 0 means valid; a failure that printed nothing still returns a non-empty message,
  // so callers can test for emptiness alone.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return output.empty() ? "xmllint failed to run" : output;
}

std::string Sha1Hex(const unsigned char* digest, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    // High nibble first: the byte 0xA5 becomes "a5".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string Sha1Hex(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  // SHA_DIGEST_LENGTH is 20, giving 40 hex characters.
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return Sha1Hex(digest, sizeof digest);
}

}  // namespace QtlProductTest
