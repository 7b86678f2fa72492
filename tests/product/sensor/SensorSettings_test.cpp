// The plain settings, user sets and device commands of SensorInterface over
// a scripted SDK: every row's texts, parse and cache rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/TLSControl.h"
#include "product/SensorInterface.h"
#include "tests/product/sensor/support/SdkStandIn.h"

using namespace GenTLCore;
using namespace GenTLCore::Virel;
using QtlSensorTest::SdkStandIn;

namespace {

// Each test gets a fresh sensor over the scripted SDK, with the construction burst cleared from
// the call record.
class SensorSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sensor = std::make_unique<SensorInterface>(SdkStandIn::Handle(), SdkStandIn::Functions());
    sdk.ClearCalls();
  }
  // Declared before sensor, so it is built first and destroyed after the sensor, whose handle and
  // functions come from it.
  SdkStandIn sdk;
  std::unique_ptr<SensorInterface> sensor;
};

// ExpectCached checks Int32 and Priority rows like Int rows; how those kinds differ shows in the
// other tests, which cover the 32-bit cache and the priority range.
enum Kind { Int, Int32, Priority, Float, Text };
// One setting: its query, its write prefix ending in '=', and the kind of cache it fills.
struct Row {
  Setting setting;
  const char* query;
  const char* command;  // null: read-only
  Kind kind;
};

