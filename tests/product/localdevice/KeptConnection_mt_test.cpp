// Two probes of one sensor keep the same SDK connection: the SDK answers the
// live handle for an address it is connected to. A device that takes the
// connection over from one probe's tag owns it from that very step, so the
// other tag letting its share go right after (as a second open's unused
// candidate does) leaves the connection open.

#include <gtest/gtest.h>

#include "product/DeviceTagOV.h"
#include "product/GenTLLocalDeviceOV.h"
#include "product/SdkHandleOwners.h"
#include "sdk/core/QuelmarSdk.h"
#include "tools/sensor-emulator/LoopbackLease.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace {

using GenTLCore::Virel::DeviceTagOV;
using GenTLCore::Virel::QuelmarLocalDeviceSdkFunctions;
namespace SdkHandleOwners = GenTLCore::Virel::SdkHandleOwners;

bool Connected(SensorHandle_t* handle) { return QuelmarLocalDeviceSdkFunctions().IsConnected(handle); }

TEST(KeptConnection, ATakenConnectionOutlivesTheOtherTagsShare) {
  LoopbackLease lease(1);
  ASSERT_TRUE(lease.Ok());
  SensorEmulator::Config config;
  config.address = lease.Address();
  SensorEmulator sensor(config);
  ASSERT_TRUE(sensor.Start()) << sensor.GetError();

  SensorHandle_t* handle = Quelmar_Connect(lease.Address().c_str(), 5000);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(Quelmar_Connect(lease.Address().c_str(), 5000), handle);
  const int device = 0;
  const int other = 0;
  {
    DeviceTagOV first;
    DeviceTagOV second;
    first.KeepConnection(handle);
    second.KeepConnection(handle);

    EXPECT_EQ(first.TakeConnection(&device), handle);
    EXPECT_EQ(SdkHandleOwners::OwnerOf(handle), &device);
    EXPECT_EQ(first.GetKeptConnection(), nullptr);
    second.CloseConnection();
    EXPECT_TRUE(Connected(handle));

    // Once a device owns it, no tag hands it out or closes it.
    second.KeepConnection(handle);
    EXPECT_EQ(second.TakeConnection(&other), nullptr);
    second.KeepConnection(handle);
  }
  EXPECT_TRUE(Connected(handle));
  EXPECT_EQ(SdkHandleOwners::OwnerOf(handle), &device);

  EXPECT_TRUE(SdkHandleOwners::Release(handle, &device));
  EXPECT_EQ(Quelmar_Disconnect(handle), QUELMAR_OK);
}

}  // namespace
