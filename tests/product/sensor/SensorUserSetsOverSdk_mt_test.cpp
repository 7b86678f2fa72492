// SensorInterface user-set commands through the real SDK against the
// emulated sensor: the settings text round trip, slots by selector, the
// device reset, and user-set texts that name file writers or slot saves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "product/SensorInterface.h"
#include "sdk/core/QuelmarSdk.h"
#include "tools/sensor-emulator/EmuControlPort.h"
#include "tools/sensor-emulator/LoopbackLease.h"
#include "tools/sensor-emulator/SensorEmulator.h"

using namespace GenTLCore::Virel;

namespace {

// Fixture that leases a loopback address, starts the emulator on it and connects the SDK; Ok is
// false if any step fails, and the destructor disconnects before stopping the emulator.
struct ConnectedSensor {
  LoopbackLease lease;
  std::unique_ptr<SensorEmulator> emulator;
  SensorHandle_t* handle = nullptr;

  ConnectedSensor() {
    if (!lease.Ok()) return;
    SensorEmulator::Config config;
    config.address = lease.Address();
    emulator = std::make_unique<SensorEmulator>(config);
    if (!emulator->Start()) {
      emulator.reset();
      return;
    }
    handle = Quelmar_Connect(lease.Address().c_str(), 5000);
  }
  ~ConnectedSensor() {
    if (handle != nullptr) Quelmar_Disconnect(handle);
    if (emulator) emulator->Stop();
  }
  bool Ok() const { return handle != nullptr; }
  EmuControlPort& Port() { return emulator->ControlPort(); }
  // Gives the emulator's value text for a feature; the port's result is ignored, so an unknown
  // name gives an empty string.
  std::string Feature(const std::string& name) {
    std::string v;
    Port().GetFeatureValue(name, v);
    return v;
  }
};

struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp replaces the X's in place with a unique name; on failure path stays empty, which the
    // test asserts, and the destructor then removes nothing.
    char pattern[] = "/tmp/qtl_sensor_usersets_XXXXXX";
    if (mkdtemp(pattern)) path = pattern;
  }
  ~TempDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

TEST(SensorUserSetsOverSdk, TheKeptSettingsTextRestoresChangedFeatures) {
  ConnectedSensor c;
  ASSERT_TRUE(c.Ok());
  SensorInterface sensor(c.handle);
  const CommandResult saved = sensor.SaveUserSetToString();
  ASSERT_EQ(saved.status, 0);
  const std::string text = sensor.UserSetText();
  ASSERT_EQ(text.compare(0, 1, "{"), 0) << text;

  ASSERT_EQ(sensor.SetGain(7).status, 0);
  // LightBrightness is changed on the emulator directly, not through the SDK, so only the loaded
  // text can bring back its default of 80.
  c.Port().SetFeature({"LightBrightness", EmuDescriptor::Kind::Float, "12.5", "0.0", "100.0", "RW"});
  EXPECT_EQ(c.Feature("Gain"), "7");
  const CommandResult loaded = sensor.LoadUserSetFromString(text);
  EXPECT_EQ(loaded.status, 0);
  EXPECT_EQ(loaded.text, "LoadUserSetFromString=" + text);
  // Gain 1 and brightness 80 are the emulator defaults that the saved text captured before the
  // changes.
  EXPECT_EQ(c.Feature("Gain"), "1");
  EXPECT_DOUBLE_EQ(std::stod(c.Feature("LightBrightness")), 80.0);
}

TEST(SensorUserSetsOverSdk, SlotsBySelectorAndTheDeviceReset) {
  ConnectedSensor c;
  ASSERT_TRUE(c.Ok());
  SensorInterface sensor(c.handle);
  // The selector picks slot 4 for both UserSetSave and UserSetLoad; the slot must hold the same
  // text that SaveUserSetToString returns.
  sensor.SelectUserSet(4);
  ASSERT_EQ(sensor.UserSetSave().status, 0);
  std::string slot;
  ASSERT_TRUE(c.Port().UserSets().GetSlot(4, slot));
  ASSERT_EQ(sensor.SaveUserSetToString().status, 0);
  EXPECT_EQ(slot, sensor.UserSetText());

  ASSERT_EQ(sensor.SetGain(5).status, 0);
  ASSERT_EQ(sensor.UserSetLoad().status, 0);
  EXPECT_EQ(c.Feature("Gain"), "1");
  ASSERT_EQ(sensor.GetUserSetCurrent().status, 0);
  // UserSetCurrent names the slot loaded last, here 4.
  EXPECT_EQ(sensor.CachedInt(Setting::UserSetCurrent), 4);

  // The reset reaches the sensor, then the SDK loads the default slot.
  c.Port().UserSets().SetSlot(0, "{\"gain\":3}");
  c.Port().ClearLines();
  EXPECT_EQ(sensor.SetDeviceReset().status, 0);
  EXPECT_EQ(c.Port().GetLines(),
            (std::vector<std::string>{"SetDeviceReset", "GetUserSetDefault", "UserSetFileLoad=0", "SetGain=3"}));
}

TEST(SensorUserSetsOverSdk, ATextNamingFileWritersOrSlotSavesWritesNothing) {
  ConnectedSensor c;
  ASSERT_TRUE(c.Ok());
  SensorInterface sensor(c.handle);
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // Besides the gain, the text names two file writers and a slot save; only SetGain=2 may reach
  // the sensor.
  const std::string text = "{\"SaveLastGenDCContainer\":\"" + dir.path + "/last.gendc\",\"SaveUserSetToDisk\":\"" +
                           dir.path + "/set\",\"UserSetSave\":1,\"gain\":2}";
  c.Port().ClearLines();
  EXPECT_EQ(sensor.LoadUserSetFromString(text).status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  std::string slot;
  // Slot 1 stays unset, so the UserSetSave entry was not acted on.
  EXPECT_FALSE(c.Port().UserSets().GetSlot(1, slot));
  EXPECT_EQ(c.Port().GetLines(), std::vector<std::string>{"SetGain=2"});
}

TEST(SensorUserSetsOverSdk, TheDefaultSlotBySelectorZeroAndAnEmptyText) {
  ConnectedSensor c;
  ASSERT_TRUE(c.Ok());
  SensorInterface sensor(c.handle);
  sensor.SelectUserSet(0);
  ASSERT_EQ(sensor.SetGain(6).status, 0);
  const CommandResult saved = sensor.UserSetSave();
  ASSERT_EQ(saved.status, 0);
  // With selector 0 the save command carries slot 0, the default slot.
  EXPECT_EQ(saved.text, "UserSetSave=0");
  std::string slot;
  ASSERT_TRUE(c.Port().UserSets().GetSlot(0, slot));
  EXPECT_NE(slot.find("\"gain\":6"), std::string::npos) << slot;

  // An empty text is sent as the bare command; the SDK has nothing to
  // apply and the sensor hears nothing of it.
  c.Port().ClearLines();
  const CommandResult empty = sensor.LoadUserSetFromString("");
  EXPECT_EQ(empty.text, "LoadUserSetFromString=");
  EXPECT_TRUE(c.Port().GetLines().empty());
  // Gain keeps the 6 set above, so the empty load changed nothing.
  EXPECT_EQ(c.Feature("Gain"), "6");
}

}  // namespace
