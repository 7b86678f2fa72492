// The System module's register description: identity, GenTL versions,
// interface enumeration, persistence commands and the test event port. The
// registers behind it are the framework system module's.

#include "product/DescriptionNodes.h"
#include "product/ModuleDescriptions.h"

namespace GenTLCore::Virel {

namespace {

using namespace DescriptionShorthand;

// Name of the port node written in WritePorts; every system register in WriteRegisters and the
// persistence commands refer to the port by this string, so all of them must use the same
// constant.
const char kPort[] = "TLPort";

// Note attached to both InterfaceSelector and InterfaceID; it names the command feature written in
// WriteInterfaceEnumeration.
const char kInterfaceListNote[] = "This interface list only changes on execution of \"InterfaceUpdateList\".";

void WriteSystemInformation(GenApiXmlWriter& w) {
  // Each name in .features has a node of the same name written below, and the root category in
  // BuildSystemDescription refers to this category by its name.
  w.Category(
      {.node = FeatureNode("SystemInformation", S, B,
                           "Category that contains all System Information features of the System module.",
                           "System Information"),
       .features = {"TLID", "TLVendorName", "TLModelName", "TLVersion", "TLFileName", "TLPath", "TLType",
                    "GenTLVersionMajor", "GenTLVersionMinor", "GenTLSFNCVersionMajor", "GenTLSFNCVersionMinor"}});
  // Each string feature points at a register by its "_Val" name, which WriteRegisters defines; the
  // two spellings must match exactly.
  w.String(ReadOnlyString(FeatureNode("TLID", S, E, "Unique identifier of the GenTL Producer.", "TL ID"), "TLID_Val"));
  w.String(ReadOnlyString(FeatureNode("TLVendorName", S, B, "Name of the GenTL Producer vendor.", "TL Vendor Name"),
                          "TLVendorName_Val"));
  w.String(ReadOnlyString(
      FeatureNode("TLModelName", S, B,
                  "Name of the GenTL Producer to distinguish different kinds of GenTL Producer implementations "
                  "from one vendor.",
                  "TL Model Name"),
      "TLModelName_Val"));
  w.String(
      ReadOnlyString(FeatureNode("TLVersion", S, B, "Vendor specific version string.", "TL Version"), "TLVersion_Val"));
  w.String(ReadOnlyString(FeatureNode("TLFileName", S, E, "File name including extension of the library.", "TL Name"),
                          "TLFileName_Val"));
  w.String(ReadOnlyString(
      FeatureNode("TLPath", S, E, "Full path to the GenTL Producer driver including name and extension.", "TL Path"),
      "TLPath_Val"));

  GenApiEnumeration type;
  type.node = WithAccess(
      FeatureNode("TLType", S, E, "Identifies the transport layer technology of the GenTL Producer implementation.",
                  "TL Type"),
      RO);
  // TLType has one entry whose value is 0, and the feature's value is fixed at 0 instead of being
  // read from a register, so it always shows that entry.
  type.entries = {EntryNode("Custom", 0, "Ethernet Connection via SDK", "Ethernet Connection via SDK")};
  type.value.value = 0;
  w.Enumeration(type);

  // Both GenTL version numbers are read from the integer registers at 0x500 and 0x504.
  w.Integer(ReadOnlyInteger(
      FeatureNode("GenTLVersionMajor", S, E,
                  "Major version number of the GenTL specification the GenTL Producer implementation complies with.",
                  "GenTL Version Major"),
      "GenTLVersionMajor_Val"));
  w.Integer(ReadOnlyInteger(
      FeatureNode("GenTLVersionMinor", S, E,
                  "Minor version number of the GenTL specification the GenTL Producer implementation complies with.",
                  "GenTL Version Minor"),
      "GenTLVersionMinor_Val"));
  // The SFNC version features are constants (1 and 1) with no register behind them.
  w.Integer(ConstantInteger(
      FeatureNode("GenTLSFNCVersionMajor", S, E,
                  "Major version number of the GenTL Standard Features Naming Convention that was used to create "
                  "the GenTL Producer's XML.",
                  "GenTL SFNC Version Major"),
      1));
  w.Integer(ConstantInteger(
      FeatureNode("GenTLSFNCVersionMinor", S, E,
                  "Minor version number of the GenTL Standard Features Naming Convention that was used to create "
                  "the GenTL Producer's XML.",
                  "GenTL SFNC Version Minor"),
      1));
}

void WriteInterfaceEnumeration(GenApiXmlWriter& w) {
  w.Category({.node = FeatureNode("InterfaceEnumeration", S, B,
                                  "Category that contains all Interface Enumeration features of the System module.",
                                  "Interface Enumeration"),
              .features = {"InterfaceUpdateList", "InterfaceUpdateTimeout", "InterfaceSelector", "InterfaceID"}});
  // The command writes InterfaceUpdateList_Val at 0x10000000, a register that WriteRegisters names
  // again in the entries of NrInterfaces_Val and InterfaceSelector_Val.
  w.Command(CommandNode(
      FeatureNode("InterfaceUpdateList", S, B, "Updates the internal interface list.", "Interface Update List"),
      "InterfaceUpdateList_Val"));

  GenApiInteger timeout;
  timeout.node = FeatureNode("InterfaceUpdateTimeout", S, E, "Specifies timeout for the InterfaceUpdateList Command.",
                             "Interface Update Timeout");
  timeout.value.pValue = "InterfaceUpdateTimeout_Val";
  // No min or max is set here, so the range is whatever the register holds.
  timeout.unit = "ms";
  w.Integer(timeout);

  GenApiInteger selector;
  // The selector is shown only when AnyInterfaceExists_Calc allows it.
  selector.node =
      WithAvailable(FeatureNode("InterfaceSelector", S, B, "Selector for the different GenTL Producer interfaces.",
                                "Interface Selector", kInterfaceListNote),
                    "AnyInterfaceExists_Calc");
  selector.value.pValue = "InterfaceSelector_Val";
  // The selector's range runs from the fixed 0 up to the value computed by
  // InterfaceSelector_MaxCalc.
  selector.min.value = 0;
  selector.max.pValue = "InterfaceSelector_MaxCalc";
  // Marks InterfaceID as depending on the selector, matching InterfaceID_Val, which names
  // InterfaceSelector_Val in WriteRegisters.
  selector.pSelected = {"InterfaceID"};
  w.Integer(selector);

  w.String(ReadOnlyString(
      WithAvailable(FeatureNode("InterfaceID", S, B, "GenTL Producer wide unique identifier of the selected interface.",
                                "Interface ID", kInterfaceListNote),
                    "SelectedInterfaceValid_Calc"),
      "InterfaceID_Val"));

  // Passes the count register NrInterfaces_Val to the shared helper under the "Interface" prefix.
  WriteListSelection(w, "Interface", "NrInterfaces_Val", "NRINTS");
}

void WritePorts(GenApiXmlWriter& w) {
  w.Port(PortNode(kPort, S, "The GenICam port through which the System module is accessed."));
  // The test event port is written with a different first argument and an extra string that kPort
  // lacks.
  w.Port(PortNode("TestEventPort", C, "Port for test event features.", "11111101"));
}

void WriteRegisters(GenApiXmlWriter& w) {
  // Offsets are hard-coded and packed end to end: TLID runs 0x0 + 512 = 0x200 where TLPath starts,
  // TLPath ends at 0x400, the 32-byte strings sit at 0x400, 0x420, 0x440 and 0x460, TLVersion's
  // 128 bytes end at 0x500 where GenTLVersionMajor begins, so growing one length overlaps the next
  // register.
  w.StringReg(StringRegNode("TLID_Val", S, 0x0, 512, RO, kPort));
  w.StringReg(StringRegNode("TLPath_Val", S, 0x200, 512, RO, kPort));
  w.StringReg(StringRegNode("TLVendorName_Val", S, 0x400, 32, RO, kPort));
  w.StringReg(StringRegNode("TLModelName_Val", S, 0x420, 32, RO, kPort));
  w.StringReg(StringRegNode("TLFileName_Val", S, 0x440, 32, RO, kPort));
  w.StringReg(StringRegNode("TLDisplayName_Val", S, 0x460, 32, RO, kPort));
  w.StringReg(StringRegNode("TLVersion_Val", S, 0x480, 128, RO, kPort));
  w.IntReg(IntRegNode("GenTLVersionMajor_Val", S, 0x500, RO, kPort));
  w.IntReg(IntRegNode("GenTLVersionMinor_Val", S, 0x504, RO, kPort));
  // The interface block starts at 0x10000000 in 4-byte steps (0x0, 0x4, 0x8, 0xC), with the
  // 128-byte interface ID string at 0x10000010.
  w.IntReg(IntRegNode("InterfaceUpdateList_Val", S, 0x10000000, WO, kPort));
  w.IntReg(IntRegNode("NrInterfaces_Val", S, 0x10000004, RO, kPort, GenApiSign::Unsigned, NoCache,
                      {"InterfaceUpdateList_Val"}));
  w.IntReg(IntRegNode("InterfaceSelector_Val", S, 0x10000008, RW, kPort, GenApiSign::Unsigned, NoCache,
                      {"InterfaceUpdateList_Val", "NrInterfaces_Val"}));
  w.IntReg(IntRegNode("InterfaceUpdateTimeout_Val", S, 0x1000000C, RW, kPort));
  // Uses NoCache and names InterfaceSelector_Val, the register whose value picks which interface's
  // ID is read here.
  w.StringReg(StringRegNode("InterfaceID_Val", S, 0x10000010, 128, RO, kPort, NoCache, {"InterfaceSelector_Val"}));
  w.IntReg(IntRegNode("MagicReadZero_Val", S, 0x0F000000, RO, kPort));
  // The persistence commands go to the same port as the system registers.
  WritePersistenceCommands(w, kPort);

  // The value of a test module event sits behind its 4-byte identifier.
  w.IntReg(IntRegNode("EventTestValue", C, 0x04, RO, "TestEventPort", GenApiSign::Unset));
}

}  // namespace

void BuildSystemDescription(std::string& text) {
  GenApiXmlWriter w(text);
  // The document identifier is a fixed string passed to DescriptionDocument, and all nodes are
  // written between Begin and End.
  w.Begin(DescriptionDocument("c41d8a97-2f63-4b0e-9d5a-7e18b3c6f205"));
  // The root category lists the two category names that the next two calls write.
  w.Category({.node = RootNode(), .features = {"SystemInformation", "InterfaceEnumeration"}});
  WriteSystemInformation(w);
  WriteInterfaceEnumeration(w);
  WritePorts(w);
  WriteRegisters(w);
  w.End();
}

}  // namespace GenTLCore::Virel
