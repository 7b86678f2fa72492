#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/core/KelvoAcquisitionInterface.h"
#include "sdk/foundation/SettingsInterface.h"
#include "sdk/scan/AcquisitionEpoch.h"

namespace {

std::shared_ptr<GenDCScan> ScanOfEpoch(uint64_t epoch)
{
    return std::make_shared<GenDCScan>(std::make_shared<std::vector<uint8_t>>(), GenDCScan::ComponentList{}, epoch);
}

// A registry holding the six settings a shot uses. Writes are recorded as
// "name=value"; "acquisitionstart" advances the epoch as the sensor core's
// setting does, and each write can deliver scans to the interface at once
// (scans that arrive before the shot starts waiting).
struct ShotRig {
    std::shared_ptr<SettingsInterface> settings = std::make_shared<SettingsInterface>();
    std::shared_ptr<AcquisitionEpoch> epoch = std::make_shared<AcquisitionEpoch>();
    std::shared_ptr<KelvoAcquisitionInterface> shot;
    std::map<std::string, int32_t> values{{"sensormode", 2}, {"ledpattern", 3}, {"triggersource", 0}};
    std::set<std::string> unreadable;
    std::vector<std::string> writes;
    // Scans delivered while that setting is written, by the epoch they carry
    // relative to the epoch at that moment (0: current, -1: the one before).
    std::map<std::string, std::vector<int>> deliverOnWrite;
    std::vector<std::shared_ptr<GenDCScan>> delivered;

    ShotRig()
    {
        shot = std::make_shared<KelvoAcquisitionInterface>(settings, epoch);
        for (const char* name : {"SensorMode", "LedPattern", "TriggerSource", "AcquisitionStop", "AcquisitionStart",
                                 "SoftwareTrigger"})
            Add(name);
    }
    void Add(const std::string& name)
    {
        const std::string key = SettingsInterface::ToKey(name);
        settings->AddSetting(
            name, std::make_shared<SettingsInterface::RemoteSetting>(
                      AccessMode::RW,
                      [this, key](SettingValue& out) {
                          if (unreadable.count(key)) return SettingResult{-204, ""};
                          out = values[key];
                          return SettingResult{};
                      },
                      [this, key](const SettingValue& v) {
                          writes.push_back(key + "=" + std::to_string(std::get<int32_t>(v)));
                          if (key == "acquisitionstart") epoch->Advance();
                          for (int offset : deliverOnWrite[key]) {
                              delivered.push_back(ScanOfEpoch(epoch->Get() + offset));
                              shot->AddScan(delivered.back());
                          }
                          return SettingResult{};
                      }));
    }
};

TEST(KelvoAcquisitionInterface, ShotsWriteTheirSettingsInOrderAndRestoreTheSavedOnes)
{
    struct Case {
        bool longShot;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {false,
         {"acquisitionstop=0", "sensormode=5", "ledpattern=5", "triggersource=1", "acquisitionstart=1",
          "softwaretrigger=1", "acquisitionstop=0", "sensormode=2", "ledpattern=3", "triggersource=0"}},
        {true,
         {"acquisitionstop=0", "sensormode=4", "ledpattern=28", "triggersource=1", "acquisitionstart=1",
          "softwaretrigger=1", "acquisitionstop=0", "sensormode=2", "ledpattern=3", "triggersource=0"}},
    };
    for (const Case& c : cases) {
        ShotRig rig;
        // The scan arrives while the trigger is still being written, before
        // the wait begins: it must count.
        rig.deliverOnWrite["softwaretrigger"] = {0};
        const auto scan = c.longShot ? rig.shot->AcquireLongShot() : rig.shot->AcquireShortShot();
        ASSERT_TRUE(scan.has_value()) << c.longShot;
        EXPECT_EQ(*scan, rig.delivered.at(0));
        EXPECT_EQ(rig.writes, c.writes) << c.longShot;
    }
}

// A scan of the stopped acquisition still on its way (older epoch) is not
// the shot's scan, whenever it arrives.
TEST(KelvoAcquisitionInterface, ScansOfTheStoppedAcquisitionDoNotCount)
{
    ShotRig rig;
    rig.deliverOnWrite["acquisitionstop"] = {0};
    rig.deliverOnWrite["softwaretrigger"] = {0, -1};
    const auto scan = rig.shot->AcquireShortShot();
    ASSERT_TRUE(scan.has_value());
    ASSERT_EQ(rig.delivered.size(), 4u);  // stop, trigger (new and stale), stop again
    EXPECT_EQ(*scan, rig.delivered[1]);
}

// A setting that could not be read is not written back, nor those after it.
TEST(KelvoAcquisitionInterface, UnreadSettingsAreNotRestored)
{
    struct Case {
        const char* unreadable;
        std::vector<std::string> restored;
    };
    const Case cases[] = {
        {"sensormode", {}},
        {"ledpattern", {"sensormode=2"}},
        {"triggersource", {"sensormode=2", "ledpattern=3"}},
    };
    for (const Case& c : cases) {
        ShotRig rig;
        rig.unreadable.insert(c.unreadable);
        rig.deliverOnWrite["softwaretrigger"] = {0};
        ASSERT_TRUE(rig.shot->AcquireShortShot().has_value()) << c.unreadable;
        // Everything after the second stop is the restore.
        const std::vector<std::string> tail(rig.writes.begin() + 7, rig.writes.end());
        EXPECT_EQ(rig.writes.at(6), "acquisitionstop=0");
        EXPECT_EQ(tail, c.restored) << c.unreadable;
    }
}

TEST(KelvoAcquisitionInterface, WaitForScanIgnoresScansDeliveredBeforeIt)
{
    ShotRig rig;
    rig.shot->AddScan(ScanOfEpoch(1));
    EXPECT_FALSE(rig.shot->WaitForScan(20).has_value());
}

}  // namespace
