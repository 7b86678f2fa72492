/*
 * Tests UserSetHandler, which serves user set commands through a settings registry. It loads a
 * user set from a string, a file or a device slot, saves one to a string, a file or a slot,
 * reports the current slot and resets the device to the default slot. The Rig fixture registers
 * read-write settings backed by a value map that record each write, and slot callbacks that record
 * reads. A load applies members in name order over three passes, so a member refused in one pass
 * can succeed after another member is set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "sdk/control/UserSetHandler.h"
#include "sdk/foundation/JsonNesting.h"
#include "tests/sdk/control/support/ControlTestSupport.h"

namespace {

using S = SettingsInterface;

struct TempDir {
    std::string path;
    TempDir()
    {
        char pattern[] = "/tmp/qtl_userset_XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir()
    {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

// Reads the whole file as text; a missing file gives an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A registry with the handler, and read-write settings whose writes are
// recorded; "a" is refused until "b" holds 1.
struct Rig {
    std::shared_ptr<SettingsInterface> registry = std::make_shared<SettingsInterface>();
    std::shared_ptr<UserSetHandler> handler = std::make_shared<UserSetHandler>(registry);
    std::map<std::string, SettingValue> values;
    std::vector<std::string> writes;
    std::map<int, std::string> slots;
    std::vector<int> reads;

    Rig()
    {
        AddRw("a", [this](const SettingValue& v) -> SettingResult {
            // Writing "a" succeeds only once values["b"] is 1, which gives a member whose success
            // depends on the order of passes.
            if (values["b"] != SettingValue(int32_t{1})) return {-102, "b first"};
            values["a"] = v;
            return {};
        });
        AddRw("b", nullptr);
        AddRw("text", nullptr);
        // The slot read returns -3 for any slot with no stored text, which the tests use as a
        // failed load.
        handler->SetUserSetFileReadCallback([this](int index, std::string& payload, int) -> SettingResult {
            reads.push_back(index);
            const auto it = slots.find(index);
            if (it == slots.end()) return {-3, "no data"};
            payload = it->second;
            return {};
        });
        handler->SetUserSetFileWriteCallback([this](int index, const std::string& payload, int) {
            slots[index] = payload;
            return SettingResult{};
        });
    }

    void AddRw(const std::string& name, std::function<SettingResult(const SettingValue&)> set)
    {
        // Each setting starts at int32 0, so a save made before anything is set writes 0 for it.
        values[name] = int32_t{0};
        registry->AddSetting(name, std::make_shared<S::RemoteSetting>(
                                       AccessMode::RW,
                                       [this, name](SettingValue& v) {
                                           v = values[name];
                                           return SettingResult{};
                                       },
                                       [this, name, set](const SettingValue& v) {
                                           writes.push_back(name);
                                           // A custom setter decides the result and stores the
                                           // value itself; without one, the value is stored
                                           // directly and the write succeeds.
                                           if (set) return set(v);
                                           values[name] = v;
                                           return SettingResult{};
                                       }));
    }
    // Write-only or read-only settings that count what reaches them.
    int Counter(const std::string& name, AccessMode mode)
    {
        // The read and write callbacks both increment the counter, so any access shows; the
        // returned index is the counter's position in counters.
        auto count = std::make_shared<int>(0);
        counters.push_back(count);
        registry->AddSetting(name, std::make_shared<S::RemoteSetting>(
                                       mode, [count](SettingValue& v) { ++*count; v = int32_t{0}; return SettingResult{}; },
                                       [count](const SettingValue&) { ++*count; return SettingResult{}; }),
                             true);
        return static_cast<int>(counters.size() - 1);
    }
    std::vector<std::shared_ptr<int>> counters;

    SettingResult Write(const std::string& name, const SettingValue& v) { return registry->SetSettingValue(name, v); }
    SettingResult Read(const std::string& name, SettingValue& v) { return registry->GetSettingValue(name, v); }
};

TEST(UserSetHandler, ForceJsonExtension)
{
    const std::pair<const char*, const char*> table[] = {
        {"set", "set.json"},       {"a/b.txt", "a/b.json"},     {"a.JSON", "a.json"},
        {"a.tar.gz", "a.tar.json"}, {"a.json", "a.json"},        {"dir.d/cfg", "dir.d/cfg.json"},
    };
    // The part after the last dot of the file name is replaced by json, and an upper-case JSON is
    // lowercased. A dot in a directory name is not an extension, so "dir.d/cfg" has .json
    // appended.
    for (const auto& [in, out] : table) EXPECT_EQ(UserSetHandler::ForceJsonExtension(in), out) << in;
}

TEST(UserSetHandler, ThreePassesLetAMemberSucceedAfterAnother)
{
    Rig rig;
    LogCapture log;
    // "a" comes first in name order and needs "b": the second pass sets it.
    ASSERT_TRUE(rig.Write("LoadUserSetFromString", std::string("{\"b\":1,\"a\":5}")).Ok());
    // In pass one "a" is refused and "b" is set; in pass two "a" succeeds. Members already applied
    // are not written again, so there are three writes and one logged failure.
    EXPECT_EQ(rig.writes, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(rig.values["a"], SettingValue(int32_t{5}));
    EXPECT_EQ(log.Count("Loading user set failed for feature a: b first"), 1u);
    EXPECT_FALSE(log.Contains("The UserSetFile contains invalid elements"));
}

TEST(UserSetHandler, MembersThatNeverApplyAreLoggedEachPassAndDoNotFailTheLoad)
{
    struct Case {
        const char* text;
        const char* line;
    } table[] = {
        {"{\"nosuch\":1}", "Loading user set failed for feature nosuch: nosuch not found in FeatureMap"},
        {"{\"b\":true}", "Loading user set unsupported type for feature b"},
        {"{\"b\":{\"x\":1}}", "Loading user set unsupported type for feature b"},
        {"[7]", "Loading user set failed for feature 0: 0 not found in FeatureMap"},
    };
    for (const Case& c : table) {
        Rig rig;
        LogCapture log;
        EXPECT_TRUE(rig.Write("LoadUserSetFromString", std::string(c.text)).Ok()) << c.text;
        // A member that never applies is retried in each of the three passes, so its line is
        // logged three times, with one summary line for invalid elements, yet the load still
        // returns success. With an array at the top level, members are named by their index, here
        // "0".
        EXPECT_EQ(log.Count(c.line), 3u) << c.text << "\n" << log.Text();
        EXPECT_EQ(log.Count("The UserSetFile contains invalid elements and could not be loaded"), 1u) << c.text;
        EXPECT_TRUE(rig.writes.empty()) << c.text;
    }
}

TEST(UserSetHandler, OnlyExistingReadWriteSettingsAreApplied)
{
    Rig rig;
    const int fileWriter = rig.Counter("SaveLastGenDCContainer", AccessMode::WO);
    const int command = rig.Counter("AcquisitionStart", AccessMode::WO);
    const int readOnly = rig.Counter("Width", AccessMode::RO);
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    LogCapture log;
    rig.slots[2] = "{\"b\":4}";
    // Commands, file writers, slot and string loads, read-only values: none
    // runs, each is a failed member.
    const std::string text = "{\"acquisitionstart\":\"\",\"savelastgendccontainer\":\"" + dir.path +
                             "/x\",\"usersetload\":2,\"loadusersetfromstring\":\"{\\\"b\\\":9}\","
                             "\"saveusersettodisk\":\"" + dir.path + "/y\",\"width\":3,\"text\":\"t\"}";
    ASSERT_TRUE(rig.Write("LoadUserSetFromString", text).Ok());
    EXPECT_EQ(*rig.counters[fileWriter], 0);
    EXPECT_EQ(*rig.counters[command], 0);
    EXPECT_EQ(*rig.counters[readOnly], 0);
    EXPECT_TRUE(rig.reads.empty());
    EXPECT_EQ(rig.values["b"], SettingValue(int32_t{0}));
    EXPECT_EQ(rig.writes, std::vector<std::string>{"text"});
    EXPECT_EQ(log.Count("Loading user set failed for feature savelastgendccontainer: "
                        "Feature not applicable in a user set."),
              3u);
    EXPECT_EQ(log.Count("Loading user set failed for feature usersetload: Feature not applicable in a user set."),
              3u);
    // The directory stayed empty, so neither path in the text was written to.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(UserSetHandler, SkipSetIsExactAndNullIsIgnored)
{
    Rig rig;
    rig.AddRw("usersetdefault", nullptr);
    LogCapture log;
    // "usersetdefault" in lowercase is skipped without a log line, and a null member is ignored,
    // so nothing is written.
    ASSERT_TRUE(rig.Write("LoadUserSetFromString", std::string("{\"usersetdefault\":3,\"b\":null}")).Ok());
    EXPECT_TRUE(rig.writes.empty());
    // In capitals it is not skipped and reaches the same setting.
    ASSERT_TRUE(rig.Write("LoadUserSetFromString", std::string("{\"UserSetDefault\":3}")).Ok());
    EXPECT_EQ(rig.values["usersetdefault"], SettingValue(int32_t{3}));
    // An empty object, a null and an empty array with surrounding spaces each apply nothing and
    // log nothing.
    for (const char* empty : {"{}", "null", " [] "}) {
        EXPECT_TRUE(rig.Write("LoadUserSetFromString", std::string(empty)).Ok()) << empty;
    }
    EXPECT_EQ(rig.writes.size(), 1u);
    EXPECT_EQ(log.Count("Loading user set"), 0u);
    // Trailing content makes the parse fail, so ApplyUserSet returns -405 before any member is
    // written.
    const SettingResult bad = rig.handler->ApplyUserSet("{\"b\":1} x");
    EXPECT_EQ(bad.code, -405);
    EXPECT_EQ(bad.message, "Failed to parse user set payload");
    EXPECT_EQ(rig.writes.size(), 1u);
}

TEST(UserSetHandler, SlotsAndTheCurrentUserSet)
{
    Rig rig;
    SettingValue v;
    SettingResult r = rig.Read("UserSetCurrent", v);
    // UserSetCurrent reports -202 until a slot load succeeds.
    EXPECT_EQ(r.code, -202);
    EXPECT_EQ(r.message, "Current user set is not available, yet.");

    rig.values["b"] = int32_t{1};
    ASSERT_TRUE(rig.Write("UserSetSave", int32_t{3}).Ok());
    // The slot receives the compact snapshot of the rig's three read-write settings in name order.
    EXPECT_EQ(rig.slots[3], "{\"a\":0,\"b\":1,\"text\":0}");
    EXPECT_EQ(rig.Read("UserSetCurrent", v).code, -202);  // a save is no load

    rig.slots[2] = "{\"b\":7}";
    // A float slot number is accepted and truncated, so 2.9 loads slot 2 and makes 2 the current
    // set.
    ASSERT_TRUE(rig.Write("UserSetLoad", 2.9f).Ok());
    EXPECT_EQ(rig.reads, std::vector<int>{2});
    EXPECT_EQ(rig.values["b"], SettingValue(int32_t{7}));
    ASSERT_TRUE(rig.Read("UserSetCurrent", v).Ok());
    EXPECT_EQ(v, SettingValue(int32_t{2}));

    // A string is refused with -103 even when it holds a number, and an empty value is refused for
    // a save as well.
    r = rig.Write("UserSetLoad", std::string("2"));
    EXPECT_EQ(r.code, -103);
    EXPECT_EQ(r.message, "Wrong argument type. Integer expected.");
    EXPECT_EQ(rig.Write("UserSetSave", SettingValue{}).code, -103);
    // A failed load keeps the current slot.
    EXPECT_EQ(rig.Write("UserSetLoad", int32_t{9}).code, -3);
    ASSERT_TRUE(rig.Read("UserSetCurrent", v).Ok());
    EXPECT_EQ(v, SettingValue(int32_t{2}));

    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_TRUE(rig.Write("SaveUserSetToDisk", dir.path + "/cfg").Ok());
    ASSERT_TRUE(rig.Write("LoadUserSetFromDisk", dir.path + "/cfg").Ok());
    // A load from disk clears the current slot, so UserSetCurrent reports -202 again.
    EXPECT_EQ(rig.Read("UserSetCurrent", v).code, -202);
}

TEST(UserSetHandler, FilesGetAJsonExtensionAndReportTheirFailures)
{
    Rig rig;
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    rig.values["text"] = std::string("caf\xc3\xa9");
    SettingValue text;
    // Reading SaveUserSetToString gives the snapshot text, which each saved file must equal byte
    // for byte.
    ASSERT_TRUE(rig.Read("SaveUserSetToString", text).Ok());
    const std::pair<const char*, const char*> table[] = {
        {"set", "set.json"}, {"b.txt", "b.json"}, {"a.JSON", "a.json"}, {"a.tar.gz", "a.tar.json"}, {"a.json", "a.json"}};
    for (const auto& [given, written] : table) {
        ASSERT_TRUE(rig.Write("SaveUserSetToDisk", dir.path + "/" + given).Ok()) << given;
        EXPECT_EQ(ReadAll(dir.path + "/" + written), std::get<std::string>(text)) << given;
        rig.values["text"] = std::string("changed");
        // The load gets the same given name and forces the same extension, so it reads the file
        // just saved and restores the saved text.
        ASSERT_TRUE(rig.Write("LoadUserSetFromDisk", dir.path + "/" + given).Ok()) << given;
        EXPECT_EQ(rig.values["text"], SettingValue(std::string("caf\xc3\xa9"))) << given;
    }
    SettingResult r = rig.handler->SaveUserSetToDisk(dir.path + "/missing/cfg");
    EXPECT_EQ(r.code, -403);
    // The message names the path after the extension has been forced.
    EXPECT_EQ(r.message, "Error on saving User Set. Could not create file " + dir.path + "/missing/cfg.json");
    r = rig.handler->LoadUserSetFromDisk(dir.path + "/none.txt");
    EXPECT_EQ(r.code, -404);
    EXPECT_EQ(r.message, "Error on loading User Set. Could not open file " + dir.path + "/none.json");
    std::ofstream(dir.path + "/empty.json").close();
    // The empty file opens but does not parse, which gives -405.
    r = rig.handler->LoadUserSetFromDisk(dir.path + "/empty");
    EXPECT_EQ(r.code, -405);
    EXPECT_EQ(r.message, "Failed to parse user set payload");
    r = rig.Write("LoadUserSetFromDisk", int32_t{1});
    EXPECT_EQ(r.code, -103);
    // The expected message ends in a space, so the comparison has to keep it.
    EXPECT_EQ(r.message, "Wrong argument type. String expected. ");
}

// A caller's text or a file nested a few hundred thousand levels deep used to
// overflow the stack while its members were copied; a directory threw out of
// the setting write and a FIFO blocked it.
TEST(UserSetHandler, DeepTextsAndSpecialFilesAreRefusedWithoutHarm)
{
    Rig rig;
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // The object is one level, its member "deep" the rest.
    const auto nested = [](size_t depth) {
        // nested(d) is one object level plus d-1 brackets, d levels in all. At kMaxJsonDepth it
        // parses: "deep" is an unsupported member, logged in each of the three passes, while "b"
        // is still applied.
        return R"({"b":1,"deep":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    {
        LogCapture log;
        EXPECT_TRUE(rig.Write("LoadUserSetFromString", nested(kMaxJsonDepth)).Ok());
        EXPECT_EQ(rig.values["b"], SettingValue(int32_t{1}));
        EXPECT_EQ(log.Count("Loading user set unsupported type for feature deep"), 3u) << log.Text();
    }
    rig.values["b"] = int32_t{0};
    const std::string tooDeep = "Failed to parse user set payload: JSON nested deeper than 512 levels";
    // One level more, or 300000 levels, is refused whole with -405 and a message giving the 512
    // limit, and "b" is not applied.
    for (const size_t depth : {kMaxJsonDepth + 1, size_t{300000}}) {
        const SettingResult r = rig.Write("LoadUserSetFromString", nested(depth));
        EXPECT_EQ(r.code, -405) << depth;
        EXPECT_EQ(r.message, tooDeep) << depth;
    }
    // The same depth limit holds for file contents.
    std::ofstream(dir.path + "/deep.json") << nested(300000);
    SettingResult r = rig.Write("LoadUserSetFromDisk", dir.path + "/deep");
    EXPECT_EQ(r.code, -405);
    EXPECT_EQ(r.message, tooDeep);
    EXPECT_EQ(rig.values["b"], SettingValue(int32_t{0}));

    // Only regular files are read.
    ASSERT_EQ(mkdir((dir.path + "/folder.json").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir.path + "/pipe.json").c_str(), 0600), 0);
    // A directory and a FIFO with a .json name are each refused with -404 as if missing, and the
    // load returns instead of waiting on the FIFO.
    for (const char* name : {"folder", "pipe"}) {
        r = rig.Write("LoadUserSetFromDisk", dir.path + "/" + name);
        EXPECT_EQ(r.code, -404) << name;
        EXPECT_EQ(r.message, "Error on loading User Set. Could not open file " + dir.path + "/" + name + ".json");
    }
}

TEST(UserSetHandler, DeviceResetLoadsTheDefaultSlotAndTakesNoValue)
{
    Rig rig;
    // Without a setting named usersetdefault there is no default slot to load, which gives -202.
    SettingResult r = rig.Write("DeviceReset", SettingValue{});
    EXPECT_EQ(r.code, -202);
    EXPECT_EQ(r.message, "Default user set ID is not available.");
    rig.AddRw("usersetdefault", nullptr);
    rig.values["usersetdefault"] = int32_t{1};
    rig.slots[1] = "{\"b\":5}";
    // The name matches case-insensitively. The reset reads the slot held by usersetdefault, here
    // 1, and applies its "b".
    ASSERT_TRUE(rig.Write("devicereset", SettingValue{}).Ok());
    EXPECT_EQ(rig.reads, std::vector<int>{1});
    EXPECT_EQ(rig.values["b"], SettingValue(int32_t{5}));
    // Any value is refused with -103 before a slot is read, so reads stays at one.
    r = rig.Write("devicereset", int32_t{1});
    EXPECT_EQ(r.code, -103);
    EXPECT_EQ(r.message, "Wrong argument type. No argument expected.");
    EXPECT_EQ(rig.reads.size(), 1u);
}

}  // namespace
