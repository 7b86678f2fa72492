// The remote device's register description: the sensor's features over the
// custom registers of the product remote device on the port "Device", and
// everything the node map computes itself (selectors, availability and lock
// formulas, constants). The register nodes on "Device" are written from the
// remote device's register table; the table here adds only what the
// description alone says (node names, caching, invalidators).

#include <cctype>
#include <utility>
#include <vector>

#include "product/DescriptionNodes.h"
#include "product/ModuleDescriptions.h"
#include "product/RemoteDeviceRegisterTable.h"

// The entry tables below name only the fields an entry needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace GenTLCore::Virel {

namespace {

using namespace DescriptionShorthand;

// Name of the port that the register nodes from the remote device's register table are placed on,
// as passed to WriteRecordNodes at the end. WritePorts writes the port node under this same name,
// so the two must stay equal.
const char kPort[] = "Device";
// Name of the hidden integer written in WriteTransportLayerControl. Locked uses it as the default
// lock, and the formulas ComponentEnable_Lock and TLParamsNotLocked read it, so renaming that node
// means changing only this constant.
const char kLocked[] = "TLParamsLocked";
// Node holding the acquisition engine, which AcquisitionEngine writes (entry values 0 for 2D, 1
// for 3D). It is the pIsAvailable of 3D-only features and entries, the index of
// ComponentSelector_Val and a variable in several formulas, so a nonzero value reads as 3D.
const char k3D[] = "AcquisitionEngine_Val";
// Node holding Engine3D (Stripe 0, Phase 1). As pIsAvailable it offers StackSize 14 and 26 and
// AcquisitionPriority Fast only with Phase, while Engine3dIsStripe_Avail_Calc inverts it for
// StackSize 23.
const char kPhase[] = "Engine3D_Val";

// "ExposureTime" -> "Exposure Time", "Coord3D_ABC32f" -> "Coord3D ABC32f".
std::string Spaced(const std::string& name) {
  // Builds the display text one character at a time. An empty name gives an empty text, and each
  // underscore becomes one space, so two underscores give two spaces.
  std::string text;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_') {
      text += ' ';
      continue;
    }
    // A capital gets a space before it when it follows a lower-case letter, or when it follows a
    // capital and a lower-case letter comes after it, so a run of capitals stays together.
    // "DeviceTLType" splits before the first 'T' (after 'e') and before the second 'T' (next is
    // 'y'), giving "Device TL Type". Digits never split: in "Coord3D", 'D' follows '3', which is
    // neither case. The i > 0 test keeps the first character from gaining a leading space.
    if (i > 0 && std::isupper(static_cast<unsigned char>(c)) != 0) {
      const char before = name[i - 1];
      const bool afterLower = std::islower(static_cast<unsigned char>(before)) != 0;
      const bool wordStart = std::isupper(static_cast<unsigned char>(before)) != 0 && i + 1 < name.size() &&
                             std::islower(static_cast<unsigned char>(name[i + 1])) != 0;
      if (afterLower || wordStart) text += ' ';
    }
    text += c;
  }
  return text;
}

// A feature of the category tree with its texts; the display name is the
// spaced name unless given.
GenApiNode F(const std::string& name, bool standard, GenApiVisibility visibility, const std::string& toolTip,
             const std::string& displayName = {}, const std::string& moreDescription = {}) {
  // Every text is passed through to FeatureNode. An empty displayName cannot be requested, because
  // it is taken as not given and replaced by Spaced(name); for example, "AcquisitionFrameRate"
  // becomes "Acquisition Frame Rate".
  return FeatureNode(name, standard, visibility, toolTip, displayName.empty() ? Spaced(name) : displayName,
                     moreDescription);
}

// Sets the node whose nonzero value locks the feature. Most callers take the default
// TLParamsLocked; others pass ComponentEnable_Lock, LockSensorROI or TLParamsNotLocked.
GenApiNode Locked(GenApiNode node, const std::string& pIsLocked = kLocked) {
  node.pIsLocked = pIsLocked;
  return node;
}

// Shadows the namespace's CategoryNode and calls it fully qualified, so the call does not recurse.
// Every category built here gets the same visibility and the tool tip "Category for " + what +
// ".". Callers needing another visibility change node.visibility afterwards.
GenApiCategory CategoryNode(const std::string& name, bool standard, const std::string& what,
                            std::vector<std::string> features) {
  return GenTLCore::Virel::CategoryNode(F(name, standard, B, "Category for " + what + "."), std::move(features));
}

// An enumeration entry: the description is `text` (the spaced name and a
// period when empty), the tool tip the same.
struct EntrySpec {
  const char* name;
  // The value the enumeration's value node holds when this entry is chosen. Other nodes compare
  // against it; for example, TriggerSoftware_Avail_Cal tests TriggerSource_Val against 1, the
  // Software entry.
  int64_t value;
  // Ignored, and treated as false for every entry, when Enumeration is called with customEntries
  // set.
  bool standard = true;
  // An empty text or display name means "not given". Enumeration dereferences both, so they must
  // point at a string and never be null.
  const char* text = "";
  const char* displayName = "";
  // Name of the node deciding whether this entry is offered. The empty default is copied into the
  // entry as is.
  const char* pIsAvailable = "";
};

// Builds the entries in list order. An entry's display name is its displayName or else
// Spaced(name), and its text is its own text or else that display name plus a period; a bare
// "FrameStart" would get "Frame Start.". Entries get Unset visibility, which callers such as
// DeviceTLType later change on e.entries.
GenApiEnumeration Enumeration(GenApiNode node, std::initializer_list<EntrySpec> entries, bool customEntries = false) {
  GenApiEnumeration e;
  e.node = std::move(node);
  for (const EntrySpec& spec : entries) {
    GenApiEnumEntry entry;
    const std::string display = *spec.displayName != '\0' ? spec.displayName : Spaced(spec.name);
    const std::string text = *spec.text != '\0' ? std::string(spec.text) : display + ".";
    // customEntries overrides spec.standard, so AcquisitionEngine, Engine3D and every other call
    // passing true mark all entries non-standard.
    entry.node = FeatureNode(spec.name, spec.standard && !customEntries, GenApiVisibility::Unset, text, display);
    entry.node.pIsAvailable = spec.pIsAvailable;
    entry.value = spec.value;
    e.entries.push_back(std::move(entry));
  }
  return e;
}

// Points the enumeration's value at pValue and lists in pSelected the features that depend on its
// choice. By default it is not streamable and selects nothing.
GenApiEnumeration OverValue(GenApiEnumeration e, const std::string& pValue, bool streamable = false,
                            std::vector<std::string> selected = {}) {
  e.value.pValue = pValue;
  e.streamable = streamable;
  e.pSelected = std::move(selected);
  return e;
}

// Makes the enumeration read-only with a fixed value instead of a value node. Each call in this
// file passes the value of the enumeration's only entry, for example 2 for DeviceScanType's
// Areascan3D.
GenApiEnumeration Constant(GenApiEnumeration e, int64_t value) {
  e.node.imposedAccess = RO;
  e.value.value = value;
  return e;
}

// IntegerOver, FloatOver and BooleanOver differ only in the node type they build. Each moves the
// node in, points the value at pValue and sets streamable, leaving limits, unit and notation for
// the caller to fill.
GenApiInteger IntegerOver(GenApiNode node, const std::string& pValue, bool streamable = false) {
  GenApiInteger i;
  i.node = std::move(node);
  i.value.pValue = pValue;
  i.streamable = streamable;
  return i;
}

// A value chosen by the current value of pIndex. A match in values gives that constant, a match in
// nodes gives that node's value, and anything else gives fallback. ComponentIDValue below maps
// index 1 to 6, while an index of 5 gets the fallback 0.
GenApiInteger Indexed(GenApiNode node, const std::string& pIndex, std::vector<std::pair<int64_t, int64_t>> values,
                      std::vector<std::pair<int64_t, std::string>> nodes, int64_t fallback) {
  GenApiInteger i;
  i.node = std::move(node);
  i.pIndex = pIndex;
  i.valueIndexed = std::move(values);
  i.pValueIndexed = std::move(nodes);
  i.valueDefault.value = fallback;
  return i;
}

GenApiFloat FloatOver(GenApiNode node, const std::string& pValue, bool streamable = false) {
  GenApiFloat f;
  f.node = std::move(node);
  f.value.pValue = pValue;
  f.streamable = streamable;
  return f;
}

GenApiBoolean BooleanOver(GenApiNode node, const std::string& pValue, bool streamable = false) {
  GenApiBoolean b;
  b.node = std::move(node);
  b.value.pValue = pValue;
  b.streamable = streamable;
  return b;
}

// A boolean with a fixed value and no value node; true is stored as 1 and false as 0.
GenApiBoolean BooleanValue(GenApiNode node, bool value) {
  GenApiBoolean b;
  b.node = std::move(node);
  b.value.value = value ? 1 : 0;
  return b;
}

// ---------------------------------------------------------------------------
// Categories and features

