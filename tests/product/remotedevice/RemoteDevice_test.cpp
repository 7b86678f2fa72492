// The product remote device over a scripted SDK: port reads and writes of its
// registers become the sensor's text commands (or answers from kept and
// computed values), failures come back as GenTL codes with their texts, and a
// failed read delivers nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/LastErrorRecord.h"
#include "core/TLSControl.h"
#include "core/modules/CountedPtr.h"
#include "product/DeviceTagOV.h"
#include "product/GenTLRemoteDeviceOV.h"
#include "product/RemoteDeviceRegisterTable.h"
#include "product/SensorInterface.h"
#include "tests/product/sensor/support/SdkStandIn.h"

namespace QtlRemoteDeviceTest {
namespace {

using namespace GenTLCore;
using namespace GenTLCore::Virel;
using QtlSensorTest::SdkStandIn;
using Strings = std::vector<std::string>;

// Fill byte that shows a buffer was not written.
constexpr uint8_t kUntouched = 0xEE;

// The id must have a record; the lookup is dereferenced unchecked.
uint64_t AddressOf(uint32_t id) { return FindRemoteDeviceRegister(id)->address; }

// The error recorded by the most recent failing call, so each check reads the access just before
// it.
LastErrorRecord LastError() {
  LastErrorRecord record;
  GetLastError(record);
  return record;
}

class RemoteDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the sensor answers while the SensorInterface is built.
    sdk.Answer("GetScan3dAxisMinC", "-250");
    sdk.Answer("GetScan3dAxisMaxC", "900");
    sdk.Answer("GetWidth", "64");
    sdk.Answer("GetHeight", "48");
    sensor = CountedPtr<SensorInterface>(new SensorInterface(SdkStandIn::Handle(), SdkStandIn::Functions()));
    auto* tag = new DeviceTagOV();
    tag->SetIpAddress("127.0.0.2");
    // The remote device shares the fixture's sensor interface, so values kept through the port can
    // be checked on sensor.
    device = CountedPtr<GenTLRemoteDeviceOV>(new GenTLRemoteDeviceOV(CountedPtr<DeviceTag>(tag), sensor));
    device->Activate();
    // Clears what construction sent, so each test sees only its own calls.
    sdk.ClearCalls();
  }

  // size is taken by value, so whatever the port writes back to it is dropped.
  GC_ERROR Read(uint64_t address, void* buffer, size_t size) { return device->ReadPort(address, buffer, &size); }
  GC_ERROR Write(uint64_t address, const void* buffer, size_t size) {
    return device->WritePort(address, buffer, &size);
  }
  GC_ERROR ReadU32(uint32_t id, uint32_t& value) { return Read(AddressOf(id), &value, 4); }
  GC_ERROR WriteU32(uint32_t id, uint32_t value) { return Write(AddressOf(id), &value, 4); }
  GC_ERROR ReadF32(uint32_t id, float& value) { return Read(AddressOf(id), &value, 4); }
  GC_ERROR WriteF32(uint32_t id, float value) { return Write(AddressOf(id), &value, 4); }
  // Returns 0 when the read fails, besides failing the expectation.
  uint32_t U32(uint32_t id) {
    uint32_t value = 0;
    EXPECT_EQ(ReadU32(id, value), GC_ERR_SUCCESS) << id;
    return value;
  }
  float F32(uint32_t id) {
    float value = 0;
    EXPECT_EQ(ReadF32(id, value), GC_ERR_SUCCESS) << id;
    return value;
  }

  // Declared before sensor and device, so it is destroyed after both and outlives them.
  SdkStandIn sdk;
  CountedPtr<SensorInterface> sensor;
  CountedPtr<GenTLRemoteDeviceOV> device;
};

