/*
 * Lists every plain sensor setting once, as an X-macro that other code expands with its own RW and
 * RO macros. Expanded here, the list yields the Setting enum and kSettingCount. SettingRowOf gives
 * each setting's query, command and kind. Row order fixes each setting's enum value, and that
 * value is used as an index, as in cache_[Setting::Width] in the GenDC code. Inserting a row
 * therefore renumbers every later setting, while appending one does not.
 */
#pragma once
// The sensor's plain settings, one row each: the read query is "Get" + the
// setting's name, the write command (where there is one) "Set" + the write
// name + "=". SensorInterface builds its Get and Set operations, its caches
// and its command texts from this one list.
//
//   RW(name, write name, kind)   read and written
//   RO(name, kind)               read only
//
// Kinds: Int (64-bit cache), Int32 (32-bit cache and 32-bit writes),
// Priority (32-bit cache holding only 0, 1 or 2), Float (32-bit float cache,
// written with "%f"), Text (the whole answer).

#include <cstdint>

namespace GenTLCore::Virel {

enum class SettingKind : uint8_t { Int, Int32, Priority, Float, Text };

// RW takes three arguments and RO two, so any expansion must supply a macro of each arity. Width
// and Height are the rows whose write name differs from their name.
#define QTL_SENSOR_SETTINGS(RW, RO)                              \
  RW(Width, ROI1WidthX, Int)                                     \
  RW(Height, ROI1HeightY, Int)                                   \
  RW(LightBrightness, LightBrightness, Int)                      \
  RW(ExposureTime, ExposureTime, Int)                            \
  RO(ExposureTimeMin, Int)                                       \
  RO(ExposureTimeMax, Int)                                       \
  RW(AutoAdjustAOIWidth, AutoAdjustAOIWidth, Int)                \
  RO(AutoAdjustAOIWidthMax, Int)                                 \
  RW(AutoAdjustAOIOffsetX, AutoAdjustAOIOffsetX, Int)            \
  RO(AutoAdjustAOIOffsetXMax, Int)                               \
  RW(AutoAdjustAOIHeight, AutoAdjustAOIHeight, Int)              \
  RO(AutoAdjustAOIHeightMax, Int)                                \
  RW(AutoAdjustAOIOffsetY, AutoAdjustAOIOffsetY, Int)            \
  RO(AutoAdjustAOIOffsetYMax, Int)                               \
  RW(Decimation, Decimation, Int)                                \
  RW(Gain, Gain, Int)                                            \
  RW(HDREnable, HDREnable, Int)                                  \
  RW(AcquisitionMode, AcquisitionMode, Int)                      \
  RW(AcquisitionPriority, AcquisitionPriority, Priority)         \
  RW(Engine3D, Engine3D, Int)                                    \
  RW(StackSize, StackSize, Int)                                  \
  RW(Projection2D, Projection2D, Int)                            \
  RW(MedianFilter, MedianFilter, Int)                            \
  RW(OutlierFilter, OutlierFilter, Int)                          \
  RW(OutlierFilterMinCluster, OutlierFilterMinCluster, Int)      \
  RO(OutlierFilterMinClusterMin, Int)                            \
  RO(OutlierFilterMinClusterMax, Int)                            \
  RW(ExtendedWorkingArea, ExtendedWorkingArea, Int)              \
  RW(ComponentEnableIntensity, ComponentEnableIntensity, Int)    \
  RW(ComponentEnableConfidence, ComponentEnableConfidence, Int)  \
  RW(ComponentEnableRange, ComponentEnableRange, Int)            \
  RW(SmoothingFilter, SmoothingFilter, Int)                      \
  RW(SmoothingFilterKernel, SmoothingFilterKernel, Int)          \
  RO(SmoothingFilterKernelMin, Int)                              \
  RO(SmoothingFilterKernelMax, Int)                              \
  RW(WorkingAreaCFilter, WorkingAreaCFilter, Int)                \
  RW(WorkingAreaCMin, WorkingAreaCMin, Int)                      \
  RO(WorkingAreaCMinMin, Int)                                    \
  RO(WorkingAreaCMinMax, Int)                                    \
  RW(WorkingAreaCMax, WorkingAreaCMax, Int)                      \
  RO(WorkingAreaCMaxMin, Int)                                    \
  RO(WorkingAreaCMaxMax, Int)                                    \
  RW(ConfidenceThreshold, ConfidenceThreshold, Int32)            \
  RO(ConfidenceThresholdMax, Int32)                              \
  RO(ConfidenceThresholdMin, Int32)                              \
  RW(ConfidenceFilter, ConfidenceFilter, Int)                    \
  RW(AcquisitionEngine, AcquisitionEngine, Int)                  \
  RW(AcquisitionFrameRate, AcquisitionFrameRate, Float)          \
  RO(AcquisitionFrameRateMin, Float)                             \
  RO(AcquisitionFrameRateMax, Float)                             \
  RO(TemperatureCPU, Float)                                      \
  RO(TemperatureLightEngine, Float)                              \
  RO(TemperatureImageSensor, Float)                              \
  RO(TemperatureLED, Float)                                      \
  RO(TemperatureInternalHousing, Float)                          \
  RW(OutlierFilterSigma, OutlierFilterSigma, Float)              \
  RO(OutlierFilterSigmaMin, Float)                               \
  RO(OutlierFilterSigmaMax, Float)                               \
  RO(DeviceModelName, Text)                                      \
  RO(DeviceVendorName, Text)                                     \
  RO(DeviceVersion, Text)                                        \
  RO(DeviceFirmwareVersion, Text)                                \
  RO(DeviceSerialNumber, Text)                                   \
  RO(PayloadSize, Int)                                           \
  RO(UserSetCurrent, Int32)                                      \
  RW(UserSetDefault, UserSetDefault, Int32)

// Each row contributes its name, numbered from 0 in list order. Width is 0, Height is 1, and
// UserSetDefault, the 66th row, is 65.
enum class Setting : uint16_t {
#define QTL_SETTING_ENUM_RW(name, write, kind) name,
#define QTL_SETTING_ENUM_RO(name, kind) name,
  QTL_SENSOR_SETTINGS(QTL_SETTING_ENUM_RW, QTL_SETTING_ENUM_RO)
#undef QTL_SETTING_ENUM_RW
#undef QTL_SETTING_ENUM_RO
};

// Each row, of either arity, expands to "+1", so the sum starting from 0 counts the rows and gives
// 66.
#define QTL_SETTING_COUNT_ROW(...) +1
inline constexpr int kSettingCount = 0 QTL_SENSOR_SETTINGS(QTL_SETTING_COUNT_ROW, QTL_SETTING_COUNT_ROW);
#undef QTL_SETTING_COUNT_ROW

// command ends in '=', so the value text is appended directly.
struct SettingRow {
  const char* query;    // "GetWidth"
  const char* command;  // "SetROI1WidthX=", null for a read-only setting
  SettingKind kind;
};

const SettingRow& SettingRowOf(Setting setting);

}  // namespace GenTLCore::Virel