void WriteCategories(GenApiXmlWriter& w) {
  // The root lists the top categories in the order shown. Subcategories appear as features of
  // their parent and are written as categories further down: AutoAdjustAOI inside
  // AcquisitionControl, and the five filter categories inside Filter3dControl.
  w.Category({.node = RootNode(),
              .features = {"AcquisitionControl", "LightControl", "AnalogControl", "Filter3dControl",
                           "ImageFormatControl", "DeviceControl", "DigitalIOControl", "TransportLayerControl",
                           "Scan3dControl", "CounterAndTimerControl", "ChunkDataControl", "UserSetControl"}});
  w.Category(CategoryNode("DeviceControl", S, "the device information and control",
                          {"DeviceType", "DeviceScanType", "DeviceModelName", "DeviceVendorName", "DeviceVersion",
                           "DeviceFirmwareVersion", "DeviceSerialNumber", "DeviceTLType", "DeviceTemperatureSelector",
                           "DeviceTemperature", "DeviceReset"}));
  w.Category(CategoryNode("ImageFormatControl", S, "the image format and the components",
                          {"DecimationHorizontal", "DecimationVertical", "RegionSelector", "RegionMode",
                           "ComponentSelector", "ComponentEnable", "ComponentIDValue", "PixelFormat", "Width",
                           "OffsetX", "Height", "OffsetY"}));
  w.Category(CategoryNode("TransportLayerControl", S, "the transport layer",
                          {"TLParamsLocked", "PayloadSize", "GenDCStreamingMode", "GenDCStreamingStatus",
                           "GenDCFlowMappingTable", "GenDCDescriptor"}));
  w.Category(CategoryNode("AcquisitionControl", S, "the acquisition and trigger control",
                          {"AcquisitionMode", "AcquisitionStart", "AcquisitionStop", "AcquisitionEngine", "Engine3D",
                           "Projection2D", "StackSize", "AcquisitionFrameRate", "AcquisitionPriority", "HDREnable",
                           "TriggerSelector", "TriggerSoftware", "TriggerMode", "TriggerSource", "ExposureTime",
                           "AutoAdjust", "AutoAdjustAOI"}));
  // CategoryNode gives every category the same visibility. This category, and the timer and chunk
  // categories, are therefore built first and have node.visibility changed to E before writing.
  GenApiCategory digitalIo =
      CategoryNode("DigitalIOControl", S, "the digital input and output lines", {"LineSelector", "LineMode", "LineSource"});
  digitalIo.node.visibility = E;
  w.Category(digitalIo);
  GenApiCategory timers = CategoryNode("CounterAndTimerControl", S, "the timer",
                                       {"TimerSelector", "TimerTriggerSource", "TimerDuration", "TimerDelay"});
  timers.node.visibility = E;
  w.Category(timers);
  w.Category(CategoryNode("AutoAdjustAOI", C, "the area of interest of the AutoAdjust command",
                          {"AutoAdjustAOIWidth", "AutoAdjustAOIOffsetX", "AutoAdjustAOIHeight",
                           "AutoAdjustAOIOffsetY"}));
  w.Category(CategoryNode("LightControl", S, "the light source", {"LightBrightness"}));
  w.Category(CategoryNode("AnalogControl", S, "the analog gain", {"Gain"}));
  GenApiCategory chunks = CategoryNode(
      "ChunkDataControl", S, "the chunk data",
      {"ChunkModeActive", "ChunkSelector", "ChunkEnable", "ChunkComponentSelector", "ChunkComponentIDValue",
       "ChunkScan3dOutputMode", "ChunkScan3dCoordinateSelector", "ChunkScan3dCoordinateScale",
       "ChunkScan3dCoordinateOffset", "ChunkTimestamp", "ChunkOvertriggerCounter", "ChunkCRC"});
  chunks.node.visibility = E;
  w.Category(chunks);
  w.Category(CategoryNode("Scan3dControl", S, "the 3D coordinates",
                          {"Scan3dDistanceUnit", "Scan3dCoordinateSystem", "Scan3dOutputMode",
                           "Scan3dCoordinateSelector", "Scan3dCoordinateScale", "Scan3dCoordinateOffset",
                           "Scan3dInvalidDataFlag", "Scan3dInvalidDataValue", "Scan3dAxisMin", "Scan3dAxisMax",
                           "Scan3dAxisMinStart", "Scan3dAxisMaxStart"}));
  w.Category(CategoryNode("Filter3dControl", C, "the 3D filters",
                          {"MedianFilter", "SmoothingFilter", "OutlierFilter", "WorkingAreaFilter",
                           "ConfidenceFilter"}));
  // Each filter category lists its features in the order WriteFilters writes them.
  w.Category(CategoryNode("MedianFilter", C, "the median filter", {"MedianFilterEnable"}));
  w.Category(CategoryNode("SmoothingFilter", C, "the smoothing filter",
                          {"SmoothingFilterEnable", "SmoothingFilterKernel"}));
  w.Category(CategoryNode("OutlierFilter", C, "the outlier filter",
                          {"OutlierFilterEnable", "OutlierFilterSigma", "OutlierFilterMinClusterSize"}));
  w.Category(CategoryNode("WorkingAreaFilter", C, "the working area filter",
                          {"WorkingAreaCFilter", "WorkingAreaCMin", "WorkingAreaCMax", "ExtendedWorkingArea"}));
  w.Category(CategoryNode("ConfidenceFilter", C, "the confidence filter",
                          {"ConfidenceFilterEnable", "ConfidenceThreshold"}));
  // Holds both the user-set features and the SettingsRead, SettingsReadContent and SettingsWrite
  // trio.
  w.Category(CategoryNode("UserSetControl", S, "the user sets and the sensor settings",
                          {"UserSetCurrent", "UserSetSelector", "UserSetLoad", "UserSetSave", "UserSetDefault",
                           "SettingsRead", "SettingsReadContent", "SettingsWrite"}));
}

void WriteDeviceControl(GenApiXmlWriter& w) {
  // A read-only constant of 1 with a single non-standard entry, so reading it always gives Custom.
  w.Enumeration(Constant(Enumeration(F("DeviceType", S, G, "Returns the device type."),
                                     {{.name = "Custom",
                                       .value = 1,
                                       .standard = false,
                                       .text = "Ethernet Connection via SDK",
                                       .displayName = "Ethernet Connection via SDK"}}),
                         1));
  w.Enumeration(Constant(Enumeration(F("DeviceScanType", S, E, "Scan type of the sensor."),
                                     {{.name = "Areascan3D", .value = 2, .text = "3D area scan sensor."}}),
                         2));
  w.String(ReadOnlyString(F("DeviceModelName", S, B, "Model of the device."), "DeviceModelName_Val"));
  w.String(ReadOnlyString(F("DeviceVendorName", S, B, "Name of the manufacturer of the device."),
                          "DeviceVendorName_Val"));
  w.String(ReadOnlyString(F("DeviceVersion", S, B, "Version of the device."), "DeviceVersion_Val"));
  w.String(ReadOnlyString(F("DeviceFirmwareVersion", S, B, "Version of the firmware in the device."),
                          "DeviceFirmwareVersion_Val"));
  w.String(ReadOnlyString(F("DeviceSerialNumber", S, E, "Device's serial number."), "DeviceSerialNumber_Val"));

  // Kept in a variable so the single entry's visibility, left Unset by Enumeration, can be changed
  // to B before writing.
  GenApiEnumeration tlType =
      Constant(Enumeration(F("DeviceTLType", S, B, "Transport Layer type of the device.", "Device TL Type"),
                           {{.name = "EthernetIP",
                             .value = 1,
                             .standard = false,
                             .text = "Ethernet connection.",
                             .displayName = "Ethernet IP"}}),
               1);
  tlType.entries[0].node.visibility = B;
  w.Enumeration(tlType);

  // The entry values 0 to 4 are the indices DeviceTemperature_ValConv uses to pick one of the five
  // temperature registers. The value node DeviceTemperatureSelector_Val is the hidden integer,
  // range 0 to 4, written in WriteAuxiliaryNodes.
  w.Enumeration(OverValue(
      Enumeration(F("DeviceTemperatureSelector", S, E, "Selects the location within the device, where the "
                                                       "temperature will be measured."),
                  {{.name = "CPU", .value = 0, .standard = false, .text = "Temperature of the processor.",
                    .displayName = "CPU"},
                   {.name = "LightEngine", .value = 1, .standard = false, .text = "Temperature of the light engine."},
                   {.name = "ImageSensor", .value = 2, .standard = false, .text = "Temperature of the image sensor."},
                   {.name = "LED", .value = 3, .standard = false, .text = "Temperature of the LED.",
                    .displayName = "LED"},
                   {.name = "InternalHousing",
                    .value = 4,
                    .standard = false,
                    .text = "Temperature inside the housing."}}),
      "DeviceTemperatureSelector_Val", false, {"DeviceTemperature"}));

  // Read through DeviceTemperature_ValConv, so the value follows the selector. It is shown in
  // fixed notation with two decimals, so 41.5 reads as 41.50.
  GenApiFloat temperature =
      FloatOver(F("DeviceTemperature", S, E, "Device temperature in degrees Celsius (C)."), "DeviceTemperature_ValConv",
                true);
  temperature.unit = "C";
  temperature.displayNotation = "Fixed";
  temperature.displayPrecision = 2;
  w.Float(temperature);

  // Locked by TLParamsLocked. Its value node DeviceReset_Val is one of the Device port's
  // invalidators, so executing it drops the port's cached values.
  w.Command(CommandNode(Locked(F("DeviceReset", S, G, "Resets the device to its factory default state.")),
                        "DeviceReset_Val"));
}

