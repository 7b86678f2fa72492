/*
 * Serializes GenApi 1.1 node records as XML text appended to a string the caller owns. Call Begin
 * first, which opens the root element, then any node functions, then End, which closes it. Each
 * node function writes one node at depth 1: Open, the shared elements, its kind's own elements,
 * then Close. Children sit at depth 2, and enum entries' children at 3. Empty strings, empty
 * optionals and Unset enums leave their elements out. When a value carries both a node name and a
 * constant, only the node name is written.
 */
#include "product/GenApiXmlWriter.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace GenTLCore::Virel {

namespace {

// Unset maps to an empty name; callers test for Unset first, so no empty Visibility element is
// written.
const char* VisibilityName(GenApiVisibility visibility) {
  switch (visibility) {
    case GenApiVisibility::Beginner:
      return "Beginner";
    case GenApiVisibility::Expert:
      return "Expert";
    case GenApiVisibility::Guru:
      return "Guru";
    case GenApiVisibility::Invisible:
      return "Invisible";
    case GenApiVisibility::Unset:
      break;
  }
  return "";
}

// Unset gives an empty name; NodeElements skips Unset, and RegisterElements maps it to RO before
// calling.
const char* AccessName(GenApiAccess access) {
  switch (access) {
    case GenApiAccess::RO:
      return "RO";
    case GenApiAccess::WO:
      return "WO";
    case GenApiAccess::RW:
      return "RW";
    case GenApiAccess::Unset:
      break;
  }
  return "";
}

// Unset gives an empty name; RegisterElements writes Cachable only when it is set.
const char* CachingName(GenApiCaching caching) {
  switch (caching) {
    case GenApiCaching::WriteThrough:
      return "WriteThrough";
    case GenApiCaching::WriteAround:
      return "WriteAround";
    case GenApiCaching::NoCache:
      return "NoCache";
    case GenApiCaching::Unset:
      break;
  }
  return "";
}

}  // namespace

