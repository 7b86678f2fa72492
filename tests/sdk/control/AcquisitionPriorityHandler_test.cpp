/*
 * Tests AcquisitionPriorityHandler through the settings registry it registers into.
 * FakeSensorSettings backs Engine3D, Decimation and StackSize with closures that read and write a
 * value map and log each access as "Get<name>" or "Set<name>=<value>". Each test builds a fresh
 * fake, constructs the handler over its registry, then drives AcquisitionPriority by name. It
 * checks the result code and message, the logged traffic and the captured log text. Together the
 * tests pin the engine-specific write presets, the reverse mapping for reads, validation before
 * any sensor access, the call order on failure and registration bookkeeping.
 */
#include "sdk/control/AcquisitionPriorityHandler.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/ControlTestSupport.h"

namespace {

// The three sensor settings the handler drives, as registry entries that
// record every access (standing in for the command channel).
struct FakeSensorSettings {
    // Shared with the handler; each fake owns a registry of its own.
    std::shared_ptr<SettingsInterface> registry = std::make_shared<SettingsInterface>();
    std::map<std::string, SettingValue> values{
        {"Engine3D", int32_t{1}}, {"Decimation", int32_t{1}}, {"StackSize", int32_t{14}}};
    std::vector<std::string> traffic;
    // Compared with the setting name in the setter: a write to that setting returns code -102
    // "refused" and leaves values unchanged.
    std::string refuse;  // a setting whose writes fail

