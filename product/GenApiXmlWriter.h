#pragma once
// A small writer for GenApi 1.1 register descriptions: one function per node
// kind, each taking a plain record of the node's elements. Elements are
// written in the order of the GenApi 1.1 schema (strict consumers validate
// against it); an empty text or an absent value leaves its element out.
// Element texts and attribute values are escaped.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace GenTLCore::Virel {

enum class GenApiVisibility { Unset, Beginner, Expert, Guru, Invisible };
enum class GenApiAccess { Unset, RO, WO, RW };
enum class GenApiCaching { Unset, WriteThrough, WriteAround, NoCache };
enum class GenApiSign { Unset, Signed, Unsigned };

// The elements every node kind shares, and its attributes.
struct GenApiNode {
  std::string name;
  bool standard = false;  // NameSpace "Standard", else "Custom"
  std::string toolTip;
  std::string description;
  std::string displayName;
  GenApiVisibility visibility = GenApiVisibility::Unset;
  std::string eventId;  // hexadecimal digits without prefix
  std::string pIsImplemented;
  std::string pIsAvailable;
  std::string pIsLocked;
  GenApiAccess imposedAccess = GenApiAccess::Unset;
  // Written where the node kind places it (after the shared elements for
  // features, at the end of the register elements for registers).
  std::vector<std::string> pInvalidators;
};

struct GenApiDocument {
  std::string modelName;
  std::string vendorName;
  std::string toolTip;
  std::string standardNameSpace = "None";
  uint32_t majorVersion = 1;
  uint32_t minorVersion = 0;
  uint32_t subMinorVersion = 0;
  std::string productGuid;
  std::string versionGuid;
};

struct GenApiCategory {
  GenApiNode node;
  std::vector<std::string> features;
};

// A value that is a constant or the name of another node.
struct GenApiIntValue {
  std::optional<int64_t> value;
  std::string pValue;
};

struct GenApiInteger {
  GenApiNode node;
  bool streamable = false;
  GenApiIntValue value;
  // Indexed form (used when pIndex is set): constants or node names by index,
  // then a default.
  std::string pIndex;
  std::vector<std::pair<int64_t, int64_t>> valueIndexed;
  std::vector<std::pair<int64_t, std::string>> pValueIndexed;
  GenApiIntValue valueDefault;
  GenApiIntValue min;
  GenApiIntValue max;
  GenApiIntValue inc;
  std::string unit;
  std::string representation;
  std::vector<std::string> pSelected;
};

// A floating-point constant or the name of another node.
struct GenApiFloatValue {
  std::optional<double> value;
  std::string pValue;
};

struct GenApiFloat {
  GenApiNode node;
  bool streamable = false;
  GenApiFloatValue value;
  // Indexed form (used when pIndex is set), as for GenApiInteger.
  std::string pIndex;
  std::vector<std::pair<int64_t, double>> valueIndexed;
  std::vector<std::pair<int64_t, std::string>> pValueIndexed;
  GenApiFloatValue valueDefault;
  GenApiFloatValue min;
  GenApiFloatValue max;
  GenApiFloatValue inc;
  std::string unit;
  std::string representation;
  std::string displayNotation;
  std::optional<int64_t> displayPrecision;
};

struct GenApiCommand {
  GenApiNode node;
  GenApiIntValue value;
  GenApiIntValue commandValue;
  std::optional<uint64_t> pollingTime;
};

struct GenApiBoolean {
  GenApiNode node;
  bool streamable = false;
  GenApiIntValue value;
  std::optional<int64_t> onValue;
  std::optional<int64_t> offValue;
  std::vector<std::string> pSelected;
};

struct GenApiString {
  GenApiNode node;
  bool streamable = false;
  std::optional<std::string> value;
  std::string pValue;
};

struct GenApiEnumEntry {
  GenApiNode node;
  int64_t value = 0;
};