// One row per Setting. The first test compares the row count with kSettingCount, so a new Setting
// needs a row here.
const Row kRows[] = {
    {Setting::Width, "GetWidth", "SetROI1WidthX=", Int},
    {Setting::Height, "GetHeight", "SetROI1HeightY=", Int},
    {Setting::LightBrightness, "GetLightBrightness", "SetLightBrightness=", Int},
    {Setting::ExposureTime, "GetExposureTime", "SetExposureTime=", Int},
    {Setting::ExposureTimeMin, "GetExposureTimeMin", nullptr, Int},
    {Setting::ExposureTimeMax, "GetExposureTimeMax", nullptr, Int},
    {Setting::AutoAdjustAOIWidth, "GetAutoAdjustAOIWidth", "SetAutoAdjustAOIWidth=", Int},
    {Setting::AutoAdjustAOIWidthMax, "GetAutoAdjustAOIWidthMax", nullptr, Int},
    {Setting::AutoAdjustAOIOffsetX, "GetAutoAdjustAOIOffsetX", "SetAutoAdjustAOIOffsetX=", Int},
    {Setting::AutoAdjustAOIOffsetXMax, "GetAutoAdjustAOIOffsetXMax", nullptr, Int},
    {Setting::AutoAdjustAOIHeight, "GetAutoAdjustAOIHeight", "SetAutoAdjustAOIHeight=", Int},
    {Setting::AutoAdjustAOIHeightMax, "GetAutoAdjustAOIHeightMax", nullptr, Int},
    {Setting::AutoAdjustAOIOffsetY, "GetAutoAdjustAOIOffsetY", "SetAutoAdjustAOIOffsetY=", Int},
    {Setting::AutoAdjustAOIOffsetYMax, "GetAutoAdjustAOIOffsetYMax", nullptr, Int},
    {Setting::Decimation, "GetDecimation", "SetDecimation=", Int},
    {Setting::Gain, "GetGain", "SetGain=", Int},
    {Setting::HDREnable, "GetHDREnable", "SetHDREnable=", Int},
    {Setting::AcquisitionMode, "GetAcquisitionMode", "SetAcquisitionMode=", Int},
    {Setting::AcquisitionPriority, "GetAcquisitionPriority", "SetAcquisitionPriority=", Priority},
    {Setting::Engine3D, "GetEngine3D", "SetEngine3D=", Int},
    {Setting::StackSize, "GetStackSize", "SetStackSize=", Int},
    {Setting::Projection2D, "GetProjection2D", "SetProjection2D=", Int},
    {Setting::MedianFilter, "GetMedianFilter", "SetMedianFilter=", Int},
    {Setting::OutlierFilter, "GetOutlierFilter", "SetOutlierFilter=", Int},
    {Setting::OutlierFilterMinCluster, "GetOutlierFilterMinCluster", "SetOutlierFilterMinCluster=", Int},
    {Setting::OutlierFilterMinClusterMin, "GetOutlierFilterMinClusterMin", nullptr, Int},
    {Setting::OutlierFilterMinClusterMax, "GetOutlierFilterMinClusterMax", nullptr, Int},
    {Setting::ExtendedWorkingArea, "GetExtendedWorkingArea", "SetExtendedWorkingArea=", Int},
    {Setting::ComponentEnableIntensity, "GetComponentEnableIntensity", "SetComponentEnableIntensity=", Int},
    {Setting::ComponentEnableConfidence, "GetComponentEnableConfidence", "SetComponentEnableConfidence=", Int},
    {Setting::ComponentEnableRange, "GetComponentEnableRange", "SetComponentEnableRange=", Int},
    {Setting::SmoothingFilter, "GetSmoothingFilter", "SetSmoothingFilter=", Int},
    {Setting::SmoothingFilterKernel, "GetSmoothingFilterKernel", "SetSmoothingFilterKernel=", Int},
    {Setting::SmoothingFilterKernelMin, "GetSmoothingFilterKernelMin", nullptr, Int},
    {Setting::SmoothingFilterKernelMax, "GetSmoothingFilterKernelMax", nullptr, Int},
    {Setting::WorkingAreaCFilter, "GetWorkingAreaCFilter", "SetWorkingAreaCFilter=", Int},
    {Setting::WorkingAreaCMin, "GetWorkingAreaCMin", "SetWorkingAreaCMin=", Int},
    {Setting::WorkingAreaCMinMin, "GetWorkingAreaCMinMin", nullptr, Int},
    {Setting::WorkingAreaCMinMax, "GetWorkingAreaCMinMax", nullptr, Int},
    {Setting::WorkingAreaCMax, "GetWorkingAreaCMax", "SetWorkingAreaCMax=", Int},
    {Setting::WorkingAreaCMaxMin, "GetWorkingAreaCMaxMin", nullptr, Int},
    {Setting::WorkingAreaCMaxMax, "GetWorkingAreaCMaxMax", nullptr, Int},
    {Setting::ConfidenceThreshold, "GetConfidenceThreshold", "SetConfidenceThreshold=", Int32},
    {Setting::ConfidenceThresholdMax, "GetConfidenceThresholdMax", nullptr, Int32},
    {Setting::ConfidenceThresholdMin, "GetConfidenceThresholdMin", nullptr, Int32},
    {Setting::ConfidenceFilter, "GetConfidenceFilter", "SetConfidenceFilter=", Int},
    {Setting::AcquisitionEngine, "GetAcquisitionEngine", "SetAcquisitionEngine=", Int},
    {Setting::AcquisitionFrameRate, "GetAcquisitionFrameRate", "SetAcquisitionFrameRate=", Float},
    {Setting::AcquisitionFrameRateMin, "GetAcquisitionFrameRateMin", nullptr, Float},
    {Setting::AcquisitionFrameRateMax, "GetAcquisitionFrameRateMax", nullptr, Float},
    {Setting::TemperatureCPU, "GetTemperatureCPU", nullptr, Float},
    {Setting::TemperatureLightEngine, "GetTemperatureLightEngine", nullptr, Float},
    {Setting::TemperatureImageSensor, "GetTemperatureImageSensor", nullptr, Float},
    {Setting::TemperatureLED, "GetTemperatureLED", nullptr, Float},
    {Setting::TemperatureInternalHousing, "GetTemperatureInternalHousing", nullptr, Float},
    {Setting::OutlierFilterSigma, "GetOutlierFilterSigma", "SetOutlierFilterSigma=", Float},
    {Setting::OutlierFilterSigmaMin, "GetOutlierFilterSigmaMin", nullptr, Float},
    {Setting::OutlierFilterSigmaMax, "GetOutlierFilterSigmaMax", nullptr, Float},
    {Setting::DeviceModelName, "GetDeviceModelName", nullptr, Text},
    {Setting::DeviceVendorName, "GetDeviceVendorName", nullptr, Text},
    {Setting::DeviceVersion, "GetDeviceVersion", nullptr, Text},
    {Setting::DeviceFirmwareVersion, "GetDeviceFirmwareVersion", nullptr, Text},
    {Setting::DeviceSerialNumber, "GetDeviceSerialNumber", nullptr, Text},
    {Setting::PayloadSize, "GetPayloadSize", nullptr, Int},
    {Setting::UserSetCurrent, "GetUserSetCurrent", nullptr, Int32},
    {Setting::UserSetDefault, "GetUserSetDefault", "SetUserSetDefault=", Int32},
};

// What a cache of the row's kind holds after the answer "2.5".
void ExpectCached(SensorInterface& sensor, const Row& row, double number, const std::string& text) {
  // Float compares as float and Text as text. Every integer kind goes through CachedInt with the
  // number truncated, so 2.5 is expected as 2.
  switch (row.kind) {
    case Float:
      EXPECT_FLOAT_EQ(sensor.CachedFloat(row.setting), static_cast<float>(number));
      break;
    case Text:
      EXPECT_EQ(sensor.CachedText(row.setting), text);
      break;
    default:
      EXPECT_EQ(sensor.CachedInt(row.setting), static_cast<int64_t>(number));
  }
}

