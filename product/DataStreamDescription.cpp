// The data stream module's register description: the stream's identity,
// buffer handling, the streaming thread and auxiliary buffers, and event
// control for the buffers-discarded event with its two counters. The
// register nodes on StreamPort are written from the framework's data stream
// records and the product data stream's own records.

#include <vector>

#include "core/modules/GenTLDataStream.h"
#include "product/GenTLDataStreamOV.h"
#include "product/DescriptionNodes.h"
#include "product/ModuleDescriptions.h"

namespace GenTLCore::Virel {

namespace {

using namespace DescriptionShorthand;

// The port given to every register node that WriteRecordNodes makes, and the name of the port node
// that WritePorts declares.
const char kPort[] = "StreamPort";
// A second port, declared by WritePorts, which only the three buffers-discarded IntReg nodes read
// from, at offsets 0x00, 0x04 and 0x08.
const char kEventPort[] = "BuffersDiscardedEventPort";
// Lock node for features that must not change while acquiring; it names the record node built from
// id 4005 in WriteRegisters, so both names must stay equal.
const char kAcquiring[] = "StreamAcquisitionActive_Val";

// Writes the category and then its two features under the names the category lists; StreamID reads
// its text from the StreamID_Val record.
void WriteStreamInformation(GenApiXmlWriter& w) {
  w.Category(CategoryNode(FeatureNode("StreamInformation", S, E,
                                      "Category that contains all Stream Information features of the Data Stream module.",
                                      "Stream Information"),
                          {"StreamID", "StreamType"}));
  w.String(ReadOnlyString(FeatureNode("StreamID", S, E, "Device unique ID for the data stream, e.g. a GUID.",
                                      "Stream ID"),
                          "StreamID_Val"));
  // StreamType has one entry, Custom with value 0, and a constant value 0 instead of a value node,
  // so it always reads as Custom.
  GenApiEnumeration type;
  type.node = WithAccess(FeatureNode("StreamType", S, E, "Stream type of the data stream.", "Stream Type"), RO);
  type.entries = {EntryNode("Custom", 0, "Ethernet Connection via SDK", "Ethernet Connection via SDK")};
  type.value.value = 0;
  w.Enumeration(type);
}

// Each name in the category list gets a node below under the same name; a listed name without a
// node would point at nothing.
void WriteBufferHandling(GenApiXmlWriter& w) {
  w.Category(CategoryNode(FeatureNode("BufferHandlingControl", S, B,
                                      "Category that contains all Buffer Handling features of the Data Stream module.",
                                      "Buffer Handling Control"),
                          {"StreamAnnouncedBufferCount", "StreamBufferHandlingMode", "StreamAnnounceBufferMinimum",
                           "PayloadSize", "StreamLostFrameCount"}));
  w.Integer(ReadOnlyInteger(FeatureNode("StreamAnnouncedBufferCount", S, E,
                                        "Number of announced (known) buffers on this stream.",
                                        "Stream Announced Buffer Count"),
                            "StreamAnnouncedBufferCount_Val"));

  GenApiEnumeration mode;
  mode.node = FeatureNode("StreamBufferHandlingMode", S, B,
                          "Available buffer handling modes of this data stream.", "Stream Buffer Handling Mode");
  // Locked through kAcquiring, so the mode can be changed only while acquisition is not active.
  mode.node.pIsLocked = kAcquiring;
  mode.streamable = true;
  mode.entries = {
      EntryNode("OldestFirst", 0,
            "The application always gets the buffer from the head of the output buffer queue (thus, the oldest "
            "available one). If the output buffer queue is empty, the application waits for a newly acquired buffer "
            "until the timeout expires.",
            "Oldest First"),
      EntryNode("OldestFirstOverwrite", 1,
            "The application always gets the buffer from the head of the output buffer queue (thus, the oldest "
            "available one). If the output buffer queue is empty, the application waits for a newly acquired buffer "
            "until the timeout expires. If a new buffer arrives it will overwrite the existing buffer from the head "
            "of the queue (behaves like a circular buffer).",
            "Oldest First Overwrite"),
      EntryNode("NewestOnly", 2,
            "The application always gets the latest completed buffer (the newest one). If the output buffer queue is "
            "empty, the application waits for a newly acquired buffer until the timeout expires. This buffer "
            "handling mode is typically used in a live display GUI where it is important that there is no lag "
            "between camera and display.",
            "Newest Only"),
  };
  // The mode is read and written through its record, id 4004 in WriteRegisters; the entry values 0
  // to 2 are what that record holds.
  mode.value.pValue = "StreamBufferHandlingMode_Val";
  w.Enumeration(mode);

  w.Integer(ReadOnlyInteger(FeatureNode("StreamAnnounceBufferMinimum", S, E,
                                        "Minimal number of buffers to announce to enable selected acquisition mode.",
                                        "Stream Announce Buffer Minimum"),
                            "StreamAnnounceBufferMinimum_Val"));
  // ModifiesPayload_Val (record 4006) is passed to WithAvailable, tying the feature's availability
  // to that record; the size itself comes from PayloadSize_Val, which is not cached.
  GenApiInteger payload = ReadOnlyInteger(
      WithAvailable(FeatureNode("PayloadSize", S, E, "Size of the expected data in bytes.", "Payload Size",
                                "This feature takes the place of the remote device's PayloadSize as the GenTL "
                                "standard describes for a data stream that modifies the payload."),
                    "ModifiesPayload_Val"),
      "PayloadSize_Val");
  payload.unit = "Byte";
  w.Integer(payload);
  w.Integer(ReadOnlyInteger(
      FeatureNode("StreamLostFrameCount", S, E,
                  "Number of lost frames due to queue underrun. This number is initialized with zero at the time the "
                  "stream is opened and incremented every time the data could not be acquired because there was no "
                  "buffer in the input buffer pool.",
                  "Stream Lost Frame Count"),
      "StreamLostFrameCount_Val"));
}

// The four listed features are written in the listed order; as its text says,
// StreamThreadApplyPriority is the command that applies policy and priority to the streaming
// thread.
void WriteStreamEngineControl(GenApiXmlWriter& w) {
  w.Category(CategoryNode(FeatureNode("StreamEngineControl", C, G,
                                      "Category that contains the control of the streaming thread and its buffers.",
                                      "Stream Engine Control"),
                          {"StreamThreadSchedulingPolicy", "StreamThreadPriority", "StreamThreadApplyPriority",
                           "StreamAuxiliaryBufferCount"}));

  GenApiInteger policy;
  policy.node = FeatureNode("StreamThreadSchedulingPolicy", C, G, "Scheduling policy of the streaming thread.",
                            "Stream Thread Scheduling Policy");
  // Whether the policy feature is implemented is read from its own record, 4008, rather than fixed
  // here.
  policy.node.pIsImplemented = "StreamThreadSchedulingPolicy_Impl";
  policy.streamable = true;
  policy.value.pValue = "StreamThreadSchedulingPolicy_Val";
  // Shown as a plain number, since policy and priority are numeric codes with no unit.
  policy.representation = "PureNumber";
  w.Integer(policy);

  GenApiInteger priority;
  priority.node =
      FeatureNode("StreamThreadPriority", C, G, "Priority of the streaming thread.", "Stream Thread Priority");
  priority.streamable = true;
  priority.value.pValue = "StreamThreadPriority_Val";
  priority.representation = "PureNumber";
  w.Integer(priority);

  // Executing writes StreamThreadApplyPriority_Val; WriteRegisters names that record in byApply
  // for the policy and priority records.
  w.Command(CommandNode(FeatureNode("StreamThreadApplyPriority", C, G,
                                    "Applies the scheduling policy and priority to the streaming thread.",
                                    "Stream Thread Apply Priority"),
                        "StreamThreadApplyPriority_Val"));

  GenApiInteger auxiliary;
  auxiliary.node = FeatureNode("StreamAuxiliaryBufferCount", C, G,
                               "Number of auxiliary buffers the acquisition engine will allocate to keep the stream "
                               "going when no user buffers are available.",
                               "Stream Auxiliary Buffer Count");
  // Like the buffer handling mode, the auxiliary count is locked while acquisition is active.
  auxiliary.node.pIsLocked = kAcquiring;
  auxiliary.streamable = true;
  auxiliary.value.pValue = "StreamAuxiliaryBufferCount_Val";
  // The range 0 to 20 is fixed in the description rather than read from a record.
  auxiliary.min.value = 0;
  auxiliary.max.value = 20;
  w.Integer(auxiliary);
}

// Makes a read-only integer whose value node is the feature name plus _Val, e.g.
// EventBuffersDiscardedDeviceCount reads EventBuffersDiscardedDeviceCount_Val, which
// WriteRegisters declares as an IntReg on the event port.
GenApiInteger EventValue(const char* name, bool standard, const std::string& text, const char* displayName,
                         const char* representation) {
  GenApiInteger value = ReadOnlyInteger(FeatureNode(name, standard, E, text, displayName), std::string(name) + "_Val");
  value.representation = representation;
  return value;
}

void WriteEventControl(GenApiXmlWriter& w) {
  // The qualified name reaches the shared five-argument writer in the enclosing namespace;
  // unqualified, lookup would stop at this one-argument function and the call would not compile.
  GenTLCore::Virel::WriteEventControl(w, "EventBuffersDiscardedData", "BuffersDiscarded", "Buffers discarded event.", "Buffers Discarded");

  w.Category(CategoryNode(
      FeatureNode("EventBuffersDiscardedData", S, E,
                  "Category that contains all the data features related to the buffers-discarded event.",
                  "Event Buffers Discarded Data"),
      {"EventBuffersDiscarded", "EventBuffersDiscardedDeviceCount", "EventBuffersDiscardedProducerCount"}));
  // The event identifier is shown in hex, while the two counts below are plain counters.
  w.Integer(EventValue("EventBuffersDiscarded", S,
                       "Raised when input buffers are discarded due to a full input queue or SDK-level frame gap.",
                       "Buffers Discarded Event", "HexNumber"));
  w.Integer(EventValue("EventBuffersDiscardedDeviceCount", C,
                       "Total number of buffers discarded by the device since the stream was opened, observed as a "
                       "gap in the frame ID sequence reported by the SDK.",
                       "Buffers Discarded Device Count", "PureNumber"));
  w.Integer(EventValue("EventBuffersDiscardedProducerCount", C,
                       "Total number of buffers discarded by the producer since the stream was opened, e.g. because "
                       "no free input buffer was available in the GenTL buffer pool.",
                       "Buffers Discarded Producer Count", "PureNumber"));
}

void WritePorts(GenApiXmlWriter& w) {
  w.Port(PortNode(kPort, S, "The GenICam port through which the Data Stream module is accessed."));
  w.Port(PortNode(kEventPort, C, "Port for buffers-discarded event features.", "BBBBBB02"));
}

// Turns the spec list into register nodes on StreamPort using the joined record tables, then adds
// the event port's three fields directly.
void WriteRegisters(GenApiXmlWriter& w) {
  const std::vector<std::string> byApply = {"StreamThreadApplyPriority_Val"};
  // Each spec pairs a register node name with a record id; NoCache entries such as the lost-frame
  // count, payload size and acquisition flag are read anew on every access because they change
  // while the stream runs.
  const RegisterNodeSpec kSpecs[] = {
      RecordNode("StreamID_Val", 4001),
      RecordNode("StreamAnnouncedBufferCount_Val", 4002, {}, GenApiCaching::NoCache, 10000),
      RecordNode("StreamAnnounceBufferMinimum_Val", 4003),
      RecordNode("StreamBufferHandlingMode_Val", 4004),
      RecordNode("StreamAcquisitionActive_Val", 4005, {}, GenApiCaching::NoCache),
      RecordNode("ModifiesPayload_Val", 4006),
      RecordNode("PayloadSize_Val", 4007, {}, GenApiCaching::NoCache),
      RecordNode("StreamThreadSchedulingPolicy_Impl", 4008),
      RecordNode("StreamThreadSchedulingPolicy_Val", 4009, byApply),
      RecordNode("StreamThreadPriority_Val", 4010, byApply),
      RecordNode("StreamThreadApplyPriority_Val", 4011),
      RecordNode("StreamAuxiliaryBufferCount_Val", 4012),
      RecordNode("MagicReadZero_Val", 4013),
      RecordNode("DeviceFeaturePersistenceStart_Val", 4014),
      RecordNode("DeviceFeaturePersistenceEnd_Val", 4015),
      RecordNode("DeviceRegistersStreamingStart_Val", 4016),
      RecordNode("DeviceRegistersStreamingEnd_Val", 4017),
      RecordNode("StreamLostFrameCount_Val", 14001, {}, GenApiCaching::NoCache, 10000),
      RecordNode("EventNotification_Val", 14002),
  };
  // The framework's table comes first and the product's custom table is appended, so
  // WriteRecordNodes sees the records of both in one list.
  std::vector<RegisterDesc> records(GenTLDataStream::RegisterTable().begin(), GenTLDataStream::RegisterTable().end());
  records.insert(records.end(), GenTLDataStreamOV::CustomRegisterTable().begin(),
                 GenTLDataStreamOV::CustomRegisterTable().end());
  WriteRecordNodes(w, kSpecs, records, kPort);

  // The buffers-discarded event's data: its identifier, then the device's
  // and the producer's counts.
  w.IntReg(IntRegNode("EventBuffersDiscarded_Val", C, 0x00, RO, kEventPort));
  // Each count sits 4 bytes after the previous field: identifier at 0x00, device count at 0x04,
  // producer count at 0x08.
  w.IntReg(IntRegNode("EventBuffersDiscardedDeviceCount_Val", C, 0x04, RO, kEventPort));
  w.IntReg(IntRegNode("EventBuffersDiscardedProducerCount_Val", C, 0x08, RO, kEventPort));
}

}  // namespace

// Builds the whole data stream description into text in one pass: Begin, the root category, the
// feature groups, persistence commands, ports, register nodes, and End last.
void BuildDataStreamDescription(std::string& text) {
  GenApiXmlWriter w(text);
  w.Begin(DescriptionDocument("c41a9e72-0d3b-4f58-86e1-7b2f95d0a3c6"));
  // The root lists the four top categories by name; each name must match a category written by the
  // calls below.
  w.Category({.node = RootNode(),
              .features = {"StreamInformation", "BufferHandlingControl", "StreamEngineControl", "EventControl"}});
  WriteStreamInformation(w);
  WriteBufferHandling(w);
  WriteStreamEngineControl(w);
  WriteEventControl(w);
  WritePersistenceCommandNodes(w);
  WritePorts(w);
  WriteRegisters(w);
  w.End();
}

}  // namespace GenTLCore::Virel
