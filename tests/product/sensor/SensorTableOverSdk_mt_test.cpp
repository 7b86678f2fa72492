// Every plain setting command of SensorInterface through the real SDK
// against the emulated sensor, as one table: the command reaches the sensor
// (or is answered by the SDK's own setting), the answer is parsed into the
// cache, and a refused write leaves the cache as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "product/SensorInterface.h"
#include "sdk/core/KelvoCore.h"
#include "sdk/core/QuelmarSdk.h"
#include "sdk/core/SensorRegistry.h"
#include "sdk/foundation/SettingsInterface.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"
#include "tools/sensor-emulator/LoopbackLease.h"
#include "tools/sensor-emulator/SensorEmulator.h"

using namespace GenTLCore::Virel;

namespace {

struct ConnectedSensor {
  LoopbackLease lease;
  std::unique_ptr<SensorEmulator> emulator;
  SensorHandle_t* handle = nullptr;
  std::shared_ptr<KelvoCore> core;

  ConnectedSensor() {
    if (!lease.Ok()) return;
    SensorEmulator::Config config;
    config.address = lease.Address();
    config.acquisition = true;
    emulator = std::make_unique<SensorEmulator>(config);
    if (!emulator->Start()) {
      emulator.reset();
      return;
    }
    handle = Quelmar_Connect(lease.Address().c_str(), 5000);
    if (handle != nullptr) core = SensorRegistry::Instance().Find(handle)->core;
  }
  ~ConnectedSensor() {
    core.reset();
    if (handle != nullptr) Quelmar_Disconnect(handle);
    if (emulator) emulator->Stop();
  }
  bool Ok() const { return handle != nullptr; }
  EmuControlPort& Port() { return emulator->ControlPort(); }