// Quotes pass through because element text needs no quote escaping, e.g. a<b & "c" becomes a&lt;b
// &amp; "c". The reservation is only a lower bound, since each entity adds characters.
std::string GenApiXmlWriter::EscapeText(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Quotes are replaced after EscapeText, so the & of &quot; is not escaped a second time. The
// reverse order would give &amp;quot;.
std::string GenApiXmlWriter::EscapeAttribute(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : EscapeText(text)) {
    if (c == '"') {
      escaped += "&quot;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string GenApiXmlWriter::FloatText(double value) {
  char text[32];
  // to_chars writes no terminator, so the string is built from the range ending at result.ptr.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Two spaces per level, so depth 2 gives four spaces.
void GenApiXmlWriter::Indent(int depth) { out_.append(static_cast<size_t>(depth) * 2, ' '); }

// The schema version attributes are fixed at 1.1.0, while MajorVersion, MinorVersion and
// SubMinorVersion come from the document as unescaped decimal digits. The root tag gets no indent.
void GenApiXmlWriter::Begin(const GenApiDocument& d) {
  out_ += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out_ += "<RegisterDescription xmlns=\"http://www.genicam.org/GenApi/Version_1_1\"";
  out_ += " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
  out_ +=
      " xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
      "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\"";
  out_ += " ModelName=\"" + EscapeAttribute(d.modelName) + "\"";
  out_ += " VendorName=\"" + EscapeAttribute(d.vendorName) + "\"";
  out_ += " ToolTip=\"" + EscapeAttribute(d.toolTip) + "\"";
  out_ += " StandardNameSpace=\"" + EscapeAttribute(d.standardNameSpace) + "\"";
  out_ += " SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\"";
  out_ += " MajorVersion=\"" + std::to_string(d.majorVersion) + "\"";
  out_ += " MinorVersion=\"" + std::to_string(d.minorVersion) + "\"";
  out_ += " SubMinorVersion=\"" + std::to_string(d.subMinorVersion) + "\"";
  out_ += " ProductGuid=\"" + EscapeAttribute(d.productGuid) + "\"";
  out_ += " VersionGuid=\"" + EscapeAttribute(d.versionGuid) + "\">\n";
}

void GenApiXmlWriter::End() { out_ += "</RegisterDescription>\n"; }

// Writes the node's Name attribute and a NameSpace chosen by node.standard; callers put the node's
// children one level deeper.
void GenApiXmlWriter::Open(const char* kind, const GenApiNode& node, int depth) {
  Indent(depth);
  out_ += '<';
  out_ += kind;
  out_ += " Name=\"" + EscapeAttribute(node.name) + "\"";
  out_ += node.standard ? " NameSpace=\"Standard\"" : " NameSpace=\"Custom\"";
  out_ += ">\n";
}

void GenApiXmlWriter::Close(const char* kind, int depth) {
  Indent(depth);
  out_ += "</";
  out_ += kind;
  out_ += ">\n";
}

// Only the text is escaped, since element names are literals in this file. An empty text still
// gives an empty element, e.g. <Formula></Formula>.
void GenApiXmlWriter::Element(const char* name, const std::string& text, int depth) {
  Indent(depth);
  out_ += '<';
  out_ += name;
  out_ += '>';
  out_ += EscapeText(text);
  out_ += "</";
  out_ += name;
  out_ += ">\n";
}

void GenApiXmlWriter::OptionalElement(const char* name, const std::string& text, int depth) {
  if (!text.empty()) Element(name, text, depth);
}

void GenApiXmlWriter::Number(const char* name, int64_t value, int depth) {
  Element(name, std::to_string(value), depth);
}

// Uppercase digits after 0x, e.g. 0x1A2B. The buffer holds 0x, 16 digits and the terminator.
void GenApiXmlWriter::Hex(const char* name, uint64_t value, int depth) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, value);
  Element(name, text, depth);
}

// Schema order of the shared elements: ToolTip, Description, DisplayName,
// Visibility, (DocuURL, IsDeprecated), EventID, pIsImplemented,
// pIsAvailable, pIsLocked, (pBlockPolling), ImposedAccessMode.
void GenApiXmlWriter::FloatNumber(const char* name, double value, int depth) {
  Element(name, FloatText(value), depth);
}

// A node name wins over a constant, so { value 2.5, pValue "Gain" } writes <pValue>Gain</pValue>.
// When neither is set, nothing is written.
void GenApiXmlWriter::FloatValue(const char* constantName, const char* nodeName, const GenApiFloatValue& value,
                                 int depth) {
  if (!value.pValue.empty()) {
    Element(nodeName, value.pValue, depth);
  } else if (value.value) {
    FloatNumber(constantName, *value.value, depth);
  }
}

// The variable's name is escaped as an attribute and the node name it refers to as text.
void GenApiXmlWriter::Variables(const std::vector<GenApiSwissKnifeVariable>& variables, int depth) {
  for (const GenApiSwissKnifeVariable& variable : variables) {
    Indent(depth);
    out_ +=
        "<pVariable Name=\"" + EscapeAttribute(variable.name) + "\">" + EscapeText(variable.node) + "</pVariable>\n";
  }
}

// Visibility and ImposedAccessMode are written only when not Unset, so their name functions never
// return an empty name here.
void GenApiXmlWriter::NodeElements(const GenApiNode& node, int depth) {
  OptionalElement("ToolTip", node.toolTip, depth);
  OptionalElement("Description", node.description, depth);
  OptionalElement("DisplayName", node.displayName, depth);
  if (node.visibility != GenApiVisibility::Unset) Element("Visibility", VisibilityName(node.visibility), depth);
  OptionalElement("EventID", node.eventId, depth);
  OptionalElement("pIsImplemented", node.pIsImplemented, depth);
  OptionalElement("pIsAvailable", node.pIsAvailable, depth);
  OptionalElement("pIsLocked", node.pIsLocked, depth);
  if (node.imposedAccess != GenApiAccess::Unset) Element("ImposedAccessMode", AccessName(node.imposedAccess), depth);
}

void GenApiXmlWriter::Invalidators(const GenApiNode& node, int depth) {
  for (const std::string& invalidator : node.pInvalidators) Element("pInvalidator", invalidator, depth);
}

// Only a true value is written, as Yes; false leaves the element out rather than writing No.
void GenApiXmlWriter::Streamable(bool streamable, int depth) {
  if (streamable) Element("Streamable", "Yes", depth);
}

// Same precedence as FloatValue: a node name, else a constant, else nothing.
void GenApiXmlWriter::IntValue(const char* constantName, const char* nodeName, const GenApiIntValue& value, int depth) {
  if (!value.pValue.empty()) {
    Element(nodeName, value.pValue, depth);
  } else if (value.value) {
    Number(constantName, *value.value, depth);
  }
}

void GenApiXmlWriter::Selected(const std::vector<std::string>& selected, int depth) {
  for (const std::string& name : selected) Element("pSelected", name, depth);
}

void GenApiXmlWriter::Category(const GenApiCategory& c) {
  Open("Category", c.node, 1);
  NodeElements(c.node, 2);
  Invalidators(c.node, 2);
  for (const std::string& feature : c.features) Element("pFeature", feature, 2);
  Close("Category", 1);
}

void GenApiXmlWriter::Integer(const GenApiInteger& i) {
  Open("Integer", i.node, 1);
  NodeElements(i.node, 2);
  Invalidators(i.node, 2);
  Streamable(i.streamable, 2);
  // When pIndex is set, the indexed form replaces Value, and i.value is not written. The order is
  // pIndex, every ValueIndexed, every pValueIndexed, then the default.
  if (!i.pIndex.empty()) {
    Element("pIndex", i.pIndex, 2);
    for (const auto& [index, value] : i.valueIndexed) {
      Indent(2);
      // Index and value are decimal integers, which need no escaping.
      out_ += "<ValueIndexed Index=\"" + std::to_string(index) + "\">" + std::to_string(value) + "</ValueIndexed>\n";
    }
    for (const auto& [index, name] : i.pValueIndexed) {
      Indent(2);
      out_ += "<pValueIndexed Index=\"" + std::to_string(index) + "\">" + EscapeText(name) + "</pValueIndexed>\n";
    }
    IntValue("ValueDefault", "pValueDefault", i.valueDefault, 2);
  } else {
    IntValue("Value", "pValue", i.value, 2);
  }
  IntValue("Min", "pMin", i.min, 2);
  IntValue("Max", "pMax", i.max, 2);
  IntValue("Inc", "pInc", i.inc, 2);
  OptionalElement("Unit", i.unit, 2);
  OptionalElement("Representation", i.representation, 2);
  Selected(i.pSelected, 2);
  Close("Integer", 1);
}

void GenApiXmlWriter::Command(const GenApiCommand& c) {
  Open("Command", c.node, 1);
  NodeElements(c.node, 2);
  Invalidators(c.node, 2);
  IntValue("Value", "pValue", c.value, 2);
  IntValue("CommandValue", "pCommandValue", c.commandValue, 2);
  // The cast lets Number's decimal text be reused for the unsigned polling time.
  if (c.pollingTime) Number("PollingTime", static_cast<int64_t>(*c.pollingTime), 2);
  Close("Command", 1);
}

void GenApiXmlWriter::Boolean(const GenApiBoolean& b) {
  Open("Boolean", b.node, 1);
  NodeElements(b.node, 2);
  Invalidators(b.node, 2);
  Streamable(b.streamable, 2);
  // A node name wins. Otherwise any nonzero constant is written as 1, e.g. 5 gives
  // <Value>1</Value>.
  if (!b.value.pValue.empty()) {
    Element("pValue", b.value.pValue, 2);
  } else if (b.value.value) {
    // The digit form of xs:boolean, which every GenApi reader takes as a
    // number as well.
    Element("Value", *b.value.value != 0 ? "1" : "0", 2);
  }
  if (b.onValue) Number("OnValue", *b.onValue, 2);
  if (b.offValue) Number("OffValue", *b.offValue, 2);
  Selected(b.pSelected, 2);
  Close("Boolean", 1);
}

void GenApiXmlWriter::String(const GenApiString& s) {
  Open("String", s.node, 1);
  NodeElements(s.node, 2);
  Invalidators(s.node, 2);
  Streamable(s.streamable, 2);
  if (!s.pValue.empty()) {
    Element("pValue", s.pValue, 2);
  } else {
    // Without pValue a Value element is always written, empty when no value is set.
    Element("Value", s.value.value_or(std::string()), 2);
  }
  Close("String", 1);
}

void GenApiXmlWriter::Enumeration(const GenApiEnumeration& e) {
  Open("Enumeration", e.node, 1);
  NodeElements(e.node, 2);
  Invalidators(e.node, 2);
  Streamable(e.streamable, 2);
  // Each entry's Value is always written, 0 when left at its default.
  for (const GenApiEnumEntry& entry : e.entries) {
    Open("EnumEntry", entry.node, 2);
    NodeElements(entry.node, 3);
    Invalidators(entry.node, 3);
    Number("Value", entry.value, 3);
    Close("EnumEntry", 2);
  }
  IntValue("Value", "pValue", e.value, 2);
  Selected(e.pSelected, 2);
  if (e.pollingTime) Number("PollingTime", static_cast<int64_t>(*e.pollingTime), 2);
  Close("Enumeration", 1);
}

void GenApiXmlWriter::IntSwissKnife(const GenApiIntSwissKnife& k) {
  Open("IntSwissKnife", k.node, 1);
  NodeElements(k.node, 2);
  Invalidators(k.node, 2);
  Variables(k.variables, 2);
  // Formula is written even when empty, unlike Unit and Representation.
  Element("Formula", k.formula, 2);
  OptionalElement("Unit", k.unit, 2);
  OptionalElement("Representation", k.representation, 2);
  Close("IntSwissKnife", 1);
}

void GenApiXmlWriter::SwissKnife(const GenApiSwissKnife& k) {
  Open("SwissKnife", k.node, 1);
  NodeElements(k.node, 2);
  Invalidators(k.node, 2);
  Variables(k.variables, 2);
  Element("Formula", k.formula, 2);
  OptionalElement("Unit", k.unit, 2);
  Close("SwissKnife", 1);
}

void GenApiXmlWriter::Float(const GenApiFloat& f) {
  Open("Float", f.node, 1);
  NodeElements(f.node, 2);
  Invalidators(f.node, 2);
  Streamable(f.streamable, 2);
  if (!f.pIndex.empty()) {
    Element("pIndex", f.pIndex, 2);
    for (const auto& [index, value] : f.valueIndexed) {
      Indent(2);
      out_ += "<ValueIndexed Index=\"" + std::to_string(index) + "\">" + FloatText(value) + "</ValueIndexed>\n";
    }
    for (const auto& [index, name] : f.pValueIndexed) {
      Indent(2);
      out_ += "<pValueIndexed Index=\"" + std::to_string(index) + "\">" + EscapeText(name) + "</pValueIndexed>\n";
    }
    FloatValue("ValueDefault", "pValueDefault", f.valueDefault, 2);
  } else {
    FloatValue("Value", "pValue", f.value, 2);
  }
  FloatValue("Min", "pMin", f.min, 2);
  FloatValue("Max", "pMax", f.max, 2);
  FloatValue("Inc", "pInc", f.inc, 2);
  OptionalElement("Unit", f.unit, 2);
  OptionalElement("Representation", f.representation, 2);
  OptionalElement("DisplayNotation", f.displayNotation, 2);
  if (f.displayPrecision) Number("DisplayPrecision", *f.displayPrecision, 2);
  Close("Float", 1);
}

void GenApiXmlWriter::Port(const GenApiPort& p) {
  Open("Port", p.node, 1);
  NodeElements(p.node, 2);
  Invalidators(p.node, 2);
  OptionalElement("ChunkID", p.chunkId, 2);
  // Each flag is written as Yes or No only when it has a value.
  if (p.swapEndianess) Element("SwapEndianess", *p.swapEndianess ? "Yes" : "No", 2);
  if (p.cacheChunkData) Element("CacheChunkData", *p.cacheChunkData ? "Yes" : "No", 2);
  Close("Port", 1);
}

// Schema order: shared elements, Streamable, Address, Length, AccessMode,
// pPort, Cachable, PollingTime, pInvalidator.
void GenApiXmlWriter::RegisterElements(const GenApiRegister& r, int depth) {
  // A set pLength replaces Length. Otherwise Length is written even when it is 0.
  NodeElements(r.node, depth);
  Streamable(r.streamable, depth);
  Hex("Address", r.address, depth);
  if (!r.pLength.empty()) {
    Element("pLength", r.pLength, depth);
  } else {
    Number("Length", static_cast<int64_t>(r.length), depth);
  }
  // AccessMode is always written, and Unset falls back to RO.
  Element("AccessMode", AccessName(r.accessMode == GenApiAccess::Unset ? GenApiAccess::RO : r.accessMode), depth);
  // pPort is always written, even when empty.
  Element("pPort", r.pPort, depth);
  if (r.cachable != GenApiCaching::Unset) Element("Cachable", CachingName(r.cachable), depth);
  if (r.pollingTime) Number("PollingTime", static_cast<int64_t>(*r.pollingTime), depth);
  Invalidators(r.node, depth);
}

void GenApiXmlWriter::IntReg(const GenApiIntReg& i) {
  Open("IntReg", i.reg.node, 1);
  RegisterElements(i.reg, 2);
  // Sign is written only when set, but Endianess is always written, LittleEndian unless bigEndian
  // is true.
  if (i.sign != GenApiSign::Unset) Element("Sign", i.sign == GenApiSign::Signed ? "Signed" : "Unsigned", 2);
  Element("Endianess", i.bigEndian ? "BigEndian" : "LittleEndian", 2);
  OptionalElement("Unit", i.unit, 2);
  OptionalElement("Representation", i.representation, 2);
  Selected(i.pSelected, 2);
  Close("IntReg", 1);
}

// StringReg adds nothing beyond the shared register elements.
void GenApiXmlWriter::StringReg(const GenApiRegister& s) {
  Open("StringReg", s.node, 1);
  RegisterElements(s, 2);
  Close("StringReg", 1);
}

void GenApiXmlWriter::FloatReg(const GenApiFloatReg& f) {
  Open("FloatReg", f.reg.node, 1);
  RegisterElements(f.reg, 2);
  // Endianess is always written, as for IntReg, but a FloatReg has no Sign.
  Element("Endianess", f.bigEndian ? "BigEndian" : "LittleEndian", 2);
  OptionalElement("Unit", f.unit, 2);
  OptionalElement("Representation", f.representation, 2);
  Close("FloatReg", 1);
}

void GenApiXmlWriter::Register(const GenApiRegister& r) {
  Open("Register", r.node, 1);
  RegisterElements(r, 2);
  Close("Register", 1);
}

}  // namespace GenTLCore::Virel
