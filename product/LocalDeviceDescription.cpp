// The Device module's register description: the opened sensor's device
// information with the connection status, the stream enumeration, the device
// events thread, and event control for the device-lost event. The register
// nodes on DevicePort are written from the framework's Device module records
// and the product local device's own records.

#include <vector>

#include "core/modules/GenTLLocalDevice.h"
#include "product/DescriptionNodes.h"
#include "product/GenTLLocalDeviceOV.h"
#include "product/ModuleDescriptions.h"

namespace GenTLCore::Virel {

namespace {

using namespace DescriptionShorthand;

// Name of the Device module's port. WriteRecordNodes places every record node on it, and
// WritePorts declares it.
const char kPort[] = "DevicePort";
// Port that carries the device-lost event data. WritePorts gives it the same event identifier that
// is assigned to connectionStatus.eventId.
const char kEventPort[] = "HintEventPort";

// Apart from the framework's standard device information, the category lists
// DeviceConnectionStatus and UpdateConnectionStatus. These two are backed by GenTLLocalDeviceOV's
// own register IDs.
void WriteDeviceInformation(GenApiXmlWriter& w) {
  w.Category(CategoryNode(
      FeatureNode("DeviceInformation", S, B, "Category that contains all Device Information features of the Device module.",
                  "Device Information"),
      {"DeviceID", "DeviceSerialNumber", "DeviceUserID", "DeviceVendorName", "DeviceModelName", "DeviceVersion",
       "DeviceManufacturerInfo", "DeviceType", "DeviceAccessStatus", "DeviceConnectionStatus",
       "UpdateConnectionStatus"}));

  w.String(ReadOnlyString(
      FeatureNode("DeviceID", S, E, "Interface wide unique identifier of this device.", "Device ID"), "DeviceID_Val"));
  w.String(ReadOnlyString(FeatureNode("DeviceSerialNumber", S, E, "Serial number of the remote device.",
                                      "Device Serial Number"),
                          "DeviceSerialNumber_Val"));
  // Available only while the DeviceUserID_Avail record reads nonzero.
  w.String(ReadOnlyString(
      WithAvailable(FeatureNode("DeviceUserID", S, E, "User-defined name of the device.", "Device User ID"),
                    "DeviceUserID_Avail"),
      "DeviceUserID_Val"));
  w.String(ReadOnlyString(
      FeatureNode("DeviceVendorName", S, B, "Name of the remote device vendor.", "Device Vendor Name"),
      "DeviceVendorName_Val"));
  w.String(ReadOnlyString(
      FeatureNode("DeviceModelName", S, B, "Name of the remote device model.", "Device Model Name"),
      "DeviceModelName_Val"));
  w.String(ReadOnlyString(FeatureNode("DeviceVersion", S, B, "Version of the remote device.", "Device Version"),
                          "DeviceVersion_Val"));
  w.String(ReadOnlyString(FeatureNode("DeviceManufacturerInfo", S, B,
                                      "Manufacturer information about the remote device.",
                                      "Device Manufacturer Info"),
                          "DeviceManufacturerInfo_Val"));

  // Constant single-entry enumeration that always shows value 0, "Custom", without reading a
  // register.
  GenApiEnumeration type;
  type.node = WithAccess(FeatureNode("DeviceType", S, E, "Transport layer type of the device.", "Device Type"), RO);
  type.entries = {EntryNode("Custom", 0, "Ethernet Connection via SDK", "Ethernet Connection via SDK")};
  type.value.value = 0;
  w.Enumeration(type);

  // Only the values 0, 5 and 6 have entries here. The node map has no entry for any other value
  // read from DeviceAccessStatus_Val.
  GenApiEnumeration access;
  access.node = WithAccess(FeatureNode("DeviceAccessStatus", S, E,
                                       "Gets the access status the GenTL Producer has on the device:",
                                       "Device Access Status"),
                           RO);
  access.entries = {
      AccessStatusEntry("Unknown", 0, "Unknown status", "Unknown"),
      AccessStatusEntry("OpenReadWrite", 5, "The device is open by this GenTL Producer with RW access", "Open Read Write"),
      AccessStatusEntry("OpenReadOnly", 6, "The device is open by this GenTL Producer with RO access", "Open Read Only"),
  };
  access.value.pValue = "DeviceAccessStatus_Val";
  w.Enumeration(access);

  // Reads 0 as Inactive and 1 as Active from ConnectionStatus_Val. WriteRegisters builds that
  // register without caching and with two invalidators.
  GenApiEnumeration status;
  status.node = WithAccess(FeatureNode("DeviceConnectionStatus", C, E, "Shows the status of the current device.",
                                       "Device Connection Status"),
                           RO);
  status.entries = {
      EntryNode("Inactive", 0, "The current device is disconnected.", "Inactive", C),
      EntryNode("Active", 1, "The current device is connected.", "Active", C),
  };
  status.value.pValue = "ConnectionStatus_Val";
  w.Enumeration(status);

  // Writes UpdateConnectionStatus_Val. Because that register invalidates ConnectionStatus_Val, the
  // next read of DeviceConnectionStatus returns a fresh value.
  w.Command(CommandNode(FeatureNode("UpdateConnectionStatus", C, E, "Updates the current state of connection status.",
                                    "Updates Connection Status"),
                        "UpdateConnectionStatus_Val"));
}

void WriteStreamEnumeration(GenApiXmlWriter& w) {
  w.Category(CategoryNode(FeatureNode("StreamEnumeration", S, B,
                                      "Category that contains all Stream Enumeration features of the Device module.",
                                      "Stream Enumeration"),
                          {"StreamSelector", "StreamID"}));

  // Ranges from 0 to StreamSelector_MaxCalc and is available while AnyStreamExists_Calc is
  // nonzero. StreamID is the only feature that depends on it.
  GenApiInteger selector;
  selector.node = WithAvailable(
      FeatureNode("StreamSelector", S, B, "Selector for the different stream channels.", "Stream Selector"),
      "AnyStreamExists_Calc");
  selector.value.pValue = "StreamSelector_Val";
  selector.min.value = 0;
  selector.max.pValue = "StreamSelector_MaxCalc";
  selector.pSelected = {"StreamID"};
  w.Integer(selector);

  w.String(ReadOnlyString(
      WithAvailable(FeatureNode("StreamID", S, B, "Device unique ID for the stream, e.g. a GUID.", "Stream ID"),
                    "SelectedStreamValid_Calc"),
      "StreamID_Val"));
  // Writes the helper nodes for "Stream" from the NrStreams_Val count. These are the nodes the
  // stream selector and StreamID refer to.
  WriteListSelection(w, "Stream", "NrStreams_Val", "NRSTRMS");
}

void WriteEventsEngineControl(GenApiXmlWriter& w) {
  // The whole category is implemented only when the DeviceEventEngineControl_Impl record reads
  // nonzero.
  GenApiNode category = FeatureNode("DeviceEventsEngineControl", C, G,
                                    "Category that contains the control of the device events thread.",
                                    "Device Events Engine Control");
  category.pIsImplemented = "DeviceEventEngineControl_Impl";
  w.Category(CategoryNode(category, {"DeviceEventsThreadSchedulingPolicy", "DeviceEventsThreadPriority",
                                     "DeviceEventsThreadApplyPriority"}));

  GenApiInteger policy;
  policy.node = FeatureNode("DeviceEventsThreadSchedulingPolicy", C, G,
                            "Scheduling policy of the thread that delivers the device events.",
                            "Device Events Thread Scheduling Policy");
  // The policy feature additionally needs the DeviceEventsThreadSchedulingPolicy_Impl record. For
  // example, with the engine at 1 and the policy flag at 0, this feature is not implemented while
  // priority and apply still are.
  policy.node.pIsImplemented = "EventsAndSchedPolicy_ImplCalc";
  // Marked streamable so the value is included when the node map saves or restores features.
  policy.streamable = true;
  policy.value.pValue = "DeviceEventsThreadSchedulingPolicy_Val";
  policy.representation = "PureNumber";
  w.Integer(policy);

  GenApiInteger priority;
  priority.node = FeatureNode("DeviceEventsThreadPriority", C, G,
                              "Priority of the thread that delivers the device events.",
                              "Device Events Thread Priority");
  priority.node.pIsImplemented = "DeviceEventEngineControl_Impl";
  priority.streamable = true;
  priority.value.pValue = "DeviceEventsThreadPriority_Val";
  priority.representation = "PureNumber";
  w.Integer(priority);

  // The command writes DeviceEventsThreadApplyPriority_Val. The policy and priority registers name
  // it as their invalidator, so they are read again after each apply.
  GenApiNode apply = FeatureNode("DeviceEventsThreadApplyPriority", C, G,
                                 "Applies the scheduling policy and priority to the device events thread.",
                                 "Device Events Thread Apply Priority");
  apply.pIsImplemented = "DeviceEventEngineControl_Impl";
  w.Command(CommandNode(apply, "DeviceEventsThreadApplyPriority_Val"));

  w.IntSwissKnife(FormulaNode(HiddenNode("EventsAndSchedPolicy_ImplCalc", C),
                              {{"EVENTS", "DeviceEventEngineControl_Impl"},
                               {"SCHED_POLICY", "DeviceEventsThreadSchedulingPolicy_Impl"}},
                              "EVENTS && SCHED_POLICY"));
}

void WriteEventControl(GenApiXmlWriter& w) {
  // Fully qualified so lookup reaches the shared helper in the enclosing namespace rather than
  // this same-named local function, which takes only one argument.
  GenTLCore::Virel::WriteEventControl(w, "EventDeviceLostData", "DeviceLost", "Device lost event.", "Device Lost");

  w.Category(CategoryNode(FeatureNode("EventDeviceLostData", S, E,
                                      "Category that contains all the data features related to the device-lost event.",
                                      "Event Device Lost Data"),
                          {"EventDeviceLost"}));
  // Read from EventDeviceLost_Val on the event port and shown in hexadecimal. That register is
  // also an invalidator of ConnectionStatus_Val.
  GenApiInteger lost = ReadOnlyInteger(
      FeatureNode("EventDeviceLost", S, E,
                  "Raised when the local host looses connection to the physical (remote)device.", "Device Lost Event"),
      "EventDeviceLost_Val");
  lost.representation = "HexNumber";
  w.Integer(lost);
}

void WritePorts(GenApiXmlWriter& w) {
  w.Port(PortNode(kPort, S, "The GenICam port through which the Device module is accessed."));
  // The event identifier given to this port is the same as connectionStatus.eventId. Keep the two
  // values identical.
  w.Port(PortNode(kEventPort, C, "Port for deviceLost-hint event features.", "BBBBBB01"));
}

void WriteRegisters(GenApiXmlWriter& w) {
  // Invalidator list for the policy and priority records: the apply command.
  const std::vector<std::string> byApply = {"DeviceEventsThreadApplyPriority_Val"};
  // Read on every access and polled; an update command and a device-lost
  // event make the node map read it again at once.
  RegisterNodeSpec connectionStatus =
      RecordNode("ConnectionStatus_Val", GenTLLocalDeviceOV::RegConnectionStatus,
                 {"UpdateConnectionStatus_Val", "EventDeviceLost_Val"}, GenApiCaching::NoCache, 1000);
  // Set on the spec after it is built, using the same identifier as HintEventPort.
  connectionStatus.eventId = "BBBBBB01";
  // Each spec pairs a node name with a record ID that WriteRecordNodes looks up in the records
  // list. StreamSelector_Val is invalidated by NrStreams_Val, and StreamID_Val by
  // StreamSelector_Val. The product's three entries use GenTLLocalDeviceOV's named IDs instead of
  // literal numbers.
  const RegisterNodeSpec kSpecs[] = {
      RecordNode("DeviceID_Val", 3001),
      RecordNode("DeviceSerialNumber_Val", 3002),
      RecordNode("DeviceUserID_Val", 3003),
      RecordNode("DeviceVendorName_Val", 3004),
      RecordNode("DeviceModelName_Val", 3005),
      RecordNode("DeviceVersion_Val", 3006),
      RecordNode("DeviceManufacturerInfo_Val", 3007),
      RecordNode("DeviceDisplayName_Val", 3008),
      RecordNode("DeviceAccessStatus_Val", 3009),
      RecordNode("DeviceUserID_Avail", 3010),
      RecordNode("NrStreams_Val", 3011),
      RecordNode("StreamSelector_Val", 3012, {"NrStreams_Val"}),
      RecordNode("StreamID_Val", 3013, {"StreamSelector_Val"}),
      RecordNode("DeviceEventEngineControl_Impl", 3014),
      RecordNode("DeviceEventsThreadSchedulingPolicy_Impl", 3015),
      RecordNode("DeviceEventsThreadSchedulingPolicy_Val", 3016, byApply),
      RecordNode("DeviceEventsThreadPriority_Val", 3017, byApply),
      RecordNode("DeviceEventsThreadApplyPriority_Val", 3018),
      RecordNode("MagicReadZero_Val", 3019),
      RecordNode("DeviceFeaturePersistenceStart_Val", 3020),
      RecordNode("DeviceFeaturePersistenceEnd_Val", 3021),
      RecordNode("DeviceRegistersStreamingStart_Val", 3022),
      RecordNode("DeviceRegistersStreamingEnd_Val", 3023),
      connectionStatus,
      RecordNode("UpdateConnectionStatus_Val", GenTLLocalDeviceOV::RegUpdateConnectionStatus),
      RecordNode("EventNotification_Val", GenTLLocalDeviceOV::RegEventNotification),
  };
  // Combines the framework's Device module table with the product's custom table, so a spec's ID
  // can be found in either one.
  std::vector<RegisterDesc> records(GenTLLocalDevice::RegisterTable().begin(), GenTLLocalDevice::RegisterTable().end());
  records.insert(records.end(), GenTLLocalDeviceOV::CustomRegisterTable().begin(),
                 GenTLLocalDeviceOV::CustomRegisterTable().end());
  // Writes one register node per spec on DevicePort, with properties taken from the matching
  // record.
  WriteRecordNodes(w, kSpecs, records, kPort);

  // The device-lost event's data: its identifier, then no payload.
  w.IntReg(IntRegNode("EventDeviceLost_Val", C, 0x00, RO, kEventPort));
}

}  // namespace

// The root category lists four categories, each written by the call of the same name below.
// Persistence command nodes are written before the ports and the registers they rely on.
void BuildLocalDeviceDescription(std::string& text) {
  GenApiXmlWriter w(text);
  w.Begin(DescriptionDocument("2f8d61c3-5b0e-4a97-9c24-d81e3a6f05b7"));
  // The names here must match the categories written by the functions that follow, including
  // EventControl, which comes from the shared helper.
  w.Category(
      {.node = RootNode(),
       .features = {"DeviceInformation", "StreamEnumeration", "DeviceEventsEngineControl", "EventControl"}});
  WriteDeviceInformation(w);
  WriteStreamEnumeration(w);
  WriteEventsEngineControl(w);
  WriteEventControl(w);
  WritePersistenceCommandNodes(w);
  WritePorts(w);
  WriteRegisters(w);
  w.End();
}

}  // namespace GenTLCore::Virel
