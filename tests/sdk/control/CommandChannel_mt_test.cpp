// The command channel over loopback against the emulated sensor: requests
// travel through the own-protocol engine, answers come back in base
// containers on the engine's consumer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/ControlTestSupport.h"

namespace {

using Fault = EmuControlPort::Fault;

// Each test gets its own rig, which SetUp starts; if Start fails, the test fails with the rig's
// error text.
class CommandChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig_.Start())
            GTEST_FAIL() << rig_.Error();
    }
    CommandChannelRig rig_;
};

TEST_F(CommandChannel, GetAndSetReachTheFeatureTable)
{
    KelvoCommandHandler& h = rig_.Handler();
    // Gets and sets travel through the handler to the emulated feature table. ExposureTime's
    // minimum of 10.0 and Gain's maximum of 16 come from that table, not from the earlier set.
    EXPECT_EQ(h.SetValue("ExposureTime", SettingValue(2500.5f)).code, 0);
    SettingValue v;
    EXPECT_EQ(h.GetValue("ExposureTime", v, ValueType::Current).code, 0);
    EXPECT_EQ(v, SettingValue(2500.5f));
    EXPECT_EQ(h.GetValue("ExposureTime", v, ValueType::Minimum).code, 0);
    EXPECT_EQ(v, SettingValue(10.0f));
    EXPECT_EQ(h.GetValue("Gain", v, ValueType::Maximum).code, 0);
    EXPECT_EQ(v, SettingValue(int32_t{16}));

    // The SDK's value texts: exponents out of range, integers written as floats.
    EXPECT_EQ(h.SetValue("ExposureTime", SettingValue(1e7f)).code, -102);
    EXPECT_EQ(h.SetValue("Gain", SettingValue(4.0f)).code, 0);
    EXPECT_EQ(h.SetValue("Gain", SettingValue(4.5f)).code, -103);
    EXPECT_EQ(h.SetValue("Width", SettingValue(int32_t{5})).code, -109);  // read-only
    EXPECT_EQ(h.SetValue("AcquisitionStart", SettingValue()).code, 0);
    EXPECT_EQ(h.ExecuteCommand("ResetOutputQueue", 30000).code, 0);
    // An unknown name is answered at once rather than left to time out.
    EXPECT_EQ(h.GetValue("NoSuchFeature", v, ValueType::Current).code, -105);
    EXPECT_EQ(h.ExecuteCommand("Nonsense=3", 30000).code, -105);

    std::string value;
    // The port's table holds "4" after the set of 4.0f, so a whole float reaches a Gain integer as
    // integer text.
    ASSERT_TRUE(rig_.Port().GetFeatureValue("Gain", value));
    EXPECT_EQ(value, "4");
    const std::vector<std::string> lines = rig_.Port().GetLines();
    ASSERT_GE(lines.size(), 3u);
    // The port logs the lines it receives in send order: a set goes out as "Set<name>=<value>" and
    // a current get as "Get<name>".
    EXPECT_EQ(lines[0], "SetExposureTime=2500.5");
    EXPECT_EQ(lines[1], "GetExposureTime");
}