void WriteImageFormatControl(GenApiXmlWriter& w) {
  // Both decimation features read and write the same node, Decimation_Val. Setting
  // DecimationHorizontal to 2 therefore makes DecimationVertical read 2 as well. Both range from 1
  // to 2.
  GenApiInteger horizontal =
      IntegerOver(Locked(F("DecimationHorizontal", S, E, "Enable or disable horizontal subsampling.")),
                  "Decimation_Val", true);
  horizontal.min.value = 1;
  horizontal.max.value = 2;
  w.Integer(horizontal);
  GenApiInteger vertical = IntegerOver(
      Locked(F("DecimationVertical", S, E, "Enable or disable vertical subsampling.")), "Decimation_Val", true);
  vertical.min.value = 1;
  vertical.max.value = 2;
  w.Integer(vertical);

  // Has no value node: it holds the fixed value 0 of its only entry and lists the features
  // belonging to the region.
  GenApiEnumeration region = Enumeration(F("RegionSelector", S, B, "Selects the region of interest to control."),
                                         {{.name = "Region0", .value = 0, .text = "The sensor's one region."}});
  region.value.value = 0;
  region.pSelected = {"RegionMode", "ComponentSelector", "Width", "OffsetX", "Height", "OffsetY"};
  w.Enumeration(region);
  w.Enumeration(Constant(Enumeration(F("RegionMode", S, B, "Controls if the selected region of interest is active."),
                                     {{.name = "On", .value = 0, .text = "The region is active."}}),
                         0));

  // ComponentSelector_Val is the indexed node in WriteAuxiliaryNodes. In 2D (AcquisitionEngine_Val
  // 0) it reads 0, the intensity; with engine 1 it reads ComponentSelector_RawVal. Confidence and
  // Range are offered only in 3D, through their pIsAvailable.
  w.Enumeration(OverValue(
      Enumeration(F("ComponentSelector", S, B, "Selects a component to activate data streaming from."),
                  {{.name = "Intensity", .value = 0, .text = "The intensity image."},
                   {.name = "Confidence", .value = 1, .text = "The confidence image.", .pIsAvailable = k3D},
                   {.name = "Range", .value = 2, .text = "The 3D coordinates.", .pIsAvailable = k3D}}),
      "ComponentSelector_Val", false, {"ComponentEnable", "ComponentIDValue", "PixelFormat"}));
  // Locked by ComponentEnable_Lock. For indices 0 to 2, that lock is zero only when TLParamsLocked
  // is 0 and Confidence (1) is selected in 3D, so that is the only writable case. The value comes
  // from the per-component register that ComponentEnable_ValConv picks.
  w.Boolean(BooleanOver(
      Locked(F("ComponentEnable", S, B, "Controls if the selected component streaming is active."),
             "ComponentEnable_Lock"),
      "ComponentEnable_ValConv", true));
  // A read-only id for the selected component. Intensity (0) gives 1, Confidence (1) gives 6,
  // Range (2) gives 4, and any other index gives the fallback 0.
  GenApiInteger componentId = Indexed(
      WithAccess(F("ComponentIDValue", S, E, "The identifier of the selected component type.", "Component ID Value"),
                 RO),
      "ComponentSelector_Val", {{0, 1}, {1, 6}, {2, 4}}, {}, 0);
  w.Integer(componentId);
  // Read-only and driven by the same ComponentSelector_Val, with entry values 0 to 2 matching
  // ComponentSelector's. So Intensity shows Mono12, Confidence shows Confidence8 and Range shows
  // Coord3D_ABC32f.
  w.Enumeration(OverValue(
      Enumeration(WithAccess(F("PixelFormat", S, B, "Format of the pixels of the selected component."), RO),
                                 {{.name = "Mono12", .value = 0, .text = "Monochrome 12 bits."},
                                  {.name = "Confidence8", .value = 1, .text = "Confidence 8 bits."},
                                  {.name = "Coord3D_ABC32f",
                                   .value = 2,
                                   .text = "3D coordinates A, B and C, 32-bit floating point each.",
                                   .displayName = "Coord3D ABC32f"}}),
      "ComponentSelector_Val"));

  // Width ranges 0 to 4096 and Height 0 to 3000, over ROIWidth_Val and ROIHeight_Val, the same
  // nodes the diagonal formula in WriteAuxiliaryNodes reads.
  GenApiInteger width = IntegerOver(F("Width", S, B, "Width of the image provided by the device (in pixels)."),
                                    "ROIWidth_Val", true);
  width.min.value = 0;
  width.max.value = 4096;
  w.Integer(width);
  // Has no value node: OffsetX holds 0 itself. It is locked by LockSensorROI, a boolean whose node
  // holds 1, so the offset stays locked.
  GenApiInteger offsetX;
  offsetX.node = Locked(F("OffsetX", S, B, "Horizontal offset from the origin to the region of interest (in pixels).",
                          "Offset X"),
                        "LockSensorROI");
  offsetX.streamable = true;
  offsetX.value.value = 0;
  w.Integer(offsetX);
  GenApiInteger height = IntegerOver(F("Height", S, B, "Height of the image provided by the device (in pixels)."),
                                     "ROIHeight_Val", true);
  height.min.value = 0;
  height.max.value = 3000;
  w.Integer(height);
  // Copied from offsetX to keep its streamable flag and value 0; only the node, with its own name
  // and texts, is replaced.
  GenApiInteger offsetY = offsetX;
  offsetY.node = Locked(F("OffsetY", S, B, "Vertical offset from the origin to the region of interest (in pixels).",
                          "Offset Y"),
                        "LockSensorROI");
  w.Integer(offsetY);
}

void WriteTransportLayerControl(GenApiXmlWriter& w) {
  // A hidden integer holding its own value, starting at 0, with no register behind it. Locked's
  // default lock and the formulas TLParamsNotLocked and ComponentEnable_Lock all read it.
  GenApiInteger locked;
  locked.node = HiddenNode(kLocked, S);
  locked.value.value = 0;
  w.Integer(locked);

  // Read-only over PayloadSize_Val and shown in bytes.
  GenApiInteger payload =
      ReadOnlyInteger(F("PayloadSize", S, E, "Provides the number of bytes transferred for each data buffer."),
                      "PayloadSize_Val");
  payload.unit = "B";
  w.Integer(payload);
  // Both GenDC features are read-only constants of 1, each with the single entry On.
  w.Enumeration(Constant(Enumeration(F("GenDCStreamingMode", S, G, "Controls the device's streaming format.",
                                       "GenDC Streaming Mode"),
                                     {{.name = "On", .value = 1, .text = "The device streams GenDC containers."}}),
                         1));
  w.Enumeration(Constant(Enumeration(F("GenDCStreamingStatus", S, G, "Returns whether the device streams GenDC.",
                                       "GenDC Streaming Status"),
                                     {{.name = "On", .value = 1, .text = "The device streams GenDC containers."}}),
                         1));
}

