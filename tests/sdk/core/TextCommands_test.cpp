/*
 * Tests how TextCommands resolves text commands against a SettingsInterface registry. Writes and
 * reads naming a registered setting are served locally; anything else goes to a fall-back callable
 * that represents the sensor. The Fixture's lambdas record what reaches that fall-back, and the
 * last value given to the write-only command, so each case can show where its text ended up. Cases
 * cover case-insensitive names with optional Set/Get prefixes, Min/Max suffixes, cutting at a
 * carriage return, bounds checks, and the rules for copying answers into the caller's buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/core/TextCommands.h"

namespace {

using S = SettingsInterface;

// A registry with a read-write integer with limits, a write-only command
// that records its value, and a float without limits; the sensor fall-back
// records what reaches it.
struct Fixture {
    S registry;
    std::vector<std::string> forwardedWrites;
    std::vector<std::pair<std::string, ValueType>> forwardedReads;
    // Set by the AcquisitionStart setter; holds std::monostate when the command carried no value.
    SettingValue lastCommand;

    Fixture()
    {
        registry.AddSetting("ExposureLimit",
                            std::make_shared<S::LocalSetting>(AccessMode::RW, SettingValue{int32_t{7}}, nullptr,
                                                              SettingLimitRange{int32_t{1}, int32_t{99}}));
        registry.AddSetting("AcquisitionStart", std::make_shared<S::RemoteSetting>(
                                                    AccessMode::WO, S::Getter{}, [this](const SettingValue& v) {
                                                        lastCommand = v;
                                                        return SettingResult{};
                                                    }));
        registry.AddSetting("Gain", std::make_shared<S::LocalSetting>(AccessMode::RW, SettingValue{1.5f}));
    }

    int Write(const char* text)
    {
        // Every write the registry cannot resolve reaches this lambda, which records the text and
        // reports success.
        return TextCommands::Write(&registry, text, [this](const std::string& t) {
            forwardedWrites.push_back(t);
            return SettingResult{};
        });
    }
    int Read(const char* text, char* buf, int size)
    {
        return TextCommands::Read(&registry, text, buf, size,
                                  [this](const std::string& t, SettingValue& v, ValueType k) {
                                      forwardedReads.emplace_back(t, k);
                                      // Only GetSensorThing gets an answer, 42; every other
                                      // forwarded read returns ResultNotFound.
                                      if (t == "GetSensorThing") {
                                          v = int32_t{42};
                                          return SettingResult{};
                                      }
                                      return SettingResult{ResultNotFound, "unknown"};
                                  });
    }
};

TEST(TextCommands, WritesResolveInRegistryOrGoToTheSensor)
{
    struct Case {
        const char* text;
        int code;
        const char* forwarded;  // null: nothing forwarded
    };
    // Names match regardless of case, with or without "Set". 500 is past the limit of 99 and fails
    // locally. Unknown text is forwarded cut at the carriage return, and text without "=" is
    // forwarded unchanged.
    const Case cases[] = {
        {"SetAcquisitionStart=1", 0, nullptr},
        {"ACQUISITIONSTART=1", 0, nullptr},
        {"setExposureLimit=5", 0, nullptr},
        {"SetExposureLimit=500", ResultOutOfBounds, nullptr},
        {"SetUnknownThing=3\rjunk", 0, "SetUnknownThing=3"},
        {"DoSomething", 0, "DoSomething"},
    };
    for (const auto& c : cases) {
        Fixture f;
        EXPECT_EQ(f.Write(c.text), c.code) << c.text;
        if (c.forwarded) {
            ASSERT_EQ(f.forwardedWrites.size(), 1u) << c.text;
            EXPECT_EQ(f.forwardedWrites[0], c.forwarded);
        } else {
            EXPECT_TRUE(f.forwardedWrites.empty()) << c.text;
        }
    }
}

TEST(TextCommands, WriteWithoutValuePassesTheEmptyValue)
{
    Fixture f;
    // Pre-set so the test can see the valueless write replace it with monostate.
    f.lastCommand = int32_t{9};
    EXPECT_EQ(f.Write("AcquisitionStart"), 0);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(f.lastCommand));
    // The value ends at the carriage return, so 1 is written rather than "1\r2".
    EXPECT_EQ(f.Write("SetAcquisitionStart=1\r2"), 0);
    EXPECT_EQ(std::get<int32_t>(f.lastCommand), 1);
    EXPECT_EQ(f.Write(nullptr), -101);
}

TEST(TextCommands, ReadsAnswerFromRegistryLimitsOrSensor)
{
    struct Case {
        const char* text;
        int code;
        const char* answer;
    };
    // A Min/Max suffix reads the registry's limits, with or without "Get" and in any case. The
    // write-only setting fails without forwarding, and GetSensorThing is answered by the sensor.
    const Case cases[] = {
        {"GetExposureLimit", 0, "7"},
        {"exposurelimitMax", 0, "99"},
        {"GetExposureLimitMin", 0, "1"},
        {"GetAcquisitionStart", ResultNotReadable, nullptr},  // write-only: never forwarded
        {"GetSensorThing", 0, "42"},
        {"GetNothing", ResultNotFound, nullptr},
    };
    for (const auto& c : cases) {
        Fixture f;
        char buf[32];
        // Pre-filling with 'x' lets EXPECT_STREQ pass only if the answer was written together with
        // its terminator.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(f.Read(c.text, buf, sizeof buf), c.code) << c.text;
        if (c.answer) {
            EXPECT_STREQ(buf, c.answer) << c.text;
        }
    }
    Fixture f;
    char buf[8];
    // A separate fixture checks that the failed read of the write-only setting reached no
    // fall-back.
    EXPECT_EQ(f.Read("GetAcquisitionStart", buf, sizeof buf), ResultNotReadable);
    EXPECT_TRUE(f.forwardedReads.empty());
}

TEST(TextCommands, SettingWithoutLimitsEndsAtTheSensor)
{
    // The registry's setting has no limits, so the unchanged text goes to
    // the sensor; only a lower-case suffix asks the sensor for a limit.
    Fixture f;
    char buf[16];
    EXPECT_EQ(f.Read("GetGainMax", buf, sizeof buf), ResultNotFound);
    ASSERT_EQ(f.forwardedReads.size(), 1u);
    EXPECT_EQ(f.forwardedReads[0].first, "GetGainMax");
    EXPECT_EQ(f.forwardedReads[0].second, ValueType::Current);

    Fixture g;
    EXPECT_EQ(g.Read("GetGainmax", buf, sizeof buf), ResultNotFound);
    // Two reads are forwarded, and the second is "GetGain" as a Maximum read, with the lower-case
    // suffix removed.
    ASSERT_EQ(g.forwardedReads.size(), 2u);
    EXPECT_EQ(g.forwardedReads[1].first, "GetGain");
    EXPECT_EQ(g.forwardedReads[1].second, ValueType::Maximum);
}

TEST(TextCommands, ReadTextIsCutAtCarriageReturn)
{
    Fixture f;
    char buf[16];
    f.Read("GetSensorThing\rSetDeviceReset", buf, sizeof buf);
    for (const auto& r : f.forwardedReads) EXPECT_EQ(r.first.find('\r'), std::string::npos);
    EXPECT_STREQ(buf, "42");
}

TEST(TextCommands, AnswerCopyRule)
{
    Fixture f;
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // A size of 0 answers -101 and a negative size ResultInvalidArgument; neither touches the
    // buffer.
    EXPECT_EQ(f.Read("GetExposureLimit", buf, 0), -101);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(f.Read("GetExposureLimit", buf, -5), ResultInvalidArgument);
    EXPECT_EQ(buf[0], 'x');
    // Too small a buffer answers -104 and leaves an empty string, while a size of 4 fits "1.5"
    // plus its terminator.
    EXPECT_EQ(f.Read("GetGain", buf, 3), -104);  // "1.5" needs 4
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(f.Read("GetGain", buf, 4), 0);
    EXPECT_STREQ(buf, "1.5");
    EXPECT_EQ(f.Read(nullptr, buf, 4), -101);
    EXPECT_EQ(f.Read("GetGain", nullptr, 4), -101);
}

TEST(TextCommands, EmptyRegistryAnswersNotFoundWithoutForward)
{
    S empty;
    char buf[8];
    // With no fall-back, an unknown name answers ResultNotFound; a null registry answers
    // ResultNotSupported.
    EXPECT_EQ(TextCommands::Write(&empty, "SetX=1", {}), ResultNotFound);
    EXPECT_EQ(TextCommands::Read(&empty, "GetX", buf, sizeof buf, {}), ResultNotFound);
    EXPECT_EQ(TextCommands::Write(nullptr, "SetX=1", {}), ResultNotSupported);
}

}  // namespace
