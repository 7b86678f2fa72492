// The settings text of "SaveUserSetToString" against its 4096-byte reply,
// through the real SDK against an emulated sensor whose user set is made
// large by one long text feature: a text that fits arrives whole, one that
// does not fails with -104 and is never cut to fit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "product/SensorInterface.h"
#include "sdk/core/QuelmarSdk.h"
#include "tools/sensor-emulator/EmuDescriptor.h"
#include "tools/sensor-emulator/LoopbackLease.h"
#include "tools/sensor-emulator/SensorEmulator.h"

using namespace GenTLCore::Virel;

namespace {

constexpr const char* kNote = "SensorNote";
constexpr const char* kNoteKey = "\"sensornote\":\"";  // the SDK keeps names in lower case
constexpr int kBufferTooSmall = -104;
constexpr size_t kReply = 4096;  // the reply buffer, terminator included

// An emulated sensor with one extra read-write text feature, which every
// settings text carries.
struct ConnectedSensor {
  LoopbackLease lease;
  std::unique_ptr<SensorEmulator> emulator;
  SensorHandle_t* handle = nullptr;

  ConnectedSensor() {
    if (!lease.Ok()) return;
    SensorEmulator::Config config;
    config.address = lease.Address();
    emulator = std::make_unique<SensorEmulator>(config);
    std::vector<EmuDescriptor::Feature> features = EmuDescriptor::DefaultFeatures();
    features.push_back({kNote, EmuDescriptor::Kind::String, "q", "", "", "RW"});
    emulator->ControlPort().SetFeatures(features);
    emulator->ControlPort().SetDescriptor(EmuDescriptor::Build(features));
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
  void SetNote(size_t length) {
    emulator->ControlPort().SetFeature({kNote, EmuDescriptor::Kind::String, std::string(length, 'q'), "", "", "RW"});
  }
};

TEST(SensorUserSetLimitOverSdk, ATextThatFitsArrivesWholeALargerOneFailsAndKeepsTheLast) {
  ConnectedSensor c;
  ASSERT_TRUE(c.Ok());
  SensorInterface sensor(c.handle);

  // Every further character of the note adds one to the text: size the
  // note so that the text fills the reply but for its terminator.
  c.SetNote(1);
  ASSERT_EQ(sensor.SaveUserSetToString().status, 0);
  const size_t base = sensor.UserSetText().size();
  ASSERT_NE(sensor.UserSetText().find(kNoteKey + std::string("q\"")), std::string::npos) << sensor.UserSetText();
  ASSERT_LT(base, kReply - 1);
  const size_t fits = 1 + (kReply - 1 - base);

  c.SetNote(fits);
  const CommandResult whole = sensor.SaveUserSetToString();
  ASSERT_EQ(whole.status, 0);
  EXPECT_EQ(whole.text.size(), kReply - 1);
  EXPECT_EQ(whole.text, sensor.UserSetText());
  EXPECT_NE(whole.text.find(kNoteKey + std::string(fits, 'q') + "\""), std::string::npos);
  EXPECT_EQ(whole.text.back(), '}');

  // One byte more than the reply holds, and far more: refused, not cut.
  for (const size_t length : {fits + 1, fits + 3 * kReply}) {
    SCOPED_TRACE(length);
    c.SetNote(length);
    const CommandResult refused = sensor.SaveUserSetToString();
    EXPECT_EQ(refused.status, kBufferTooSmall);
    EXPECT_EQ(refused.text, "SaveUserSetToString");
    EXPECT_EQ(sensor.UserSetText(), whole.text);
  }

  // The sensor answers again once the text fits.
  c.SetNote(2);
  const CommandResult shorter = sensor.SaveUserSetToString();
  ASSERT_EQ(shorter.status, 0);
  EXPECT_EQ(shorter.text.size(), base + 1);
  EXPECT_EQ(sensor.UserSetText(), shorter.text);
}

}  // namespace