struct GenApiEnumeration {
  GenApiNode node;
  bool streamable = false;
  std::vector<GenApiEnumEntry> entries;
  GenApiIntValue value;
  std::vector<std::string> pSelected;
  std::optional<uint64_t> pollingTime;
};

struct GenApiSwissKnifeVariable {
  std::string name;
  std::string node;
};

struct GenApiIntSwissKnife {
  GenApiNode node;
  std::vector<GenApiSwissKnifeVariable> variables;
  std::string formula;
  std::string unit;
  std::string representation;
};

// The floating-point formula node.
struct GenApiSwissKnife {
  GenApiNode node;
  std::vector<GenApiSwissKnifeVariable> variables;
  std::string formula;
  std::string unit;
};

struct GenApiPort {
  GenApiNode node;
  std::string chunkId;  // hexadecimal digits without prefix
  std::optional<bool> swapEndianess;
  std::optional<bool> cacheChunkData;
};

// What IntReg, StringReg, FloatReg and Register share.
struct GenApiRegister {
  GenApiNode node;
  bool streamable = false;
  uint64_t address = 0;
  uint64_t length = 0;
  std::string pLength;  // when set, the node whose value is the current length
  GenApiAccess accessMode = GenApiAccess::RO;
  std::string pPort;
  GenApiCaching cachable = GenApiCaching::Unset;
  std::optional<uint64_t> pollingTime;
};

struct GenApiIntReg {
  GenApiRegister reg;
  GenApiSign sign = GenApiSign::Unset;
  bool bigEndian = false;
  std::string unit;
  std::string representation;
  std::vector<std::string> pSelected;
};

struct GenApiFloatReg {
  GenApiRegister reg;
  bool bigEndian = false;
  std::string unit;
  std::string representation;
};

class GenApiXmlWriter {
 public:
  // Appends to `out`, which the writer does not own.
  explicit GenApiXmlWriter(std::string& out) : out_(out) {}

  void Begin(const GenApiDocument& document);
  void End();

  void Category(const GenApiCategory& category);
  void Integer(const GenApiInteger& integer);
  void Command(const GenApiCommand& command);
  void Boolean(const GenApiBoolean& boolean);
  void String(const GenApiString& string);
  void Enumeration(const GenApiEnumeration& enumeration);
  void IntSwissKnife(const GenApiIntSwissKnife& swissKnife);
  void Float(const GenApiFloat& value);
  void SwissKnife(const GenApiSwissKnife& swissKnife);
  void Port(const GenApiPort& port);
  void IntReg(const GenApiIntReg& intReg);
  void StringReg(const GenApiRegister& stringReg);
  void FloatReg(const GenApiFloatReg& floatReg);
  void Register(const GenApiRegister& reg);

  // XML escaping of element text (&, <, >) and of attribute values (also ").
  static std::string EscapeText(const std::string& text);
  static std::string EscapeAttribute(const std::string& text);
  // The shortest text that reads back as the same double ("0.01", "100").
  static std::string FloatText(double value);

 private:
  void Open(const char* kind, const GenApiNode& node, int depth);
  void Close(const char* kind, int depth);
  void Element(const char* name, const std::string& text, int depth);
  void OptionalElement(const char* name, const std::string& text, int depth);
  void Number(const char* name, int64_t value, int depth);
  void Hex(const char* name, uint64_t value, int depth);
  void FloatNumber(const char* name, double value, int depth);
  void FloatValue(const char* constantName, const char* nodeName, const GenApiFloatValue& value, int depth);
  void Variables(const std::vector<GenApiSwissKnifeVariable>& variables, int depth);
  void NodeElements(const GenApiNode& node, int depth);
  void Invalidators(const GenApiNode& node, int depth);
  void Streamable(bool streamable, int depth);
  void IntValue(const char* constantName, const char* nodeName, const GenApiIntValue& value, int depth);
  void Selected(const std::vector<std::string>& selected, int depth);
  void RegisterElements(const GenApiRegister& reg, int depth);
  void Indent(int depth);

  std::string& out_;
};

}  // namespace GenTLCore::Virel
