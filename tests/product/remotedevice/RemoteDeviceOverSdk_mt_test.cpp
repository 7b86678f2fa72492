// The remote device of an opened local device, through the real SDK against
// an emulated sensor: the port a consumer gets, register accesses that the
// sensor answers, registers the SDK answers itself, and an acquisition
// started by register.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLRemoteDevice.h"
#include "product/DeviceTagOV.h"
#include "product/GenTLLocalDeviceOV.h"
#include "product/RemoteDeviceRegisterTable.h"
#include "product/SensorInterface.h"
#include "sdk/core/QuelmarSdk.h"
#include "tests/sdk/core/support/EmulatedSensor.h"

namespace QtlRemoteDeviceTest {
namespace {

using namespace GenTLCore;
using namespace GenTLCore::Virel;

// An emulated sensor and an opened local device on it, with its remote device.
struct OpenedDevice {
  // The sensor is declared first, so it is built before and destroyed after the devices that talk
  // to it.
  EmulatedSensor sensor;
  CountedPtr<GenTLLocalDeviceOV> local;
  CountedPtr<GenTLRemoteDevice> remote;

  OpenedDevice() {
    // When the sensor cannot start, remote stays empty, Ok() is false, and each test stops at its
    // ASSERT_TRUE(d.Ok()).
    if (!sensor.Ok()) return;
    sensor->Acquisition().SetRateOverride(0);  // a scan per Trigger()
    // The tag is handed to a CountedPtr below instead of being deleted here.
    auto* tag = new DeviceTagOV();
    tag->SetIpAddress(sensor.Address());
    tag->SetReachable(true);
    local = CountedPtr<GenTLLocalDeviceOV>(new GenTLLocalDeviceOV(CountedPtr<DeviceTag>(tag)));
    local->Activate();
    // Control access is requested before Open; the tests write registers and start acquisition
    // through the port.
    local->SetRequestedAccess(DEVICE_ACCESS_CONTROL);
    // Either failure leaves remote empty, which is the one signal Ok() checks.
    if (local->Open() != GC_ERR_SUCCESS || local->DevGetPort(remote) != GC_ERR_SUCCESS) remote = {};
  }
  ~OpenedDevice() {
    // The remote port is released before the local device is closed.
    remote = {};
    if (local) local->Close();
  }
  bool Ok() const { return static_cast<bool>(remote); }