void WriteAcquisitionControl(GenApiXmlWriter& w) {
  // Made read-write by WithAccess and also locked by TLParamsLocked, so it turns read-only while
  // that node is nonzero.
  w.Enumeration(OverValue(
      Enumeration(WithAccess(Locked(F("AcquisitionMode", S, B, "Sets the acquisition mode of the device.")), RW),
                  {{.name = "Continuous", .value = 0, .text = "Frames are captured continuously until stopped."},
                   {.name = "SingleFrame", .value = 1, .text = "One frame is captured."}}),
      "AcquisitionMode_Val", true));
  // Locked by TLParamsNotLocked, which maps TLParamsLocked 0 to 1 and 1 to 0, with a fallback of
  // 1. Starting is therefore refused while TLParamsLocked is 0 and allowed once it is 1.
  w.Command(CommandNode(Locked(F("AcquisitionStart", S, B, "Starts the Acquisition of the device."),
                               "TLParamsNotLocked"),
                        "AcquisitionStart_Val"));
  // Has no lock, so Stop stays executable whatever TLParamsLocked holds.
  w.Command(CommandNode(F("AcquisitionStop", S, B, "Stops the Acquisition of the device at the end of the current "
                                                   "Frame."),
                        "AcquisitionStop_Val"));
  // Writes AcquisitionEngine_Val directly. With customEntries both entries are non-standard, and
  // the display names 2D and 3D replace the spaced names.
  w.Enumeration(OverValue(
      Enumeration(
          WithAccess(Locked(F("AcquisitionEngine", C, B, "Sets the acquisition engine (2D or 3D) of the device.")),
                     RW),
          {{.name = "AcquisitionEngine2d", .value = 0, .text = "The device is capturing 2D data only.",
            .displayName = "2D"},
           {.name = "AcquisitionEngine3d", .value = 1, .text = "The device is capturing 2D and 3D data.",
            .displayName = "3D"}},
          true),
      k3D, true));
  // Offered only in 3D. Its value node Engine3D_Val is the one that Phase-only entries and
  // formulas read.
  w.Enumeration(OverValue(
      Enumeration(WithAvailable(
                      WithAccess(Locked(F("Engine3D", C, B, "Sets the 3D engine of the device.", "Engine 3D")), RW),
                      k3D),
                  {{.name = "Stripe", .value = 0, .text = "Stripe pattern."},
                   {.name = "Phase", .value = 1, .text = "Phase pattern."}},
                  true),
      kPhase, true));
  // Offered through Projection2D_AvailCalc, which maps engine 0 to 1 and 1 to 0, so it is
  // available only in 2D.
  w.Enumeration(OverValue(
      Enumeration(WithAvailable(WithAccess(Locked(F("Projection2D", C, B, "Sets the 2D engine of the device.",
                                                    "Projection 2D")),
                                           RW),
                                "Projection2D_AvailCalc"),
                  {{.name = "Solid", .value = 0, .text = "Solid pattern."},
                   {.name = "Crosshair", .value = 1, .text = "Crosshair pattern."}},
                  true),
      "Projection2D_Val", true));
  // Offered in 3D only; the entry values are the pattern counts. With Phase (Engine3D_Val 1), 14
  // and 26 are offered; with Stripe (0), only 23 is offered, through Engine3dIsStripe_Avail_Calc.
  w.Enumeration(OverValue(
      Enumeration(WithAvailable(WithAccess(Locked(F("StackSize", C, B, "Sets the number of patterns of a 3D scan.")),
                                           RW),
                                k3D),
                  {{.name = "StackSize14", .value = 14, .text = "14 patterns.", .displayName = "14",
                    .pIsAvailable = kPhase},
                   {.name = "StackSize23", .value = 23, .text = "23 patterns.", .displayName = "23",
                    .pIsAvailable = "Engine3dIsStripe_Avail_Calc"},
                   {.name = "StackSize26", .value = 26, .text = "26 patterns.", .displayName = "26",
                    .pIsAvailable = kPhase}},
                  true),
      "StackSize_Val", true));

  // Offered through AcquisitionFrameRate_Avail_Cal, the formula TRIGGERMODE=0, so it is available
  // only while TriggerMode_Val is 0. Its limits follow AcquisitionFrameRateMin_Val and
  // AcquisitionFrameRateMax_Val.
  GenApiFloat rate = FloatOver(
      WithAvailable(Locked(F("AcquisitionFrameRate", S, B,
                             "Controls the acquisition rate (in Hertz) at which the frames are captured.")),
                    "AcquisitionFrameRate_Avail_Cal"),
      "AcquisitionFrameRate_Val", true);
  rate.min.pValue = "AcquisitionFrameRateMin_Val";
  rate.max.pValue = "AcquisitionFrameRateMax_Val";
  rate.unit = "Hz";
  w.Float(rate);

  // Offered in 3D; the Fast entry is offered only with Phase.
  w.Enumeration(OverValue(
      Enumeration(WithAvailable(WithAccess(Locked(F("AcquisitionPriority", C, E,
                                                    "Sets the parameter for speed vs. accuracy.")),
                                           RW),
                                k3D),
                  {{.name = "Individual", .value = 0, .text = "Individual settings."},
                   {.name = "Accurate", .value = 1, .text = "Accuracy first."},
                   {.name = "Fast", .value = 2, .text = "Speed first.", .pIsAvailable = kPhase}},
                  true),
      "AcquisitionPriority_Val", true));
  // Offered through HDREnable_Avail_Calc, which is nonzero only when both the engine and
  // Engine3D_Val are nonzero, that is, in 3D with Phase.
  w.Boolean(BooleanOver(
      WithAvailable(Locked(F("HDREnable", C, I,
                             "Enables/disables High Dynamic Range Imaging (HDR) mode, which controls the generation "
                             "of the HDR profile based on the two profiles",
                             "HDR Enable")),
                    "HDREnable_Avail_Calc"),
      "HDREnable_Val", true));

  // Holds FrameStart as its only choice and selects TriggerMode, TriggerSource and
  // TriggerSoftware.
  w.Enumeration(OverValue(Enumeration(F("TriggerSelector", S, B, "Selects the type of trigger to configure."),
                                      {{.name = "FrameStart", .value = 0, .text = "Selects a trigger starting the "
                                                                                  "capture of one frame."}}),
                          "TriggerSelector_Val", true, {"TriggerMode", "TriggerSource", "TriggerSoftware"}));
  // Offered through TriggerSoftware_Avail_Cal: TriggerMode_Val must be nonzero and
  // TriggerSource_Val equal to 1, the value of the Software entry.
  w.Command(CommandNode(WithAvailable(F("TriggerSoftware", S, B,
                                        "Generates an internal trigger. TriggerSource must be set to Software."),
                                      "TriggerSoftware_Avail_Cal"),
                        "TriggerSoftware_Val"));
  w.Enumeration(OverValue(Enumeration(Locked(F("TriggerMode", S, B, "Controls if the selected trigger is active.")),
                                      {{.name = "Off", .value = 0, .text = "Disables the selected trigger."},
                                       {.name = "On", .value = 1, .text = "Enables the selected trigger."}}),
                          "TriggerMode_Val", true));
  // Software is 1 and Line1 to Line4 are 2 to 5, each line gated by its own availability node.
  // Those four nodes are also the invalidators listed for register 15018.
  w.Enumeration(OverValue(
      Enumeration(Locked(F("TriggerSource", S, B, "Specifies the internal signal or physical input Line to use as "
                                                  "the trigger source.")),
                  {{.name = "Software", .value = 1, .text = "The trigger comes from TriggerSoftware."},
                   {.name = "Line1", .value = 2, .text = "Physical line 1.", .displayName = "Line 1",
                    .pIsAvailable = "Line1_TriggerSource_Avail_Calc"},
                   {.name = "Line2", .value = 3, .text = "Physical line 2.", .displayName = "Line 2",
                    .pIsAvailable = "Line2_TriggerSource_Avail_Calc"},
                   {.name = "Line3", .value = 4, .text = "Physical line 3.", .displayName = "Line 3",
                    .pIsAvailable = "Line3_TriggerSource_Avail_Calc"},
                   {.name = "Line4", .value = 5, .text = "Physical line 4.", .displayName = "Line 4",
                    .pIsAvailable = "Line4_TriggerSource_Avail_Calc"}}),
      "TriggerSource_Val", true));

  // Limits come from ExposureTimeMin_Val and ExposureTimeMax_Val. The increment of 1 and precision
  // of 0 keep the value in whole microseconds.
  GenApiFloat exposure = FloatOver(
      Locked(F("ExposureTime", S, B, "Sets the Exposure time when ExposureMode is Timed.")), "ExposureTime_Val", true);
  exposure.min.pValue = "ExposureTimeMin_Val";
  exposure.max.pValue = "ExposureTimeMax_Val";
  exposure.inc.value = 1;
  exposure.unit = "us";
  exposure.displayPrecision = 0;
  w.Float(exposure);
  w.Command(CommandNode(Locked(F("AutoAdjust", C, B, "Adjusts exposure, brightness and gain to the scene.")),
                        "AutoAdjust_Val"));

  // Each row gives one integer over name + "_Val", with minimum 0 and a maximum read from name +
  // "Max_Val". For example, AutoAdjustAOIWidth reads AutoAdjustAOIWidth_Val and is capped by
  // AutoAdjustAOIWidthMax_Val.
  struct Aoi {
    const char* name;
    const char* toolTip;
    const char* displayName;
  };
  for (const Aoi& aoi : {Aoi{"AutoAdjustAOIWidth", "Controls the width of the AOI for the AutoAdjust command.", "Width"},
                         Aoi{"AutoAdjustAOIOffsetX",
                             "Controls the offset in X of the AOI for the AutoAdjust command.", "Offset X"},
                         Aoi{"AutoAdjustAOIHeight", "Controls the height of the AOI for the AutoAdjust command.",
                             "Height"},
                         Aoi{"AutoAdjustAOIOffsetY",
                             "Controls the offset in Y of the AOI for the AutoAdjust command.", "Offset Y"}}) {
    GenApiInteger value =
        IntegerOver(Locked(F(aoi.name, C, B, aoi.toolTip, aoi.displayName)), std::string(aoi.name) + "_Val", true);
    value.min.value = 0;
    value.max.pValue = std::string(aoi.name) + "Max_Val";
    w.Integer(value);
  }
}

