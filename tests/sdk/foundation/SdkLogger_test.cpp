/*
 * Tests SdkLogger::Configure and related output. Under the temporary directory, Configure makes a
 * two-level private folder and writes a default config when none exists. The activatedebugfile,
 * activatedebugterminal and filename keys then decide whether a log file opens and whether lines
 * echo to the terminal. Other tests cover the file and coloured terminal line formats, level
 * filtering, refusal of symbolic links and a missing temporary directory. A fixture resets the
 * shared singleton around each test over a scratch directory whose LogFolder holds the config.
 */
#include "sdk/foundation/SdkLogger.h"
#include "support/ScratchTmpDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

class SdkLoggerTest : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    // The logger is a process-wide singleton, so without this reset an open file, terminal flag or
    // threshold would carry into the next test or case.
    static void Reset()
    {
        auto& log = SdkLogger::Instance();
        log.CloseLogFile();
        log.SetTerminalOutput(false);
        log.SetLevel(SdkLogger::LevelDebug);
    }

    // Runs Configure and returns what it printed.
    static std::string Configure(const char* address)
    {
        // Configure reports paths and failures only by printing, so stdout is captured around it.
        testing::internal::CaptureStdout();
        SdkLogger::Instance().Configure(address);
        return testing::internal::GetCapturedStdout();
    }

    void MakeFolders() { fs::create_directories(tmp.LogFolder()); }
    void WriteConfig(const std::string& text) { WriteFileText(tmp.LogFolder() + "QuelmarDebug.txt", text); }

    std::vector<std::string> LogFiles() const
    {
        // Every entry except the config file counts as a log file, and sorting by name gives a
        // fixed order.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp.LogFolder()))
            if (e.path().filename() != "QuelmarDebug.txt")
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchTmpDir tmp;
};