    explicit FakeSensorSettings(bool withSettings = true)
    {
        // false leaves the registry without the three settings, as for a sensor whose descriptor
        // lacks them.
        if (!withSettings)
            return;
        for (const char* name : {"Engine3D", "Decimation", "StackSize"}) {
            registry->AddSetting(name, std::make_shared<SettingsInterface::RemoteSetting>(
                                           AccessMode::RW,
                                           [this, name](SettingValue& v) {
                                               traffic.push_back(std::string("Get") + name);
                                               v = values[name];
                                               return SettingResult{};
                                           },
                                           [this, name](const SettingValue& v) {
                                               traffic.push_back(std::string("Set") + name + "=" +
                                                                 SettingValueToString(v));
                                               if (refuse == name)
                                                   return SettingResult{-102, "refused"};
                                               values[name] = v;
                                               return SettingResult{};
                                           }));
        }
    }
};

TEST(AcquisitionPriorityHandler, WritesApplyThePresetOfTheEngine)
{
    // Each row gives the Engine3D value, the priority written, the expected code and message, and
    // the Set calls in order. With engine 1, priority 1 writes Decimation 1 then StackSize 26.
    // Engine 0 has no priority 2, priority 0 writes nothing, and engine 2 fails at the engine
    // read.
    const struct {
        int32_t engine;
        SettingValue priority;
        int32_t code;
        std::string message;
        std::vector<std::string> writes;
    } cases[] = {
        {1, int32_t{1}, 0, "", {"SetDecimation=1", "SetStackSize=26"}},
        {1, int32_t{2}, 0, "", {"SetDecimation=2", "SetStackSize=14"}},
        {0, int32_t{1}, 0, "", {"SetDecimation=1", "SetStackSize=23"}},
        {0, int32_t{2}, -103, "Specfied AcquisitionPriority not available.", {}},
        {1, int32_t{0}, 0, "", {}},
        {0, int32_t{0}, 0, "", {}},
        {2, int32_t{1}, -4, "Couldn't read acquisition engine 3D", {}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        FakeSensorSettings sensor;
        sensor.values["Engine3D"] = c.engine;
        AcquisitionPriorityHandler handler(sensor.registry);
        // A lower-case name here and mixed case elsewhere: the registry lookup is expected to
        // ignore case.
        const SettingResult r = sensor.registry->SetSettingValue("acquisitionpriority", c.priority);
        EXPECT_EQ(r.code, c.code) << c.engine << "/" << SettingValueToString(c.priority);
        EXPECT_EQ(r.message, c.message);
        std::vector<std::string> writes;
        // Only Set entries are compared, so the handler's reads do not affect the expectation.
        for (const auto& t : sensor.traffic)
            if (t.rfind("Set", 0) == 0)
                writes.push_back(t);
        EXPECT_EQ(writes, c.writes);
        if (c.code == -4) {
            EXPECT_TRUE(log.Contains("Couldn't read acquisition engine 3D"));
        }
    }
}

TEST(AcquisitionPriorityHandler, InvalidValuesAreRefusedWithoutSensorTraffic)
{
    // Out-of-range integers and a float are all refused with -103 while traffic stays empty, so
    // the value is checked before Engine3D is read.
    for (const SettingValue& v : {SettingValue(int32_t{3}), SettingValue(int32_t{-1}), SettingValue(1.0f)}) {
        FakeSensorSettings sensor;
        AcquisitionPriorityHandler handler(sensor.registry);
        EXPECT_EQ(sensor.registry->SetSettingValue("AcquisitionPriority", v).code, -103);
        EXPECT_TRUE(sensor.traffic.empty());
    }
    FakeSensorSettings sensor;
    AcquisitionPriorityHandler handler(sensor.registry);
    EXPECT_EQ(sensor.registry->SetSettingValue("AcquisitionPriority", 1.0f).message,
              "Set Acquisition Priority value has to be integer.");
}

TEST(AcquisitionPriorityHandler, ReadsMapThePairBackForTheEngine)
{
    const struct {
        // Reads invert the presets of each engine, and a pair matching no preset of that engine
        // reads as 0. For example, engine 0 with Decimation 1 and StackSize 26, which is engine
        // 1's priority-1 pair, reads 0.
        int32_t engine, decimation, stackSize, priority;
    } cases[] = {
        {1, 1, 26, 1}, {1, 2, 14, 2}, {1, 1, 14, 0}, {0, 1, 23, 1}, {0, 1, 26, 0}, {0, 2, 14, 0},
    };
    for (const auto& c : cases) {
        FakeSensorSettings sensor;
        sensor.values = {{"Engine3D", c.engine}, {"Decimation", c.decimation}, {"StackSize", c.stackSize}};
        AcquisitionPriorityHandler handler(sensor.registry);
        int32_t priority = -1;
        EXPECT_EQ(sensor.registry->GetIntSettingValue("AcquisitionPriority", priority).code, 0);
        EXPECT_EQ(priority, c.priority) << c.engine << " " << c.decimation << " " << c.stackSize;
    }
}

TEST(AcquisitionPriorityHandler, FailuresAndMissingSettings)
{
    {
        // Without the descriptor's settings both directions fail.
        LogCapture log;
        FakeSensorSettings sensor(false);
        AcquisitionPriorityHandler handler(sensor.registry);
        SettingValue v;
        EXPECT_EQ(sensor.registry->GetSettingValue("AcquisitionPriority", v).code, -4);
        EXPECT_EQ(sensor.registry->SetSettingValue("AcquisitionPriority", int32_t{1}).code, -4);
        // One log line per direction: get and set both fail at the Engine3D read.
        EXPECT_EQ(log.Count("Couldn't read acquisition engine 3D"), 2u);
    }
    {
        // A refused Decimation stops before StackSize.
        FakeSensorSettings sensor;
        sensor.refuse = "Decimation";
        AcquisitionPriorityHandler handler(sensor.registry);
        const SettingResult r = sensor.registry->SetSettingValue("AcquisitionPriority", int32_t{1});
        EXPECT_EQ(r.code, -102);
        EXPECT_EQ(r.message, "refused");
        // Engine3D is read first, then Decimation is written; the refusal stops the sequence
        // before StackSize, and its code and message are passed through unchanged.
        EXPECT_EQ(sensor.traffic, (std::vector<std::string>{"GetEngine3D", "SetDecimation=1"}));
    }
    {
        // A read Engine3D 2 fails the read too.
        FakeSensorSettings sensor;
        sensor.values["Engine3D"] = int32_t{2};
        AcquisitionPriorityHandler handler(sensor.registry);
        SettingValue v;
        const SettingResult r = sensor.registry->GetSettingValue("AcquisitionPriority", v);
        EXPECT_EQ(r.code, -4);
        EXPECT_EQ(r.message, "Couldn't read acquisition engine 3D");
    }
    {
        FakeSensorSettings sensor;
        // A StackSize that is not an integer makes the read fail with -107.
        sensor.values["StackSize"] = std::string("x");
        AcquisitionPriorityHandler handler(sensor.registry);
        SettingValue v;
        const SettingResult r = sensor.registry->GetSettingValue("AcquisitionPriority", v);
        EXPECT_EQ(r.code, -107);
        EXPECT_EQ(r.message, "Couldn't read stacksize");
    }
}

TEST(AcquisitionPriorityHandler, RegisteringAgainAfterRemovalLeavesOneEntry)
{
    FakeSensorSettings sensor;
    AcquisitionPriorityHandler handler(sensor.registry);
    // Removal followed by re-registration works; a second registration throws
    // std::invalid_argument and leaves a single entry, counted under its lower-case key.
    handler.UnregisterSettings();
    std::shared_ptr<SettingsInterface::BaseSetting> s;
    EXPECT_EQ(sensor.registry->GetSetting("AcquisitionPriority", s).code, -105);
    handler.RegisterSettings();
    EXPECT_EQ(sensor.registry->GetSetting("AcquisitionPriority", s).code, 0);
    EXPECT_THROW(handler.RegisterSettings(), std::invalid_argument);
    int count = 0;
    sensor.registry->ForEachSetting([&](const std::string& key, const auto&) { count += key == "acquisitionpriority"; });
    EXPECT_EQ(count, 1);

    LogCapture log;
    // A handler with no registry logs instead of throwing: its constructor's registration and the
    // explicit removal each leave a line.
    AcquisitionPriorityHandler orphan(nullptr);
    orphan.UnregisterSettings();
    EXPECT_TRUE(log.Contains("Internal Settings not found. Can't register AcquisitionPriority setting."));
    EXPECT_TRUE(log.Contains("Internal Settings not found. Can't unregister AcquisitionPriority setting."));
}

}  // namespace