void WriteDigitalIoAndTimer(GenApiXmlWriter& w) {
  // Line values run 1 to 4 here, while the Line entries of TriggerSource carry 2 to 5. The
  // selector picks which line LineMode and LineSource address.
  w.Enumeration(OverValue(
      Enumeration(WithAccess(F("LineSelector", S, E, "Selects the physical line (or pin) of the external device "
                                                     "connector to configure."),
                             RW),
                  {{.name = "Line1", .value = 1, .text = "Line 1.", .displayName = "Line 1"},
                   {.name = "Line2", .value = 2, .text = "Line 2.", .displayName = "Line 2"},
                   {.name = "Line3", .value = 3, .text = "Line 3.", .displayName = "Line 3"},
                   {.name = "Line4", .value = 4, .text = "Line 4.", .displayName = "Line 4"}}),
      "LineSelector_Val", true, {"LineMode", "LineSource"}));
  // Offered in 3D; the Output entry is offered only where LineOutput_Avail_Calc allows it.
  w.Enumeration(OverValue(
      Enumeration(WithAvailable(WithAccess(Locked(F("LineMode", S, E, "Controls if the physical Line is used to "
                                                                      "Input or Output a signal.")),
                                           RW),
                                k3D),
                  {{.name = "Input", .value = 0, .text = "The selected physical line is used to input a signal."},
                   {.name = "Output", .value = 1, .text = "The selected physical line is used to output a signal.",
                    .pIsAvailable = "LineOutput_Avail_Calc"}}),
      "LineMode_Val", true));
  // Offered through LineSourceEngine_Avail_Calc, LINEMODE && ENGINE. It is available only when the
  // selected line is Output (1) and the engine is nonzero.
  w.Enumeration(OverValue(
      Enumeration(WithAvailable(Locked(F("LineSource", S, E, "Selects which internal acquisition or I/O source "
                                                             "signal to output on the selected Line.")),
                                "LineSourceEngine_Avail_Calc"),
                  {{.name = "FrameActive", .value = 0, .text = "Active while a frame is captured."},
                   {.name = "SensorBusy", .value = 1, .standard = false, .text = "Active while the sensor is busy."},
                   {.name = "Timer0", .value = 2, .standard = false, .text = "The output of timer 0.",
                    .displayName = "Timer 0"}}),
      "LineSource_Val", true));

  // Has no value node: it holds Timer0 (0) itself and selects the three timer features.
  GenApiEnumeration timer = Enumeration(F("TimerSelector", S, E, "Selects which Timer to configure."),
                                        {{.name = "Timer0", .value = 0, .text = "Timer 0.", .displayName = "Timer 0"}});
  timer.value.value = 0;
  timer.streamable = true;
  timer.pSelected = {"TimerTriggerSource", "TimerDuration", "TimerDelay"};
  w.Enumeration(timer);
  // Offered through Timer0_Avail_Calc, Timer0Assigned_Calc && AcquisitionEngine_Val. TimerDuration
  // and TimerDelay use the same condition.
  w.Enumeration(OverValue(
      Enumeration(WithAvailable(Locked(F("TimerTriggerSource", S, E, "Selects the source of the trigger to start the "
                                                                     "Timer.")),
                                "Timer0_Avail_Calc"),
                  {{.name = "FrameStart", .value = 0, .text = "Starts with the capture of a frame."},
                   {.name = "FrameEnd", .value = 1, .text = "Starts at the end of the capture of a frame."}}),
      "TimerTriggerSource_Val", true));
  // Each name builds its nodes by suffix; TimerDelay reads TimerDelay_Val within TimerDelayMin_Val
  // and TimerDelayMax_Val. The tool tip is chosen by comparing the name.
  for (const char* name : {"TimerDuration", "TimerDelay"}) {
    const bool duration = std::string(name) == "TimerDuration";
    GenApiFloat value = FloatOver(
        WithAvailable(Locked(F(name, S, E,
                               duration ? "Sets the duration (in microseconds) of the Timer pulse."
                                        : "Sets the duration (in microseconds) of the delay to apply at the "
                                          "reception of a trigger before starting the Timer.")),
                      "Timer0_Avail_Calc"),
        std::string(name) + "_Val", true);
    value.min.pValue = std::string(name) + "Min_Val";
    value.max.pValue = std::string(name) + "Max_Val";
    value.unit = "us";
    w.Float(value);
  }
}

void WriteLightGainAndChunks(GenApiXmlWriter& w) {
  // LightBrightness and Gain both range 0 to 100 in steps of 1; only the brightness carries a
  // unit, percent.
  GenApiFloat brightness =
      FloatOver(F("LightBrightness", S, B, "Controls the led power of the sensor."), "LightBrightness_Val", true);
  brightness.min.value = 0;
  brightness.max.value = 100;
  brightness.inc.value = 1;
  brightness.unit = "%";
  w.Float(brightness);
  GenApiFloat gain = FloatOver(F("Gain", S, B, "Controls the selected gain as an absolute physical value."),
                               "Gain_Val", true);
  gain.min.value = 0;
  gain.max.value = 100;
  gain.inc.value = 1;
  w.Float(gain);

  // Read-only over ChunkModeActive_Val. Registers 15006, 15033, 15034, 15100 and 15101 list this
  // node among their invalidators.
  w.Boolean(BooleanOver(
      WithAccess(Locked(F("ChunkModeActive", S, E, "Activates the inclusion of Chunk data in the payload of the "
                                                   "image.")),
                 RO),
      "ChunkModeActive_Val", true));
  // Has no value node: it holds 1, the Timestamp entry, and selects ChunkEnable, which is a
  // read-only constant true for either entry.
  GenApiEnumeration chunk =
      Enumeration(F("ChunkSelector", S, E, "Selects which Chunk to enable or control."),
                  {{.name = "Timestamp", .value = 1, .text = "The timestamp of the frame."},
                   {.name = "OvertriggerCounter", .value = 2, .standard = false,
                    .text = "The overtrigger counter of the frame."}});
  chunk.value.value = 1;
  chunk.pSelected = {"ChunkEnable"};
  w.Enumeration(chunk);
  w.Boolean(BooleanValue(WithAccess(F("ChunkEnable", S, E, "Enables the inclusion of the selected Chunk data in the "
                                                           "payload of the image."),
                                    RO),
                         true));
  // Reads and writes ComponentSelector_Val, the node ComponentSelector also uses, so a choice in
  // one shows in the other. Its entry values order the components as Range 0, Intensity 1,
  // Confidence 2.
  w.Enumeration(OverValue(
      Enumeration(F("ChunkComponentSelector", S, E, "Selects the component of the chunk data to control."),
                  {{.name = "Range", .value = 0, .text = "The 3D coordinates."},
                   {.name = "Intensity", .value = 1, .text = "The intensity image."},
                   {.name = "Confidence", .value = 2, .text = "The confidence image."}}),
      "ComponentSelector_Val", false, {"ChunkComponentIDValue"}));
  // Read through ChunkComponentIDValue_ValCalc, which maps 0 to 4, 1 to 1, 2 to 6 and anything
  // else to 0. By this selector's entries that gives Range 4, Intensity 1 and Confidence 6, the
  // ids ComponentIDValue gives the same names.
  w.Integer(ReadOnlyInteger(F("ChunkComponentIDValue", S, E, "Returns the identifier of the selected component.",
                              "Chunk Component ID Value"),
                            "ChunkComponentIDValue_ValCalc"));
  w.Enumeration(OverValue(
      Enumeration(WithAccess(F("ChunkScan3dOutputMode", S, E, "Returns the output mode of the 3D data."), RO),
                                 {{.name = "CalibratedABC_Grid",
                                   .value = 1,
                                   .text = "Calibrated 3D coordinates in a grid.",
                                   .displayName = "Calibrated ABC Grid"}}),
      "ChunkScan3dOutputMode_Val"));
  // Shares Scan3dCoordinateSelector_Val with Scan3dCoordinateSelector. The chunk scale and offset
  // below read the same nodes as the Scan3d features.
  w.Enumeration(OverValue(
      Enumeration(F("ChunkScan3dCoordinateSelector", S, E, "Selects which Coordinate to retrieve data from."),
                  {{.name = "CoordinateA", .value = 0, .text = "The first coordinate."},
                   {.name = "CoordinateB", .value = 1, .text = "The second coordinate."},
                   {.name = "CoordinateC", .value = 2, .text = "The third coordinate."}}),
      "Scan3dCoordinateSelector_Val", false, {"ChunkScan3dCoordinateScale", "ChunkScan3dCoordinateOffset"}));
  w.Float(FloatOver(WithAccess(Locked(F("ChunkScan3dCoordinateScale", S, E,
                                        "Scale factor of the selected coordinate in the chunk data.")),
                               RO),
                    "Scan3dCoordinateScale_Val", true));
  w.Float(FloatOver(WithAccess(Locked(F("ChunkScan3dCoordinateOffset", S, E,
                                        "Offset of the selected coordinate in the chunk data.")),
                               RO),
                    "Scan3dCoordinateOffset_Val", true));
  // ChunkTimestamp, ChunkOvertriggerCounter and ChunkCRC read the 8-byte register nodes on the
  // chunk ports written in WritePorts.
  GenApiInteger timestamp =
      ReadOnlyInteger(F("ChunkTimestamp", S, E, "Timestamp of current frame."), "ChunkTimestamp_Val");
  timestamp.unit = "ns";
  w.Integer(timestamp);
  w.Integer(ReadOnlyInteger(F("ChunkOvertriggerCounter", C, E, "Overtrigger counter of current frame."),
                            "ChunkOvertriggerCounter_Val"));
  w.Integer(ReadOnlyInteger(F("ChunkCRC", C, E, "CRC checksum of current frame.", "Chunk CRC"), "ChunkCRC_Val"));
}

