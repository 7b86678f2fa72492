// SensorInterface over a scripted SDK: construction, the command pattern,
// the status conversion, and the trigger, line and timer commands.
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

// Fixture that owns the scripted SDK. Tests script answers and statuses on sdk, then build sensors
// over SdkStandIn's handle and function table.
class SensorInterfaceTest : public ::testing::Test {
 protected:
  // Answers scripted before Make still reach the construction burst. The call record is cleared
  // afterwards, so a test's Calls() and Writes() checks see only the commands it issues itself.
  std::unique_ptr<SensorInterface> Make() {
    auto sensor = std::make_unique<SensorInterface>(SdkStandIn::Handle(), SdkStandIn::Functions());
    sdk.ClearCalls();
    return sensor;
  }
  // Holds the scripted answers, the per-command statuses and the record of calls. It exists before
  // any sensor a test makes, so its script is in place when the burst runs.
  SdkStandIn sdk;
};

// Reads the recorded last error and fails the test if none was recorded; in that case the returned
// record is default-constructed.
LastErrorRecord LastError() {
  LastErrorRecord record;
  EXPECT_TRUE(GetLastError(record));
  return record;
}

// Builds the sensor directly rather than through Make, so the construction burst stays in the call
// record. Reads that have no scripted answer still appear in it.
TEST_F(SensorInterfaceTest, ConstructionSendsTheBurstThenRegistersAndFillsTheCaches) {
  sdk.Answer("GetHeight", "480");
  sdk.Answer("GetWidth", "640");
  sdk.Answer("GetAcquisitionFrameRate", "12.5");
  sdk.Answer("GetHDREnable", "1");
  sdk.Answer("GetScan3dAxisMinA", "-100.5");
  sdk.Answer("GetScan3dAxisMaxB", "250");
  sdk.Answer("GetTriggerSource", "3");
  sdk.Answer("GetEA2LineMode", "1");
  sdk.Answer("GetEA2LineSource", "2");
  sdk.Answer("GetUserSetDefault", "3");
  SensorInterface sensor(SdkStandIn::Handle(), SdkStandIn::Functions());

  // Twenty-five reads in this fixed order, with the callback registration last. Calls() compares
  // the whole sequence, so reordering the burst or registering earlier fails here.
  const std::vector<std::string> expected = {
      "GetHeight", "GetWidth", "GetAcquisitionFrameRate", "GetHDREnable",
      "GetScan3dAxisMinA", "GetScan3dAxisMaxA", "GetScan3dAxisMinB", "GetScan3dAxisMaxB",
      "GetScan3dAxisMinC", "GetScan3dAxisMaxC", "GetScan3dAxisMinStartA", "GetScan3dAxisMaxStartA",
      "GetScan3dAxisMinStartB", "GetScan3dAxisMaxStartB", "GetTriggerSource",
      "GetEA1LineSource", "GetEA1LineMode", "GetEA2LineSource", "GetEA2LineMode",
      "GetEA3LineSource", "GetEA3LineMode", "GetEA4LineSource", "GetEA4LineMode",
      "GetUserSetCurrent", "GetUserSetDefault", "[register]"};
  EXPECT_EQ(sdk.Calls(), expected);
  EXPECT_TRUE(sdk.CallbackRegistered());
  // Each answer is parsed by its setting's kind, so 12.5 stays a float for the frame rate while
  // Height and Width are integers.
  EXPECT_EQ(sensor.CachedInt(Setting::Height), 480);
  EXPECT_EQ(sensor.CachedInt(Setting::Width), 640);
  EXPECT_FLOAT_EQ(sensor.CachedFloat(Setting::AcquisitionFrameRate), 12.5f);
  EXPECT_EQ(sensor.CachedInt(Setting::HDREnable), 1);
  EXPECT_EQ(sensor.CachedInt(Setting::UserSetDefault), 3);
  // For trigger 0, the trigger-source answer 3 decodes as mode on with source 3.
  EXPECT_EQ(sensor.SelectedTrigger().mode, true);
  EXPECT_EQ(sensor.SelectedTrigger().source, 3);
  // The line selector is 1 after construction even though all four lines were read.
  EXPECT_EQ(sensor.LineSelector(), 1);
  EXPECT_TRUE(sensor.IsTimer0Assigned());  // line 2: Output, Timer0
  EXPECT_FALSE(sensor.IsLineTriggerSourceAvailable(2));
  EXPECT_TRUE(sensor.IsLineTriggerSourceAvailable(1));
  // Axis limits arrive through the integer rule; the selector starts at B.
  EXPECT_EQ(sensor.Scan3dCoordinateSelector(), 1);
  EXPECT_FLOAT_EQ(sensor.SelectedAxis().max, 250.0f);
  EXPECT_FLOAT_EQ(sensor.Scan3dCoordinateScale(), 1.0f);
  sensor.SelectScan3dCoordinate(0);
  // The answer -100.5 for axis A's minimum is truncated by the integer rule to -100; selecting
  // coordinate 0 exposes it.
  EXPECT_FLOAT_EQ(sensor.SelectedAxis().min, -100.0f);
}