TEST_F(CommandChannel, SpoiledAnswersGiveTheirResults)
{
    const struct {
        const char* name;
        Fault fault;
        int32_t code;
        const char* logged;
    } cases[] = {
        {"delayed", [] { Fault f; f.delayMs = 50; return f; }(), -105, nullptr},
        {"outside table", [] { Fault f; f.replaceReturn = true; f.returnText = "7"; return f; }(), 7, nullptr},
        {"dropped", [] { Fault f; f.drop = true; return f; }(), -3, nullptr},
        {"other command", [] { Fault f; f.replaceCommand = true; f.commandText = "Other"; return f; }(), -3,
         "No associated pending command found, response discarded"},
        {"not a number", [] { Fault f; f.replaceReturn = true; f.returnText = "abc"; return f; }(), -3,
         "Invalid Response Received"},
        {"not xml", [] { Fault f; f.payload = Fault::Payload::NotXml; return f; }(), -3, "Invalid Response Received"},
        {"nul inside", [] { Fault f; f.payload = Fault::Payload::NulInside; return f; }(), -3,
         "Invalid Response Received"},
        {"empty", [] { Fault f; f.payload = Fault::Payload::Empty; return f; }(), -3, "Invalid Response Received"},
        {"root", [] { Fault f; f.payload = Fault::Payload::RootWrapped; return f; }(), -3,
         "Invalid Response Received"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // Each case uses its own command name built from its index, for example "Faulty2" for the
        // third case, so a fault applies only to its case.
        const std::string command = std::string("Faulty") + std::to_string(&c - cases);
        rig_.Port().SetFault(command, c.fault);
        // Failing cases wait briefly: the answer is known to be unusable.
        const uint32_t wait = c.code == -3 ? 200 : 30000;
        EXPECT_EQ(rig_.Handler().ExecuteCommand(command, wait).code, c.code) << c.name;
        if (c.logged) {
            EXPECT_TRUE(log.WaitFor(c.logged)) << c.name;
        }
    }
    // After all cases, including those that gave up after 200 ms, no request is still pending.
    EXPECT_EQ(rig_.Handler().GetPendingCount(), 0u);
}

TEST_F(CommandChannel, OneByteSegmentsStillMakeAnswers)
{
    // The port then delivers answers one byte per segment, so each answer has to be assembled from
    // many reads.
    rig_.Port().Io().SetSegmentSize(1);
    SettingValue v;
    EXPECT_EQ(rig_.Handler().GetValue("Decimation", v, ValueType::Current).code, 0);
    EXPECT_EQ(v, SettingValue(int32_t{1}));
    EXPECT_EQ(rig_.Handler().SetValue("Decimation", SettingValue(int32_t{2})).code, 0);
}

TEST_F(CommandChannel, LateAnswerCompletesTheNextRequestWithTheSameText)
{
    LogCapture log;
    EmuControlPort& port = rig_.Port();
    Fault five;
    five.replaceReturn = true;
    five.returnText = "5";
    five.times = 1;
    port.SetFault("Late", five);
    // While hold is on, the port keeps its answers instead of sending them. The fault has times =
    // 1, so only the first answer carries the return text "5".
    port.Io().SetHold(true);
    // With a wait of 0 the first request returns -3 at once while its answer is still held.
    EXPECT_EQ(rig_.Handler().ExecuteCommand("Late", 0).code, -3);
    ASSERT_TRUE(port.Io().WaitForHeld(1, kPatienceMs));

    auto second = std::async(std::launch::async, [&] { return rig_.Handler().ExecuteCommand("Late", kPatienceMs); });
    // The second request is registered before its line reaches the port.
    ASSERT_TRUE(port.WaitForLines(2, kPatienceMs));
    // Both answers are held before any is released, so the first answer arrives while the second
    // request is pending. It matches that request by command text and completes it with 5, and the
    // second answer then finds no pending request and is discarded.
    ASSERT_TRUE(port.Io().WaitForHeld(2, kPatienceMs));
    port.Io().ReleaseHeld();
    EXPECT_EQ(second.get().code, 5);  // the first request's answer
    EXPECT_TRUE(log.WaitFor("No associated pending command found, response discarded"));
}

TEST(CommandChannelDispatch, UnsolicitedDatabaseAndDebugContainersReachTheirSlots)
{
    std::atomic<int> database{0}, debug{0}, databaseLength{0};
    CommandChannelRig rig;
    // This test does not use the fixture, because the database and debug slots must be installed
    // on the listener through Start's callback.
    ASSERT_TRUE(rig.Start([&](DataListenerTarn_Ravo& l) {
        l.databaseData = [&](const uint8_t*, int n) {
            databaseLength = n;
            ++database;
        };
        l.debugMode2 = [&](const uint8_t*) { ++debug; };
    })) << rig.Error();
    LogCapture log;
    // An answer that no request is waiting for is logged and discarded; the database and debug
    // containers after it are still dispatched.
    rig.Port().SendAnswerPayload("<command>Nobody</command><return>0</return>");
    EXPECT_TRUE(log.WaitFor("No associated pending command found, response discarded"));
    rig.Port().SendDatabaseContainer({1, 2, 3, 4});
    rig.Port().SendDebugContainer(std::vector<uint8_t>(16, 0xAB));
    rig.Port().SendDebugContainer(std::vector<uint8_t>(16, 0xCD));
    // Dispatch happens on the engine's consumer thread, so the counters are polled until they
    // reach their values.
    EXPECT_TRUE(WaitUntil([&] { return database == 1 && debug == 2; }));
    // Base header, nested header, four bytes, CRC trailer.
    EXPECT_EQ(databaseLength, 8 + 8 + 4 + 4);
    // Debug deliveries leave the listener's debug mode at -1.
    EXPECT_EQ(rig.Listener().GetDebugMode(), -1);
}

TEST_F(CommandChannel, EightThreadsGetTheirOwnAnswersInAShuffledOrder)
{
    const std::vector<std::pair<std::string, SettingValue>> features = {
        {"ExposureTime", SettingValue(5000.0f)}, {"Gain", SettingValue(int32_t{1})},
        {"Decimation", SettingValue(int32_t{1})}, {"StackSize", SettingValue(int32_t{26})},
        {"Engine3D", SettingValue(int32_t{1})},  {"Width", SettingValue(int32_t{1280})},
        {"Height", SettingValue(int32_t{1024})}, {"DeviceStatus", SettingValue(std::string("Ready"))},
    };
    for (uint32_t round = 1; round <= 3; ++round) {
        // Hold keeps all eight answers back, so all eight requests are pending together before any
        // answer arrives.
        rig_.Port().Io().SetHold(true);
        std::vector<std::future<std::pair<SettingResult, SettingValue>>> results;
        for (const auto& feature : features) {
            // The feature name is copied into each task, while the rig is shared by reference
            // across the eight threads.
            results.push_back(std::async(std::launch::async, [&, name = feature.first] {
                SettingValue v;
                SettingResult r = rig_.Handler().GetValue(name, v, ValueType::Current);
                return std::make_pair(r, v);
            }));
        }
        ASSERT_TRUE(rig_.Port().Io().WaitForHeld(features.size(), kPatienceMs));
        // The held answers are released with the round number passed along; each future must still
        // receive its own feature's value.
        rig_.Port().Io().ReleaseHeld(true, round);
        for (size_t i = 0; i < features.size(); ++i) {
            auto [r, v] = results[i].get();
            EXPECT_EQ(r.code, 0) << features[i].first;
            EXPECT_EQ(v, features[i].second) << features[i].first;
        }
    }
    EXPECT_EQ(rig_.Handler().GetPendingCount(), 0u);
}

}  // namespace