void WriteScan3dControl(GenApiXmlWriter& w) {
  // The three constants each hold their single entry's value: 0, 0 and 1.
  w.Enumeration(Constant(Enumeration(F("Scan3dDistanceUnit", S, E, "Specifies the unit used when delivering "
                                                                   "calibrated distance data."),
                                     {{.name = "Millimeter", .value = 0, .text = "Distances in millimeters."}}),
                         0));
  w.Enumeration(Constant(Enumeration(F("Scan3dCoordinateSystem", S, E, "Specifies the Coordinate system to use for "
                                                                       "the device."),
                                     {{.name = "Cartesian", .value = 0, .text = "Cartesian coordinates."}}),
                         0));
  w.Enumeration(Constant(Enumeration(F("Scan3dOutputMode", S, E, "Controls the Calibration and data organization "
                                                                 "of the device."),
                                     {{.name = "CalibratedABC_Grid",
                                       .value = 1,
                                       .text = "Calibrated 3D coordinates in a grid.",
                                       .displayName = "Calibrated ABC Grid"}}),
                         1));
  // Coordinates A, B and C are 0, 1 and 2, the indices that Scan3dCoordFlagEnabled and
  // Scan3dAxisMaxMinStart_Avail map. The selector lists every per-axis feature.
  w.Enumeration(OverValue(
      Enumeration(F("Scan3dCoordinateSelector", S, E, "Selects the individual coordinates in the vectors for 3D "
                                                      "information/transformation."),
                  {{.name = "CoordinateA", .value = 0, .text = "The first coordinate."},
                   {.name = "CoordinateB", .value = 1, .text = "The second coordinate."},
                   {.name = "CoordinateC", .value = 2, .text = "The third coordinate."}}),
      "Scan3dCoordinateSelector_Val", false,
      {"Scan3dCoordinateScale", "Scan3dCoordinateOffset", "Scan3dInvalidDataFlag", "Scan3dInvalidDataValue",
       "Scan3dAxisMin", "Scan3dAxisMax", "Scan3dAxisMinStart", "Scan3dAxisMaxStart"}));
  w.Float(FloatOver(WithAccess(F("Scan3dCoordinateScale", S, E, "Scale factor when transforming a pixel from "
                                                                "relative coordinates to world coordinates."),
                               RO),
                    "Scan3dCoordinateScale_Val", true));
  w.Float(FloatOver(WithAccess(F("Scan3dCoordinateOffset", S, E, "Offset when transforming a pixel from relative "
                                                                 "coordinates to world coordinates."),
                               RO),
                    "Scan3dCoordinateOffset_Val", true));
  // Read through Scan3dCoordFlagEnabled, which maps all three axes and the fallback to 1, so the
  // flag reads true for any selection.
  w.Boolean(BooleanOver(WithAccess(F("Scan3dInvalidDataFlag", S, E, "Enables the definition of a non-valid flag "
                                                                    "value in the data stream."),
                                   RO),
                        "Scan3dCoordFlagEnabled"));
  // Has no value node: the invalid value is 0.0 for every axis.
  GenApiFloat invalid;
  invalid.node = WithAccess(F("Scan3dInvalidDataValue", S, E, "Value which identifies a non-valid pixel."), RO);
  invalid.value.value = 0.0;
  w.Float(invalid);
  w.Float(FloatOver(WithAccess(F("Scan3dAxisMin", S, E, "Minimum valid transmitted coordinate value of the selected "
                                                        "Axis."),
                               RO),
                    "Scan3dAxisMin_Val"));
  w.Float(FloatOver(WithAccess(F("Scan3dAxisMax", S, E, "Maximum valid transmitted coordinate value of the selected "
                                                        "Axis."),
                               RO),
                    "Scan3dAxisMax_Val"));
  // Both start values are offered through Scan3dAxisMaxMinStart_Avail, which gives 1 for A and B,
  // 0 for C and 1 for any other index.
  w.Float(FloatOver(WithAvailable(WithAccess(F("Scan3dAxisMinStart", C, E, "Minimum coordinate value of the "
                                                                           "selected Axis at the start of the "
                                                                           "working range."),
                                             RO),
                                  "Scan3dAxisMaxMinStart_Avail"),
                    "Scan3dAxisMinStart_Val"));
  w.Float(FloatOver(WithAvailable(WithAccess(F("Scan3dAxisMaxStart", C, E, "Maximum coordinate value of the "
                                                                           "selected Axis at the start of the "
                                                                           "working range."),
                                             RO),
                                  "Scan3dAxisMaxMinStart_Avail"),
                    "Scan3dAxisMaxStart_Val"));
}

void WriteFilters(GenApiXmlWriter& w) {
  // MedianFilterEnable is locked by TLParamsLocked, while the other filter switches are made
  // read-write with no lock.
  w.Boolean(BooleanOver(Locked(F("MedianFilterEnable", C, E, "Enables the sensor's median filter.")),
                        "MedianFilterEnable_Val", true));
  w.Boolean(BooleanOver(WithAccess(F("SmoothingFilterEnable", C, E, "Enables the smoothing filter."), RW),
                        "SmoothingFilterEnable_Val", true));
  // Entry values equal the kernel width, 3 to 9, and customEntries makes all four entries
  // non-standard.
  w.Enumeration(OverValue(
      Enumeration(F("SmoothingFilterKernel", C, E, "Sets the kernel size of the smoothing filter."),
                  {{.name = "Three", .value = 3, .text = "3 by 3 pixels.", .displayName = "3"},
                   {.name = "Five", .value = 5, .text = "5 by 5 pixels.", .displayName = "5"},
                   {.name = "Seven", .value = 7, .text = "7 by 7 pixels.", .displayName = "7"},
                   {.name = "Nine", .value = 9, .text = "9 by 9 pixels.", .displayName = "9"}},
                  true),
      "SmoothingFilterKernel_Val"));

  w.Boolean(BooleanOver(WithAccess(F("OutlierFilterEnable", C, E, "Enables the statistical outlier filter."), RW),
                        "OutlierFilterEnable_Val", true));
  // Limits come from value nodes, and the increment of 0.01 gives steps of two decimals.
  GenApiFloat sigma = FloatOver(F("OutlierFilterSigma", C, E, "Sets the standard deviation multiplier of the outlier "
                                                              "filter."),
                                "OutlierFilterSigma_Val", true);
  sigma.min.pValue = "OutlierFilterSigmaMin_Val";
  sigma.max.pValue = "OutlierFilterSigmaMax_Val";
  sigma.inc.value = 0.01;
  w.Float(sigma);
  GenApiInteger cluster = IntegerOver(F("OutlierFilterMinClusterSize", C, E, "Sets the smallest cluster of points "
                                                                             "that the outlier filter keeps."),
                                      "OutlierFilterMinClusterSize_Val", true);
  cluster.min.pValue = "OutlierFilterMinClusterSizeMin_Val";
  cluster.max.pValue = "OutlierFilterMinClusterSizeMax_Val";
  w.Integer(cluster);

  w.Boolean(BooleanOver(WithAccess(F("WorkingAreaCFilter", C, E, "Enables the working area filter in C.",
                                     "Working Area C Filter"),
                                   RW),
                        "WorkingAreaCFilter_Val", true));
  // Each name derives its value and limit nodes; WorkingAreaCMax reads WorkingAreaCMax_Val within
  // WorkingAreaCMaxMin_Val and WorkingAreaCMaxMax_Val. WorkingAreaCMax_Val invalidates registers
  // 15080 to 15082, 15084 and 15085.
  for (const char* name : {"WorkingAreaCMin", "WorkingAreaCMax"}) {
    const bool minimum = std::string(name) == "WorkingAreaCMin";
    GenApiInteger bound = IntegerOver(F(name, C, E,
                                        minimum ? "Sets the lower bound in C of the working area."
                                                : "Sets the upper bound in C of the working area.",
                                        minimum ? "Working Area C Min" : "Working Area C Max"),
                                      std::string(name) + "_Val", true);
    bound.min.pValue = std::string(name) + "Min_Val";
    bound.max.pValue = std::string(name) + "Max_Val";
    w.Integer(bound);
  }
  w.Boolean(BooleanOver(WithAccess(Locked(F("ExtendedWorkingArea", C, E, "Extends the working area of the sensor.")),
                                   RW),
                        "ExtendedWorkingArea_Val", true));

  w.Boolean(BooleanOver(WithAccess(F("ConfidenceFilterEnable", C, E, "Enables the confidence filter."), RW),
                        "ConfidenceFilterEnable_Val", true));
  GenApiInteger threshold = IntegerOver(
      WithAccess(F("ConfidenceThreshold", C, E, "Sets the confidence below which points are removed."), RW),
      "ConfidenceThreshold_Val", true);
  threshold.min.pValue = "ConfidenceThresholdMin_Val";
  threshold.max.pValue = "ConfidenceThresholdMax_Val";
  w.Integer(threshold);
}