// Every read and write answers -2, yet construction completes, registers the callback and leaves
// each cache at the initial value checked below.
TEST_F(SensorInterfaceTest, ASensorFailingEverythingStillGivesAUsableObjectWithTheInitialValues) {
  sdk.ReadStatusDefault(-2);
  sdk.WriteStatusDefault(-2);
  auto sensor = Make();
  ASSERT_TRUE(sdk.CallbackRegistered());
  EXPECT_EQ(sensor->CachedInt(Setting::Width), 0);
  EXPECT_EQ(sensor->CachedText(Setting::DeviceModelName), "");
  // Trigger 0 starts with mode off and source 1. Selecting trigger 1 shows its own starting state:
  // mode off and source 2.
  EXPECT_EQ(sensor->TriggerSelector(), 0);
  EXPECT_FALSE(sensor->SelectedTrigger().mode);
  EXPECT_EQ(sensor->SelectedTrigger().source, 1);
  sensor->SelectTrigger(1);
  EXPECT_FALSE(sensor->SelectedTrigger().mode);
  EXPECT_EQ(sensor->SelectedTrigger().source, 2);
  EXPECT_EQ(sensor->LineSelector(), 1);
  EXPECT_EQ(sensor->SelectedLine().mode, 0);
  EXPECT_EQ(sensor->SelectedLine().source, 0);
  // Scale 1, offset 0 and axis minimum 0 are the starting values, since no read succeeded.
  EXPECT_FLOAT_EQ(sensor->Scan3dCoordinateScale(), 1.0f);
  EXPECT_FLOAT_EQ(sensor->Scan3dCoordinateOffset(), 0.0f);
  EXPECT_FLOAT_EQ(sensor->SelectedAxis().min, 0.0f);
  // Chunk mode starts active and acquisition inactive, whatever the sensor answers.
  EXPECT_TRUE(sensor->ChunkModeActive());
  EXPECT_EQ(sensor->UserSetSelector(), 0);
  EXPECT_FALSE(sensor->AcquisitionActive());
  // Still usable: a command goes out and reports the sensor's status.
  EXPECT_EQ(sensor->GetWidth().status, -2);
  // Once GetWidth is answered, the same object reads status 0 and caches 1920.
  sdk.Answer("GetWidth", "1920");
  EXPECT_EQ(sensor->GetWidth().status, 0);
  EXPECT_EQ(sensor->CachedInt(Setting::Width), 1920);
}

