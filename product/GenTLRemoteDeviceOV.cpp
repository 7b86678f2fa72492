/*
 * Turns each custom register access of the remote device into a SensorInterface call and its
 * CommandResult into a GenTL code. Most numeric and text registers go through one table from
 * register id to Setting. A read calls ReadSetting and then takes the cached value; a write calls
 * WriteSetting. Trigger, line, timer, 3D coordinate and user set registers have their own cases,
 * because a selector picks which entry the following accesses address. Every failure made here
 * goes through Fail, so the last error text names the access that failed.
 */
#include "product/GenTLRemoteDeviceOV.h"

#include <string>

#include "core/TLSControl.h"
#include "product/CommandResult.h"
#include "product/RemoteDeviceRegisterTable.h"
#include "product/SensorInterface.h"

// Every register value lives in the SensorInterface (its caches, selectors and
// tables) or on the sensor; this class only turns register accesses into its
// operations and their results into GenTL codes. The register map has already
// checked range, size and access mode before any hook here runs, and delivers
// a read value only when the hook answers 0.

namespace GenTLCore::Virel {

namespace {

// Records the code and text through SetLastError, then returns the same code, so each failing path
// can end with a single return Fail(...).
GC_ERROR Fail(GC_ERROR code, const std::string& text) {
  SetLastError(code, text);
  return code;
}

// Example: Unidentified("uint32", true) gives GC_ERR_ERROR with "Internal error: cannot identify
// the remote device custom uint32 register to be read".
GC_ERROR Unidentified(const char* kind, bool read) {
  return Fail(GC_ERR_ERROR, std::string("Internal error: cannot identify the remote device custom ") + kind +
                                " register to be " + (read ? "read" : "written"));
}

// A remote device created before its device was opened has no sensor to ask.
GC_ERROR NoSensor(bool read) {
  // Each hook checks m_sensor before touching it. A null sensor therefore ends here and is never
  // dereferenced.
  return Fail(GC_ERR_NOT_INITIALIZED,
              std::string(read ? "GCReadPort" : "GCWritePort") + ": the remote device has no sensor connection");
}

// Selector values outside their tables are refused: stored, they would name
// a trigger, line or coordinate that does not exist.
GC_ERROR OutOfTable(const char* selector, uint32_t value, uint32_t lowest, uint32_t highest) {
  // Example: OutOfTable("LineSelector", 5, 1, 4) gives GC_ERR_INVALID_VALUE with "GCWritePort:
  // LineSelector 5 is outside 1 to 4".
  return Fail(GC_ERR_INVALID_VALUE, std::string("GCWritePort: ") + selector + " " + std::to_string(value) +
                                        " is outside " + std::to_string(lowest) + " to " + std::to_string(highest));
}

// The plain settings behind a register: a Get with cache and, where the
// register is writable, a Set.
struct PlainRegister {
  // A RemoteReg id, compared against the id the register map passes in.
  uint32_t id;
  // Passed unchanged to ReadSetting, WriteSetting and the Cached getters of the SensorInterface.
  Setting setting;
};

// One table serves uint32, float and string registers. The kind and access checks in PlainSetting
// decide which hook may use an entry. Read-only entries such as the Min, Max, name and temperature
// registers are therefore reached only by reads.
constexpr PlainRegister kPlainRegisters[] = {
    {RemoteReg::ROIWidth_Val, Setting::Width},
    {RemoteReg::ROIHeight_Val, Setting::Height},
    {RemoteReg::AcquisitionFrameRate_Val, Setting::AcquisitionFrameRate},
    {RemoteReg::AcquisitionFrameRateMin_Val, Setting::AcquisitionFrameRateMin},
    {RemoteReg::AcquisitionFrameRateMax_Val, Setting::AcquisitionFrameRateMax},
    {RemoteReg::PayloadSize_Val, Setting::PayloadSize},
    {RemoteReg::AcquisitionMode_Val, Setting::AcquisitionMode},
    {RemoteReg::HDREnable_Val, Setting::HDREnable},
    {RemoteReg::AcquisitionPriority_Val, Setting::AcquisitionPriority},
    {RemoteReg::LightBrightness_Val, Setting::LightBrightness},
    {RemoteReg::ExposureTime_Val, Setting::ExposureTime},
    {RemoteReg::ExposureTimeMin_Val, Setting::ExposureTimeMin},
    {RemoteReg::ExposureTimeMax_Val, Setting::ExposureTimeMax},
    {RemoteReg::AutoAdjustAOIWidth_Val, Setting::AutoAdjustAOIWidth},
    {RemoteReg::AutoAdjustAOIWidthMax_Val, Setting::AutoAdjustAOIWidthMax},
    {RemoteReg::AutoAdjustAOIOffsetX_Val, Setting::AutoAdjustAOIOffsetX},
    {RemoteReg::AutoAdjustAOIOffsetXMax_Val, Setting::AutoAdjustAOIOffsetXMax},
    {RemoteReg::AutoAdjustAOIHeight_Val, Setting::AutoAdjustAOIHeight},
    {RemoteReg::AutoAdjustAOIHeightMax_Val, Setting::AutoAdjustAOIHeightMax},
    {RemoteReg::AutoAdjustAOIOffsetY_Val, Setting::AutoAdjustAOIOffsetY},
    {RemoteReg::AutoAdjustAOIOffsetYMax_Val, Setting::AutoAdjustAOIOffsetYMax},
    {RemoteReg::Decimation_Val, Setting::Decimation},
    {RemoteReg::Gain_Val, Setting::Gain},
    {RemoteReg::DeviceModelName_Val, Setting::DeviceModelName},
    {RemoteReg::DeviceVendorName_Val, Setting::DeviceVendorName},
    {RemoteReg::DeviceVersion_Val, Setting::DeviceVersion},
    {RemoteReg::DeviceFirmwareVersion_Val, Setting::DeviceFirmwareVersion},
    {RemoteReg::DeviceSerialNumber_Val, Setting::DeviceSerialNumber},
    {RemoteReg::DeviceTemperatureCPU_Val, Setting::TemperatureCPU},
    {RemoteReg::DeviceTemperatureLightEngine_Val, Setting::TemperatureLightEngine},
    {RemoteReg::DeviceTemperatureImageSensor_Val, Setting::TemperatureImageSensor},
    {RemoteReg::DeviceTemperatureLED_Val, Setting::TemperatureLED},
    {RemoteReg::DeviceTemperatureInternalHousing_Val, Setting::TemperatureInternalHousing},
    {RemoteReg::Engine3D_Val, Setting::Engine3D},
    {RemoteReg::StackSize_Val, Setting::StackSize},
    {RemoteReg::Projection2D_Val, Setting::Projection2D},
    {RemoteReg::MedianFilterEnable_Val, Setting::MedianFilter},
    {RemoteReg::OutlierFilterEnable_Val, Setting::OutlierFilter},
    {RemoteReg::OutlierFilterSigma_Val, Setting::OutlierFilterSigma},
    {RemoteReg::OutlierFilterSigmaMin_Val, Setting::OutlierFilterSigmaMin},
    {RemoteReg::OutlierFilterSigmaMax_Val, Setting::OutlierFilterSigmaMax},
    {RemoteReg::OutlierFilterMinClusterSize_Val, Setting::OutlierFilterMinCluster},
    {RemoteReg::OutlierFilterMinClusterSizeMin_Val, Setting::OutlierFilterMinClusterMin},
    {RemoteReg::OutlierFilterMinClusterSizeMax_Val, Setting::OutlierFilterMinClusterMax},
    {RemoteReg::ExtendedWorkingArea_Val, Setting::ExtendedWorkingArea},
    {RemoteReg::ComponentEnableIntensity_Val, Setting::ComponentEnableIntensity},
    {RemoteReg::ComponentEnableConfidence_Val, Setting::ComponentEnableConfidence},
    {RemoteReg::ComponentEnableRange_Val, Setting::ComponentEnableRange},
    {RemoteReg::SmoothingFilterEnable_Val, Setting::SmoothingFilter},
    {RemoteReg::SmoothingFilterKernel_Val, Setting::SmoothingFilterKernel},
    {RemoteReg::SmoothingFilterKernelMin_Val, Setting::SmoothingFilterKernelMin},
    {RemoteReg::SmoothingFilterKernelMax_Val, Setting::SmoothingFilterKernelMax},
    {RemoteReg::WorkingAreaCFilter_Val, Setting::WorkingAreaCFilter},
    {RemoteReg::WorkingAreaCMin_Val, Setting::WorkingAreaCMin},
    {RemoteReg::WorkingAreaCMinMin_Val, Setting::WorkingAreaCMinMin},
    {RemoteReg::WorkingAreaCMinMax_Val, Setting::WorkingAreaCMinMax},
    {RemoteReg::WorkingAreaCMax_Val, Setting::WorkingAreaCMax},
    {RemoteReg::WorkingAreaCMaxMin_Val, Setting::WorkingAreaCMaxMin},
    {RemoteReg::WorkingAreaCMaxMax_Val, Setting::WorkingAreaCMaxMax},
    {RemoteReg::ConfidenceThreshold_Val, Setting::ConfidenceThreshold},
    {RemoteReg::ConfidenceThresholdMax_Val, Setting::ConfidenceThresholdMax},
    {RemoteReg::ConfidenceThresholdMin_Val, Setting::ConfidenceThresholdMin},
    {RemoteReg::ConfidenceFilterEnable_Val, Setting::ConfidenceFilter},
    {RemoteReg::AcquisitionEngine_Val, Setting::AcquisitionEngine},
    {RemoteReg::UserSetCurrent_Val, Setting::UserSetCurrent},
    {RemoteReg::UserSetDefault_Val, Setting::UserSetDefault},
};

// Linear search; the first entry with a matching id wins. Ids missing from the table give nullptr,
// and the caller then tries its own cases.
const Setting* PlainSetting(uint32_t id) {
  for (const PlainRegister& r : kPlainRegisters) {
    if (r.id == id) return &r.setting;
  }
  return nullptr;
}

// A plain register's setting only when the register has the expected kind
// and allows the access (the map asks only for those; this keeps a stray id
// from reaching a Set the register does not have).
const Setting* PlainSetting(uint32_t id, RegisterType kind, bool read) {
  // The register record supplies the kind and access mode. An id with no record gives nullptr.
  const RemoteDeviceRegister* record = FindRemoteDeviceRegister(id);
  if (record == nullptr || record->kind != kind) return nullptr;
  // A read refuses write-only registers and a write refuses read-only ones; read-write registers
  // pass both. A refused id falls through to the caller's switch and, unless a case names it, ends
  // in Unidentified.
  if (read ? record->access == RegisterAccessWO : record->access == RegisterAccessRO) return nullptr;
  return PlainSetting(id);
}

}  // namespace

// The sensor may be null when the remote device is made before its device is opened. Every hook
// checks for that.
GenTLRemoteDeviceOV::GenTLRemoteDeviceOV(const CountedPtr<DeviceTag>& deviceTag,
                                         const CountedPtr<SensorInterface>& sensor)
    : GenTLVirtualRemoteDevice(deviceTag), m_sensor(sensor) {}

GenTLRemoteDeviceOV::~GenTLRemoteDeviceOV() = default;

// Adds the descriptor table while the base class builds its map. Registers missing from that table
// never reach the hooks below.
void GenTLRemoteDeviceOV::OnExtendRegMap() { AddRegisters(RemoteDeviceRegisterDescs()); }

// ---- Raw registers and their sizes.

GC_ERROR GenTLRemoteDeviceOV::GetCustomVariableSize(uint32_t id, uint64_t& size) {
  // The id is checked before the sensor. A wrong id therefore reports the internal error even when
  // no sensor is present.
  if (id != FlowMappingTableId && id != DescriptorId)
    return Fail(GC_ERR_ERROR, "Internal error: unexpected variable sized custom register size query");
  if (!m_sensor) return NoSensor(true);
  // The size is the byte count of the table or descriptor the SensorInterface returns at this
  // moment, so it can change between two queries.
  size = (id == FlowMappingTableId ? m_sensor->GetGenDCFlowMappingTable() : m_sensor->GetGenDCDescriptor()).size();
  return GC_ERR_SUCCESS;
}

GC_ERROR GenTLRemoteDeviceOV::ReadCustomRaw(uint32_t id, std::vector<uint8_t>& value) {
  // Same order as the size query: an unknown id wins over a missing sensor.
  if (id != FlowMappingTableId && id != DescriptorId) return Unidentified("raw", true);
  if (!m_sensor) return NoSensor(true);
  // Delivers the whole current byte vector; the register map reads from it.
  value = id == FlowMappingTableId ? m_sensor->GetGenDCFlowMappingTable() : m_sensor->GetGenDCDescriptor();
  return GC_ERR_SUCCESS;
}

// ---- uint32 registers.

GC_ERROR GenTLRemoteDeviceOV::ReadCustomUInt32(uint32_t id, uint32_t& value) {
  // Reads need the sensor even for registers served from local state, such as the selectors.
  if (!m_sensor) return NoSensor(true);
  SensorInterface& s = *m_sensor;
  if (const Setting* setting = PlainSetting(id, RegisterTypeUInt32, true)) {
    const CommandResult result = s.ReadSetting(*setting);
    // The value is taken from the cache even when ReadSetting failed. The map delivers it only on
    // success, so a stale value never reaches the caller. Example: a cached 0x100000005 reads as
    // 5.
    value = static_cast<uint32_t>(s.CachedInt(*setting));  // its low 32 bits
    return CommandResultToGenTLError(result);
  }
  switch (id) {
    // A selector lives in the SensorInterface, so reading it sends nothing to the sensor and
    // always succeeds.
    case RemoteReg::TriggerSelector_Val: value = static_cast<uint32_t>(s.TriggerSelector()); return GC_ERR_SUCCESS;
    case RemoteReg::TriggerSource_Val:
    case RemoteReg::TriggerMode_Val: {
      // One query refreshes both mode and source of the selected trigger.
      const CommandResult result = s.ReadTriggerState();
      const SensorInterface::TriggerState trigger = s.SelectedTrigger();
      // A true mode reads as 1 and a false one as 0. The source is passed on as its number.
      value = id == RemoteReg::TriggerSource_Val ? static_cast<uint32_t>(trigger.source) : (trigger.mode ? 1u : 0u);
      return CommandResultToGenTLError(result);
    }
    case RemoteReg::LineSelector_Val: value = static_cast<uint32_t>(s.LineSelector()); return GC_ERR_SUCCESS;
    case RemoteReg::LineMode_Val: {
      // The query's result decides the returned code; the value comes afterwards from the selected
      // line's cached entry.
      const CommandResult result = s.GetLineMode();
      value = static_cast<uint32_t>(s.SelectedLine().mode);
      return CommandResultToGenTLError(result);
    }
    case RemoteReg::LineSource_Val: {
      const CommandResult result = s.GetLineSource();
      value = static_cast<uint32_t>(s.SelectedLine().source);
      return CommandResultToGenTLError(result);
    }
    case RemoteReg::Line1_TriggerSource_Avail_Calc:
    case RemoteReg::Line2_TriggerSource_Avail_Calc:
    case RemoteReg::Line3_TriggerSource_Avail_Calc:
    case RemoteReg::Line4_TriggerSource_Avail_Calc:
      // The line number is the id's distance from Line1_TriggerSource_Avail_Calc plus one. Line1's
      // id gives 1, and an id three above it gives 4.
      value = s.IsLineTriggerSourceAvailable(static_cast<int32_t>(id - RemoteReg::Line1_TriggerSource_Avail_Calc) + 1)
                  ? 1
                  : 0;
      return GC_ERR_SUCCESS;
    case RemoteReg::LineOutput_Avail_Calc: value = s.IsLineOutputAvailable() ? 1 : 0; return GC_ERR_SUCCESS;
    case RemoteReg::Timer0Assigned_Calc: value = s.IsTimer0Assigned() ? 1 : 0; return GC_ERR_SUCCESS;
    case RemoteReg::TimerTriggerSource_Val: {
      const CommandResult result = s.GetTimer0Source();
      value = static_cast<uint32_t>(s.Timer0Source());
      return CommandResultToGenTLError(result);
    }
    case RemoteReg::ChunkModeActive_Val: value = s.ChunkModeActive() ? 1 : 0; return GC_ERR_SUCCESS;
    case RemoteReg::ChunkScan3dOutputMode_Val: value = 1; return GC_ERR_SUCCESS;  // CalibratedABC_Grid
    case RemoteReg::GenDCFlowMappingTable_Len:
      // The _Len registers report the same byte counts as GetCustomVariableSize, narrowed to 32
      // bits.
      value = static_cast<uint32_t>(s.GetGenDCFlowMappingTable().size());
      return GC_ERR_SUCCESS;
    case RemoteReg::GenDCDescriptor_Len:
      value = static_cast<uint32_t>(s.GetGenDCDescriptor().size());
      return GC_ERR_SUCCESS;
    case RemoteReg::Scan3dCoordinateSelector_Val:
      value = static_cast<uint32_t>(s.Scan3dCoordinateSelector());
      return GC_ERR_SUCCESS;
    case RemoteReg::UserSetSelector_Val: value = static_cast<uint32_t>(s.UserSetSelector()); return GC_ERR_SUCCESS;
    // Reached by any id that matched neither a plain table entry nor a case above.
    default: return Unidentified("uint32", true);  // AutoAdjust_Val and PixelFormat_Val among them
  }
}

GC_ERROR GenTLRemoteDeviceOV::WriteCustomUInt32(uint32_t id, uint32_t value) {
  if (!m_sensor) return NoSensor(false);
  SensorInterface& s = *m_sensor;
  if (const Setting* setting = PlainSetting(id, RegisterTypeUInt32, false)) {
    // The 32-bit value is widened to uint64_t for WriteSetting, and the SensorInterface's result
    // decides the code.
    return CommandResultToGenTLError(s.WriteSetting(*setting, uint64_t{value}));
  }
  switch (id) {
    case RemoteReg::TriggerSelector_Val:
      // Range checks run before SelectTrigger, so a refused value leaves the current selection
      // unchanged.
      if (value > 1) return OutOfTable("TriggerSelector", value, 0, 1);
      s.SelectTrigger(static_cast<int32_t>(value));
      return GC_ERR_SUCCESS;
    case RemoteReg::TriggerSoftware_Val: return CommandResultToGenTLError(s.SetTriggerSoftware());
    // Source, mode and the line and timer values below are not range-checked here. The
    // SensorInterface's result decides the code.
    case RemoteReg::TriggerSource_Val: return CommandResultToGenTLError(s.ChangeTriggerSource(value));
    case RemoteReg::TriggerMode_Val: return CommandResultToGenTLError(s.ChangeTriggerMode(value != 0));
    case RemoteReg::LineSelector_Val:
      // Lines are numbered 1 to 4, so 0 is refused as well.
      if (value < 1 || value > 4) return OutOfTable("LineSelector", value, 1, 4);
      s.SelectLine(static_cast<int32_t>(value));
      return GC_ERR_SUCCESS;
    case RemoteReg::LineMode_Val: return CommandResultToGenTLError(s.SetLineMode(value));
    case RemoteReg::LineSource_Val: return CommandResultToGenTLError(s.SetLineSource(value));
    case RemoteReg::TimerTriggerSource_Val: return CommandResultToGenTLError(s.SetTimer0Source(value));
    // Actions: the written value is ignored, 0 starts them as well.
    case RemoteReg::AcquisitionStart_Val: return CommandResultToGenTLError(s.SetAcquisitionStart());
    case RemoteReg::AcquisitionStop_Val: return CommandResultToGenTLError(s.SetAcquisitionStop());
    case RemoteReg::AutoAdjust_Val: return CommandResultToGenTLError(s.SetAutoAdjust());
    case RemoteReg::UserSetLoad_Val: return CommandResultToGenTLError(s.UserSetLoad());
    case RemoteReg::UserSetSave_Val: return CommandResultToGenTLError(s.UserSetSave());
    case RemoteReg::DeviceReset_Val: return CommandResultToGenTLError(s.SetDeviceReset());
    case RemoteReg::SettingsRead_Val: {
      // SaveUserSetToString's result is passed on. On failure its text is replaced with the
      // command name, so the error message names the command.
      CommandResult result = s.SaveUserSetToString();
      // On success the result carries the user set, not the command.
      if (result.status != 0) result.text = "SaveUserSetToString";
      return CommandResultToGenTLError(result);
    }
    case RemoteReg::Scan3dCoordinateSelector_Val:
      if (value > 2) return OutOfTable("Scan3dCoordinateSelector", value, 0, 2);
      s.SelectScan3dCoordinate(static_cast<int32_t>(value));
      return GC_ERR_SUCCESS;
    // The user set selector is stored as written and sends nothing to the sensor.
    case RemoteReg::UserSetSelector_Val: s.SelectUserSet(static_cast<int32_t>(value)); return GC_ERR_SUCCESS;
    default: return Unidentified("uint32", false);  // PixelFormat_Val among them
  }
}

// ---- float32 registers.

GC_ERROR GenTLRemoteDeviceOV::ReadCustomFloat32(uint32_t id, float& value) {
  if (!m_sensor) return NoSensor(true);
  SensorInterface& s = *m_sensor;
  if (const Setting* setting = PlainSetting(id, RegisterTypeFloat32, true)) {
    const CommandResult result = s.ReadSetting(*setting);
    value = s.CachedFloat(*setting);
    return CommandResultToGenTLError(result);
  }
  // Each timer case picks a query and its cached getter as member pointers, and the shared tail
  // below runs them in that order. The Scan3d cases return at once from local state.
  CommandResult (SensorInterface::*query)() = nullptr;
  float (SensorInterface::*cached)() = nullptr;
  switch (id) {
    case RemoteReg::TimerDuration_Val:
      query = &SensorInterface::GetTimer0Duration, cached = &SensorInterface::Timer0Duration;
      break;
    case RemoteReg::TimerDurationMin_Val:
      query = &SensorInterface::GetTimer0DurationMin, cached = &SensorInterface::Timer0DurationMin;
      break;
    case RemoteReg::TimerDurationMax_Val:
      query = &SensorInterface::GetTimer0DurationMax, cached = &SensorInterface::Timer0DurationMax;
      break;
    case RemoteReg::TimerDelay_Val:
      query = &SensorInterface::GetTimer0Delay, cached = &SensorInterface::Timer0Delay;
      break;
    case RemoteReg::TimerDelayMin_Val:
      query = &SensorInterface::GetTimer0DelayMin, cached = &SensorInterface::Timer0DelayMin;
      break;
    case RemoteReg::TimerDelayMax_Val:
      query = &SensorInterface::GetTimer0DelayMax, cached = &SensorInterface::Timer0DelayMax;
      break;
    case RemoteReg::Scan3dCoordinateScale_Val: value = s.Scan3dCoordinateScale(); return GC_ERR_SUCCESS;
    case RemoteReg::Scan3dCoordinateOffset_Val: value = s.Scan3dCoordinateOffset(); return GC_ERR_SUCCESS;
    case RemoteReg::Scan3dAxisMin_Val: value = s.SelectedAxis().min; return GC_ERR_SUCCESS;
    case RemoteReg::Scan3dAxisMax_Val: value = s.SelectedAxis().max; return GC_ERR_SUCCESS;
    case RemoteReg::Scan3dAxisMinStart_Val: value = s.SelectedAxis().minStart; return GC_ERR_SUCCESS;
    case RemoteReg::Scan3dAxisMaxStart_Val: value = s.SelectedAxis().maxStart; return GC_ERR_SUCCESS;
    default: return Unidentified("float", true);
  }
  // The query runs first so that the cache holds fresh values. As with the plain reads, the value
  // is set even when the query fails.
  const CommandResult result = (s.*query)();
  value = (s.*cached)();
  return CommandResultToGenTLError(result);
}

GC_ERROR GenTLRemoteDeviceOV::WriteCustomFloat32(uint32_t id, float value) {
  if (!m_sensor) return NoSensor(false);
  SensorInterface& s = *m_sensor;
  switch (id) {
    // Float writes do not use the plain table: AcquisitionFrameRate and OutlierFilterSigma, which
    // it lists, are written through their own setters here. Any other float id is refused.
    case RemoteReg::AcquisitionFrameRate_Val: return CommandResultToGenTLError(s.SetAcquisitionFrameRate(value));
    case RemoteReg::TimerDuration_Val: return CommandResultToGenTLError(s.SetTimer0Duration(value));
    case RemoteReg::TimerDelay_Val: return CommandResultToGenTLError(s.SetTimer0Delay(value));
    case RemoteReg::OutlierFilterSigma_Val: return CommandResultToGenTLError(s.SetOutlierFilterSigma(value));
    default: return Unidentified("float", false);
  }
}

// ---- string registers.

GC_ERROR GenTLRemoteDeviceOV::ReadCustomString(uint32_t id, std::string& value) {
  if (!m_sensor) return NoSensor(true);
  SensorInterface& s = *m_sensor;
  // Plain string settings, such as the model and vendor names, are queried and then read from the
  // text cache.
  if (const Setting* setting = PlainSetting(id, RegisterTypeString, true)) {
    const CommandResult result = s.ReadSetting(*setting);
    value = s.CachedText(*setting);
    return CommandResultToGenTLError(result);
  }
  // Returns the SensorInterface's user set text with no sensor command, so this read cannot fail
  // once a sensor is present.
  if (id == RemoteReg::SettingsReadContent_Val) {
    value = s.UserSetText();
    return GC_ERR_SUCCESS;
  }
  return Unidentified("string", true);
}

GC_ERROR GenTLRemoteDeviceOV::WriteCustomString(uint32_t id, const std::string& value) {
  // The id is checked first, so any other string id is refused even without a sensor.
  if (id != RemoteReg::SettingsWrite_Val) return Unidentified("string", false);
  if (!m_sensor) return NoSensor(false);
  // A whole-register write hands over all its bytes; the text ends at the
  // first zero byte.
  return CommandResultToGenTLError(m_sensor->LoadUserSetFromString(value.substr(0, value.find('\0'))));
}

}  // namespace GenTLCore::Virel