void WriteUserSets(GenApiXmlWriter& w) {
  // Every user-set enumeration offers the same five entries with values 0 to 4. Only Default can
  // be standard, and only when custom is false.
  const auto entries = [](bool custom) {
    return std::vector<EntrySpec>{
        {.name = "Default", .value = 0, .standard = !custom, .text = "User-defined user set 0."},
        {.name = "Dark", .value = 1, .standard = false, .text = "User-defined user set 1."},
        {.name = "Reflective", .value = 2, .standard = false, .text = "User-defined user set 2."},
        {.name = "Translucent", .value = 3, .standard = false, .text = "User-defined user set 3."},
        {.name = "Accurate", .value = 4, .standard = false, .text = "User-defined user set 4."},
    };
  };
  // Unlike Enumeration, the display names are the raw entry names rather than Spaced ones, and the
  // entries get no pIsAvailable.
  const auto userSetEnumeration = [&](GenApiNode node, bool custom) {
    GenApiEnumeration e;
    e.node = std::move(node);
    for (const EntrySpec& spec : entries(custom)) {
      GenApiEnumEntry entry;
      entry.node = FeatureNode(spec.name, spec.standard, GenApiVisibility::Unset, spec.text, spec.name);
      entry.value = spec.value;
      e.entries.push_back(std::move(entry));
    }
    return e;
  };
  // Read-only and built with custom set to true, so all five entries are non-standard here, while
  // UserSetSelector and UserSetDefault keep Default standard.
  w.Enumeration(OverValue(
      userSetEnumeration(WithAccess(Locked(F("UserSetCurrent", C, B, "Returns the user set last loaded.")), RO), true),
      "UserSetCurrent_Val"));
  w.Enumeration(OverValue(
      userSetEnumeration(F("UserSetSelector", S, B, "Selects the feature User Set to load, save or configure."), false),
      "UserSetSelector_Val", false, {"UserSetLoad", "UserSetSave"}));
  // UserSetLoad_Val invalidates both the Device port and register 15103, so loading a set drops
  // their cached values.
  w.Command(CommandNode(Locked(F("UserSetLoad", S, B, "Loads the User Set specified by UserSetSelector to the device "
                                                      "and makes it active.")),
                        "UserSetLoad_Val"));
  w.Command(CommandNode(Locked(F("UserSetSave", S, B, "Save the User Set specified by UserSetSelector to the "
                                                      "non-volatile memory of the device.")),
                        "UserSetSave_Val"));
  w.Enumeration(OverValue(userSetEnumeration(Locked(F("UserSetDefault", S, B, "Selects the feature User Set to load "
                                                                              "and make active by default when the "
                                                                              "device is reset.")),
                                             false),
                          "UserSetDefault_Val", true));
  // Register 15109 lists SettingsRead_Val as its invalidator, so executing this command drops that
  // register's cached value.
  w.Command(CommandNode(
      Locked(F("SettingsRead", C, I,
               "Reads the current settings from the device (which can take a second or more) and stores them so "
               "SettingsReadContent can return them without re-triggering a device read. SettingsReadContent returns "
               "an empty string until this command has been executed at least once.")),
      "SettingsRead_Val"));
  w.String(ReadOnlyString(F("SettingsReadContent", C, I,
                            "Returns the settings captured by the last SettingsRead command as a JSON string. Empty "
                            "until SettingsRead has been executed."),
                          "SettingsReadContent_Val"));
  // A write-only string over SettingsWrite_Val. That node also invalidates the Device port, so
  // applied settings discard every cached value behind the port.
  GenApiString write;
  write.node = WithAccess(F("SettingsWrite", C, I, "Applies device settings from a JSON string previously obtained "
                                                   "from SettingsReadContent."),
                          WO);
  write.pValue = "SettingsWrite_Val";
  w.String(write);
}

// ---------------------------------------------------------------------------
// Nodes outside the category tree

void WriteAuxiliaryNodes(GenApiXmlWriter& w) {
  // Holds the component chosen in 3D, range 0 to 2, starting at 0. ComponentSelector_Val forwards
  // to it only when the engine is 1.
  GenApiInteger raw;
  raw.node = HiddenNode("ComponentSelector_RawVal", C);
  raw.value.value = 0;
  raw.min.value = 0;
  raw.max.value = 2;
  w.Integer(raw);
  // In 2D only the intensity component exists.
  w.Integer(Indexed(HiddenNode("ComponentSelector_Val", C), k3D, {{0, 0}}, {{1, "ComponentSelector_RawVal"}}, 0));
  // Nonzero, and so locking ComponentEnable, when TLParamsLocked is set, when Intensity (0) or
  // Range (2) is selected, or when Confidence (1) is selected in 2D.
  w.IntSwissKnife(FormulaNode(HiddenNode("ComponentEnable_Lock", C),
                              {{"TLPARAMS", kLocked}, {"INDEX", "ComponentSelector_Val"}, {"ENGINE3D", k3D}},
                              "TLPARAMS || (INDEX = 0) || (INDEX = 2) || ((INDEX = 1) && (ENGINE3D = 0))"));
  // Gives 1 for the intensity index and 0 for any other.
  w.Integer(Indexed(HiddenNode("ComponentEnable_LockCalc", C), "ComponentSelector_Val", {{0, 1}}, {}, 0));
  // Reads the enable register of the selected component; an index outside 0 to 2 gives 0.
  w.Integer(Indexed(HiddenNode("ComponentEnable_ValConv", C), "ComponentSelector_Val", {},
                    {{0, "ComponentEnableIntensity_Val"},
                     {1, "ComponentEnableConfidence_Val"},
                     {2, "ComponentEnableRange_Val"}},
                    0));
  // These two give 1 only when the selected component is the intensity (0) or, respectively, the
  // range (2).
  w.Integer(Indexed(HiddenNode("IntensityFormats_AvailCalc", C), "ComponentSelector_Val", {{0, 1}}, {}, 0));
  w.Integer(Indexed(HiddenNode("RangeFormats_AvailCalc", C), "ComponentSelector_Val", {{2, 1}}, {}, 0));
  // The inverse of TLParamsLocked: 0 gives 1, 1 gives 0, and any other value falls back to 1.
  w.Integer(Indexed(HiddenNode("TLParamsNotLocked", C), kLocked, {{0, 1}, {1, 0}}, {}, 1));
  w.IntSwissKnife(
      FormulaNode(HiddenNode("HDREnable_Avail_Calc", C), {{"ACQENGINE", k3D}, {"ENGINE3D", kPhase}},
                  "ACQENGINE && ENGINE3D"));
  w.Integer(Indexed(HiddenNode("Projection2D_AvailCalc", C), k3D, {{0, 1}, {1, 0}}, {}, 0));
  // Gives 1 only with Stripe (Engine3D_Val 0); Phase and any other value give 0.
  w.Integer(Indexed(HiddenNode("Engine3dIsStripe_Avail_Calc", C), kPhase, {{0, 1}, {1, 0}}, {}, 0));
  // Gives 1 only while TriggerMode_Val is 0.
  w.Integer(Indexed(HiddenNode("InternMode_Avail_Cal", C), "TriggerMode_Val", {{0, 1}, {1, 0}}, {}, 0));
  // Nonzero only while TriggerMode_Val is 0, so AcquisitionFrameRate is not offered while a
  // trigger is on.
  w.IntSwissKnife(FormulaNode(HiddenNode("AcquisitionFrameRate_Avail_Cal", C), {{"TRIGGERMODE", "TriggerMode_Val"}},
                              "TRIGGERMODE=0"));
  w.IntSwissKnife(FormulaNode(HiddenNode("TriggerSoftware_Avail_Cal", C),
                              {{"TRIGGERMODE", "TriggerMode_Val"}, {"TRIGGERSOURCE", "TriggerSource_Val"}},
                              "TRIGGERMODE && (TRIGGERSOURCE=1)"));
  w.IntSwissKnife(FormulaNode(HiddenNode("LineSourceEngine_Avail_Calc", C),
                              {{"LINEMODE", "LineMode_Val"}, {"ENGINE", k3D}}, "LINEMODE && ENGINE"));
  // Timer features are offered only when Timer0Assigned_Calc and the engine are both nonzero.
  w.IntSwissKnife(FormulaNode(HiddenNode("Timer0_Avail_Calc", C),
                              {{"TIMER0USED", "Timer0Assigned_Calc"}, {"ENGINE3D", k3D}}, "TIMER0USED && ENGINE3D"));
  w.Integer(Indexed(HiddenNode("ChunkComponentIDValue_ValCalc", C), "ComponentSelector_Val", {{0, 4}, {1, 1}, {2, 6}},
                    {}, 0));
  w.Integer(Indexed(HiddenNode("Scan3dCoordFlagEnabled", C), "Scan3dCoordinateSelector_Val", {{0, 1}, {1, 1}, {2, 1}},
                    {}, 1));
  w.Integer(Indexed(HiddenNode("Scan3dAxisMaxMinStart_Avail", C), "Scan3dCoordinateSelector_Val",
                    {{0, 1}, {1, 1}, {2, 0}}, {}, 1));

  // Computes the region's diagonal in pixels from width and height. For example, 4096 by 3000
  // gives SQRT(16777216 + 9000000), about 5077.13.
  GenApiSwissKnife diagonal;
  diagonal.node = HiddenNode("Scan3dCoordinateReferenceTranslationZ_ValCalc", C);
  diagonal.variables = {{"SCENE_W", "ROIWidth_Val"}, {"SCENE_H", "ROIHeight_Val"}};
  diagonal.formula = "SQRT(SCENE_W*SCENE_W + SCENE_H*SCENE_H)";
  w.SwissKnife(diagonal);

  // Only the name and a value of 1 are set; this is the lock node of OffsetX and OffsetY.
  GenApiBoolean lockRoi;
  lockRoi.node.name = "LockSensorROI";
  lockRoi.value.value = 1;
  w.Boolean(lockRoi);

  // Holds the selected temperature location itself, range 0 to 4, starting at 0, the CPU entry.
  GenApiInteger temperatureSelector;
  temperatureSelector.node = HiddenNode("DeviceTemperatureSelector_Val", C);
  temperatureSelector.value.value = 0;
  temperatureSelector.min.value = 0;
  temperatureSelector.max.value = 4;
  w.Integer(temperatureSelector);

  // Picks one of the five temperature registers by the selector; an index outside 0 to 4 gives
  // 0.01.
  GenApiFloat temperature;
  temperature.node = HiddenNode("DeviceTemperature_ValConv", C);
  temperature.pIndex = "DeviceTemperatureSelector_Val";
  temperature.pValueIndexed = {{0, "DeviceTemperatureCPU_Val"},
                               {1, "DeviceTemperatureLightEngine_Val"},
                               {2, "DeviceTemperatureImageSensor_Val"},
                               {3, "DeviceTemperatureLED_Val"},
                               {4, "DeviceTemperatureInternalHousing_Val"}};
  temperature.valueDefault.value = 0.01;
  w.Float(temperature);
}