// Each case runs through an integer setting (ExposureTime) and a float setting
// (OutlierFilterSigma). A failed parse gives -204 and leaves the 77 cached just before.
TEST_F(SensorInterfaceTest, AnswersParseByTheIntegerAndFloatRules) {
  auto sensor = Make();
  // Worked cases. "100 ms" reads 100 because trailing text is ignored. Leading blanks and a sign
  // are accepted, but "- 5" is not. 2147483648 is outside the 32-bit range of the integer rule
  // (-204) yet parses as a float. "1e40" gives integer 1 because the integer rule stops at 'e',
  // while the float rule rejects it as out of range, as it does "1e-60". "0x1p3" is integer 0 but
  // float 8.
  struct Case {
    const char* answer;
    int status;
    int64_t integer;  // cached for an integer setting (after 77 was cached)
    int floatStatus;
    float real;  // cached for a float setting (after 77 was cached)
  };
  const Case cases[] = {
      {"12.5", 0, 12, 0, 12.5f},
      {"100 ms", 0, 100, 0, 100.0f},
      {"  -42", 0, -42, 0, -42.0f},
      {"\t+7", 0, 7, 0, 7.0f},
      {"2147483647", 0, 2147483647, 0, 2147483647.0f},
      {"-2147483648", 0, -2147483648LL, 0, -2147483648.0f},
      {"2147483648", -204, 77, 0, 2147483648.0f},
      {"-2147483649", -204, 77, 0, -2147483649.0f},
      {"99999999999999999999", -204, 77, 0, 1e20f},
      {"abc", -204, 77, -204, 77.0f},
      {"", -204, 77, -204, 77.0f},
      {"- 5", -204, 77, -204, 77.0f},
      {"1e40", 0, 1, -204, 77.0f},
      {"1e-60", 0, 1, -204, 77.0f},
      {"0x1p3", 0, 0, 0, 8.0f},
      {"2.5e1", 0, 2, 0, 25.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Caching 77 again before each case makes a failed case show 77 rather than the previous
    // case's value.
    sdk.Answer("GetExposureTime", "77");
    sdk.Answer("GetOutlierFilterSigma", "77");
    ASSERT_EQ(sensor->GetExposureTime().status, 0);
    ASSERT_EQ(sensor->GetOutlierFilterSigma().status, 0);
    sdk.Answer("GetExposureTime", c.answer);
    sdk.Answer("GetOutlierFilterSigma", c.answer);
    // The result's text names the command sent, not the answer.
    const CommandResult integer = sensor->GetExposureTime();
    EXPECT_EQ(integer.text, "GetExposureTime");
    EXPECT_EQ(integer.status, c.status);
    EXPECT_EQ(sensor->CachedInt(Setting::ExposureTime), c.integer);
    EXPECT_EQ(sensor->GetOutlierFilterSigma().status, c.floatStatus);
    EXPECT_FLOAT_EQ(sensor->CachedFloat(Setting::OutlierFilterSigma), c.real);
  }
  // An unparsable answer is a protocol error: GC_ERR_IO.
  sdk.Answer("GetExposureTime", "n/a");
  // "n/a" fails the parse with -204, which converts to GC_ERR_IO and records a message in the form
  // checked below.
  EXPECT_EQ(CommandResultToGenTLError(sensor->GetExposureTime()), GC_ERR_IO);
  EXPECT_EQ(LastError().text, "Command GetExposureTime failed with code -204 (PROTOCOL_ERROR)");
}

// Integer writes go out as unsigned decimal digits and float writes with six fixed decimals. The
// cache is updated only when a write's status is 0.
TEST_F(SensorInterfaceTest, WritesFormatUnsignedDigitsAndFixedFloatsAndCacheOnlyOnSuccess) {
  auto sensor = Make();
  EXPECT_EQ(sensor->SetExposureTime(4294967295u).text, "SetExposureTime=4294967295");
  EXPECT_EQ(sensor->CachedInt(Setting::ExposureTime), 4294967295LL);
  EXPECT_EQ(sensor->SetAcquisitionFrameRate(30.0f).text, "SetAcquisitionFrameRate=30.000000");
  EXPECT_EQ(sensor->SetOutlierFilterSigma(0.1f).text, "SetOutlierFilterSigma=0.100000");
  EXPECT_FLOAT_EQ(sensor->CachedFloat(Setting::OutlierFilterSigma), 0.1f);
  // 4294967295 is 0xFFFFFFFF; its 32 bits read as signed give the -1 cached below, whereas
  // ExposureTime keeps the full value.
  EXPECT_EQ(sensor->SetConfidenceThreshold(4294967295u).text, "SetConfidenceThreshold=4294967295");
  EXPECT_EQ(sensor->CachedInt(Setting::ConfidenceThreshold), -1);  // a 32-bit signed cache

  // SetROI1WidthX is refused with -3 after a read cached Width as 800. The write's text and status
  // come back, but Width stays 800.
  sdk.WriteStatus("SetROI1WidthX", -3);
  sdk.Answer("GetWidth", "800");
  ASSERT_EQ(sensor->GetWidth().status, 0);
  const CommandResult failed = sensor->SetROI1WidthX(1920);
  EXPECT_EQ(failed.text, "SetROI1WidthX=1920");
  EXPECT_EQ(failed.status, -3);
  EXPECT_EQ(sensor->CachedInt(Setting::Width), 800);
  // A failed read likewise leaves the cached 800 in place.
  sdk.FailRead("GetWidth", -201);
  EXPECT_EQ(sensor->GetWidth().status, -201);
  EXPECT_EQ(sensor->CachedInt(Setting::Width), 800);
  // Writes() lists only write commands, including the refused one, and none of the reads.
  EXPECT_EQ(sdk.Writes(), (std::vector<std::string>{"SetExposureTime=4294967295", "SetAcquisitionFrameRate=30.000000",
                                                      "SetOutlierFilterSigma=0.100000",
                                                      "SetConfidenceThreshold=4294967295", "SetROI1WidthX=1920"}));
}

// Each status in the table maps to a GenTL code and records that code with a message naming the
// command, the number and its name. Statuses outside the table (-5, 1, 2147483647) fall to
// UNKNOWN_ERROR and GC_ERR_ERROR.
TEST(CommandResultToGenTLError, ConvertsEveryStatusAndRecordsItsText) {
  struct Row {
    int32_t status;
    const char* name;
    GC_ERROR code;
  };
  const Row rows[] = {
      {-1, "INVALID_HANDLE", GC_ERR_INVALID_HANDLE},
      {-2, "NOT_CONNECTED", GC_ERR_NOT_AVAILABLE},
      {-3, "TIMEOUT", GC_ERR_TIMEOUT},
      {-4, "UNHANDLED", GC_ERR_ABORT},
      {-101, "ARGUMENT_NULLPTR", GC_ERR_INVALID_PARAMETER},
      {-102, "ARGUMENT_OUT_OF_RANGE", GC_ERR_INVALID_PARAMETER},
      {-103, "ARGUMENT_INVALID", GC_ERR_INVALID_PARAMETER},
      {-104, "RETURN_BUFFER_TOO_SMALL", GC_ERR_BUFFER_TOO_SMALL},
      {-105, "FEATURE_NOT_FOUND", GC_ERR_NOT_IMPLEMENTED},
      {-106, "FEATURE_NOT_WRITEABLE", GC_ERR_ACCESS_DENIED},
      {-107, "FEATURE_NOT_READABLE", GC_ERR_ACCESS_DENIED},
      {-108, "DEVICE_BUSY", GC_ERR_BUSY},
      {-109, "FEATURE_NOT_AVAILABLE", GC_ERR_NOT_AVAILABLE},
      {-201, "SOCKET_COMMUNICATION", GC_ERR_IO},
      {-202, "DATA_NOT_AVAILABLE", GC_ERR_NOT_AVAILABLE},
      {-203, "NOT_AUTHORIZED", GC_ERR_ACCESS_DENIED},
      {-204, "PROTOCOL_ERROR", GC_ERR_IO},
      {-301, "DATA_STREAM_ERROR", GC_ERR_IO},
      {-302, "DATA_CORRUPTION", GC_ERR_IO},
      {-303, "PROCESSING_FAILED", GC_ERR_ERROR},
      {-304, "INSUFFICIENT_MEMORY", GC_ERR_ERROR},
      {-401, "FILE_NOT_FOUND", GC_ERR_IO},
      {-402, "FILE_ACCESS_DENIED", GC_ERR_IO},
      {-403, "FILE_WRITE_ERROR", GC_ERR_IO},
      {-404, "UNKNOWN_ERROR", GC_ERR_ERROR},
      {-405, "FILE_FORMAT_INVALID", GC_ERR_IO},
      {-5, "UNKNOWN_ERROR", GC_ERR_ERROR},
      {1, "UNKNOWN_ERROR", GC_ERR_ERROR},
      {2147483647, "UNKNOWN_ERROR", GC_ERR_ERROR},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(CommandResultToGenTLError({"GetWidth", row.status}), row.code);
    const LastErrorRecord record = LastError();
    EXPECT_EQ(record.code, row.code);
    EXPECT_EQ(record.text,
              "Command GetWidth failed with code " + std::to_string(row.status) + " (" + row.name + ")");
  }
  // Status 0 converts to GC_ERR_SUCCESS without touching the recorded error, so the text set here
  // survives.
  SetLastError(GC_ERR_BUSY, "before");
  EXPECT_EQ(CommandResultToGenTLError({"GetWidth", 0}), GC_ERR_SUCCESS);
  EXPECT_EQ(LastError().text, "before");
}

// ---- Triggers, lines and timer.

TEST_F(SensorInterfaceTest, TriggerWritesFollowTheSelectedTriggersEncoding) {
  // A step selects a trigger, changes its source or mode, then checks the one write expected, the
  // result and both cached values. Steps run in order on one sensor, so each starts from the
  // previous step's state.
  struct Step {
    int32_t selector;
    enum { Source, Mode } what;
    uint64_t value;
    const char* sent;  // "" when nothing goes out
    int status;
    const char* text;
    bool mode;  // cached afterwards for the selected trigger
    int32_t source;
  };
  // Worked encoding. For trigger 0, sources 0 and 6 are refused with -4 and the cache is kept;
  // turning the mode on sends the cached source, and turning it off sends 0. For trigger 1, source
  // 4 goes out as 3, and turning the mode on with source 2 sends 1.
  const Step steps[] = {
      // Trigger 0 off: a source is only cached, and sent when the mode goes on.
      {0, Step::Source, 3, "", 0, "", false, 3},
      {0, Step::Mode, 1, "SetTriggerSource=3", 0, "SetTriggerSource=3", true, 3},
      {0, Step::Source, 1, "SetTriggerSource=1", 0, "SetTriggerSource=1", true, 1},
      {0, Step::Source, 0, "", -4, "Not supported Trigger Source", true, 1},
      {0, Step::Source, 6, "", -4, "Not supported Trigger Source", true, 1},
      {0, Step::Mode, 0, "SetTriggerSource=0", 0, "SetTriggerSource=0", false, 1},
      // Trigger 1 sends the source minus one; Software has no encoding.
      {1, Step::Mode, 1, "SetSensorEnable=1", 0, "SetSensorEnable=1", true, 2},
      {1, Step::Source, 4, "SetSensorEnable=3", 0, "SetSensorEnable=3", true, 4},
      {1, Step::Source, 1, "", -4, "SoftwareTrigger not supported for Acquisition Active", true, 4},
      {1, Step::Mode, 0, "SetSensorEnable=0", 0, "SetSensorEnable=0", false, 4},
  };
  auto sensor = Make();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.sent + std::string(" / ") + s.text);
    // Clearing the calls at each step makes Writes() hold only this step's command.
    sdk.ClearCalls();
    sensor->SelectTrigger(s.selector);
    const CommandResult r = s.what == Step::Source ? sensor->ChangeTriggerSource(s.value)
                                                   : sensor->ChangeTriggerMode(s.value != 0);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.text, s.text);
    // An empty sent text means no write may go out.
    EXPECT_EQ(sdk.Writes(), *s.sent ? std::vector<std::string>{s.sent} : std::vector<std::string>{});
    EXPECT_EQ(sensor->SelectedTrigger().mode, s.mode);
    EXPECT_EQ(sensor->SelectedTrigger().source, s.source);
  }
  // A refused write keeps the cache.
  sensor->SelectTrigger(0);
  // Trigger 0 is off with source 1 here, so turning it on sends SetTriggerSource=1. The refusal
  // with -108 is returned and the mode stays off.
  sdk.WriteStatus("SetTriggerSource", -108);
  EXPECT_EQ(sensor->ChangeTriggerMode(true).status, -108);
  EXPECT_FALSE(sensor->SelectedTrigger().mode);
}

