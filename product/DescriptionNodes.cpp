#include "product/DescriptionNodes.h"

#include <utility>

namespace GenTLCore::Virel {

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

GenApiNode FeatureNode(const std::string& name, bool standard, GenApiVisibility visibility, const std::string& toolTip,
                       const std::string& displayName, const std::string& moreDescription) {
  GenApiNode node;
  node.name = name;
  node.standard = standard;
  node.toolTip = toolTip;
  node.description = moreDescription.empty() ? toolTip : toolTip + " " + moreDescription;
  node.displayName = displayName;
  node.visibility = visibility;
  return node;
}

GenApiNode RootNode() {
  GenApiNode node;
  node.name = "Root";
  node.standard = true;
  node.visibility = GenApiVisibility::Beginner;
  return node;
}

GenApiNode HiddenNode(const std::string& name, bool standard) {
  GenApiNode node;
  node.name = name;
  node.standard = standard;
  node.visibility = GenApiVisibility::Invisible;
  return node;
}

GenApiNode WithAccess(GenApiNode node, GenApiAccess access) {
  node.imposedAccess = access;
  return node;
}

GenApiNode WithAvailable(GenApiNode node, const std::string& pIsAvailable) {
  node.pIsAvailable = pIsAvailable;
  return node;
}

GenApiIntReg IntRegNode(const std::string& name, bool standard, uint64_t address, GenApiAccess access,
                        const std::string& port, GenApiSign sign, GenApiCaching caching,
                        const std::vector<std::string>& invalidators, uint64_t length) {
  GenApiIntReg reg;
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

GenApiInteger ConstantInteger(GenApiNode node, int64_t value) {
  GenApiInteger i;
  i.node = WithAccess(std::move(node), GenApiAccess::RO);
  i.value.value = value;
  return i;
}

GenApiIntSwissKnife FormulaNode(GenApiNode node, std::vector<GenApiSwissKnifeVariable> variables,
                                const std::string& formula) {
  GenApiIntSwissKnife knife;
  knife.node = std::move(node);
  knife.variables = std::move(variables);
  knife.formula = formula;
  return knife;
}

GenApiCommand CommandNode(GenApiNode node, const std::string& pValue) {
  GenApiCommand command;
  command.node = std::move(node);
  command.node.imposedAccess = GenApiAccess::WO;
  command.value.pValue = pValue;
  command.commandValue.value = 1;
  return command;
}

void WriteListSelection(GenApiXmlWriter& w, const std::string& item, const std::string& countNode,
                        const std::string& countVariable) {
  const std::string any = "Any" + item + "Exists_Calc";
  const std::string max = item + "Selector_MaxCalc";
  const std::string valid = "Selected" + item + "Valid_Calc";
  const std::string display = item + "Selector_ValDisp";

  w.IntSwissKnife(FormulaNode(HiddenNode(any, false), {{countVariable, countNode}}, countVariable + " > 0"));
  w.IntSwissKnife(FormulaNode(HiddenNode(max, false), {{countVariable, countNode}}, countVariable + " - 1"));
  w.IntSwissKnife(FormulaNode(HiddenNode(valid, false), {{"ANY_EXISTS", any}, {"SELECTED", display}, {"MAX", max}},
                              "ANY_EXISTS && (SELECTED<=MAX)"));
  // While the list is empty the selection reads as 0 (the selector register
  // itself would clamp to nothing).
  GenApiInteger selection;
  selection.node = HiddenNode(display, false);
  selection.pIndex = any;
  selection.pValueIndexed = {{0, "MagicReadZero_Val"}};
  selection.valueDefault.pValue = item + "Selector_Val";
  w.Integer(selection);
}

void WritePersistenceCommands(GenApiXmlWriter& w, const std::string& port) {
  static const char* const kNames[] = {"DeviceFeaturePersistenceStart", "DeviceFeaturePersistenceEnd",
                                       "DeviceRegistersStreamingStart", "DeviceRegistersStreamingEnd"};
  uint64_t address = 0x0E000000;
  for (const char* name : kNames) {
    const std::string reg = std::string(name) + "_Val";
    w.Command(CommandNode(HiddenNode(name, true), reg));
    w.IntReg(IntRegNode(reg, true, address, GenApiAccess::WO, port));
    address += 4;
  }
}

}  // namespace GenTLCore::Virel