// ---------------------------------------------------------------------------
// Ports and register nodes

void WritePorts(GenApiXmlWriter& w) {
  // The port named kPort, on which WriteRecordNodes places every register node from the table.
  GenApiPort device = PortNode(kPort, S, "The GenICam port through which the Device module is accessed.");
  // A loaded user set, a reset and an applied settings text change any
  // value behind the port.
  device.node.pInvalidators = {"UserSetLoad_Val", "DeviceReset_Val", "SettingsWrite_Val"};
  w.Port(device);

  w.Port(PortNode("EventPort", C, "Port for all event features.", "F001"));

  // One row per chunk port: the port name, its chunk id text, its tool tip and the register node
  // that reads from it.
  struct Chunk {
    const char* port;
    const char* id;
    const char* toolTip;
    const char* reg;
  };
  for (const Chunk& chunk : {Chunk{"TimestampChunkPort", "4E545054", "Port for Timestamp Chunk.", "ChunkTimestamp_Val"},
                             Chunk{"OvertriggerCounterChunkPort", "4F565452", "Port for OvertriggerCounter Chunk.",
                                   "ChunkOvertriggerCounter_Val"},
                             Chunk{"CRCChunkPort", "43523332", "Port for CRC Chunk.", "ChunkCRC_Val"}}) {
    // Each chunk port gets the chunk id from its row, plus an unsigned read-only 8-byte register
    // at address 0 on it. That register's name is the _Val node the chunk features read.
    GenApiPort port = PortNode(chunk.port, C, chunk.toolTip);
    port.chunkId = chunk.id;
    w.Port(port);
    // The first 8 bytes of the chunk with that identifier.
    w.IntReg(IntRegNode(chunk.reg, C, 0x0, RO, chunk.port, GenApiSign::Unsigned, GenApiCaching::Unset, {}, 8));
  }
}

// What only the description says about the register nodes on "Device",
// by register id: caching (write-through when not given) and invalidators.
// Names, kinds, addresses, lengths and access come from the register table.
struct DeviceNodeExtra {
  // Matched against the register id of each table record.
  int32_t id;
  std::vector<std::string> invalidators;
  // Unset leaves caching at the default; register 15003 asks for WriteAround and 15036 for
  // WriteThrough explicitly.
  GenApiCaching caching = GenApiCaching::Unset;
};

// The shared lists are copied into each entry, so changing one here changes every register that
// uses it. An id not listed gets no invalidators and the default caching.
std::vector<DeviceNodeExtra> DeviceNodeExtras() {
  using V = std::vector<std::string>;
  const V decimation = {"Decimation_Val"};
  // Registers 15003 and 15005 are invalidated by changes to decimation, Engine3D, StackSize, the
  // engine or the exposure time.
  const V frameRate = {"Decimation_Val", "Engine3D_Val", "StackSize_Val", k3D, "ExposureTime_Val"};
  const V lineTriggers = {"LineMode_Val"};
  // Registers 15035, 15038 and 15049 are invalidated by AutoAdjust_Val, the value node of the
  // AutoAdjust command.
  const V autoAdjust = {"AutoAdjust_Val"};
  // The five registers 15055 to 15059 are invalidated whenever the temperature selector changes.
  const V temperature = {"DeviceTemperatureSelector_Val"};
  const V scan3d = {"Scan3dCoordinateSelector_Val", "PixelFormat_Val"};
  const V chunkMode = {"ChunkModeActive_Val"};
  const V cMax = {"WorkingAreaCMax_Val"};
  return {
      {15001, decimation},
      {15002, decimation},
      {15003, frameRate, GenApiCaching::WriteAround},
      {15005, frameRate},
      {15006, {"ChunkModeActive_Val", "Decimation_Val", "ComponentEnable", k3D}},
      {15010, {"TriggerSelector_Val"}},
      {15012, {"LineSelector_Val", "TriggerSource_Val"}},
      {15013, {"LineSelector_Val"}},
      {15014, lineTriggers},
      {15015, lineTriggers},
      {15016, lineTriggers},
      {15017, lineTriggers},
      {15018, {"Line1_TriggerSource_Avail_Calc", "Line2_TriggerSource_Avail_Calc", "Line3_TriggerSource_Avail_Calc",
                  "Line4_TriggerSource_Avail_Calc"}},
      {15032, {"Decimation_Val", "StackSize_Val"}},
      {15033, chunkMode},
      {15034, chunkMode},
      {15035, autoAdjust},
      {15036, {"AutoAdjust_Val", "Engine3D_Val"}, GenApiCaching::WriteThrough},
      {15037, {"AutoAdjust_Val", "Engine3D_Val"}},
      {15038, autoAdjust},
      {15039, decimation},
      {15040, {"AutoAdjustAOIOffsetX_Val", "Decimation_Val"}},
      {15041, decimation},
      {15042, {"AutoAdjustAOIWidth_Val", "Decimation_Val"}},
      {15043, decimation},
      {15044, {"AutoAdjustAOIOffsetY_Val", "Decimation_Val"}},
      {15045, decimation},
      {15046, {"AutoAdjustAOIHeight_Val", "Decimation_Val"}},
      {15047, {"AcquisitionPriority_Val"}},
      {15049, autoAdjust},
      {15055, temperature},
      {15056, temperature},
      {15057, temperature},
      {15058, temperature},
      {15059, temperature},
      {15061, {"Engine3D_Val", "AcquisitionPriority_Val"}},
      {15073, {k3D}},
      {15074, {k3D}},
      {15080, cMax},
      {15081, cMax},
      {15082, cMax},
      {15083, {"WorkingAreaCMin_Val"}},
      {15084, cMax},
      {15085, cMax},
      {15090, {"LineMode_Val", "LineSource_Val"}},
      {15091, {"ComponentSelector_Val"}},
      {15093, scan3d},
      {15094, scan3d},
      {15095, scan3d},
      {15096, scan3d},
      {15097, scan3d},
      {15098, scan3d},
      {15100, chunkMode},
      {15101, chunkMode},
      {15103, {"UserSetLoad_Val"}},
      {15109, {"SettingsRead_Val"}},
  };
}

// Builds one node per table record, in table order, and looks up the extras for that id by linear
// search. If an id were listed twice, the later entry would win, because the search continues
// after a match.
std::vector<RegisterNodeSpec> RemoteDeviceRegisterNodes() {
  const std::vector<DeviceNodeExtra> extras = DeviceNodeExtras();
  std::vector<RegisterNodeSpec> nodes;
  for (const RemoteDeviceRegister& r : RemoteDeviceRegisterTable) {
    // The record's id is cast to int32_t so it compares directly with DeviceNodeExtra::id.
    RegisterNodeSpec node = RecordNode(r.name, static_cast<int32_t>(r.id));
    for (const DeviceNodeExtra& extra : extras) {
      if (extra.id != node.id) continue;
      node.invalidators = extra.invalidators;
      node.caching = extra.caching;
    }
    nodes.push_back(std::move(node));
  }
  // The two raw registers are features of TransportLayerControl, their
  // current lengths read from the length registers.
  for (RegisterNodeSpec& node : nodes) {
    if (node.name == "GenDCFlowMappingTable") {
      node.pLength = "GenDCFlowMappingTable_Len";
      node.feature = F("GenDCFlowMappingTable", S, G, "The GenDC flow mapping table of the stream.",
                       "GenDC Flow Mapping Table");
    } else if (node.name == "GenDCDescriptor") {
      node.pLength = "GenDCDescriptor_Len";
      node.feature = F("GenDCDescriptor", S, G, "The GenDC descriptor of the stream's containers.", "GenDC Descriptor");
    }
  }
  return nodes;
}

}  // namespace

// Writes the whole description into text through one writer. The order is Begin with the document
// header, the category tree and its features, the hidden helper nodes, the ports, the register
// nodes, and End last.
void BuildRemoteDeviceDescription(std::string& text) {
  GenApiXmlWriter w(text);
  w.Begin(DescriptionDocument("5a0c7e19-d2b4-4e63-9f81-36e4b7c2d058"));
  WriteCategories(w);
  WriteDeviceControl(w);
  WriteImageFormatControl(w);
  WriteTransportLayerControl(w);
  WriteAcquisitionControl(w);
  WriteDigitalIoAndTimer(w);
  WriteLightGainAndChunks(w);
  WriteScan3dControl(w);
  WriteFilters(w);
  WriteUserSets(w);
  WriteAuxiliaryNodes(w);
  WritePorts(w);
  // Kept in a local that lives through the WriteRecordNodes call, which places each node on kPort
  // together with the table's register descriptions.
  const std::vector<RegisterNodeSpec> nodes = RemoteDeviceRegisterNodes();
  WriteRecordNodes(w, nodes, RemoteDeviceRegisterDescs(), kPort);
  w.End();
}

}  // namespace GenTLCore::Virel