  GC_ERROR ReadU32(uint32_t id, uint32_t& value) {
    size_t size = 4;
    // The id must be in the table, since the lookup is dereferenced unchecked; a size of 4 fits
    // only 4-byte records.
    return remote->ReadPort(FindRemoteDeviceRegister(id)->address, &value, &size);
  }
  GC_ERROR WriteU32(uint32_t id, uint32_t value) {
    size_t size = 4;
    return remote->WritePort(FindRemoteDeviceRegister(id)->address, &value, &size);
  }
  // Returns 0 when the read fails, besides failing the expectation.
  uint32_t U32(uint32_t id) {
    uint32_t value = 0;
    EXPECT_EQ(ReadU32(id, value), GC_ERR_SUCCESS) << FindRemoteDeviceRegister(id)->name;
    return value;
  }
  // What the SDK itself answers to a query on the same connection.
  std::string SdkAnswer(const char* query) {
    // Zeroed, so the answer stays zero-terminated when the SDK writes fewer than 256 bytes.
    char answer[256] = {};
    // Asks the SDK directly over the local device's own handle, bypassing the register path, so
    // its answer can be compared with a register read.
    EXPECT_EQ(Quelmar_ReadData(local->GetSensorInterface()->Handle(), query, answer, sizeof answer), 0) << query;
    return answer;
  }
};

TEST(RemoteDeviceOverSdk, TheDevicePortIsLittleEndianAndWritable) {
  OpenedDevice d;
  ASSERT_TRUE(d.Ok());
  char name[32] = {};
  size_t size = sizeof name;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  // size goes in as the room in name and may come back as the length written.
  ASSERT_EQ(d.remote->GetPortInfo(PORT_INFO_PORTNAME, &type, name, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(name, "Device");
  bool8_t flag = 0;
  size = sizeof flag;
  ASSERT_EQ(d.remote->GetPortInfo(PORT_INFO_LITTLE_ENDIAN, &type, &flag, &size), GC_ERR_SUCCESS);
  EXPECT_TRUE(flag);
  size = sizeof flag;
  ASSERT_EQ(d.remote->GetPortInfo(PORT_INFO_ACCESS_WRITE, &type, &flag, &size), GC_ERR_SUCCESS);
  EXPECT_TRUE(flag);
}

TEST(RemoteDeviceOverSdk, SensorSettingsRoundTrip) {
  OpenedDevice d;
  ASSERT_TRUE(d.Ok());
  ASSERT_EQ(d.WriteU32(RemoteReg::ExposureTime_Val, 777), GC_ERR_SUCCESS);
  // Waits up to kPatienceMs for the command text to arrive at the emulated sensor.
  EXPECT_TRUE(d.sensor->ControlPort().WaitForLine("SetExposureTime=777", kPatienceMs));
  EXPECT_EQ(d.U32(RemoteReg::ExposureTime_Val), 777u);
  // Only the first three characters are compared, so whatever follows the number in the SDK's
  // answer does not matter.
  EXPECT_EQ(d.SdkAnswer("GetExposureTime").substr(0, 3), "777");
}

TEST(RemoteDeviceOverSdk, RegistersTheSdkAnswersReachTheSdk) {
  OpenedDevice d;
  ASSERT_TRUE(d.Ok());
  ASSERT_EQ(d.WriteU32(RemoteReg::OutlierFilterEnable_Val, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(d.SdkAnswer("GetOutlierFilter"), "1");
  EXPECT_EQ(d.U32(RemoteReg::OutlierFilterEnable_Val), 1u);

  // The working-area bounds follow the SDK's live limits.
  const uint32_t cMax = d.U32(RemoteReg::WorkingAreaCMax_Val);
  // The register read and the SDK query must agree on the current limit.
  EXPECT_EQ(std::to_string(d.U32(RemoteReg::WorkingAreaCMinMax_Val)), d.SdkAnswer("GetWorkingAreaCMinMax"));
  // Half the reported maximum, for example 1000 becomes 500, so the write changes the limit the
  // next lines read.
  const uint32_t lower = cMax / 2;
  ASSERT_EQ(d.WriteU32(RemoteReg::WorkingAreaCMax_Val, lower), GC_ERR_SUCCESS);
  EXPECT_EQ(d.U32(RemoteReg::WorkingAreaCMinMax_Val), lower);
  EXPECT_EQ(std::to_string(lower), d.SdkAnswer("GetWorkingAreaCMinMax"));
  EXPECT_EQ(std::to_string(d.U32(RemoteReg::WorkingAreaCMaxMax_Val)), d.SdkAnswer("GetWorkingAreaCMaxMax"));
}

TEST(RemoteDeviceOverSdk, AcquisitionStartedByRegisterDeliversScans) {
  OpenedDevice d;
  ASSERT_TRUE(d.Ok());
  CountedPtr<SensorInterface> sensor = d.local->GetSensorInterface();
  ASSERT_EQ(d.WriteU32(RemoteReg::TriggerSource_Val, 1), GC_ERR_SUCCESS);  // software
  ASSERT_EQ(d.WriteU32(RemoteReg::AcquisitionStart_Val, 0), GC_ERR_SUCCESS);
  // The write alone must leave the sensor interface acquiring.
  EXPECT_TRUE(sensor->AcquisitionActive());
  // With the rate override at 0, this single trigger produces one scan.
  d.sensor->Acquisition().Trigger();
  FrameHandle_t* frame = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  // Polls until a frame arrives or the deadline passes; frame stays null if none came.
  while (!sensor->WaitForFrame(frame) && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(sensor->ReleaseFrame(frame), 0);
  ASSERT_EQ(d.WriteU32(RemoteReg::AcquisitionStop_Val, 0), GC_ERR_SUCCESS);
  // AcquisitionStop_Val ends the acquisition the register write began.
  EXPECT_FALSE(sensor->AcquisitionActive());
}

// A settings text may name only settings: commands that would write files or
// act on the sensor are not carried out through SettingsWrite.
TEST(RemoteDeviceOverSdk, SettingsWriteRunsNoFileCommands) {
  OpenedDevice d;
  ASSERT_TRUE(d.Ok());
  // mkdtemp replaces the XXXXXX in place, giving each run its own directory.
  char dir[] = "/tmp/qtl-settingswrite-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = std::string(dir) + "/out";
  // Two lowercase members and one mixed-case spelling, so neither spelling can carry a file
  // command.
  for (const char* member : {"savelastgendccontainer", "saveusersettodisk", "SaveUserSetToDisk"}) {
    SCOPED_TRACE(member);
    const std::string text = std::string("{\"") + member + "\":\"" + base + "\"}";
    std::vector<char> bytes(4096, '\0');
    std::memcpy(bytes.data(), text.data(), text.size());
    size_t size = bytes.size();
    // The write's status is not checked; what counts is that no file appears.
    d.remote->WritePort(FindRemoteDeviceRegister(RemoteReg::SettingsWrite_Val)->address, bytes.data(), &size);
    for (const char* suffix : {"", ".json", ".gendc"}) {
      // access with F_OK returns nonzero when the path does not exist, checked for the bare name
      // and both extensions.
      EXPECT_NE(access((base + suffix).c_str(), F_OK), 0) << base << suffix;
    }
  }
  // Removes the directory and anything a failing case left in it.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace QtlRemoteDeviceTest