  // The SDK's own setting: its value, or one of its limits.
  double SdkValue(const std::string& name, ValueType part) {
    std::shared_ptr<SettingsInterface::BaseSetting> setting;
    if (!core->GetSettingsInterface()->GetSetting(name, setting).Ok()) return NAN;
    SettingValue v;
    const SettingResult r = part == ValueType::Minimum   ? setting->GetMin(v)
                            : part == ValueType::Maximum ? setting->GetMax(v)
                                                         : setting->Get(v);
    if (!r.Ok()) return NAN;
    if (std::holds_alternative<int32_t>(v)) return std::get<int32_t>(v);
    if (std::holds_alternative<float>(v)) return std::get<float>(v);
    return NAN;
  }
  double FeatureValue(const std::string& name) {
    std::string text;
    return Port().GetFeatureValue(name, text) ? std::strtod(text.c_str(), nullptr) : NAN;
  }
  bool SensorGotLineStartingWith(const std::string& prefix) {
    for (const std::string& line : Port().GetLines())
      if (line.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
};

// Where a row's answer comes from.
enum class Source { Sensor, Sdk };

struct Row {
  Setting setting;
  Source source;
  const char* name;    // the sensor's feature, or the SDK's setting
  ValueType part;      // its value or one of its limits
  double expected;     // sensor rows: the emulator's default (NAN: see the SDK setting)
  double write;        // a value the write accepts (NAN: read only)
  double refused;      // a value the write refuses (NAN: none tried)
};

constexpr ValueType Cur = ValueType::Current, Min = ValueType::Minimum, Max = ValueType::Maximum;
constexpr Source S = Source::Sensor, K = Source::Sdk;
const double N = NAN;

const Row kRows[] = {
    {Setting::Width, S, "ROI1WidthX", Cur, 1280, 640, 5000},
    {Setting::Height, S, "ROI1HeightY", Cur, 1024, 512, 5000},
    {Setting::LightBrightness, S, "LightBrightness", Cur, 80, 50, 101},
    {Setting::ExposureTime, S, "ExposureTime", Cur, 5000, 2000, 200000},
    {Setting::ExposureTimeMin, S, "ExposureTime", Min, 10, N, N},
    {Setting::ExposureTimeMax, S, "ExposureTime", Max, 100000, N, N},
    {Setting::AutoAdjustAOIWidth, S, "AutoAdjustAOIWidth", Cur, 1280, 640, 2000},
    {Setting::AutoAdjustAOIWidthMax, S, "AutoAdjustAOIWidth", Max, 1280, N, N},
    {Setting::AutoAdjustAOIOffsetX, S, "AutoAdjustAOIOffsetX", Cur, 0, 16, 2000},
    {Setting::AutoAdjustAOIOffsetXMax, S, "AutoAdjustAOIOffsetX", Max, 1264, N, N},
    {Setting::AutoAdjustAOIHeight, S, "AutoAdjustAOIHeight", Cur, 1024, 512, 2000},
    {Setting::AutoAdjustAOIHeightMax, S, "AutoAdjustAOIHeight", Max, 1024, N, N},
    {Setting::AutoAdjustAOIOffsetY, S, "AutoAdjustAOIOffsetY", Cur, 0, 8, 2000},
    {Setting::AutoAdjustAOIOffsetYMax, S, "AutoAdjustAOIOffsetY", Max, 1008, N, N},
    {Setting::Decimation, S, "Decimation", Cur, 1, 2, 9},
    {Setting::Gain, S, "Gain", Cur, 1, 4, 99},
    {Setting::HDREnable, S, "HDREnable", Cur, 0, 1, 5},
    {Setting::AcquisitionMode, S, "AcquisitionMode", Cur, 0, 1, 7},
    {Setting::AcquisitionPriority, K, "AcquisitionPriority", Cur, N, 1, 7},
    {Setting::Engine3D, S, "Engine3D", Cur, 1, 2, 7},
    {Setting::StackSize, S, "StackSize", Cur, 26, 14, 99},
    {Setting::Projection2D, S, "Projection2D", Cur, 0, 1, 5},
    {Setting::MedianFilter, S, "MedianFilter", Cur, 0, 1, 5},
    {Setting::OutlierFilter, K, "OutlierFilter", Cur, N, 1, 2},
    {Setting::OutlierFilterMinCluster, K, "OutlierFilterMinCluster", Cur, N, 250, 100001},
    {Setting::OutlierFilterMinClusterMin, K, "OutlierFilterMinCluster", Min, N, N, N},
    {Setting::OutlierFilterMinClusterMax, K, "OutlierFilterMinCluster", Max, N, N, N},
    {Setting::ExtendedWorkingArea, S, "ExtendedWorkingArea", Cur, 0, 1, 5},
    {Setting::ComponentEnableIntensity, S, "ComponentEnableIntensity", Cur, 1, 0, 5},
    {Setting::ComponentEnableConfidence, S, "ComponentEnableConfidence", Cur, 1, 0, 5},
    {Setting::ComponentEnableRange, S, "ComponentEnableRange", Cur, 1, 0, 5},
    {Setting::SmoothingFilter, K, "SmoothingFilter", Cur, N, 1, 2},
    {Setting::SmoothingFilterKernel, K, "SmoothingFilterKernel", Cur, N, 5, 11},
    {Setting::SmoothingFilterKernelMin, K, "SmoothingFilterKernel", Min, N, N, N},
    {Setting::SmoothingFilterKernelMax, K, "SmoothingFilterKernel", Max, N, N, N},
    {Setting::WorkingAreaCFilter, K, "WorkingAreaCFilter", Cur, N, 1, 2},
    {Setting::WorkingAreaCMin, K, "WorkingAreaCMin", Cur, N, 400, 200},
    {Setting::WorkingAreaCMinMin, K, "WorkingAreaCMin", Min, N, N, N},
    {Setting::WorkingAreaCMinMax, K, "WorkingAreaCMin", Max, N, N, N},
    {Setting::WorkingAreaCMax, K, "WorkingAreaCMax", Cur, N, 1100, 1300},
    {Setting::WorkingAreaCMaxMin, K, "WorkingAreaCMax", Min, N, N, N},
    {Setting::WorkingAreaCMaxMax, K, "WorkingAreaCMax", Max, N, N, N},
    {Setting::ConfidenceThreshold, S, "ConfidenceThreshold", Cur, 100, 500, 70000},
    {Setting::ConfidenceThresholdMax, S, "ConfidenceThreshold", Max, 65535, N, N},
    {Setting::ConfidenceThresholdMin, S, "ConfidenceThreshold", Min, 0, N, N},
    {Setting::ConfidenceFilter, S, "ConfidenceFilter", Cur, 0, 1, 5},
    {Setting::AcquisitionEngine, S, "AcquisitionEngine", Cur, 0, 1, 5},
    {Setting::AcquisitionFrameRate, S, "AcquisitionFrameRate", Cur, 10, 30, 100},
    {Setting::AcquisitionFrameRateMin, S, "AcquisitionFrameRate", Min, 0.5, N, N},
    {Setting::AcquisitionFrameRateMax, S, "AcquisitionFrameRate", Max, 60, N, N},
    {Setting::TemperatureCPU, S, "TemperatureCPU", Cur, 45.5, N, N},
    {Setting::TemperatureLightEngine, S, "TemperatureLightEngine", Cur, 38.25, N, N},
    {Setting::TemperatureImageSensor, S, "TemperatureImageSensor", Cur, 41, N, N},
    {Setting::TemperatureLED, S, "TemperatureLED", Cur, 36.75, N, N},
    {Setting::TemperatureInternalHousing, S, "TemperatureInternalHousing", Cur, 33.5, N, N},
    {Setting::OutlierFilterSigma, K, "OutlierFilterSigma", Cur, N, 3, 4.5},
    {Setting::OutlierFilterSigmaMin, K, "OutlierFilterSigma", Min, N, N, N},
    {Setting::OutlierFilterSigmaMax, K, "OutlierFilterSigma", Max, N, N, N},
    // N: the container size of the sensor's image size at that point.
    {Setting::PayloadSize, S, "PayloadSize", Cur, N, N, N},
    {Setting::UserSetDefault, S, "UserSetDefault", Cur, 0, 2, 9},
};

std::string QueryOf(Setting s) { return SettingRowOf(s).query; }

TEST(SensorTableOverSdk, EveryNumericRowReadsAndWritesThroughTheSdk) {
  ConnectedSensor c;
  ASSERT_TRUE(c.Ok());
  SensorInterface sensor(c.handle);
  for (const Row& row : kRows) {
    const std::string query = QueryOf(row.setting);
    const SettingKind kind = SettingRowOf(row.setting).kind;
    const bool isFloat = kind == SettingKind::Float;
    auto cached = [&] { return isFloat ? double(sensor.CachedFloat(row.setting)) : double(sensor.CachedInt(row.setting)); };

    // Read: the sensor sees its feature's query, or nothing when the SDK answers.
    c.Port().ClearLines();
    const CommandResult read = sensor.ReadSetting(row.setting);
    EXPECT_EQ(read.text, query);
    ASSERT_EQ(read.status, 0) << query;
    const double expected = row.source == Source::Sdk ? c.SdkValue(row.name, row.part)
                            : std::isnan(row.expected)
                                ? double(Emu::EmuGenDCBuilder::ContainerSize(uint32_t(c.FeatureValue("Width")),
                                                                             uint32_t(c.FeatureValue("Height")), true))
                                : row.expected;
    ASSERT_FALSE(std::isnan(expected)) << query;
    // Integer rows keep the integer part of a float answer.
    EXPECT_EQ(cached(), isFloat ? double(float(expected)) : std::trunc(expected)) << query;
    // A limit is the bound in the answer to the feature's own query. The SDK
    // may ask the sensor for what its own setting derives from (the priority
    // from decimation and stack size), never for the query.
    if (row.source == Source::Sensor)
      EXPECT_TRUE(c.SensorGotLineStartingWith(row.part == Cur ? query : std::string("Get") + row.name)) << query;
    else
      EXPECT_FALSE(c.SensorGotLineStartingWith(query)) << query << " reached the sensor";

    if (std::isnan(row.write)) {
      EXPECT_EQ(sensor.WriteSetting(row.setting, uint64_t{1}).status, QUELMAR_FEATURE_NOT_WRITEABLE) << query;
      continue;
    }
    // Write: the command text, the value where it lands, the cache.
    auto commandOf = [&](double v) {
      char value[64];
      if (isFloat)
        std::snprintf(value, sizeof value, "%f", v);
      else
        std::snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(v));
      return std::string(SettingRowOf(row.setting).command) + value;
    };
    c.Port().ClearLines();
    const CommandResult written = isFloat ? sensor.WriteSetting(row.setting, float(row.write))
                                          : sensor.WriteSetting(row.setting, uint64_t(row.write));
    ASSERT_EQ(written.status, 0) << written.text;
    EXPECT_EQ(written.text, commandOf(row.write));
    EXPECT_EQ(cached(), row.write) << query;
    // The SDK forwards a sensor write in its own number format.
    const std::string sensorWrite = std::string("Set") + row.name + "=";
    EXPECT_EQ(c.SensorGotLineStartingWith(sensorWrite), row.source == Source::Sensor) << written.text;
    if (row.source == Source::Sensor) {
      EXPECT_EQ(c.FeatureValue(row.name), row.write) << written.text;
    } else {
      EXPECT_EQ(c.SdkValue(row.name, Cur), row.write) << written.text;
    }
    if (std::isnan(row.refused)) continue;
    const CommandResult refused = isFloat ? sensor.WriteSetting(row.setting, float(row.refused))
                                          : sensor.WriteSetting(row.setting, uint64_t(row.refused));
    EXPECT_NE(refused.status, 0) << refused.text;
    EXPECT_EQ(refused.text, commandOf(row.refused));
    EXPECT_EQ(cached(), row.write) << refused.text << " changed the cache";
  }
}

// The identity texts come from the sensor's descriptor through the SDK's
// device information; a failing read keeps the previous text.
TEST(SensorTableOverSdk, TextRowsAndTheScan3dAxes) {
  ConnectedSensor c;
  ASSERT_TRUE(c.Ok());
  SensorInterface sensor(c.handle);
  const struct {
    Setting setting;
    const char* text;
  } texts[] = {{Setting::DeviceModelName, "Kelvo S1 3D"},
               {Setting::DeviceVendorName, "Quelmar"},
               {Setting::DeviceVersion, "2.0.1"},
               {Setting::DeviceFirmwareVersion, "1.4.2"},
               {Setting::DeviceSerialNumber, "KS1-20417"}};
  for (const auto& t : texts) {
    EXPECT_EQ(sensor.ReadSetting(t.setting).status, 0) << QueryOf(t.setting);
    EXPECT_EQ(sensor.CachedText(t.setting), t.text);
  }
  // Right after construction the selector is CoordinateB; the C axis has
  // the sensor's range.
  EXPECT_EQ(sensor.Scan3dCoordinateSelector(), 1);
  EXPECT_EQ(sensor.Scan3dCoordinateScale(), 1.0f);
  sensor.SelectScan3dCoordinate(2);
  EXPECT_EQ(sensor.SelectedAxis().min, 300.0f);
  EXPECT_EQ(sensor.SelectedAxis().max, 1200.0f);
}

// The sensor's own median filter and the SDK's smoothing filter are two
// different switches.
TEST(SensorTableOverSdk, MedianFilterIsTheSensorsSmoothingFilterTheSdks) {
  ConnectedSensor c;
  ASSERT_TRUE(c.Ok());
  SensorInterface sensor(c.handle);
  c.Port().ClearLines();
  ASSERT_EQ(sensor.SetMedianFilter(1).status, 0);
  EXPECT_EQ(c.FeatureValue("MedianFilter"), 1);
  EXPECT_EQ(c.SdkValue("SmoothingFilter", Cur), 0);
  ASSERT_EQ(sensor.SetSmoothingFilter(1).status, 0);
  EXPECT_EQ(c.SdkValue("SmoothingFilter", Cur), 1);
  ASSERT_EQ(sensor.SetMedianFilter(0).status, 0);
  EXPECT_EQ(c.FeatureValue("MedianFilter"), 0);
  EXPECT_EQ(c.SdkValue("SmoothingFilter", Cur), 1);
  for (const std::string& line : c.Port().GetLines())
    EXPECT_EQ(line.find("Smoothing"), std::string::npos) << line << " reached the sensor";
}

// The device commands reach the sensor; width and height follow the
// decimation, and the payload size covers the containers of that size.
TEST(SensorTableOverSdk, DeviceCommandsAndDerivedFeaturesOnTheSensor) {
  ConnectedSensor c;
  ASSERT_TRUE(c.Ok());
  SensorInterface sensor(c.handle);
  EXPECT_EQ(sensor.SetAutoAdjust().status, 0);
  EXPECT_EQ(c.emulator->Behaviour().AutoAdjustCount(), 1u);
  EXPECT_EQ(sensor.SetDeviceReset().status, 0);
  EXPECT_EQ(c.emulator->Behaviour().DeviceResetCount(), 1u);

  ASSERT_EQ(sensor.SetDecimation(2).status, 0);
  ASSERT_EQ(sensor.GetWidth().status, 0);
  ASSERT_EQ(sensor.GetHeight().status, 0);
  EXPECT_EQ(sensor.CachedInt(Setting::Width), 640);
  EXPECT_EQ(sensor.CachedInt(Setting::Height), 512);
  ASSERT_EQ(sensor.GetPayloadSize().status, 0);
  EXPECT_EQ(sensor.CachedInt(Setting::PayloadSize), int64_t(Emu::EmuGenDCBuilder::ContainerSize(640, 512, true)));
}

}  // namespace