// Cases run in order on one sensor. Trigger 0 reads its source directly, and 0 means mode off with
// the source kept. Trigger 1's answer is the source minus one, so 3 gives source 4 and 1 gives
// source 2, while 5 would give 6 and is refused with -4. Refused or unparsable answers keep both
// caches.
TEST_F(SensorInterfaceTest, TriggerReadsDecodeTheSensorsValue) {
  struct Case {
    int32_t selector;
    const char* answer;
    int status;
    bool mode;
    int32_t source;
  };
  const Case cases[] = {
      {0, "4", 0, true, 4},   {0, "0", 0, false, 4}, {0, "6", -4, false, 4}, {0, "x", -204, false, 4},
      {1, "3", 0, true, 4},   {1, "0", 0, false, 4}, {1, "5", -4, false, 4}, {1, "1", 0, true, 2},
  };
  auto sensor = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.selector) + ":" + c.answer);
    sensor->SelectTrigger(c.selector);
    sdk.Answer(c.selector == 0 ? "GetTriggerSource" : "GetSensorEnable", c.answer);
    const CommandResult r = sensor->ReadTriggerState();
    EXPECT_EQ(r.text, c.selector == 0 ? "GetTriggerSource" : "GetSensorEnable");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(sensor->SelectedTrigger().mode, c.mode);
    EXPECT_EQ(sensor->SelectedTrigger().source, c.source);
  }
  sensor->SelectTrigger(0);
  sdk.Answer("GetTriggerSource", "7");
  // The unsupported value 7 gives -4, which converts to GC_ERR_ABORT.
  EXPECT_EQ(CommandResultToGenTLError(sensor->ReadTriggerState()), GC_ERR_ABORT);
  EXPECT_EQ(LastError().text, "Command GetTriggerSource failed with code -4 (UNHANDLED)");
}

