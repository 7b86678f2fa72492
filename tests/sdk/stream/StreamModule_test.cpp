/*
 * Checks StreamModule's settings without a network. The tests cover the names and access modes it
 * registers, the bounds and types InputQueueSize accepts, how engine statistics become readable
 * values with capped counts, the toggle between engine classes, and what the registry answers once
 * the module is gone. FixedStatsEngine is installed with SetEngine so that statistics reads return
 * chosen numbers and reset writes can be counted.
 */
#include "sdk/stream/StreamModule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/stream/GenDCNetworkEngine.h"
#include "sdk/stream/QurNetworkEngine.h"

namespace {

// Options with both engines' raw ring size at 1 << 20 = 1048576, used for every module in this
// file.
StreamModule::Options SmallRings()
{
    StreamModule::Options options;
    options.gendc.rawRingSize = 1 << 20;
    options.qur.rawRingSize = 1 << 20;
    return options;
}

// An engine whose statistics the test chooses.
class FixedStatsEngine : public NetworkEngine {
public:
    // Keeps the statistics it is built with; GetStatistics copies them out on each call and
    // reports success, so every read through the module maps exactly these numbers.
    explicit FixedStatsEngine(GenDCStreamStatistics stats) : stats_(stats) {}
    int Init() override { return 0; }
    void AddDataListener(std::shared_ptr<DataListener>) override {}
    void SetDataListener(std::shared_ptr<DataListener>) override {}
    bool GetStatistics(GenDCStreamStatistics& out) override
    {
        out = stats_;
        return true;
    }
    // Counts ResetStatistics calls, so a test can see how often the module passed a reset on.
    void ResetStatistics() override { ++resets; }
    int resets = 0;

private:
    GenDCStreamStatistics stats_;
};

// Reads a setting and expects result code expectCode (0 for success); the value is returned even
// when the read is refused, so a refused read gives a default SettingValue.
SettingValue Read(SettingsInterface& s, const std::string& name, int32_t expectCode = 0)
{
    SettingValue v;
    EXPECT_EQ(s.GetSettingValue(name, v).code, expectCode) << name;
    return v;
}

TEST(StreamModuleSettings, NamesAndAccessModes)
{
    auto settings = std::make_shared<SettingsInterface>();
    StreamModule module(settings, true, SmallRings());
    const std::pair<const char*, AccessMode> expected[] = {
        {"toggle_stream_engine", AccessMode::WO},   {"StreamReceiveFrequency", AccessMode::RO},
        {"StreamReceiveBitrate", AccessMode::RO},   {"StreamProcessFrequency", AccessMode::RO},
        {"LostFramesSDK", AccessMode::RO},          {"LostFramesDevice", AccessMode::RO},
        {"ResetStreamStatistics", AccessMode::WO},  {"InputQueueSize", AccessMode::RW},
        {"InputQueueCounter", AccessMode::RO},      {"LostFramesTotal", AccessMode::RO},
    };
    int count = 0;
    settings->ForEachSetting([&](const std::string&, const auto&) { ++count; });
    // Ten settings in all, so the table above lists every one the module registers.
    EXPECT_EQ(count, 10);
    for (const auto& [name, mode] : expected) {
        std::shared_ptr<SettingsInterface::BaseSetting> setting;
        ASSERT_EQ(settings->GetSetting(name, setting).code, 0) << name;
        EXPECT_EQ(setting->GetAccessMode(), mode) << name;
    }
    // Found without regard to case; write-only reads and read-only writes refused.
    EXPECT_EQ(Read(*settings, "inputqueuesize"), SettingValue{int32_t{2}});
    Read(*settings, "ResetStreamStatistics", ResultNotReadable);
    EXPECT_EQ(settings->SetSettingValue("LostFramesSDK", int32_t{1}).code, ResultNotWriteable);
    // A second module on the same registry cannot register the names again.
    EXPECT_THROW(StreamModule(settings, false, SmallRings()), std::invalid_argument);
}

TEST(StreamModuleSettings, InputQueueSizeLimitsAndTypes)
{
    auto settings = std::make_shared<SettingsInterface>();
    StreamModule module(settings, true, SmallRings());
    struct Case {
        SettingValue value;
        int32_t code;
        const char* message;  // null: not checked
        int32_t readBack;
    };
    // Cases run in order and readBack is the value expected after each: 1 and 20 are accepted as
    // the bounds, 0 and 21 are refused with ResultOutOfBounds and leave 20, a float or a string is
    // refused as the wrong type, and 3 is accepted last.
    const Case cases[] = {
        {int32_t{1}, 0, "", 1},
        {int32_t{20}, 0, "", 20},
        {int32_t{0}, ResultOutOfBounds, nullptr, 20},
        {int32_t{21}, ResultOutOfBounds, nullptr, 20},
        {5.0f, ResultInvalidArgument, "Wrong argument type. Int expected.", 20},
        {std::string("5"), ResultInvalidArgument, nullptr, 20},
        {int32_t{3}, 0, "", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SettingValueToString(c.value));
        const SettingResult r = settings->SetSettingValue("InputQueueSize", c.value);
        EXPECT_EQ(r.code, c.code);
        if (c.message)
            EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(Read(*settings, "InputQueueSize"), SettingValue{c.readBack});
    }
    // With no connection the counter stays 0 whatever the size.
    EXPECT_EQ(Read(*settings, "InputQueueCounter"), SettingValue{int32_t{0}});
}

TEST(StreamModuleSettings, StatisticsAreMappedAndCountsCapped)
{
    auto settings = std::make_shared<SettingsInterface>();
    StreamModule module(settings, true, SmallRings());
    GenDCStreamStatistics stats;
    stats.receiveFrequency = 29.5f;
    stats.receiveBitrate = 812.25f;
    stats.processFrequency = 28.0f;
    // 2147483000 still fits in int32_t, so LostFramesSDK reads it unchanged.
    stats.lostFramesSdk = 2147483000ull;
    stats.lostFramesDevice = 700ull;
    auto engine = std::make_shared<FixedStatsEngine>(stats);
    module.SetEngine(engine);

    EXPECT_EQ(Read(*settings, "StreamReceiveFrequency"), SettingValue{29.5f});
    EXPECT_EQ(Read(*settings, "StreamReceiveBitrate"), SettingValue{812.25f});
    EXPECT_EQ(Read(*settings, "StreamProcessFrequency"), SettingValue{28.0f});
    EXPECT_EQ(Read(*settings, "LostFramesSDK"), SettingValue{int32_t{2147483000}});
    EXPECT_EQ(Read(*settings, "LostFramesDevice"), SettingValue{int32_t{700}});
    // 2147483000 + 700 = 2147483700 exceeds INT32_MAX, so the total reads as the cap 2147483647.
    EXPECT_EQ(Read(*settings, "LostFramesTotal"), SettingValue{int32_t{2147483647}});

    stats.lostFramesSdk = 1ull << 40;
    stats.lostFramesDevice = UINT64_MAX;  // a sum that would wrap
    module.SetEngine(std::make_shared<FixedStatsEngine>(stats));
    // Each count is capped on its own, and the total still reads as the cap rather than a small
    // wrapped number.
    EXPECT_EQ(Read(*settings, "LostFramesSDK"), SettingValue{int32_t{2147483647}});
    EXPECT_EQ(Read(*settings, "LostFramesTotal"), SettingValue{int32_t{2147483647}});

    // Reset with any value, even none.
    module.SetEngine(engine);
    EXPECT_EQ(settings->SetSettingValue("ResetStreamStatistics", SettingValue{}).code, 0);
    EXPECT_EQ(settings->SetSettingValue("ResetStreamStatistics", std::string("now")).code, 0);
    EXPECT_EQ(engine->resets, 2);
}

TEST(StreamModuleSettings, OwnEngineReadsZeroAndTheToggleSwitchesClasses)
{
    auto settings = std::make_shared<SettingsInterface>();
    // false starts on the non-GenDC engine: every statistic reads zero, and InputQueueSize reads 0
    // even after a write of 5 that reports success.
    StreamModule module(settings, false, SmallRings());
    EXPECT_FALSE(module.IsGenDCEngine());
    for (const char* name : {"StreamReceiveFrequency", "StreamReceiveBitrate", "StreamProcessFrequency"})
        EXPECT_EQ(Read(*settings, name), SettingValue{0.0f}) << name;
    for (const char* name : {"LostFramesSDK", "LostFramesDevice", "LostFramesTotal", "InputQueueSize",
                             "InputQueueCounter"})
        EXPECT_EQ(Read(*settings, name), SettingValue{int32_t{0}}) << name;
    EXPECT_EQ(settings->SetSettingValue("InputQueueSize", int32_t{5}).code, 0);
    EXPECT_EQ(Read(*settings, "InputQueueSize"), SettingValue{int32_t{0}});

    const auto first = module.GetEngine();
    // The toggle builds a GenDC engine, whose InputQueueSize reads 2; toggling again, here with an
    // int value, goes back to the other class with a newly built engine.
    EXPECT_EQ(settings->SetSettingValue("toggle_stream_engine", SettingValue{}).code, 0);
    EXPECT_TRUE(module.IsGenDCEngine());
    EXPECT_EQ(Read(*settings, "InputQueueSize"), SettingValue{int32_t{2}});
    EXPECT_EQ(settings->SetSettingValue("toggle_stream_engine", int32_t{1}).code, 0);
    EXPECT_FALSE(module.IsGenDCEngine());
    EXPECT_NE(module.GetEngine(), first);  // newly built
    // Never connected: nothing was dialled.
    EXPECT_FALSE(module.GetEngine()->IsStarted());
    // The toggle is write-only, so a read is refused.
    Read(*settings, "toggle_stream_engine", ResultNotReadable);
}

TEST(StreamModuleSettings, SettingsOutlivingTheModuleAnswerInsteadOfCrashing)
{
    auto settings = std::make_shared<SettingsInterface>();
    {
        // The module is destroyed at the end of this block while the registry it registered into
        // lives on.
        StreamModule module(settings, true, SmallRings());
    }
    SettingValue v;
    // Its names stay registered but answer ResultNotSupported to reads and writes.
    EXPECT_EQ(settings->GetSettingValue("InputQueueSize", v).code, ResultNotSupported);
    EXPECT_EQ(settings->SetSettingValue("toggle_stream_engine", SettingValue{}).code, ResultNotSupported);
}

}  // namespace