TEST_F(SensorSettingsTest, EveryRowSendsItsTextsAndCachesOnlyOnSuccess) {
  // A table shorter or longer than kSettingCount fails here before any row runs.
  ASSERT_EQ(sizeof kRows / sizeof kRows[0], static_cast<size_t>(kSettingCount));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.query);
    sdk.ClearCalls();
    // Read: parsed by the kind's rule and cached on status 0 only.
    sdk.Answer(row.query, "2.5");
    const CommandResult read = sensor->ReadSetting(row.setting);
    EXPECT_EQ(read.text, row.query);
    EXPECT_EQ(read.status, 0);
    ExpectCached(*sensor, row, row.kind == Float ? 2.5 : 2, "2.5");
    // A failed read returns -3 and keeps the cached 2 or 2.5.
    sdk.FailRead(row.query, -3);
    EXPECT_EQ(sensor->ReadSetting(row.setting).status, -3);
    ExpectCached(*sensor, row, row.kind == Float ? 2.5 : 2, "2.5");
    // Both reads are recorded, including the failed one.
    std::vector<std::string> sent{row.query, row.query};
    if (row.command != nullptr) {
      // Write: the value sent is the value cached, on status 0 only.
      const std::string name = std::string(row.command).substr(0, std::string(row.command).size() - 1);
      const bool real = row.kind == Float;
      // Float rows get 1.5f and the others uint64_t 1, which gives the texts ending in "=1.500000"
      // and "=1".
      const CommandResult write =
          real ? sensor->WriteSetting(row.setting, 1.5f) : sensor->WriteSetting(row.setting, uint64_t{1});
      const std::string text = row.command + std::string(real ? "1.500000" : "1");
      EXPECT_EQ(write.text, text);
      EXPECT_EQ(write.status, 0);
      // No Text row has a command, so the empty text passed here is never compared.
      ExpectCached(*sensor, row, real ? 1.5 : 1, "");
      // After the refusal with -106, the cache still holds 1 or 1.5 rather than the 0 or 0.25
      // sent.
      sdk.WriteStatus(name, -106);
      EXPECT_EQ((real ? sensor->WriteSetting(row.setting, 0.25f) : sensor->WriteSetting(row.setting, uint64_t{0}))
                    .status,
                -106);
      ExpectCached(*sensor, row, real ? 1.5 : 1, "");
      sent.push_back(text);
      sent.push_back(row.command + std::string(real ? "0.250000" : "0"));
    } else {
      // A read-only row answers -106 without sending anything, so the call record holds only the
      // two reads.
      EXPECT_EQ(sensor->WriteSetting(row.setting, uint64_t{1}).status, -106);  // read-only: nothing sent
    }
    EXPECT_EQ(sdk.Calls(), sent);
  }
}

// A priority answer outside 0 to 2 is read with status 0 but not cached. A write of 7 goes out and
// succeeds without changing the cached 1.
TEST_F(SensorSettingsTest, RowsWithTheirOwnRules) {
  // The priority holds 0, 1 or 2 only.
  sdk.Answer("GetAcquisitionPriority", "1");
  ASSERT_EQ(sensor->GetAcquisitionPriority().status, 0);
  sdk.Answer("GetAcquisitionPriority", "3");
  EXPECT_EQ(sensor->GetAcquisitionPriority().status, 0);
  EXPECT_EQ(sensor->CachedInt(Setting::AcquisitionPriority), 1);
  const CommandResult priority = sensor->SetAcquisitionPriority(7);
  EXPECT_EQ(priority.text, "SetAcquisitionPriority=7");
  EXPECT_EQ(priority.status, 0);
  EXPECT_EQ(sensor->CachedInt(Setting::AcquisitionPriority), 1);
  // A device-information read that fails answers its status and the previous text.
  sdk.Answer("GetDeviceSerialNumber", "SN 0042");
  ASSERT_EQ(sensor->GetDeviceSerialNumber().status, 0);
  // -201 converts to GC_ERR_IO, while the text cached by the earlier read stays.
  sdk.FailRead("GetDeviceSerialNumber", -201);
  EXPECT_EQ(CommandResultToGenTLError(sensor->GetDeviceSerialNumber()), GC_ERR_IO);
  EXPECT_EQ(sensor->CachedText(Setting::DeviceSerialNumber), "SN 0042");
  // An answer that does not fit the reply buffer is refused by the SDK.
  sdk.Answer("GetDeviceModelName", std::string(1024, 'm'));
  EXPECT_EQ(sensor->GetDeviceModelName().status, -104);
  EXPECT_EQ(sensor->CachedText(Setting::DeviceModelName), "");
  sdk.Answer("GetDeviceModelName", std::string(1023, 'm'));
  EXPECT_EQ(sensor->GetDeviceModelName().status, 0);
  EXPECT_EQ(sensor->CachedText(Setting::DeviceModelName).size(), 1023u);
}

