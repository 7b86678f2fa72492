/*
 * Builds the GenApi description nodes that the module descriptions write. Small factories fill a
 * node struct from a few arguments and return it by value, so callers can chain them, for example
 * CommandNode(HiddenNode(...)). The resulting structs go to a GenApiXmlWriter. The Write functions
 * emit whole groups of related nodes in a fixed order. For register nodes, a RegisterNodeSpec is
 * matched by id against the register records, and the record's type picks the writer call, the
 * length and the sign.
 */
#include "product/DescriptionNodes.h"

#include <utility>

namespace GenTLCore::Virel {

// The caller's versionGuid pointer is stored as given, while the product GUID, names and version
// 1.0.0 are fixed for every module.
GenApiDocument DescriptionDocument(const char* versionGuid) {
  GenApiDocument document;
  document.modelName = "Virel";
  document.vendorName = "bruvik";
  document.toolTip = "";
  document.standardNameSpace = "None";
  document.majorVersion = 1;
  document.minorVersion = 0;
  document.subMinorVersion = 0;
  document.productGuid = kDescriptionProductGuid;
  document.versionGuid = versionGuid;
  return document;
}

// Only the tool tip and description depend on moreDescription; the other texts are copied as
// given.
GenApiNode FeatureNode(const std::string& name, bool standard, GenApiVisibility visibility, const std::string& toolTip,
                       const std::string& displayName, const std::string& moreDescription) {
  GenApiNode node;
  node.name = name;
  node.standard = standard;
  node.toolTip = toolTip;
  // Example: toolTip "Gain." with moreDescription "In dB." gives "Gain. In dB."; an empty
  // moreDescription leaves the description equal to the tool tip, with no trailing space.
  node.description = moreDescription.empty() ? toolTip : toolTip + " " + moreDescription;
  node.displayName = displayName;
  node.visibility = visibility;
  return node;
}

// Only name, name space and visibility are set; access stays at its default.
GenApiNode RootNode() {
  GenApiNode node;
  node.name = "Root";
  node.standard = true;
  node.visibility = GenApiVisibility::Beginner;
  return node;
}

// Base for every helper and register node here, so those start Invisible with empty texts and
// callers add only what they need.
GenApiNode HiddenNode(const std::string& name, bool standard) {
  GenApiNode node;
  node.name = name;
  node.standard = standard;
  node.visibility = GenApiVisibility::Invisible;
  return node;
}

// Takes the node by value and returns the changed copy, so it can wrap another factory call.
GenApiNode WithAccess(GenApiNode node, GenApiAccess access) {
  node.imposedAccess = access;
  return node;
}

GenApiPort PortNode(const std::string& name, bool standard, const std::string& text, const std::string& eventId) {
  GenApiPort port;
  // The chained assignment on the next line gives tool tip and description the same text, unlike
  // FeatureNode, which may extend the description.
  port.node = HiddenNode(name, standard);
  port.node.toolTip = port.node.description = text;
  port.node.eventId = eventId;
  return port;
}

GenApiCategory CategoryNode(GenApiNode node, std::vector<std::string> features) {
  // Read-only is imposed whatever access the caller's node carried.
  node.imposedAccess = GenApiAccess::RO;
  return {.node = std::move(node), .features = std::move(features)};
}

GenApiEnumEntry EntryNode(const std::string& name, int64_t value, const std::string& toolTip,
                          const std::string& displayName, bool standard) {
  GenApiEnumEntry entry;
  // Entries get visibility Unset rather than a level, and no moreDescription, so description
  // equals tool tip.
  entry.node = FeatureNode(name, standard, GenApiVisibility::Unset, toolTip, displayName);
  entry.value = value;
  return entry;
}

GenApiEnumEntry AccessStatusEntry(const std::string& name, int64_t value, const std::string& text,
                                  const std::string& displayName) {
  // The tool tip gets a period that the description then drops: text "Device is busy" gives tool
  // tip "Device is busy." and description "Device is busy".
  GenApiEnumEntry entry = EntryNode(name, value, text + ".", displayName);
  entry.node.description = text;
  return entry;
}

GenApiNode WithAvailable(GenApiNode node, const std::string& pIsAvailable) {
  node.pIsAvailable = pIsAvailable;
  return node;
}

GenApiIntReg IntRegNode(const std::string& name, bool standard, uint64_t address, GenApiAccess access,
                        const std::string& port, GenApiSign sign, GenApiCaching caching,
                        const std::vector<std::string>& invalidators, uint64_t length) {
  GenApiIntReg reg;
  // Invalidators are set after HiddenNode, which starts from an empty node.
  reg.reg.node = HiddenNode(name, standard);
  reg.reg.node.pInvalidators = invalidators;
  reg.reg.address = address;
  reg.reg.length = length;
  reg.reg.accessMode = access;
  reg.reg.pPort = port;
  reg.reg.cachable = caching;
  reg.sign = sign;
  return reg;
}

GenApiRegister StringRegNode(const std::string& name, bool standard, uint64_t address, uint64_t length,
                             GenApiAccess access, const std::string& port, GenApiCaching caching,
                             const std::vector<std::string>& invalidators) {
  GenApiRegister reg;
  reg.node = HiddenNode(name, standard);
  reg.node.pInvalidators = invalidators;
  reg.address = address;
  reg.length = length;
  reg.accessMode = access;
  reg.pPort = port;
  reg.cachable = caching;
  return reg;
}

GenApiString ReadOnlyString(GenApiNode node, const std::string& pValue) {
  GenApiString s;
  // WithAccess takes its node by value, so moving avoids a copy of the caller's node.
  s.node = WithAccess(std::move(node), GenApiAccess::RO);
  s.pValue = pValue;
  return s;
}

GenApiInteger ReadOnlyInteger(GenApiNode node, const std::string& pValue) {
  GenApiInteger i;
  i.node = WithAccess(std::move(node), GenApiAccess::RO);
  i.value.pValue = pValue;
  return i;
}

// Sets value.value instead of pValue, so no register backs this integer.
GenApiInteger ConstantInteger(GenApiNode node, int64_t value) {
  GenApiInteger i;
  i.node = WithAccess(std::move(node), GenApiAccess::RO);
  i.value.value = value;
  return i;
}

GenApiIntSwissKnife FormulaNode(GenApiNode node, std::vector<GenApiSwissKnifeVariable> variables,
                                const std::string& formula) {
  GenApiIntSwissKnife knife;
  // Unlike the read-only helpers, the caller's access is kept.
  knife.node = std::move(node);
  knife.variables = std::move(variables);
  knife.formula = formula;
  return knife;
}

GenApiCommand CommandNode(GenApiNode node, const std::string& pValue) {
  GenApiCommand command;
  command.node = std::move(node);
  // Write-only overrides any access on the caller's node; executing writes commandValue 1 to
  // pValue.
  command.node.imposedAccess = GenApiAccess::WO;
  command.value.pValue = pValue;
  command.commandValue.value = 1;
  return command;
}

void WriteListSelection(GenApiXmlWriter& w, const std::string& item, const std::string& countNode,
                        const std::string& countVariable) {
  // Example: item "Device" gives AnyDeviceExists_Calc, DeviceSelector_MaxCalc,
  // SelectedDeviceValid_Calc and DeviceSelector_ValDisp.
  const std::string any = "Any" + item + "Exists_Calc";
  const std::string max = item + "Selector_MaxCalc";
  const std::string valid = "Selected" + item + "Valid_Calc";
  const std::string display = item + "Selector_ValDisp";

  // With a count of 3, any is 1 (true) and max is 2, so selections 0 to 2 are valid; with a count
  // of 0, max is -1 and any is 0, so no selection is valid.
  w.IntSwissKnife(FormulaNode(HiddenNode(any, false), {{countVariable, countNode}}, countVariable + " > 0"));
  w.IntSwissKnife(FormulaNode(HiddenNode(max, false), {{countVariable, countNode}}, countVariable + " - 1"));
  w.IntSwissKnife(FormulaNode(HiddenNode(valid, false), {{"ANY_EXISTS", any}, {"SELECTED", display}, {"MAX", max}},
                              "ANY_EXISTS && (SELECTED<=MAX)"));
  // While the list is empty the selection reads as 0 (the selector register
  // itself would clamp to nothing).
  GenApiInteger selection;
  selection.node = HiddenNode(display, false);
  // The index is the 0/1 result of the exists formula; index 1 has no entry and falls to
  // valueDefault, the real selector register.
  selection.pIndex = any;
  selection.pValueIndexed = {{0, "MagicReadZero_Val"}};
  selection.valueDefault.pValue = item + "Selector_Val";
  w.Integer(selection);
}

void WritePersistenceCommands(GenApiXmlWriter& w, const std::string& port) {
  static const char* const kNames[] = {"DeviceFeaturePersistenceStart", "DeviceFeaturePersistenceEnd",
                                       "DeviceRegistersStreamingStart", "DeviceRegistersStreamingEnd"};
  // Addresses step by 4 in kNames order, one write-only register per command, named after it with
  // "_Val".
  uint64_t address = 0x0E000000;
  for (const char* name : kNames) {
    const std::string reg = std::string(name) + "_Val";
    w.Command(CommandNode(HiddenNode(name, true), reg));
    w.IntReg(IntRegNode(reg, true, address, GenApiAccess::WO, port));
    address += 4;
  }
}

// Writes the commands only; the "_Val" register nodes they point to must come from the caller's
// own description.
void WritePersistenceCommandNodes(GenApiXmlWriter& w) {
  for (const char* name : {"DeviceFeaturePersistenceStart", "DeviceFeaturePersistenceEnd",
                           "DeviceRegistersStreamingStart", "DeviceRegistersStreamingEnd"}) {
    w.Command(CommandNode(HiddenNode(name, true), std::string(name) + "_Val"));
  }
}

// eventId, pLength and feature keep their defaults; callers set them on the returned spec.
RegisterNodeSpec RecordNode(std::string name, int32_t id, std::vector<std::string> invalidators, GenApiCaching caching,
                            std::optional<uint64_t> pollingTime) {
  RegisterNodeSpec spec;
  spec.name = std::move(name);
  spec.id = id;
  spec.caching = caching;
  spec.pollingTime = pollingTime;
  spec.invalidators = std::move(invalidators);
  return spec;
}

// Linear scan; with duplicate ids the first record wins, and an empty span gives null.
const RegisterDesc* FindRecord(std::span<const RegisterDesc> records, int32_t id) {
  for (const RegisterDesc& record : records) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

namespace {

GenApiAccess RecordAccess(int32_t access) {
  switch (access) {
    case RegisterAccessRO:
      return GenApiAccess::RO;
    case RegisterAccessWO:
      return GenApiAccess::WO;
    default:
      // Read-write, and a mode the map decides at each access: the node
      // allows both and the map refuses what it refuses.
      return GenApiAccess::RW;
  }
}

}  // namespace

bool WriteRecordNode(GenApiXmlWriter& w, const RegisterNodeSpec& spec, std::span<const RegisterDesc> records,
                     const std::string& port) {
  // An unknown id writes nothing, so the writer's output stays unchanged.
  const RegisterDesc* record = FindRecord(records, spec.id);
  if (record == nullptr) return false;

  GenApiRegister reg;
  // A feature supplies texts and visibility, but the spec's name always replaces its name.
  reg.node = spec.feature ? *spec.feature : HiddenNode(spec.name, false);
  reg.node.name = spec.name;
  // The name space follows the id only for hidden nodes; the cast makes a negative id compare as a
  // large unsigned value.
  if (!spec.feature) reg.node.standard = static_cast<uint32_t>(record->id) < FirstCustomRegisterId;
  reg.node.eventId = spec.eventId;
  reg.node.pInvalidators = spec.invalidators;
  reg.address = record->address;
  reg.accessMode = RecordAccess(record->access);
  reg.pPort = port;
  reg.cachable = spec.caching;
  reg.pollingTime = spec.pollingTime;

  // Only string and raw records take their length from the record; numeric kinds use the fixed
  // width of their type.
  switch (record->type) {
    case RegisterTypeString:
      reg.length = record->length;
      w.StringReg(reg);
      return true;
    case RegisterTypeRaw:
      reg.length = record->length;
      // pLength is passed through only for raw registers; other kinds ignore it.
      reg.pLength = spec.pLength;
      w.Register(reg);
      return true;
    case RegisterTypeFloat32:
    case RegisterTypeFloat64: {
      GenApiFloatReg floatReg;
      floatReg.reg = reg;
      // Float32 gives 4 bytes and Float64 gives 8, whatever length the record states.
      floatReg.reg.length = record->type == RegisterTypeFloat32 ? 4 : 8;
      w.FloatReg(floatReg);
      return true;
    }
    case RegisterTypeUInt32:
    case RegisterTypeInt32:
    case RegisterTypeUInt64:
    case RegisterTypeInt64: {
      GenApiIntReg intReg;
      intReg.reg = reg;
      // Example: Int64 is wide and signed, giving 8 bytes, Signed; UInt32 gives 4 bytes, Unsigned.
      const bool wide = record->type == RegisterTypeUInt64 || record->type == RegisterTypeInt64;
      intReg.reg.length = wide ? 8 : 4;
      intReg.sign = record->type == RegisterTypeInt32 || record->type == RegisterTypeInt64 ? GenApiSign::Signed
                                                                                             : GenApiSign::Unsigned;
      w.IntReg(intReg);
      return true;
    }
    default:
      // A record type outside these kinds writes nothing and counts as not written.
      return false;
  }
}

size_t WriteRecordNodes(GenApiXmlWriter& w, std::span<const RegisterNodeSpec> specs,
                        std::span<const RegisterDesc> records, const std::string& port) {
  // Specs that fail are skipped without stopping the loop, so the count can be below specs.size()
  // while the others are still written in order.
  size_t written = 0;
  for (const RegisterNodeSpec& spec : specs) {
    if (WriteRecordNode(w, spec, records, port)) ++written;
  }
  return written;
}

void WriteEventControl(GenApiXmlWriter& writer, const std::string& dataCategory, const std::string& entryName,
                       const std::string& entryToolTip, const std::string& entryDisplayName) {
  // The category lists the selector, the notification and the caller's data category, in that
  // order.
  writer.Category(CategoryNode(FeatureNode("EventControl", true, GenApiVisibility::Expert,
                                           "Category that contains Event control features.", "Event Control"),
                               {"EventSelector", "EventNotification", dataCategory}));

  GenApiEnumeration selector;
  selector.node = WithAccess(FeatureNode("EventSelector", true, GenApiVisibility::Expert,
                                         "Selects which module event to signal to the consumer.", "Event Selector"),
                             GenApiAccess::RW);
  // One entry only, and the selector holds the constant 0 instead of reading a register, so it
  // always selects that event.
  selector.entries = {EntryNode(entryName, 0, entryToolTip, entryDisplayName)};
  selector.value.value = 0;
  writer.Enumeration(selector);

  GenApiEnumeration notification;
  notification.node = FeatureNode(
      "EventNotification", true, GenApiVisibility::Expert,
      "Activate or deactivate the notification to consumer of the occurrence of the selected event.",
      "Event Notification");
  // Unlike the selector, the notification reads and writes the EventNotification_Val register,
  // with Off as 0 and On as 1.
  notification.streamable = true;
  notification.entries = {EntryNode("Off", 0, "The selected event notification is disabled.", "Off"),
                          EntryNode("On", 1, "The selected event notification is enabled.", "On")};
  notification.value.pValue = "EventNotification_Val";
  writer.Enumeration(notification);
}

}  // namespace GenTLCore::Virel
