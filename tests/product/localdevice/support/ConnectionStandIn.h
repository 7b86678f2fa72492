#pragma once
// A stand-in for the SDK's connection functions, with the SDK's handle
// rules: connecting an address that is connected answers its live handle,
// and a freed handle value is handed out again to the next address, so a
// stale handle can meet another sensor. One stand-in is active at a time.

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "product/GenTLLocalDeviceOV.h"
#include "tests/product/sensor/support/SdkStandIn.h"

namespace QtlLocalDeviceTest {

class ConnectionStandIn {
 public:
  static constexpr int kSlots = 4;

  ConnectionStandIn();
  ~ConnectionStandIn();
  ConnectionStandIn(const ConnectionStandIn&) = delete;
  ConnectionStandIn& operator=(const ConnectionStandIn&) = delete;

  // The connection functions with the sensor functions of sensorSdk.
  static const GenTLCore::Virel::LocalDeviceSdkFunctions& Functions();

  void Refuse(const std::string& ip);
  // The sensor at ip stops answering: its status query fails from now on.
  void Drop(const std::string& ip);
  // The next connection to ip answers this many status queries as up, then
  // is down (0: down from the start).
  void DownAfter(const std::string& ip, int statusQueries);
  int Connects(const std::string& ip);
  int Disconnects(const std::string& ip);
  bool IsConnected(const std::string& ip);
  SensorHandle_t* HandleOf(const std::string& ip);

  QtlSensorTest::SdkStandIn sensorSdk;

 private:
  static SensorHandle_t* Connect(const char* address, int timeoutMs);
  static int Disconnect(SensorHandle_t* handle);
  static int GetSensorStatus(SensorHandle_t* handle, int* status);
  int SlotOf(SensorHandle_t* handle);

  std::mutex mutex_;
  std::string slotIp_[kSlots];
  bool slotUp_[kSlots] = {};
  int slotUpQueries_[kSlots] = {};  // status queries left up; -1: no limit
  std::set<std::string> refused_;
  std::map<std::string, int> downAfter_;
  std::map<std::string, int> connects_;
  std::map<std::string, int> disconnects_;
};

}  // namespace QtlLocalDeviceTest
