// The Interface module's register description: interface information,
// device enumeration with the selected device's standard information, the
// selected device's network values and forced network configuration, and the
// persistence commands. Registers below 10000 are the framework interface
// module's; 12001 to 12009 are the product interface's own.

#include "product/DescriptionNodes.h"
#include "product/ModuleDescriptions.h"

namespace GenTLCore::Virel {

namespace {

using namespace DescriptionShorthand;

constexpr auto Unsigned = GenApiSign::Unsigned;
// Alias passed as the sign argument to the device-list and network integer registers. The
// interface-information registers above 0x10000000 do not take it and use the default.
const char kPort[] = "InterfacePort";

// Shared tooltip note for the selected-device features. Their values are snapshots that the node
// map reads again only after a list update or a change of selector.
const char kDeviceListNote[] = "This value only changes on execution of \"DeviceUpdateList\".";
// Availability node used by most per-device features, so those features become unavailable
// whenever it evaluates to zero. DeviceUserID_AvailCalc also uses it as its index.
const char kValid[] = "SelectedDeviceValid_Calc";
// Locking target for DeviceForceIP and the three forced values. It points at Authentication_Val,
// the read-only register at 0x5FFFFF2C. A nonzero authentication flag therefore locks these
// features, and RefuseForcedNetworkConfig also refuses a raw port write in that state.
const char kLock[] = "Authentication_Val";

// Writes the category first and then one node for each name in its feature list. Every listed name
// must match a node written here, or GenApi cannot resolve the category.
void WriteInterfaceInformation(GenApiXmlWriter& w) {
  w.Category({.node = FeatureNode("InterfaceInformation", S, E,
                                  "Category that contains all Interface Information features of the Interface module.",
                                  "Interface Information"),
              .features = {"InterfaceID", "InterfaceType", "InterfaceTLVersionMajor", "InterfaceTLVersionMinor"}});
  // Read straight from the 128-byte string register at offset 0x0.
  w.String(
      ReadOnlyString(FeatureNode("InterfaceID", S, E,
                                 "GenTL Producer wide unique identifier of the selected interface.", "Interface ID"),
                     "InterfaceID_Val"));

  // The enumeration has a single entry of value 0 and a constant value of 0, so it always shows
  // "Custom" and never reads a register.
  GenApiEnumeration type;
  type.node =
      WithAccess(FeatureNode("InterfaceType", S, E, "Transport layer type of the interface.", "Interface Type"), RO);
  type.entries = {EntryNode("Custom", 0, "Ethernet Connection via SDK", "Ethernet Connection via SDK")};
  type.value.value = 0;
  w.Enumeration(type);

  // Note shared by the major and minor version features. Both features are available only while
  // TLVersionsAvailable_Val at offset 0x100 is nonzero.
  const char kCompare[] =
      "The TL version of the Interface can be compared with the TL version of the device to assure compatibility.";
  w.Integer(ReadOnlyInteger(WithAvailable(FeatureNode("InterfaceTLVersionMajor", S, E,
                                                      "Major version number of the transport layer of the interface.",
                                                      "Interface TL Version Major", kCompare),
                                          "TLVersionsAvailable_Val"),
                            "InterfaceTLVersionMajor_Val"));
  w.Integer(ReadOnlyInteger(WithAvailable(FeatureNode("InterfaceTLVersionMinor", S, E,
                                                      "Minor version number of the transport layer of the interface.",
                                                      "Interface TL Version Minor", kCompare),
                                          "TLVersionsAvailable_Val"),
                            "InterfaceTLVersionMinor_Val"));
}

// The last eight names in this category are written by WriteNetworkFeatures. They must keep
// matching those nodes even though they are produced in a different function.
void WriteDeviceEnumeration(GenApiXmlWriter& w) {
  w.Category({.node = FeatureNode("DeviceEnumeration", S, E,
                                  "Category that contains all Device Enumeration features of the Interface module.",
                                  "Device Enumeration"),
              .features = {"DeviceUpdateList", "DeviceUpdateTimeout", "DeviceSelector", "DeviceID", "DeviceVendorName",
                           "DeviceModelName", "DeviceAccessStatus", "DeviceSerialNumber", "DeviceUserID",
                           "DeviceTLVersionMajor", "DeviceTLVersionMinor", "DeviceIPAddress", "DeviceSubnetMask",
                           "DeviceGateway", "DeviceMACAddress", "DeviceForceIP", "DeviceForceIPAddress",
                           "DeviceForceSubnetMask", "DeviceForceGateway"}});
  // Executing this writes to the write-only register at 0x10000000. NrDevices_Val,
  // DeviceSelector_Val and all the network registers name that register as their invalidator, so
  // the node map reads them again after each update.
  w.Command(CommandNode(FeatureNode("DeviceUpdateList", S, E, "Updates the internal device list of this interface.",
                                    "Device Update List"),
                        "DeviceUpdateList_Val"));

  // Backed by the read/write register at 0x1000019C. It has no invalidator, no minimum and no
  // maximum, so the node map passes any value through.
  GenApiInteger timeout;
  timeout.node = FeatureNode("DeviceUpdateTimeout", S, E, "Specifies timeout for the DeviceUpdateList Command.",
                             "Device Update Timeout");
  timeout.value.pValue = "DeviceUpdateTimeout_Val";
  timeout.unit = "ms";
  w.Integer(timeout);

  // Ranges from 0 up to DeviceSelector_MaxCalc and is available only while AnyDeviceExists_Calc is
  // nonzero. The pSelected list includes the network features, so the node map treats them as
  // depending on this selector as well.
  GenApiInteger selector;
  selector.node =
      WithAvailable(FeatureNode("DeviceSelector", S, E, "Selector for the different devices on this interface.",
                                "Device Selector", kDeviceListNote),
                    "AnyDeviceExists_Calc");
  selector.value.pValue = "DeviceSelector_Val";
  selector.min.value = 0;
  selector.max.pValue = "DeviceSelector_MaxCalc";
  selector.pSelected = {"DeviceID",           "DeviceVendorName",     "DeviceModelName",       "DeviceAccessStatus",
                        "DeviceSerialNumber", "DeviceUserID",         "DeviceTLVersionMajor",  "DeviceTLVersionMinor",
                        "DeviceIPAddress",    "DeviceSubnetMask",     "DeviceGateway",         "DeviceMACAddress",
                        "DeviceForceIP",      "DeviceForceIPAddress", "DeviceForceSubnetMask", "DeviceForceGateway"};
  w.Integer(selector);

  // Each per-device string is gated by kValid. It is read from a NoCache string register that
  // names DeviceSelector_Val as its invalidator.
  w.String(ReadOnlyString(
      WithAvailable(FeatureNode("DeviceID", S, E, "Interface wide unique identifier of the selected device.",
                                "Device ID", kDeviceListNote),
                    kValid),
      "DeviceID_Val"));
  w.String(ReadOnlyString(WithAvailable(FeatureNode("DeviceVendorName", S, E, "Name of the device vendor.",
                                                    "Device Vendor Name", kDeviceListNote),
                                        kValid),
                          "DeviceVendorName_Val"));
  w.String(ReadOnlyString(WithAvailable(FeatureNode("DeviceModelName", S, E, "Name of the device model.",
                                                    "Device Model Name", kDeviceListNote),
                                        kValid),
                          "DeviceModelName_Val"));

  // The register value must be one of the entry values 0 to 6. The Device module's own
  // DeviceAccessStatus offers only 0, 5 and 6.
  GenApiEnumeration access;
  access.node =
      WithAccess(WithAvailable(FeatureNode("DeviceAccessStatus", S, E,
                                           "Gives the device's access status at the moment of the last execution of "
                                           "\"DeviceUpdateList\".",
                                           "Device Access Status", kDeviceListNote),
                               kValid),
                 RO);
  access.entries = {
      AccessStatusEntry("Unknown", 0, "Unknown status", "Unknown"),
      AccessStatusEntry("ReadWrite", 1, "Full access", "Read Write"),
      AccessStatusEntry("ReadOnly", 2, "Read-only access", "Read Only"),
      AccessStatusEntry("NoAccess", 3, "The device is seen but unreachable", "No Access"),
      AccessStatusEntry("Busy", 4, "The device is open by another entity", "Busy"),
      AccessStatusEntry("OpenReadWrite", 5, "The device is open by this GenTL Producer with RW access", "Open Read Write"),
      AccessStatusEntry("OpenReadOnly", 6, "The device is open by this GenTL Producer with RO access", "Open Read Only"),
  };
  access.value.pValue = "DeviceAccessStatus_Val";
  w.Enumeration(access);

  w.String(ReadOnlyString(WithAvailable(FeatureNode("DeviceSerialNumber", S, E, "Serial number of the device.",
                                                    "Device Serial Number", kDeviceListNote),
                                        kValid),
                          "DeviceSerialNumber_Val"));
  // Uses DeviceUserID_AvailCalc instead of kValid, so the feature can stay unavailable even for a
  // valid selection when DeviceUserID_Avail reads 0.
  w.String(ReadOnlyString(WithAvailable(FeatureNode("DeviceUserID", S, E, "User-defined name of the device.",
                                                    "Device User ID", kDeviceListNote),
                                        "DeviceUserID_AvailCalc"),
                          "DeviceUserID_Val"));
  // Both version features need the versions flag and a valid selection at once.
  // TLVersionsAvailSelDevValid_Calc combines the two conditions.
  w.Integer(ReadOnlyInteger(
      WithAvailable(
          FeatureNode("DeviceTLVersionMajor", S, E,
                      "Major version number of the transport layer of the selected device.", "Device TL Version Major"),
          "TLVersionsAvailSelDevValid_Calc"),
      "DeviceTLVersionMajor_Val"));
  w.Integer(ReadOnlyInteger(
      WithAvailable(
          FeatureNode("DeviceTLVersionMinor", S, E,
                      "Minor version number of the transport layer of the selected device.", "Device TL Version Minor"),
          "TLVersionsAvailSelDevValid_Calc"),
      "DeviceTLVersionMinor_Val"));
}

// Writes the list-selection helper nodes for "Device" from the NrDevices_Val count, then the two
// availability formulas that the per-device features refer to.
void WriteSelectionHelpers(GenApiXmlWriter& w) {
  WriteListSelection(w, "Device", "NrDevices_Val", "NRDEVS");

  // An indexed integer driven by kValid. Index 0 maps to 0, so an invalid selection is reported as
  // unavailable without reading DeviceUserID_Avail. Any other index falls back to the register at
  // 0x10000190.
  GenApiInteger userIdAvailable;
  userIdAvailable.node = HiddenNode("DeviceUserID_AvailCalc", C);
  userIdAvailable.pIndex = kValid;
  userIdAvailable.valueIndexed = {{0, 0}};
  userIdAvailable.valueDefault.pValue = "DeviceUserID_Avail";
  w.Integer(userIdAvailable);

  // Nonzero only when both inputs are nonzero. For example, VER_AVAIL 1 and SEL_VALID 0 give 0,
  // which hides both device version features.
  w.IntSwissKnife(FormulaNode(HiddenNode("TLVersionsAvailSelDevValid_Calc", C),
                              {{"VER_AVAIL", "TLVersionsAvailable_Val"}, {"SEL_VALID", kValid}},
                              "VER_AVAIL && SEL_VALID"));
}

// Each offset follows the end of the previous register, so changing one length shifts everything
// after it. For example, DeviceID_Val at 0x10000010 plus 128 bytes ends at 0x10000090, where the
// vendor name starts. The 64-byte strings then step through 0xD0, 0x110 and 0x150, and 0x150 plus
// 64 lands on DeviceUserID_Avail at 0x10000190.
void WriteStandardRegisters(GenApiXmlWriter& w) {
  // Invalidator list for the per-device registers, so changing the selector makes the node map
  // read them again.
  const std::vector<std::string> bySelection = {"DeviceSelector_Val"};
  w.StringReg(StringRegNode("InterfaceID_Val", S, 0x0, 128, RO, kPort));
  w.StringReg(StringRegNode("InterfaceDisplayName_Val", S, 0x80, 128, RO, kPort));
  w.IntReg(IntRegNode("TLVersionsAvailable_Val", S, 0x100, RO, kPort));
  w.IntReg(IntRegNode("InterfaceTLVersionMajor_Val", S, 0x104, RO, kPort));
  w.IntReg(IntRegNode("InterfaceTLVersionMinor_Val", S, 0x108, RO, kPort));
  w.IntReg(IntRegNode("DeviceUpdateList_Val", S, 0x10000000, WO, kPort));
  // The count is invalidated by a list update. The selector is invalidated by both the update and
  // the count, because a new list can be shorter than the old selection.
  w.IntReg(IntRegNode("NrDevices_Val", S, 0x10000004, RO, kPort, Unsigned, NoCache, {"DeviceUpdateList_Val"}));
  w.IntReg(IntRegNode("DeviceSelector_Val", S, 0x10000008, RW, kPort, Unsigned, NoCache,
                      {"DeviceUpdateList_Val", "NrDevices_Val"}));
  w.IntReg(IntRegNode("DeviceAccessStatus_Val", S, 0x1000000C, RO, kPort, Unsigned, NoCache, bySelection));
  w.StringReg(StringRegNode("DeviceID_Val", S, 0x10000010, 128, RO, kPort, NoCache, bySelection));
  w.StringReg(StringRegNode("DeviceVendorName_Val", S, 0x10000090, 64, RO, kPort, NoCache, bySelection));
  w.StringReg(StringRegNode("DeviceModelName_Val", S, 0x100000D0, 64, RO, kPort, NoCache, bySelection));
  w.StringReg(StringRegNode("DeviceSerialNumber_Val", S, 0x10000110, 64, RO, kPort, NoCache, bySelection));
  w.StringReg(StringRegNode("DeviceUserID_Val", S, 0x10000150, 64, RO, kPort, NoCache, bySelection));
  w.IntReg(IntRegNode("DeviceUserID_Avail", S, 0x10000190, RO, kPort, Unsigned, NoCache, bySelection));
  w.IntReg(IntRegNode("DeviceTLVersionMajor_Val", S, 0x10000194, RO, kPort, Unsigned, NoCache, bySelection));
  w.IntReg(IntRegNode("DeviceTLVersionMinor_Val", S, 0x10000198, RO, kPort, Unsigned, NoCache, bySelection));
  w.IntReg(IntRegNode("DeviceUpdateTimeout_Val", S, 0x1000019C, RW, kPort));
  w.IntReg(IntRegNode("MagicReadZero_Val", S, 0x0F000000, RO, kPort));
  WritePersistenceCommands(w, kPort);
}

// Builds a read-only, kValid-gated integer whose value node is the feature name plus "_Val". That
// derived name must match the IntReg written right after each call in WriteNetworkFeatures.
GenApiInteger NetworkValue(const char* name, const char* toolTip, const char* displayName, const char* representation) {
  GenApiInteger value =
      ReadOnlyInteger(WithAvailable(FeatureNode(name, C, E, toolTip, displayName), kValid), std::string(name) + "_Val");
  value.representation = representation;
  return value;
}

// Builds a writable value in IPV4Address form, gated by kValid and locked through kLock. Its
// tooltip is a single space and its display name is the feature name itself.
GenApiInteger ForcedValue(const char* name) {
  GenApiInteger value;
  value.node = WithAvailable(FeatureNode(name, C, E, " ", name), kValid);
  value.node.pIsLocked = kLock;
  value.value.pValue = std::string(name) + "_Val";
  value.representation = "IPV4Address";
  return value;
}

// The product's network features of the selected device, each followed by
// its register node.
void WriteNetworkFeatures(GenApiXmlWriter& w) {
  // Invalidator list for the network registers: only a list update. Because they are NoCache,
  // every read still reaches the port, where the interface answers for the device that is selected
  // at that moment.
  const std::vector<std::string> byUpdate = {"DeviceUpdateList_Val"};
  w.Integer(NetworkValue("DeviceIPAddress", "The IP address of the device.", "Device IP Address", "IPV4Address"));
  // The addresses and lengths here must match kNetworkRegisters in InterfaceNetworkRegisters.cpp.
  // The 4-byte values sit at 0x04, 0x0C and 0x10, and the MAC at 0x14 runs through 0x1B, just
  // before DeviceForceIP at 0x1C.
  w.IntReg(IntRegNode("DeviceIPAddress_Val", C, 0x5FFFFF04, RW, kPort, Unsigned, NoCache, byUpdate));
  w.Integer(NetworkValue("DeviceSubnetMask", "The subnet mask of the device.", "Device Subnet Mask", "IPV4Address"));
  w.IntReg(IntRegNode("DeviceSubnetMask_Val", C, 0x5FFFFF0C, RW, kPort, Unsigned, NoCache, byUpdate));
  w.Integer(NetworkValue("DeviceGateway", "The gateway of the device.", "Device Gateway", "IPV4Address"));
  w.IntReg(IntRegNode("DeviceGateway_Val", C, 0x5FFFFF10, RW, kPort, Unsigned, NoCache, byUpdate));
  w.Integer(NetworkValue("DeviceMACAddress", "The mac address of the device.", "Device MAC Address", "MACAddress"));
  // The trailing 8 gives an 8-byte register. That matches the UInt64 record that ReadCustomUInt64
  // fills from MacStringToInt.
  w.IntReg(IntRegNode("DeviceMACAddress_Val", C, 0x5FFFFF14, RW, kPort, Unsigned, NoCache, byUpdate, 8));

  // Executing the command writes to 0x5FFFFF1C. WriteCustomUInt32 ignores the written value and
  // runs ApplyForcedNetworkConfig, which clears the forced values if the configuration is refused
  // or fails.
  GenApiNode forceIp =
      WithAvailable(FeatureNode("DeviceForceIP", C, E, "Apply the new Network Configuration.", " "), kValid);
  forceIp.pIsLocked = kLock;
  w.Command(CommandNode(forceIp, "DeviceForceIP_Val"));
  w.IntReg(IntRegNode("DeviceForceIP_Val", C, 0x5FFFFF1C, RW, kPort, Unsigned, NoCache, byUpdate));
  // A write here only stores the value on the selected device through its SetForce setter. Nothing
  // is sent to the sensor until DeviceForceIP runs.
  w.Integer(ForcedValue("DeviceForceIPAddress"));
  w.IntReg(IntRegNode("DeviceForceIPAddress_Val", C, 0x5FFFFF20, RW, kPort, Unsigned, NoCache, byUpdate));
  w.Integer(ForcedValue("DeviceForceSubnetMask"));
  w.IntReg(IntRegNode("DeviceForceSubnetMask_Val", C, 0x5FFFFF24, RW, kPort, Unsigned, NoCache, byUpdate));
  w.Integer(ForcedValue("DeviceForceGateway"));
  w.IntReg(IntRegNode("DeviceForceGateway_Val", C, 0x5FFFFF28, RW, kPort, Unsigned, NoCache, byUpdate));
  // Has no invalidator and is read through on every access. Both kLock and
  // RefuseForcedNetworkConfig depend on the flag it returns.
  w.IntReg(IntRegNode("Authentication_Val", C, 0x5FFFFF2C, RO, kPort, Unsigned, NoCache));
}

}  // namespace

// Writes the root category, then the features, the helper formulas and the standard registers.
// After those come the port node and finally the network features with their registers.
void BuildInterfaceDescription(std::string& text) {
  GenApiXmlWriter w(text);
  w.Begin(DescriptionDocument("9e57b2c0-4a1d-4f86-b3e9-05d7c8a1f392"));
  w.Category({.node = RootNode(), .features = {"InterfaceInformation", "DeviceEnumeration"}});
  WriteInterfaceInformation(w);
  WriteDeviceEnumeration(w);
  WriteSelectionHelpers(w);
  WriteStandardRegisters(w);

  // Declared under kPort, the name that every register node in this description refers to.
  w.Port(PortNode(kPort, S, "The GenICam port through which the Interface module is accessed."));
  WriteNetworkFeatures(w);
  w.End();
}

}  // namespace GenTLCore::Virel