// While the selected trigger's source is Software, the command is sent and its status returned.
// Otherwise the call returns 0 without sending anything.
TEST_F(SensorInterfaceTest, SoftwareTriggerIsSentOnlyWhileTheSelectedSourceIsSoftware) {
  auto sensor = Make();
  // Trigger 0 starts with source Software.
  EXPECT_EQ(sensor->SetTriggerSoftware().status, 0);
  sdk.WriteStatus("SetTriggerSoftware", -3);
  EXPECT_EQ(sensor->SetTriggerSoftware().status, -3);
  EXPECT_EQ(sdk.Writes(), (std::vector<std::string>{"SetTriggerSoftware", "SetTriggerSoftware"}));
  sdk.ClearCalls();
  // From here on, neither trigger 0 with source 2 nor trigger 1 with its starting source 2 sends a
  // command, as the empty Writes() check confirms.
  ASSERT_EQ(sensor->ChangeTriggerSource(2).status, 0);  // Line1, mode off
  const CommandResult none = sensor->SetTriggerSoftware();
  EXPECT_EQ(none.status, 0);
  sensor->SelectTrigger(1);  // source Line1 as well
  EXPECT_EQ(sensor->SetTriggerSoftware().status, 0);
  EXPECT_TRUE(sdk.Writes().empty());
}

