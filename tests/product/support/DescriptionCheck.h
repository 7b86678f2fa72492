#pragma once
// Checks of a GenApi register description as a consumer would make them:
// schema validation with xmllint, the document's nodes by kind, and the
// node names that its p* elements refer to.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace QtlProductTest {

struct DescriptionNodes {
  bool parsed = false;
  std::string parseError;
  // Kind (element name) -> number of top-level nodes of that kind.
  std::map<std::string, int> countByKind;
  int total = 0;
  // Every top-level node by name -> its kind.
  std::map<std::string, std::string> kindByName;
  // "element of node -> missing name" for each p* reference that names no node.
  std::vector<std::string> unresolved;
  // Names referenced by some p* element of another node.
  std::map<std::string, int> referenceCount;
};

DescriptionNodes InspectDescription(const std::string& text);

// The register nodes (IntReg, FloatReg, StringReg, Register) of a
// description that lie on `port`.
struct RegisterNode {
  std::string name;
  std::string kind;
  bool standard = false;
  uint64_t address = 0;
  size_t length = 0;     // 0 with pLength
  std::string pLength;   // the node giving a variable length
  std::string access;
  std::string sign;      // IntReg only; empty when not stated
  std::string caching;   // empty when not stated
  std::vector<std::string> invalidators;
};
std::vector<RegisterNode> RegisterNodesOnPort(const std::string& text, const std::string& port);

// The GenApi 1.1 schema file: in the folder named by the environment
// variable QTL_GENAPI_DIR when set, else in the folder the build was
// configured with (CMake cache variable QTL_GENAPI_DIR; by default the team's
// shared folder beside the repository, ../shared/genapi).
std::string GenApiSchemaPath();

// Runs xmllint against the GenApi 1.1 schema; empty when valid, else its output.
std::string SchemaErrors(const std::string& text);

// Lower-case hexadecimal SHA-1 of the bytes.
std::string Sha1Hex(const std::string& bytes);
std::string Sha1Hex(const unsigned char* digest, size_t size);

}  // namespace QtlProductTest
