/*
 * Tests LinearisationTable's database upload and the database buffer it holds. The Rig fixture
 * records each write the table makes and answers with a chosen code, and a global vector collects
 * the reported progress values. Uploads must send the command and the whole file in one write, and
 * must refuse missing, oversized and short-reading files without writing. The held database is
 * checked for replacement while a reader keeps a reference, and for saving to disk with its error
 * codes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sdk/control/LinearisationTable.h"
#include "tests/sdk/control/support/ControlTestSupport.h"
#include "tests/support/ExternalInput.h"

namespace {

struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp fills in the Xs in place; on failure path stays empty, which each test asserts
        // against before using it.
        char pattern[] = "/tmp/qtl_sdb_XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir()
    {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

// This is global because the progress callback is a plain function; Rig's constructor clears it,
// so each rig starts with no values.
std::vector<int> g_progress;
void Progress(uint16_t value)
{
    g_progress.push_back(value);
}

// A table whose writes are recorded and answered with code.
struct Rig {
    std::shared_ptr<SettingsInterface> registry = std::make_shared<SettingsInterface>();
    LinearisationTable table{registry};
    std::vector<std::string> writes;
    int code = 0;
    Rig()
    {
        g_progress.clear();
        table.SetWriteFunction([this](const uint8_t* bytes, uint32_t length) {
            writes.emplace_back(reinterpret_cast<const char*>(bytes), length);
            return code;
        });
    }
};

TEST(LinearisationTable, UploadSendsCommandAndFileInOneWrite)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string content(1000, '\0');
    // Byte i is i*7 truncated to char, so the file contains NULs, and any text-mode or
    // NUL-terminated handling would show up in the comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    const std::string file = dir.path + "/db.bin";
    std::ofstream(file, std::ios::binary) << content;

    Rig withProgress;
    EXPECT_EQ(withProgress.table.UploadDatabase(file.c_str(), Progress), 0);
    ASSERT_EQ(withProgress.writes.size(), 1u);
    // The single write is "SdbUpload=<size>\r" followed directly by the file bytes; progress is
    // reported once, as 100, after the write succeeds.
    EXPECT_EQ(withProgress.writes[0], "SdbUpload=1000\r" + content);
    EXPECT_EQ(g_progress, std::vector<int>{100});

    Rig without;  // the progress function is optional
    EXPECT_EQ(without.table.UploadDatabase(file.c_str(), nullptr), 0);
    EXPECT_EQ(without.writes.size(), 1u);

    // A failed write returns its code unchanged and reports no progress.
    for (int failure : {-2, -201}) {
        Rig failing;
        failing.code = failure;
        EXPECT_EQ(failing.table.UploadDatabase(file.c_str(), Progress), failure);
        EXPECT_TRUE(g_progress.empty());
    }
}

TEST(LinearisationTable, UploadRefusesFilesItCannotSendWhole)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    Rig rig;
    LogCapture log;
    const std::string missing = dir.path + "/missing.bin";
    EXPECT_EQ(rig.table.UploadDatabase(missing.c_str(), Progress), -401);
    EXPECT_TRUE(log.Contains("Could not open file " + missing));

    // Larger than a write can carry: refused before anything is read (the
    // file is sparse, so this costs no disk and no memory).
    const std::string huge = dir.path + "/huge.bin";
    const int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 3 << 30 is 3221225472 bytes, above the int range, so the upload refuses the file with -405
    // before reading it.
    ASSERT_EQ(ftruncate(fd, off_t{3} << 30), 0);
    close(fd);
    EXPECT_EQ(rig.table.UploadDatabase(huge.c_str(), Progress), -405);
    // 0x7fffffff - 14 is 2147483633, and "SdbUpload=2147483633\r" adds 21 bytes, so the write
    // would need 2147483654, which is past INT_MAX.
    const std::string edge = dir.path + "/edge.bin";
    std::filesystem::resize_file(huge, 0x7fffffffu - 14);  // fits an int, but not with its command
    std::filesystem::rename(huge, edge);
    EXPECT_EQ(rig.table.UploadDatabase(edge.c_str(), Progress), -405);
    // Neither oversized file produced a write or a progress value.
    EXPECT_TRUE(rig.writes.empty());
    EXPECT_TRUE(g_progress.empty());
}

TEST(LinearisationTable, UploadOfAShortReadSendsNothing)
{
    // A sysfs attribute claims a page but reads back a few bytes.
    const std::string path = "/sys/devices/system/cpu/online";
    QTL_REQUIRE_EXTERNAL_INPUT(QtlTestExternal::IsReadableFile(path), "no " << path << " (Linux sysfs) to read short");
    std::ifstream probe(path, std::ios::binary | std::ios::ate);
    const auto claimed = static_cast<std::streamoff>(probe.tellg());
    probe.seekg(0);
    std::string text((std::istreambuf_iterator<char>(probe)), std::istreambuf_iterator<char>());
    // The test needs a file whose reported size exceeds the bytes it yields; the upload must then
    // fail with -404 instead of sending a truncated database.
    QTL_REQUIRE_EXTERNAL_INPUT(claimed > static_cast<std::streamoff>(text.size()), path << " reads as long as it claims");
    Rig rig;
    EXPECT_EQ(rig.table.UploadDatabase(path.c_str(), Progress), -404);
    EXPECT_TRUE(rig.writes.empty());
}

TEST(LinearisationTable, HeldDatabaseIsReplacedAndSavedWithChecks)
{
    Rig rig;
    LogCapture log;
    // Nothing has been received yet, so there is no database to save and the save returns -202,
    // even to /dev/null.
    EXPECT_EQ(rig.table.SaveDatabaseToDisk("/dev/null").code, -202);
    const uint8_t first[] = {1, 2, 3}, second[] = {4, 5, 6, 7};
    rig.table.OnDatabaseData(first, 3);
    // Storing the first buffer replaces nothing, so no clearing is logged.
    EXPECT_EQ(log.Count("Clearing buffer of database"), 0u);
    auto held = rig.table.GetDatabase();
    rig.table.OnDatabaseData(second, 4);
    // A reader's copy outlives the swap; the buffer goes with the last reference.
    EXPECT_EQ(held->size, 3);
    EXPECT_EQ(held->bytes[2], 3);
    EXPECT_EQ(log.Count("Clearing buffer of database"), 0u);
    // Dropping the last reference to the first buffer logs its clearing exactly once.
    held.reset();
    EXPECT_EQ(log.Count("Clearing buffer of database"), 1u);
    EXPECT_EQ(rig.table.GetDatabase()->size, 4);

    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    EXPECT_TRUE(rig.table.SaveDatabaseToDisk(dir.path + "/db").Ok());
    std::ifstream in(dir.path + "/db", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, std::string("\4\5\6\7"));

    // The missing subdirectory makes file creation fail with -403 and a message naming the path.
    SettingResult r = rig.table.SaveDatabaseToDisk(dir.path + "/no/db");
    EXPECT_EQ(r.code, -403);
    EXPECT_EQ(r.message, "Couldn't create file " + dir.path + "/no/db");
    // /dev/full opens for writing but fails every write, so this checks that a write error also
    // gives -403.
    QTL_REQUIRE_EXTERNAL_INPUT(access("/dev/full", W_OK) == 0, "no writable /dev/full");
    r = rig.table.SaveDatabaseToDisk("/dev/full");
    EXPECT_EQ(r.code, -403);
}

}  // namespace