TEST_F(SensorInterfaceTest, LinesCacheModeAndSourceByTheirRules) {
  struct Step {
    int32_t line;
    const char* op;  // "getsource", "setsource", "getmode", "setmode"
    const char* answer;
    uint64_t value;
    const char* sent;
    int status;
    int32_t mode;
    int32_t source;
  };
  const Step steps[] = {
      {1, "getsource", "1", 0, "GetEA1LineSource", 0, 0, 1},
      {1, "getsource", "7", 0, "GetEA1LineSource", 0, 0, 1},  // unknown source: cache kept, status 0
      {1, "setsource", "", 5, "SetEA1LineSource=5", 0, 0, 1},  // sent, cache kept
      {1, "setsource", "", 2, "SetEA1LineSource=2", 0, 0, 2},
      {3, "getmode", "2", 0, "GetEA3LineMode", 0, 1, 0},  // any non-zero is Output
      {3, "setmode", "", 0, "SetEA3LineMode=0", 0, 0, 0},
      {4, "setmode", "", 9, "SetEA4LineMode=9", 0, 1, 0},
      {4, "getsource", "junk", 0, "GetEA4LineSource", -204, 1, 0},
  };
  auto sensor = Make();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.sent);
    sdk.ClearCalls();
    sensor->SelectLine(s.line);
    const std::string op = s.op;
    // Only reads get an answer, scripted under the command name itself.
    if (*s.answer) sdk.Answer(s.sent, s.answer);
    const CommandResult r = op == "getsource"   ? sensor->GetLineSource()
                            : op == "setsource" ? sensor->SetLineSource(s.value)
                            : op == "getmode"   ? sensor->GetLineMode()
                                                : sensor->SetLineMode(s.value);
    EXPECT_EQ(r.text, s.sent);
    EXPECT_EQ(r.status, s.status);
    // Each step issues exactly one command and no extra reads.
    EXPECT_EQ(sdk.Calls(), std::vector<std::string>{s.sent});
    EXPECT_EQ(sensor->SelectedLine().mode, s.mode);
    EXPECT_EQ(sensor->SelectedLine().source, s.source);
  }
  // A selector outside 1..4 is refused without a command or a cache change.
  sdk.ClearCalls();
  // Selectors 0, 5 and -1 answer -102, and the selected line reads back mode 0; no command is sent
  // for any of them.
  for (int32_t bad : {0, 5, -1}) {
    sensor->SelectLine(bad);
    EXPECT_EQ(sensor->GetLineSource().status, -102);
    EXPECT_EQ(sensor->SetLineMode(1).status, -102);
    EXPECT_EQ(sensor->SelectedLine().mode, 0);
    EXPECT_FALSE(sensor->IsLineTriggerSourceAvailable(bad));
  }
  EXPECT_TRUE(sdk.Calls().empty());
}