TEST_F(SdkLoggerTest, FirstRunCreatesPrivateFoldersAndDefaultConfigOnly)
{
    // On the first run no config exists, so Configure creates both folders with mode 0700 and
    // writes a default config with every option off.
    std::string out = Configure("10.0.0.1");
    EXPECT_THAT(out, HasSubstr("Read path for logging: " + tmp.Path()));
    EXPECT_THAT(out, HasSubstr("Path for logging successfully created:\n" + tmp.Path() + "/bruvik/quelmarsdk\n"));
    EXPECT_EQ(ReadFileText(tmp.LogFolder() + "QuelmarDebug.txt"),
              "activatedebugfile=0\nactivatedebugterminal=0\nfilename=\n");
    for (const std::string& dir : {tmp.Path() + "/bruvik", tmp.Path() + "/bruvik/quelmarsdk"}) {
        struct stat st;
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    EXPECT_TRUE(LogFiles().empty());
    EXPECT_FALSE(SdkLogger::Instance().IsTerminalOutputOn());

    // The second run finds the folders and config already there and still opens nothing.
    out = Configure("10.0.0.1");
    EXPECT_THAT(out, HasSubstr("Path for logging already exists:\n"));
    EXPECT_TRUE(LogFiles().empty());
    EXPECT_FALSE(SdkLogger::Instance().IsLogFileOpen());
    EXPECT_FALSE(SdkLogger::Instance().IsTerminalOutputOn());
}

TEST_F(SdkLoggerTest, ConfigurationChoosesOutputs)
{
    struct Case {
        const char* config;
        const char* address;
        std::string file; // expected log file; "default" = time stamp + address; "" = none
        bool terminal;
    };
    // From the cases: a later activatedebugfile=0 does not undo an earlier =1, and only the value
    // 1 enables. Keys match case-sensitively from the line start, and a key without = counts for
    // nothing. A CR after 1 still enables but stays in the filename. An empty filename or a null
    // address gives the default time-stamped name. A filename containing .. or a slash opens
    // nothing, as does the address ../../x. The value is split at the first =.
    const Case cases[] = {
        {"activatedebugfile=1\n", "192.0.2.10", "default", false},
        {"activatedebugfile=1\nactivatedebugfile=0\nfilename=my.log\n", "a", "my.log", false},
        {"filename=\nactivatedebugfile=1", "192.0.2.11", "default", false},
        {"activatedebugfile=1\r\nfilename=my.log\r\nactivatedebugterminal=1\r\n", "a", "my.log\r", true},
        {"activatedebugterminal=0\nactivatedebugfile=2\nfilename=x.log\n", "a", "", false},
        {"ActivateDebugFile=1\n activatedebugterminal=1\nactivatedebugfile\n", "a", "", false},
        {"activatedebugfile=1\n", nullptr, "default", false},
        {"activatedebugfile=1\nfilename=../escape.log\n", "a", "", false},
        {"activatedebugfile=1\nfilename=sub/x.log\n", "a", "", false},
        {"activatedebugfile=1\n", "../../x", "", false},
        {"filename=a=b.log\nactivatedebugfile=1\n", "a", "a=b.log", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        Reset();
        // Each case starts from fresh folders and a reset logger, so a file or flag left by the
        // previous case cannot satisfy this one.
        fs::remove_all(tmp.Path() + "/bruvik");
        MakeFolders();
        WriteConfig(c.config);
        std::string out = Configure(c.address);
        auto files = LogFiles();
        if (c.file.empty()) {
            EXPECT_TRUE(files.empty());
            EXPECT_FALSE(SdkLogger::Instance().IsLogFileOpen());
        } else if (c.file == "default") {
            ASSERT_EQ(files.size(), 1u);
            const std::string address = c.address ? c.address : "";
            // The address's dots are escaped before it is spliced in; a null address leaves
            // nothing between the last underscore and .log.
            std::regex name(R"(\d{4}-\d\d-\d\d_\d\d-\d\d_Quelmar_)" + std::regex_replace(address, std::regex(R"(\.)"), R"(\.)") + R"(\.log)");
            EXPECT_TRUE(std::regex_match(files[0], name)) << files[0];
            EXPECT_THAT(out, HasSubstr("Logging filename " + tmp.LogFolder() + files[0] + "\n"));
        } else {
            EXPECT_EQ(files, std::vector<std::string>{c.file});
        }
        EXPECT_EQ(SdkLogger::Instance().IsTerminalOutputOn(), c.terminal);
    }
}

TEST_F(SdkLoggerTest, SecondAddressOpensSecondFile)
{
    MakeFolders();
    WriteConfig("activatedebugfile=1\n");
    Configure("192.0.2.1");
    SdkLogger::Instance().LogInfo("first");
    Configure("192.0.2.2");
    SdkLogger::Instance().LogInfo("second");
    auto files = LogFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_THAT(ReadFileText(tmp.LogFolder() + files[0]), HasSubstr("first"));
    EXPECT_THAT(ReadFileText(tmp.LogFolder() + files[1]), HasSubstr("second"));
    // The first file is closed by the second Configure, so later lines reach only the second file.
    EXPECT_THAT(ReadFileText(tmp.LogFolder() + files[1]), testing::Not(HasSubstr("first")));
}

TEST_F(SdkLoggerTest, FileAndTerminalLineFormats)
{
    auto& log = SdkLogger::Instance();
    const std::string path = tmp.Path() + "/lines.log";
    ASSERT_TRUE(log.OpenLogFile(path));
    log.SetTerminalOutput(true);

    testing::internal::CaptureStdout();
    // LogInfo prints its text as given, with % sequences left as is, whereas Log expands its
    // format.
    log.LogInfo("100% %s %d");
    log.Log(SdkLogger::LevelWarn, "n=%d", 42);
    log.LogError("bad");
    log.LogDebug("dbg");
    // The expected output has no line for this call, so an empty message is dropped.
    log.Log(SdkLogger::LevelInfo, "%s", ""); // formats to nothing
    const std::string term = testing::internal::GetCapturedStdout();

    const std::string t = R"(\d\d:\d\d:\d\d\.\d{3})";
    // The file begins with a version header ending in LF alone, and each logged line ends in CRLF.
    // The terminal shows no header and wraps each tag in an ANSI colour escape: blue for info,
    // yellow for warn, red for error and green for debug.
    EXPECT_TRUE(std::regex_match(ReadFileText(path),
                                 std::regex("DLL VERSION: 1\\.0\\.0\n" + t + R"( \[INFO\]: 100% %s %d)" "\r\n" +
                                            t + R"( \[WARN\]: n=42)" "\r\n" + t + R"( \[ERROR\]: bad)" "\r\n" + t +
                                            R"( \[DEBUG\]: dbg)" "\r\n")))
        << ReadFileText(path);
    EXPECT_TRUE(std::regex_match(term, std::regex(t + " \033\\[34m \\[INFO\\]\033\\[0m: 100% %s %d\r\n" + t +
                                                  " \033\\[33m \\[WARN\\]\033\\[0m: n=42\r\n" + t +
                                                  " \033\\[31m \\[ERROR\\]\033\\[0m: bad\r\n" + t +
                                                  " \033\\[32m \\[DEBUG\\]\033\\[0m: dbg\r\n")))
        << term;
}

TEST_F(SdkLoggerTest, ThresholdFiltersLevels)
{
    auto& log = SdkLogger::Instance();
    const std::string path = tmp.Path() + "/threshold.log";
    ASSERT_TRUE(log.OpenLogFile(path));
    log.SetLevel(SdkLogger::LevelWarn);
    log.LogInfo("hidden");
    log.LogDebug("hidden");
    log.LogWarning("shown");
    // A negative threshold hides even errors.
    log.SetLevel(-1);
    log.LogError("hidden");
    const std::string text = ReadFileText(path);
    EXPECT_THAT(text, HasSubstr("[WARN]: shown"));
    EXPECT_THAT(text, testing::Not(HasSubstr("hidden")));
}

TEST_F(SdkLoggerTest, RefusesSymbolicLinks)
{
    // A link planted in the shared temporary directory must not redirect
    // folder creation or log output.
    const std::string elsewhere = tmp.Path() + "/elsewhere";
    fs::create_directories(elsewhere);
    fs::create_symlink(elsewhere, tmp.Path() + "/bruvik");
    // Here the parent log folder is itself a link, so Configure refuses it and creates nothing in
    // the linked-to directory.
    EXPECT_THAT(Configure("a"), HasSubstr("Refusing path for logging"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    fs::remove(tmp.Path() + "/bruvik");

    MakeFolders();
    const std::string target = elsewhere + "/config";
    WriteFileText(target, "activatedebugfile=1\n");
    fs::create_symlink(target, tmp.LogFolder() + "QuelmarDebug.txt");
    // Here the config file is a link to a file that would enable logging; it is reported as
    // unopenable and no log opens.
    EXPECT_THAT(Configure("a"), HasSubstr("Could not open file " + tmp.LogFolder() + "QuelmarDebug.txt\n"));
    EXPECT_FALSE(SdkLogger::Instance().IsLogFileOpen());

    const std::string victim = elsewhere + "/victim";
    WriteFileText(victim, "keep");
    fs::create_symlink(victim, tmp.Path() + "/link.log");
    // OpenLogFile fails on a link rather than writing its header into the link's target.
    EXPECT_FALSE(SdkLogger::Instance().OpenLogFile(tmp.Path() + "/link.log"));
    EXPECT_EQ(ReadFileText(victim), "keep");
}

TEST_F(SdkLoggerTest, MissingTemporaryDirectoryEndsQuietly)
{
    // TMPDIR names a directory that does not exist; Configure reports this and does not create it.
    setenv("TMPDIR", (tmp.Path() + "/absent").c_str(), 1);
    std::string out = Configure("a");
    EXPECT_THAT(out, HasSubstr("Could not read path for logging"));
    EXPECT_FALSE(fs::exists(tmp.Path() + "/absent"));
}

} // namespace