// The save and load commands carry the selected user set number. SetAutoAdjust and SetDeviceReset
// carry no value, and LoadUserSetFromString appends its text as given, even when empty.
TEST_F(SensorSettingsTest, UserSetsAndDeviceCommands) {
  sensor->SelectUserSet(4);
  EXPECT_EQ(sensor->UserSetSave().text, "UserSetSave=4");
  EXPECT_EQ(sensor->UserSetLoad().text, "UserSetLoad=4");
  sensor->SelectUserSet(0);
  EXPECT_EQ(sensor->UserSetSave().text, "UserSetSave=0");
  EXPECT_EQ(sensor->SetAutoAdjust().text, "SetAutoAdjust");
  EXPECT_EQ(sensor->SetDeviceReset().text, "SetDeviceReset");
  EXPECT_EQ(sensor->LoadUserSetFromString("").text, "LoadUserSetFromString=");
  EXPECT_EQ(sensor->LoadUserSetFromString("{\"Gain\":2}").text, "LoadUserSetFromString={\"Gain\":2}");
  EXPECT_EQ(sdk.Writes(), (std::vector<std::string>{"UserSetSave=4", "UserSetLoad=4", "UserSetSave=0", "SetAutoAdjust",
                                                      "SetDeviceReset", "LoadUserSetFromString=",
                                                      "LoadUserSetFromString={\"Gain\":2}"}));
  // A load refused with -401 returns that status.
  sdk.WriteStatus("UserSetLoad", -401);
  EXPECT_EQ(sensor->UserSetLoad().status, -401);
  EXPECT_EQ(sensor->CachedInt(Setting::UserSetCurrent), 0);  // a load does not touch it

  EXPECT_EQ(sensor->SetUserSetDefault(3).text, "SetUserSetDefault=3");
  EXPECT_EQ(sensor->CachedInt(Setting::UserSetDefault), 3);
  // A refused default write (-3) keeps the cached 3.
  sdk.WriteStatus("SetUserSetDefault", -3);
  EXPECT_EQ(sensor->SetUserSetDefault(1).status, -3);
  EXPECT_EQ(sensor->CachedInt(Setting::UserSetDefault), 3);
}

// On success, the result's text is the returned user set itself, and it replaces the kept text
// whole, so "short" leaves nothing of the longer first text. On failure, the result's text is the
// command name and the kept text stays.
TEST_F(SensorSettingsTest, TheKeptUserSetTextIsReplacedWholeAndOnlyOnSuccess) {
  sdk.Answer("SaveUserSetToString", "a long first user set");
  const CommandResult first = sensor->SaveUserSetToString();
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.text, "a long first user set");  // the text itself
  sdk.Answer("SaveUserSetToString", "short");
  EXPECT_EQ(sensor->SaveUserSetToString().status, 0);
  EXPECT_EQ(sensor->UserSetText(), "short");
  sdk.FailRead("SaveUserSetToString", -3);
  const CommandResult failed = sensor->SaveUserSetToString();
  EXPECT_EQ(failed.text, "SaveUserSetToString");
  // -3 converts to GC_ERR_TIMEOUT.
  EXPECT_EQ(CommandResultToGenTLError(failed), GC_ERR_TIMEOUT);
  LastErrorRecord record;
  ASSERT_TRUE(GetLastError(record));
  EXPECT_EQ(record.text, "Command SaveUserSetToString failed with code -3 (TIMEOUT)");
  EXPECT_EQ(sensor->UserSetText(), "short");
  // The reply buffer holds 4095 characters and the terminator.
  sdk.Answer("SaveUserSetToString", std::string(4096, 'u'));
  // 4096 characters exceed the buffer and give -104, leaving "short" kept.
  EXPECT_EQ(sensor->SaveUserSetToString().status, -104);
  EXPECT_EQ(sensor->UserSetText(), "short");
  sdk.Answer("SaveUserSetToString", std::string(4095, 'u'));
  EXPECT_EQ(sensor->SaveUserSetToString().status, 0);
  EXPECT_EQ(sensor->UserSetText().size(), 4095u);
}

}  // namespace