// Timer0 counts as assigned only while a line is in Output mode with source 2. Setting the mode
// alone is not enough, and switching the line back to Input clears the assignment.
TEST_F(SensorInterfaceTest, LineAvailabilityAndTimerAssignmentFollowTheLineTable) {
  auto sensor = Make();
  EXPECT_FALSE(sensor->IsTimer0Assigned());
  // Line 2 as Output with source Timer0.
  sensor->SelectLine(2);
  ASSERT_EQ(sensor->SetLineMode(1).status, 0);
  EXPECT_FALSE(sensor->IsTimer0Assigned());
  ASSERT_EQ(sensor->SetLineSource(2).status, 0);
  EXPECT_TRUE(sensor->IsTimer0Assigned());
  EXPECT_FALSE(sensor->IsLineTriggerSourceAvailable(2));
  EXPECT_TRUE(sensor->IsLineTriggerSourceAvailable(1));
  // An Input line with source Timer0 does not count.
  ASSERT_EQ(sensor->SetLineMode(0).status, 0);
  EXPECT_FALSE(sensor->IsTimer0Assigned());

  // The selected line's output is unavailable while trigger 0 takes it as source.
  ASSERT_EQ(sensor->ChangeTriggerSource(3).status, 0);  // Line2, mode off
  sensor->SelectLine(2);
  EXPECT_FALSE(sensor->IsLineOutputAvailable());
  sensor->SelectLine(1);
  EXPECT_TRUE(sensor->IsLineOutputAvailable());
}