TEST_F(RemoteDeviceTest, PortIsTheLittleEndianWritableDevicePort) {
  char name[32] = {};
  size_t size = sizeof name;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  ASSERT_EQ(device->GetPortInfo(PORT_INFO_PORTNAME, &type, name, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(name, "Device");
  EXPECT_TRUE(device->IsLittleEndian());
  EXPECT_TRUE(device->IsWritable());
}

// Every record on the real device: access refusals come before any command,
// every readable and writable register has its case (only the two registers
// without one answer -1001), and a failing read leaves the buffer alone.
TEST_F(RemoteDeviceTest, EveryRegisterIsServedOrRefusedByItsAccessMode) {
  // Failing everything makes each register show whether it issues a query (GC_ERR_TIMEOUT) or
  // answers from kept and computed values (GC_ERR_SUCCESS).
  sdk.ReadStatusDefault(-3);  // every query times out
  // GetWidth and GetHeight had answers from SetUp; these override them.
  sdk.FailRead("GetWidth", -3);
  sdk.FailRead("GetHeight", -3);
  for (const auto& r : RemoteDeviceRegisterTable) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> buffer(r.length, kUntouched);
    sdk.ClearCalls();
    const GC_ERROR read = Read(r.address, buffer.data(), buffer.size());
    // Write-only records are refused before any SDK call.
    if (r.access == RegisterAccessWO) {
      EXPECT_EQ(read, GC_ERR_ACCESS_DENIED);
      EXPECT_TRUE(sdk.Calls().empty());
    } else if (r.id == RemoteReg::AutoAdjust_Val || r.id == RemoteReg::PixelFormat_Val) {
      EXPECT_EQ(read, GC_ERR_ERROR);
      EXPECT_EQ(LastError().text,
                "Internal error: cannot identify the remote device custom uint32 register to be read");
    } else if (r.kind == RegisterTypeRaw) {
      EXPECT_EQ(read, GC_ERR_IO);  // the content is shorter than the register
    } else {
      // No other register may fall through to the internal error.
      EXPECT_NE(read, GC_ERR_ERROR);
      // A command that timed out answers -1011; kept and computed values 0.
      EXPECT_EQ(read, sdk.Calls().empty() ? GC_ERR_SUCCESS : GC_ERR_TIMEOUT);
    }
    if (read != GC_ERR_SUCCESS) {
      // Any failure, whichever branch produced it, must leave every byte at kUntouched.
      EXPECT_EQ(buffer, std::vector<uint8_t>(r.length, kUntouched));
    }

    sdk.ClearCalls();
    std::vector<uint8_t> value(r.length, 0);
    value[0] = r.id == RemoteReg::LineSelector_Val ? 1 : 0;  // a value inside every selector's table
    const GC_ERROR write = Write(r.address, value.data(), value.size());
    // Read-only records are refused before any SDK call.
    if (r.access == RegisterAccessRO) {
      EXPECT_EQ(write, GC_ERR_ACCESS_DENIED);
      EXPECT_TRUE(sdk.Calls().empty());
    } else if (r.id == RemoteReg::PixelFormat_Val) {
      EXPECT_EQ(write, GC_ERR_ERROR);
      EXPECT_EQ(LastError().text,
                "Internal error: cannot identify the remote device custom uint32 register to be written");
      EXPECT_TRUE(sdk.Calls().empty());
    } else if (r.id == RemoteReg::SettingsRead_Val) {
      EXPECT_EQ(write, GC_ERR_TIMEOUT);  // its command is a query
    } else if (r.id != RemoteReg::TriggerSource_Val) {  // source 0 is refused (below)
      EXPECT_EQ(write, GC_ERR_SUCCESS);
    }
  }
}

// One register access per case: the commands it sends, its code, and the
// value it reads back.
struct FormCase {
  // Shown in test names and failure messages.
  const char* what;
  uint32_t id;
  bool write;
  uint32_t value;  // written
  Strings answers;  // "query=answer" or "query!status" for the queries
  Strings refusals;  // "command!status" for the commands
  // Expected result of the access.
  GC_ERROR code;
  Strings sent;  // every SDK call, in order
  uint32_t expected;  // read (when code is 0)
};

// Test names and failure messages show the case's description, not its bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.what; }

// A RemoteDeviceTest fixture that takes one FormCase per test.
class FormTest : public RemoteDeviceTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(FormTest, SendsAndAnswers) {
  const FormCase& c = GetParam();
  for (const std::string& a : c.answers) {
    // An entry with "!" fails the query with the number after it, e.g. "GetExposureTime!-2" gives
    // FailRead("GetExposureTime", -2); any other entry is split at its "=" into query and answer.
    const size_t bang = a.find('!');
    if (bang != std::string::npos) {
      sdk.FailRead(a.substr(0, bang), std::stoi(a.substr(bang + 1)));
    } else {
      const size_t eq = a.find('=');
      sdk.Answer(a.substr(0, eq), a.substr(eq + 1));
    }
  }
  for (const std::string& r : c.refusals) {
    const size_t bang = r.find('!');
    // Refusals always carry "!": the command name before it, the status after.
    sdk.WriteStatus(r.substr(0, bang), std::stoi(r.substr(bang + 1)));
  }
  // A failed read must leave this sentinel in place.
  uint32_t value = 0xEEEEEEEE;
  const GC_ERROR code = c.write ? WriteU32(c.id, c.value) : ReadU32(c.id, value);
  EXPECT_EQ(code, c.code);
  // Compares every SDK call in order, queries and commands alike.
  EXPECT_EQ(sdk.Calls(), c.sent);
  if (!c.write) EXPECT_EQ(value, c.code == GC_ERR_SUCCESS ? c.expected : 0xEEEEEEEE);
}

// Reads keep the answer's low 32 bits, so -1 reads as 4294967295; a TimerTriggerSource answer of 5
// reads as 1.
const FormCase kFormCases[] = {
    // C: Get with cache; the answer's low 32 bits.
    {"C read", RemoteReg::ExposureTime_Val, false, 0, {"GetExposureTime=1234"}, {}, 0, {"GetExposureTime"}, 1234},
    {"C read of -1", RemoteReg::Decimation_Val, false, 0, {"GetDecimation=-1"}, {}, 0, {"GetDecimation"},
     4294967295u},
    {"C read not connected", RemoteReg::ExposureTime_Val, false, 0, {"GetExposureTime!-2"}, {},
     GC_ERR_NOT_AVAILABLE, {"GetExposureTime"}, 0},
    {"C read answer without a number", RemoteReg::ExposureTime_Val, false, 0, {"GetExposureTime=fast"}, {},
     GC_ERR_IO, {"GetExposureTime"}, 0},
    {"C read of PayloadSize", RemoteReg::PayloadSize_Val, false, 0, {"GetPayloadSize=41000"}, {}, 0,
     {"GetPayloadSize"}, 41000},
    // S: Set in unsigned decimal.
    {"S write", RemoteReg::Gain_Val, true, 4294967295u, {}, {}, 0, {"SetGain=4294967295"}, 0},
    {"S write refused", RemoteReg::ExposureTime_Val, true, 5, {}, {"SetExposureTime!-3"}, GC_ERR_TIMEOUT,
     {"SetExposureTime=5"}, 0},
    {"S write of a priority outside 0-2", RemoteReg::AcquisitionPriority_Val, true, 5, {}, {}, 0,
     {"SetAcquisitionPriority=5"}, 0},
    {"S write of UserSetDefault", RemoteReg::UserSetDefault_Val, true, 3, {}, {}, 0, {"SetUserSetDefault=3"}, 0},
    // K and X: kept and computed values, nothing sent.
    {"K ChunkScan3dOutputMode", RemoteReg::ChunkScan3dOutputMode_Val, false, 0, {}, {}, 0, {}, 1},
    {"K ChunkModeActive", RemoteReg::ChunkModeActive_Val, false, 0, {}, {}, 0, {}, 1},
    {"K TriggerSelector", RemoteReg::TriggerSelector_Val, false, 0, {}, {}, 0, {}, 0},
    {"K LineSelector", RemoteReg::LineSelector_Val, false, 0, {}, {}, 0, {}, 1},
    {"K Scan3dCoordinateSelector", RemoteReg::Scan3dCoordinateSelector_Val, false, 0, {}, {}, 0, {}, 1},
    {"X Line1 trigger source", RemoteReg::Line1_TriggerSource_Avail_Calc, false, 0, {}, {}, 0, {}, 1},
    {"X Timer0Assigned", RemoteReg::Timer0Assigned_Calc, false, 0, {}, {}, 0, {}, 0},
    // T: selectors inside their tables are stored, nothing sent.
    {"T TriggerSelector 1", RemoteReg::TriggerSelector_Val, true, 1, {}, {}, 0, {}, 0},
    {"T LineSelector 4", RemoteReg::LineSelector_Val, true, 4, {}, {}, 0, {}, 0},
    {"T Scan3dCoordinateSelector 2", RemoteReg::Scan3dCoordinateSelector_Val, true, 2, {}, {}, 0, {}, 0},
    {"T UserSetSelector 4", RemoteReg::UserSetSelector_Val, true, 4, {}, {}, 0, {}, 0},
    // A: actions for any written value.
    {"A AcquisitionStart with 0", RemoteReg::AcquisitionStart_Val, true, 0, {}, {}, 0, {"SetAcquisitionStart"}, 0},
    {"A AcquisitionStop", RemoteReg::AcquisitionStop_Val, true, 7, {}, {}, 0, {"SetAcquisitionStop"}, 0},
    {"A AutoAdjust", RemoteReg::AutoAdjust_Val, true, 1, {}, {}, 0, {"SetAutoAdjust"}, 0},
    {"A DeviceReset", RemoteReg::DeviceReset_Val, true, 1, {}, {}, 0, {"SetDeviceReset"}, 0},
    {"A UserSetLoad of the Default set", RemoteReg::UserSetLoad_Val, true, 1, {}, {}, 0, {"UserSetLoad=0"}, 0},
    {"A SettingsRead", RemoteReg::SettingsRead_Val, true, 0, {"SaveUserSetToString={}"}, {}, 0,
     {"SaveUserSetToString"}, 0},
    {"A SettingsRead refused", RemoteReg::SettingsRead_Val, true, 0, {"SaveUserSetToString!-2"}, {},
     GC_ERR_NOT_AVAILABLE, {"SaveUserSetToString"}, 0},
    // Timer0 source: cached as 0 or 1.
    {"C TimerTriggerSource", RemoteReg::TimerTriggerSource_Val, false, 0, {"GetTimer0Source=5"}, {}, 0,
     {"GetTimer0Source"}, 1},
};

// Test names keep only the letters and digits of what: "C read of -1" becomes "Creadof1"; the
// names must differ from case to case.
INSTANTIATE_TEST_SUITE_P(Forms, FormTest, ::testing::ValuesIn(kFormCases),
                         [](const ::testing::TestParamInfo<FormCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

TEST_F(RemoteDeviceTest, FailedReadRecordsTheCommandAndKeepsTheCache) {
  sdk.Answer("GetExposureTime", "1234");
  EXPECT_EQ(U32(RemoteReg::ExposureTime_Val), 1234u);
  // After the good read 1234 is cached; the failing read must touch neither the caller's value nor
  // that cache.
  sdk.FailRead("GetExposureTime", -2);
  uint32_t value = 99;
  EXPECT_EQ(ReadU32(RemoteReg::ExposureTime_Val, value), GC_ERR_NOT_AVAILABLE);
  // The text names the command and its code.
  EXPECT_EQ(LastError().text, "Command GetExposureTime failed with code -2 (NOT_CONNECTED)");
  EXPECT_EQ(value, 99u);
  EXPECT_EQ(sensor->CachedInt(Setting::ExposureTime), 1234);

  // A written value stays in the cache when a later Get fails.
  ASSERT_EQ(WriteU32(RemoteReg::Gain_Val, 4294967295u), GC_ERR_SUCCESS);
  sdk.FailRead("GetGain", -3);
  EXPECT_EQ(ReadU32(RemoteReg::Gain_Val, value), GC_ERR_TIMEOUT);
  // The cast back to uint32_t shows the full 32-bit value was kept.
  EXPECT_EQ(static_cast<uint32_t>(sensor->CachedInt(Setting::Gain)), 4294967295u);

  // A priority outside 0 to 2 is sent but not kept.
  sdk.Answer("GetAcquisitionPriority", "2");
  EXPECT_EQ(U32(RemoteReg::AcquisitionPriority_Val), 2u);
  // Priority 5 reaches the sensor (see the FormCase "S write of a priority outside 0-2") but the
  // kept value stays 2.
  ASSERT_EQ(WriteU32(RemoteReg::AcquisitionPriority_Val, 5), GC_ERR_SUCCESS);
  EXPECT_EQ(sensor->CachedInt(Setting::AcquisitionPriority), 2);
}

TEST_F(RemoteDeviceTest, SelectorsOutsideTheirTablesAreRefused) {
  struct Case {
    uint32_t id;
    uint32_t value;
    // The value read after the refusal: each selector's previous value (0, 1 and 1), as the K
    // reads in kFormCases show.
    uint32_t kept;
    const char* text;
  };
  const Case cases[] = {
      {RemoteReg::TriggerSelector_Val, 2, 0, "GCWritePort: TriggerSelector 2 is outside 0 to 1"},
      {RemoteReg::LineSelector_Val, 0, 1, "GCWritePort: LineSelector 0 is outside 1 to 4"},
      {RemoteReg::LineSelector_Val, 5, 1, "GCWritePort: LineSelector 5 is outside 1 to 4"},
      {RemoteReg::LineSelector_Val, 0xFFFFFFFF, 1, "GCWritePort: LineSelector 4294967295 is outside 1 to 4"},
      {RemoteReg::Scan3dCoordinateSelector_Val, 3, 1, "GCWritePort: Scan3dCoordinateSelector 3 is outside 0 to 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WriteU32(c.id, c.value), GC_ERR_INVALID_VALUE);
    EXPECT_EQ(LastError().code, GC_ERR_INVALID_VALUE);
    EXPECT_EQ(LastError().text, c.text);
    EXPECT_EQ(U32(c.id), c.kept);
  }
  // Refusals and reads of kept selectors send nothing to the sensor.
  EXPECT_TRUE(sdk.Calls().empty());
  // The line commands still name the line that was selected before.
  sdk.Answer("GetEA1LineMode", "1");
  // LineSelector is still 1, so the line query names EA1.
  EXPECT_EQ(U32(RemoteReg::LineMode_Val), 1u);
  EXPECT_EQ(WriteU32(RemoteReg::LineSource_Val, 2), GC_ERR_SUCCESS);
  EXPECT_EQ(sdk.Calls(), (Strings{"GetEA1LineMode", "SetEA1LineSource=2"}));
}

// A failing start command must still flush queued frames and mark acquisition active; the later
// stop clears it.
TEST_F(RemoteDeviceTest, AcquisitionStartRefusedStillEmptiesTheQueueAndActivates) {
  // Queues one frame before the start.
  ASSERT_TRUE(sdk.Deliver(SdkStandIn::Frame(1)));
  ASSERT_EQ(sensor->QueuedFrames(), 1u);
  sdk.WriteStatus("SetAcquisitionStart", -3);
  EXPECT_EQ(WriteU32(RemoteReg::AcquisitionStart_Val, 0), GC_ERR_TIMEOUT);
  EXPECT_EQ(LastError().text, "Command SetAcquisitionStart failed with code -3 (TIMEOUT)");
  // The queue is emptied even though the command failed.
  EXPECT_EQ(sensor->QueuedFrames(), 0u);
  // Exactly the queued frame went back to the SDK.
  EXPECT_EQ(sdk.Released(), std::vector<FrameHandle_t*>{SdkStandIn::Frame(1)});
  EXPECT_TRUE(sensor->AcquisitionActive());
  EXPECT_EQ(WriteU32(RemoteReg::AcquisitionStop_Val, 0), GC_ERR_SUCCESS);
  EXPECT_FALSE(sensor->AcquisitionActive());
}

TEST_F(RemoteDeviceTest, UserSetsAndSettingsText) {
  ASSERT_EQ(WriteU32(RemoteReg::UserSetSelector_Val, 4), GC_ERR_SUCCESS);
  // The written 0 is ignored; the command names the selected set 4.
  ASSERT_EQ(WriteU32(RemoteReg::UserSetSave_Val, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(sdk.Calls(), Strings{"UserSetSave=4"});

  // Nothing kept yet: 4096 zero bytes.
  std::vector<char> text(4096, 'x');
  const uint64_t content = AddressOf(RemoteReg::SettingsReadContent_Val);
  ASSERT_EQ(Read(content, text.data(), text.size()), GC_ERR_SUCCESS);
  EXPECT_EQ(text, std::vector<char>(4096, '\0'));

  sdk.Answer("SaveUserSetToString", "{\"exposuretime\":700}");
  // The query's answer is kept and served by SettingsReadContent_Val.
  ASSERT_EQ(WriteU32(RemoteReg::SettingsRead_Val, 1), GC_ERR_SUCCESS);
  ASSERT_EQ(Read(content, text.data(), text.size()), GC_ERR_SUCCESS);
  EXPECT_STREQ(text.data(), "{\"exposuretime\":700}");
  // A failed query keeps the text.
  sdk.FailRead("SaveUserSetToString", -2);
  // A failed query returns its code, and the kept text stays as it was.
  EXPECT_EQ(WriteU32(RemoteReg::SettingsRead_Val, 1), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(LastError().text, "Command SaveUserSetToString failed with code -2 (NOT_CONNECTED)");
  ASSERT_EQ(Read(content, text.data(), text.size()), GC_ERR_SUCCESS);
  EXPECT_STREQ(text.data(), "{\"exposuretime\":700}");
}

TEST_F(RemoteDeviceTest, SettingsWriteSendsTheTextUpToItsZeroByte) {
  const uint64_t address = AddressOf(RemoteReg::SettingsWrite_Val);
  sdk.ClearCalls();
  // Four bytes: "abc" and its terminating zero.
  ASSERT_EQ(Write(address, "abc", 4), GC_ERR_SUCCESS);  // with its zero byte
  std::vector<char> whole(4096, '\0');
  std::memcpy(whole.data(), "{}", 2);
  // Everything after the first zero byte is ignored, so the text sent is "{}".
  whole[10] = 'z';  // after the first zero byte: not part of the text
  ASSERT_EQ(Write(address, whole.data(), whole.size()), GC_ERR_SUCCESS);
  EXPECT_EQ(sdk.Calls(), (Strings{"LoadUserSetFromString=abc", "LoadUserSetFromString={}"}));

  // Writes that cannot be a whole text: not from the start, or without an end.
  sdk.ClearCalls();
  // A write that does not start at the register's address is refused.
  EXPECT_EQ(Write(address + 1, "abc", 4), GC_ERR_ACCESS_DENIED);
  // Three bytes with no zero byte have no end, so they are refused too.
  EXPECT_EQ(Write(address, "abc", 3), GC_ERR_ACCESS_DENIED);
  EXPECT_TRUE(sdk.Calls().empty());
}

TEST_F(RemoteDeviceTest, DeviceTextsAreReadIntoTheirWindow) {
  sdk.Answer("GetDeviceModelName", "QS-300");
  // Filled with 'x' before each read, so STREQ shows the answer arrived with its terminating zero.
  char name[64];
  std::memset(name, 'x', sizeof name);
  ASSERT_EQ(Read(AddressOf(RemoteReg::DeviceModelName_Val), name, sizeof name), GC_ERR_SUCCESS);
  EXPECT_STREQ(name, "QS-300");
  sdk.FailRead("GetDeviceSerialNumber", -2);
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(Read(AddressOf(RemoteReg::DeviceSerialNumber_Val), name, sizeof name), GC_ERR_NOT_AVAILABLE);
  // A failed read leaves even the first byte untouched.
  EXPECT_EQ(name[0], 'x');
}

TEST_F(RemoteDeviceTest, FloatRegisters) {
  // A failed read records the command and delivers nothing.
  sdk.FailRead("GetAcquisitionFrameRate", -2);
  float rate = -1;
  // Only the caller's value is checked here, not a cache.
  EXPECT_EQ(ReadF32(RemoteReg::AcquisitionFrameRate_Val, rate), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(LastError().text, "Command GetAcquisitionFrameRate failed with code -2 (NOT_CONNECTED)");
  EXPECT_EQ(rate, -1.0f);

  // A written rate stays when a read fails, and a good read replaces it.
  sdk.ClearCalls();
  ASSERT_EQ(WriteF32(RemoteReg::AcquisitionFrameRate_Val, 12.5f), GC_ERR_SUCCESS);
  // Floats are sent with six decimals: 12.5 becomes "12.500000".
  EXPECT_EQ(sdk.Calls(), Strings{"SetAcquisitionFrameRate=12.500000"});
  // The failure set earlier still applies; the written 12.5 stays cached.
  EXPECT_EQ(ReadF32(RemoteReg::AcquisitionFrameRate_Val, rate), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(sensor->CachedFloat(Setting::AcquisitionFrameRate), 12.5f);
  sdk.Answer("GetAcquisitionFrameRate", "20.25");
  // Once the query succeeds, its answer replaces the written rate.
  EXPECT_EQ(F32(RemoteReg::AcquisitionFrameRate_Val), 20.25f);

  // A rejected timer delay keeps the kept delay.
  sdk.Answer("GetTimer0Delay", "40");
  EXPECT_EQ(F32(RemoteReg::TimerDelay_Val), 40.0f);
  // The test expects this status to come back as GC_ERR_ACCESS_DENIED, with the kept delay
  // unchanged.
  sdk.WriteStatus("SetTimer0Delay", -106);
  EXPECT_EQ(WriteF32(RemoteReg::TimerDelay_Val, 7.0f), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(sensor->Timer0Delay(), 40.0f);

  // Timer bounds: a failed query fails and keeps the last good bound.
  sdk.Answer("GetTimer0DurationMin", "10");
  EXPECT_EQ(F32(RemoteReg::TimerDurationMin_Val), 10.0f);
  sdk.FailRead("GetTimer0DurationMin", -3);
  float bound = -1;
  EXPECT_EQ(ReadF32(RemoteReg::TimerDurationMin_Val, bound), GC_ERR_TIMEOUT);
  EXPECT_EQ(bound, -1.0f);
  EXPECT_EQ(sensor->Timer0DurationMin(), 10.0f);
  sdk.Answer("GetTimer0DelayMax", "many");
  // An answer that is not a number gives GC_ERR_IO, as "fast" does for a uint read.
  EXPECT_EQ(ReadF32(RemoteReg::TimerDelayMax_Val, bound), GC_ERR_IO);

  sdk.ClearCalls();
  ASSERT_EQ(WriteF32(RemoteReg::OutlierFilterSigma_Val, 2.0f), GC_ERR_SUCCESS);
  EXPECT_EQ(sdk.Calls(), Strings{"SetOutlierFilterSigma=2.000000"});
}

TEST_F(RemoteDeviceTest, CoordinateRecordsFollowTheSelector) {
  sdk.ClearCalls();
  // Selector 0 reads scale 1 and offset 0 with no SDK call.
  ASSERT_EQ(WriteU32(RemoteReg::Scan3dCoordinateSelector_Val, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(F32(RemoteReg::Scan3dCoordinateScale_Val), 1.0f);
  EXPECT_EQ(F32(RemoteReg::Scan3dCoordinateOffset_Val), 0.0f);
  // Selector 2's axis bounds are the -250 and 900 answered in SetUp, served without new queries.
  ASSERT_EQ(WriteU32(RemoteReg::Scan3dCoordinateSelector_Val, 2), GC_ERR_SUCCESS);
  EXPECT_EQ(F32(RemoteReg::Scan3dAxisMin_Val), -250.0f);
  EXPECT_EQ(F32(RemoteReg::Scan3dAxisMax_Val), 900.0f);
  EXPECT_EQ(F32(RemoteReg::Scan3dAxisMinStart_Val), 0.0f);  // the C axis has no start queries
  EXPECT_EQ(F32(RemoteReg::Scan3dAxisMaxStart_Val), 0.0f);
  // Every value in this test came from kept state.
  EXPECT_TRUE(sdk.Calls().empty());
}

// Triggers and lines: one register access after a setup of writes; what it
// sends, its code and the value read.
struct TriggerCase {
  const char* what;
  // Setup writes run in order before the access under test.
  std::vector<std::pair<uint32_t, uint32_t>> setup;  // register writes, each must succeed
  Strings answers;                                   // "query=answer"
  uint32_t id;
  bool write;
  uint32_t value;
  GC_ERROR code;
  // Commands only; queries are not compared.
  Strings sent;
  uint32_t expected;
};

void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.what; }

// A RemoteDeviceTest fixture that takes one TriggerCase per test.
class TriggerTest : public RemoteDeviceTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(TriggerTest, Access) {
  const TriggerCase& c = GetParam();
  // Each answer is split at its first "=" into query and answer.
  for (const std::string& a : c.answers) sdk.Answer(a.substr(0, a.find('=')), a.substr(a.find('=') + 1));
  for (const auto& [id, value] : c.setup) ASSERT_EQ(WriteU32(id, value), GC_ERR_SUCCESS) << id;
  // Only the access under test is compared, so setup traffic is cleared.
  sdk.ClearCalls();
  uint32_t value = 0xEEEEEEEE;
  EXPECT_EQ(c.write ? WriteU32(c.id, c.value) : ReadU32(c.id, value), c.code);
  // Writes() rather than Calls(), so queries made during the access do not count.
  EXPECT_EQ(sdk.Writes(), c.sent);
  if (!c.write) EXPECT_EQ(value, c.code == GC_ERR_SUCCESS ? c.expected : 0xEEEEEEEE);
}

namespace R = RemoteReg;

// A source written with the mode off is kept and sent only when the mode goes on; turning the mode
// off sends source 0; the mode is read from the same GetTriggerSource answer as the source, so
// answer 7 fails both reads and answer 4 reads source 4 and mode on.
const TriggerCase kTriggerCases[] = {
    {"mode off keeps the source and sends nothing", {}, {}, R::TriggerSource_Val, true, 3, 0, {}, 0},
    {"mode on then sends the kept source", {{R::TriggerSource_Val, 3}}, {}, R::TriggerMode_Val, true, 1, 0,
     {"SetTriggerSource=3"}, 0},
    {"mode on: source 0 refused", {{R::TriggerMode_Val, 1}}, {}, R::TriggerSource_Val, true, 0, GC_ERR_ABORT, {},
     0},
    {"mode on: source 6 refused", {{R::TriggerMode_Val, 1}}, {}, R::TriggerSource_Val, true, 6, GC_ERR_ABORT, {},
     0},
    {"mode off sends source 0", {{R::TriggerMode_Val, 1}}, {}, R::TriggerMode_Val, true, 0, 0,
     {"SetTriggerSource=0"}, 0},
    {"selector 1 with source 3", {{R::TriggerSelector_Val, 1}, {R::TriggerSource_Val, 3}}, {}, R::TriggerMode_Val,
     true, 1, 0, {"SetSensorEnable=2"}, 0},
    {"selector 1 with software source", {{R::TriggerSelector_Val, 1}, {R::TriggerSource_Val, 1}}, {},
     R::TriggerMode_Val, true, 1, GC_ERR_ABORT, {}, 0},
    {"answer 7 fails the source read", {}, {"GetTriggerSource=7"}, R::TriggerSource_Val, false, 0, GC_ERR_ABORT, {},
     0},
    {"answer 7 fails the mode read", {}, {"GetTriggerSource=7"}, R::TriggerMode_Val, false, 0, GC_ERR_ABORT, {}, 0},
    {"answer 4 reads source 4", {}, {"GetTriggerSource=4"}, R::TriggerSource_Val, false, 0, 0, {}, 4},
    {"answer 4 reads mode on", {}, {"GetTriggerSource=4"}, R::TriggerMode_Val, false, 0, 0, {}, 1},
    {"software trigger with a line source", {{R::TriggerSource_Val, 2}}, {}, R::TriggerSoftware_Val, true, 1, 0, {},
     0},
    {"software trigger with the software source", {{R::TriggerSource_Val, 1}}, {}, R::TriggerSoftware_Val, true, 0,
     0, {"SetTriggerSoftware"}, 0},
    {"line 2 mode read", {{R::LineSelector_Val, 2}}, {"GetEA2LineMode=1"}, R::LineMode_Val, false, 0, 0, {}, 1},
    {"line 2 mode write", {{R::LineSelector_Val, 2}}, {}, R::LineMode_Val, true, 1, 0, {"SetEA2LineMode=1"}, 0},
    {"line source 7 is sent", {{R::LineSelector_Val, 3}}, {}, R::LineSource_Val, true, 7, 0, {"SetEA3LineSource=7"},
     0},
    {"line 3 output: not a trigger source", {{R::LineSelector_Val, 3}, {R::LineMode_Val, 1}}, {},
     R::Line3_TriggerSource_Avail_Calc, false, 0, 0, {}, 0},
    {"line 3 output: line 2 still one", {{R::LineSelector_Val, 3}, {R::LineMode_Val, 1}}, {},
     R::Line2_TriggerSource_Avail_Calc, false, 0, 0, {}, 1},
    {"trigger on line 2: no output on line 2", {{R::TriggerSource_Val, 3}, {R::LineSelector_Val, 2}}, {},
     R::LineOutput_Avail_Calc, false, 0, 0, {}, 0},
    {"trigger on line 2: output on line 1", {{R::TriggerSource_Val, 3}, {R::LineSelector_Val, 1}}, {},
     R::LineOutput_Avail_Calc, false, 0, 0, {}, 1},
    {"timer 0 drives line 4",
     {{R::LineSelector_Val, 4}, {R::LineMode_Val, 1}, {R::LineSource_Val, 2}}, {}, R::Timer0Assigned_Calc, false, 0,
     0, {}, 1},
    {"line 4 back to input",
     {{R::LineSelector_Val, 4}, {R::LineMode_Val, 1}, {R::LineSource_Val, 2}, {R::LineMode_Val, 0}}, {},
     R::Timer0Assigned_Calc, false, 0, 0, {}, 0},
};

// Names are built the same way as the Forms names.
INSTANTIATE_TEST_SUITE_P(TriggersAndLines, TriggerTest, ::testing::ValuesIn(kTriggerCases),
                         [](const ::testing::TestParamInfo<TriggerCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

TEST_F(RemoteDeviceTest, TriggerAnswerOutOfRangeChangesNothing) {
  // Mode is off, so the source is only kept.
  ASSERT_EQ(WriteU32(RemoteReg::TriggerSource_Val, 4), GC_ERR_SUCCESS);  // mode off, source 4
  sdk.Answer("GetTriggerSource", "7");
  uint32_t value = 0;
  // Reading the mode queries GetTriggerSource; answer 7 fails it with GC_ERR_ABORT.
  EXPECT_EQ(ReadU32(RemoteReg::TriggerMode_Val, value), GC_ERR_ABORT);
  EXPECT_EQ(LastError().text, "Command GetTriggerSource failed with code -4 (UNHANDLED)");
  // The kept trigger stays mode off with source 4.
  EXPECT_FALSE(sensor->SelectedTrigger().mode);
  EXPECT_EQ(sensor->SelectedTrigger().source, 4);
}

// The register map's own rules on this device's registers.
TEST_F(RemoteDeviceTest, SplitAndPartialAccesses) {
  sdk.Answer("GetWidth", "640");
  sdk.Answer("GetHeight", "480");
  uint32_t both[2] = {};
  // Eight bytes at 0x50000000 cover ROIWidth_Val and the 4-byte register after it, each answered
  // by its own query in address order.
  ASSERT_EQ(Read(0x50000000, both, sizeof both), GC_ERR_SUCCESS);
  EXPECT_EQ(both[0], 640u);
  EXPECT_EQ(both[1], 480u);
  EXPECT_EQ(sdk.Calls(), (Strings{"GetWidth", "GetHeight"}));

  // A 2-byte write merges into the value the sensor reports.
  sdk.ClearCalls();
  // 305419896 is 0x12345678.
  sdk.Answer("GetExposureTime", "305419896");  // 0x12345678
  const uint16_t low = 0xABCD;
  // Two bytes at the register's start are its low half in little-endian order: 0x1234 kept and
  // 0xABCD written give 0x1234ABCD, which is 305441741.
  ASSERT_EQ(Write(AddressOf(RemoteReg::ExposureTime_Val), &low, 2), GC_ERR_SUCCESS);
  EXPECT_EQ(sdk.Calls(), (Strings{"GetExposureTime", "SetExposureTime=305441741"}));  // 0x1234ABCD

  // A partial write of an action cannot be merged: refused, nothing starts.
  sdk.ClearCalls();
  // An action has no current value to merge into, so the 2-byte write is refused with no command.
  EXPECT_EQ(Write(AddressOf(RemoteReg::AcquisitionStart_Val), &low, 2), GC_ERR_ACCESS_DENIED);
  EXPECT_TRUE(sdk.Calls().empty());
  EXPECT_FALSE(sensor->AcquisitionActive());
}

TEST_F(RemoteDeviceTest, RawRegistersServeTheGenDCDescriptionAsBuilt) {
  struct Case {
    uint32_t lengthId, id;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {RemoteReg::GenDCDescriptor_Len, RemoteReg::GenDCDescriptor, sensor->GetGenDCDescriptor()},
      {RemoteReg::GenDCFlowMappingTable_Len, RemoteReg::GenDCFlowMappingTable, sensor->GetGenDCFlowMappingTable()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const RemoteDeviceRegister& r = *FindRemoteDeviceRegister(c.id);
    ASSERT_FALSE(c.expected.empty());
    // The length register must report exactly the built size.
    const uint32_t length = U32(c.lengthId);
    ASSERT_EQ(length, c.expected.size());
    std::vector<uint8_t> bytes(length);
    ASSERT_EQ(Read(r.address, bytes.data(), bytes.size()), GC_ERR_SUCCESS);
    EXPECT_EQ(bytes, c.expected);

    // The whole register is more than was built: refused, buffer unfilled.
    std::vector<uint8_t> whole(r.length, kUntouched);
    // Reading the whole declared length, more than was built, is refused as GC_ERR_IO.
    EXPECT_EQ(Read(r.address, whole.data(), whole.size()), GC_ERR_IO);
    EXPECT_EQ(LastError().text, "Failed to read all requested data from raw register");
    EXPECT_EQ(whole, std::vector<uint8_t>(r.length, kUntouched));

    // A window inside the built bytes.
    std::vector<uint8_t> window(16);
    // Offset 8 with 16 bytes expects built bytes 8 to 23, so the built content must hold at least
    // 24 bytes.
    ASSERT_EQ(Read(r.address + 8, window.data(), window.size()), GC_ERR_SUCCESS);
    EXPECT_EQ(window, std::vector<uint8_t>(c.expected.begin() + 8, c.expected.begin() + 24));

    // Never writable, not even one byte.
    const uint8_t byte = 0;
    // Even the last byte of the register is refused.
    EXPECT_EQ(Write(r.address + r.length - 1, &byte, 1), GC_ERR_ACCESS_DENIED);
  }
  uint64_t size = 0;
  // The variable size of the descriptor is its built length.
  EXPECT_EQ(device->GetCustomVariableSize(RemoteReg::GenDCDescriptor, size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, sensor->GetGenDCDescriptor().size());
  // A register that is not variable-sized gets GC_ERR_ERROR with the text below.
  EXPECT_EQ(device->GetCustomVariableSize(RemoteReg::ExposureTime_Val, size), GC_ERR_ERROR);
  EXPECT_EQ(LastError().text, "Internal error: unexpected variable sized custom register size query");
}

// The fixture's sensor stands for the local device's reference, device for the remote device's,
// and stream for the data stream's.
TEST_F(RemoteDeviceTest, TheLastOfTheThreeOwnersDestroysTheSensorInterface) {
  auto unregistered = [&] {
    size_t n = 0;
    for (const std::string& call : sdk.Calls()) n += call == "[unregister]";
    return n;
  };
  CountedPtr<SensorInterface> stream = sensor;  // the data stream's reference
  device = CountedPtr<GenTLRemoteDeviceOV>();
  sensor = CountedPtr<SensorInterface>();  // the local device lets go
  // Two owners are gone and nothing has unregistered yet.
  EXPECT_EQ(unregistered(), 0u);
  EXPECT_EQ(stream->GetExposureTime().status, -105);  // still alive and working
  stream = CountedPtr<SensorInterface>();
  // Dropping the last reference unregisters exactly once.
  EXPECT_EQ(unregistered(), 1u);
}

}  // namespace
}  // namespace QtlRemoteDeviceTest
