/*
 * Tests the user set text format: taking a snapshot of a registry's settings, turning setting
 * values into JSON, dumping it compactly, parsing text back and converting members into setting
 * values. Snapshots keep only read-write settings, keyed by lowercased name and in name order. A
 * setting whose read fails is left out and logged once. The LogFile fixture points the shared
 * logger at a temporary file at debug level, so tests can count the lines that were logged.
 */
#include "sdk/control/UserSetFormat.h"

#include "sdk/foundation/SdkLogger.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace {

using Setting = SettingsInterface::BaseSetting;

std::shared_ptr<Setting> Local(AccessMode mode, SettingValue value) {
    return std::make_shared<SettingsInterface::LocalSetting>(mode, std::move(value));
}

// A read-write remote setting whose read always fails with -3 and whose write succeeds, used to
// check how a failed read is handled.
std::shared_ptr<Setting> Failing() {
    return std::make_shared<SettingsInterface::RemoteSetting>(
        AccessMode::RW, [](SettingValue&) { return SettingResult{-3, "timed out"}; },
        [](const SettingValue&) { return SettingResult{}; });
}

class LogFile {
public:
    LogFile() {
        char pattern[] = "/tmp/userset_log_XXXXXX";
        const int fd = mkstemp(pattern);
        // mkstemp creates the file and only its name is needed, so the descriptor is closed at
        // once; the logger then opens the path itself.
        if (fd >= 0) close(fd);
        path_ = pattern;
        EXPECT_TRUE(SdkLogger::Instance().OpenLogFile(path_));
        SdkLogger::Instance().SetLevel(SdkLogger::LevelDebug);
    }
    ~LogFile() {
        SdkLogger::Instance().CloseLogFile();
        std::remove(path_.c_str());
    }
    // Counts the lines that contain text, rereading the whole file on each call, so the count
    // covers everything logged since construction.
    size_t Count(const std::string& text) const {
        std::ifstream in(path_);
        size_t n = 0;
        for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    std::string path_;
};

TEST(UserSetFormat, WritesReadWriteSettingsCompactInNameOrder) {
    SettingsInterface registry;
    registry.AddSetting("b", Local(AccessMode::RW, std::string("x")));
    registry.AddSetting("A", Local(AccessMode::RW, int32_t{7}));
    registry.AddSetting("ReadOnly", Local(AccessMode::RO, int32_t{1}));
    registry.AddSetting("WriteOnly", Local(AccessMode::WO, int32_t{1}));

    // "A" is lowercased to "a" and the names are sorted; the read-only and write-only settings are
    // left out, and the output has no spaces.
    EXPECT_EQ(SerializeSettings(SnapshotSettings(registry)), std::optional<std::string>(R"({"a":7,"b":"x"})"));
}

TEST(UserSetFormat, ValueTable) {
    auto intrinsics = std::make_shared<IntrinsicCameraParameters>();
    intrinsics->focal_length_x = 2.5;
    intrinsics->alpha = 1.0;
    auto matrix = std::make_shared<cv::Matx44d>(cv::Matx44d::eye());
    (*matrix)(1, 2) = 0.5;
    const struct {
        SettingValue value;
        const char* text;
    } cases[] = {
        {std::monostate{}, "null"},
        {int32_t{-12}, "-12"},
        {3.0f, "3.0"},
        {0.5f, "0.5"},
        {0.1f, "0.10000000149011612"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {std::string("q\"\\\n\xC3\xA4"), R"("q\"\\\n)" "\xC3\xA4\""},
        {intrinsics, R"({"alpha":1.0,"focal_length_x":2.5,"focal_length_y":0.0,"k1":0.0,"k2":0.0,"k3":0.0,)"
                     R"("optical_center_x":0.0,"optical_center_y":0.0,"p1":0.0,"p2":0.0})"},
        {std::shared_ptr<IntrinsicCameraParameters>(), "null"},
        {matrix, R"({"m00":1.0,"m01":0.0,"m02":0.0,"m03":0.0,"m10":0.0,"m11":1.0,"m12":0.5,"m13":0.0,)"
                 R"("m20":0.0,"m21":0.0,"m22":1.0,"m23":0.0,"m30":0.0,"m31":0.0,"m32":0.0,"m33":1.0})"},
        {std::shared_ptr<cv::Matx44d>(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DumpJsonCompact(SettingValueToJson(c.value)), std::optional<std::string>(c.text)) << c.text;
    }
}

TEST(UserSetFormat, FailedGetIsLeftOutWithOneErrorLine) {
    LogFile log;
    SettingsInterface registry;
    registry.AddSetting("Broken", Failing());
    registry.AddSetting("Good", Local(AccessMode::RW, 1.0f));

    // The failing setting is logged under its lowercased name, and only the good setting remains
    // in the text.
    EXPECT_EQ(SerializeSettings(SnapshotSettings(registry)), std::optional<std::string>(R"({"good":1.0})"));
    EXPECT_EQ(log.Count("Couldn't serialize Setting broken"), 1u);
}

TEST(UserSetFormat, NoMemberGivesNullText) {
    SettingsInterface registry;
    registry.AddSetting("ro", Local(AccessMode::RO, int32_t{1}));
    // When no setting qualifies, the text is null rather than an empty object. The same holds when
    // the only read-write setting fails its read.
    EXPECT_EQ(SerializeSettings(SnapshotSettings(registry)), std::optional<std::string>("null"));

    LogFile log;
    registry.AddSetting("broken", Failing());
    EXPECT_EQ(SerializeSettings(SnapshotSettings(registry)), std::optional<std::string>("null"));
}

TEST(UserSetFormat, InvalidUtf8GivesNoText) {
    SettingsInterface registry;
    registry.AddSetting("ok", Local(AccessMode::RW, int32_t{1}));
    registry.AddSetting("text", Local(AccessMode::RW, std::string("\xFF\xFE")));
    // One string holding invalid UTF-8 spoils the whole text: the result is nullopt, not a text
    // without that member.
    EXPECT_EQ(SerializeSettings(SnapshotSettings(registry)), std::nullopt);
}

TEST(UserSetFormat, ParseRefusesWholeTextOnAnyFault) {
    // Empty text, trailing text, a second value, a trailing comma, a comment and a cut-off text
    // are each refused. Surrounding whitespace is allowed, and a bare null parses.
    for (const char* text : {"", "{\"a\":1} x", "{\"a\":1}{}", "{\"a\":1,}", "{/*c*/\"a\":1}", "{\"a\":"}) {
        EXPECT_FALSE(ParseUserSetText(text).has_value()) << text;
    }
    EXPECT_TRUE(ParseUserSetText(" \n{\"a\":1}\t ").has_value());
    EXPECT_TRUE(ParseUserSetText("null").has_value());
}

TEST(UserSetFormat, MembersReadInNameOrderWithConversions) {
    const auto parsed = ParseUserSetText(
        R"({"b":"x","a":4294967297,"n":-1,"f":0.1,"e":1e2,"z":null,"t":true,"o":{"alpha":1.0},"l":[1]})");
    ASSERT_TRUE(parsed.has_value());

    std::vector<std::string> order;
    std::vector<std::string> skipped;
    std::vector<std::string> unsupported;
    std::map<std::string, SettingValue> values;
    for (const auto& [name, member] : parsed->items()) {
        order.push_back(name);
        SettingValue value;
        switch (JsonToSettingValue(member, value)) {
        case UserSetMember::Value: values[name] = value; break;
        case UserSetMember::Null: skipped.push_back(name); break;
        case UserSetMember::Unsupported: unsupported.push_back(name); break;
        }
    }
    // Members come out sorted by name, whatever their order in the text.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "e", "f", "l", "n", "o", "t", "z"}));
    // 4294967297 is 2^32 + 1, so 1 is left.
    EXPECT_EQ(values["a"], SettingValue(int32_t{1}));  // wraps modulo 2^32
    EXPECT_EQ(values["b"], SettingValue(std::string("x")));
    // Numbers written with an exponent or a fraction become floats, and whole numbers such as -1
    // become int32. Booleans, objects and arrays are Unsupported, while null is a separate case so
    // callers can skip it.
    EXPECT_EQ(values["e"], SettingValue(100.0f));
    EXPECT_EQ(values["f"], SettingValue(0.1f));
    EXPECT_EQ(values["n"], SettingValue(int32_t{-1}));
    EXPECT_EQ(skipped, (std::vector<std::string>{"z"}));
    EXPECT_EQ(unsupported, (std::vector<std::string>{"l", "o", "t"}));
}

TEST(UserSetFormat, WrittenTextReadsBackToSameKinds) {
    SettingsInterface registry;
    registry.AddSetting("f", Local(AccessMode::RW, 0.1f));
    registry.AddSetting("i", Local(AccessMode::RW, int32_t{-5}));
    registry.AddSetting("s", Local(AccessMode::RW, std::string("s")));
    registry.AddSetting("w", Local(AccessMode::RW, 3.0f));
    const auto text = SerializeSettings(SnapshotSettings(registry));
    ASSERT_TRUE(text.has_value());
    const auto parsed = ParseUserSetText(*text);
    ASSERT_TRUE(parsed.has_value());
    for (const auto& [name, member] : parsed->items()) {
        SettingValue expected;
        ASSERT_TRUE(registry.GetSettingValue(name, expected).Ok());
        SettingValue value;
        ASSERT_EQ(JsonToSettingValue(member, value), UserSetMember::Value) << name;
        // Each member read back equals its setting's current value and kind; 3.0f stays a float
        // because it is written as 3.0, not 3.
        EXPECT_EQ(value, expected) << name;
    }
}

} // namespace