// Worked values: the duration answer 1500.75 is truncated to 1500 by the integer rule, while the
// duration maximum 1e6 and the delay minimum 0.5 keep their float values. The source answer 5 is
// cached as 1.
TEST_F(SensorInterfaceTest, Timer0CommandsAndTheirCaches) {
  auto sensor = Make();
  sdk.Answer("GetTimer0Duration", "1500.75");
  sdk.Answer("GetTimer0Delay", "-20");
  sdk.Answer("GetTimer0Source", "5");
  sdk.Answer("GetTimer0DurationMax", "1e6");
  sdk.Answer("GetTimer0DelayMin", "0.5");
  // This failure is scripted early but is replaced by the answer 3 before the duration minimum is
  // first read.
  sdk.FailRead("GetTimer0DurationMin", -3);
  EXPECT_EQ(sensor->GetTimer0Duration().status, 0);
  EXPECT_FLOAT_EQ(sensor->Timer0Duration(), 1500.0f);  // the integer rule
  EXPECT_EQ(sensor->GetTimer0Delay().status, 0);
  EXPECT_FLOAT_EQ(sensor->Timer0Delay(), -20.0f);
  EXPECT_EQ(sensor->GetTimer0Source().status, 0);
  EXPECT_EQ(sensor->Timer0Source(), 1);
  EXPECT_EQ(sensor->GetTimer0DurationMax().status, 0);
  EXPECT_FLOAT_EQ(sensor->Timer0DurationMax(), 1e6f);
  EXPECT_EQ(sensor->GetTimer0DelayMin().status, 0);
  EXPECT_FLOAT_EQ(sensor->Timer0DelayMin(), 0.5f);
  // A failed bound query reports its status and keeps the last good bound.
  sdk.Answer("GetTimer0DurationMin", "3");
  EXPECT_EQ(sensor->GetTimer0DurationMin().status, 0);
  sdk.FailRead("GetTimer0DurationMin", -3);
  EXPECT_EQ(sensor->GetTimer0DurationMin().status, -3);
  EXPECT_FLOAT_EQ(sensor->Timer0DurationMin(), 3.0f);

  // A successful write caches the exact float 2.5, which a read would truncate. Refused writes
  // (-106) and failed reads (-3) keep the previous values, -20 and 2.5.
  EXPECT_EQ(sensor->SetTimer0Duration(2.5f).text, "SetTimer0Duration=2.500000");
  EXPECT_FLOAT_EQ(sensor->Timer0Duration(), 2.5f);
  EXPECT_EQ(sensor->SetTimer0Source(0).text, "SetTimer0Source=0");
  EXPECT_EQ(sensor->Timer0Source(), 0);
  sdk.WriteStatus("SetTimer0Delay", -106);
  EXPECT_EQ(sensor->SetTimer0Delay(7.0f).status, -106);
  EXPECT_FLOAT_EQ(sensor->Timer0Delay(), -20.0f);
  sdk.FailRead("GetTimer0Duration", -3);
  EXPECT_EQ(sensor->GetTimer0Duration().status, -3);
  EXPECT_FLOAT_EQ(sensor->Timer0Duration(), 2.5f);
}

}  // namespace
