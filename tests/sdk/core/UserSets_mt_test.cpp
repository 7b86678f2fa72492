// User sets and the sensor database through the SDK's C functions against
// the emulated sensor: the default user set at connect, slots, strings and
// the database moving both ways.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/QuelmarSdk.h"
#include "tests/sdk/core/support/DiscoveryTestSupport.h"
#include "tests/sdk/core/support/EmulatedSensor.h"
#include "tests/support/ExternalInput.h"
#include "tools/sensor-emulator/EmuDescriptor.h"
#include "tools/sensor-emulator/EmuOwnFraming.h"

namespace {

using Clock = std::chrono::steady_clock;
using EmuDescriptor::Kind;

// Polls pred every 2 ms until the deadline, then checks it once more, so a condition met at the
// last moment still counts.
template <class Pred>
bool WaitFor(Pred pred, int ms = kPatienceMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp fills in the XXXXXX in place; on failure path stays empty, which each test
        // asserts against.
        char pattern[] = "/tmp/qtl_usersets_XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir()
    {
        // Removes the directory together with everything a test wrote into it.
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Read(SensorHandle_t* h, const std::string& query, int* code = nullptr)
{
    // 256 KiB (1 << 18), room for the 65535-byte user sets read below.
    std::vector<char> buffer(1 << 18);
    const int r = Quelmar_ReadData(h, query.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    if (code) *code = r;
    // Any nonzero code yields an empty string; callers that need the code pass code.
    return r == 0 ? std::string(buffer.data()) : std::string();
}

std::string Feature(SensorEmulator& e, const std::string& name)
{
    std::string v;
    e.ControlPort().GetFeatureValue(name, v);
    return v;
}

size_t CountPrefixed(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        // Counts lines starting with prefix; lines shorter than prefix do not match.
        return l.compare(0, prefix.size(), prefix) == 0;
    }));
}

// Indices of each wanted line in lines, in order (npos when missing).
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    // Each wanted line is searched for after the previous match, so true means all of them appear
    // in this order, possibly with other lines in between.
    auto at = lines.begin();
    for (const std::string& w : wanted) {
        at = std::find(at, lines.end(), w);
        if (at == lines.end()) return false;
        ++at;
    }
    return true;
}

// The emulated sensor with an added read-write text feature ("UserLabel"),
// listed in its descriptor, so that user sets can be made large.
struct Rig {
    // Built with false, so the sensor streams no scans unless asked.
    EmulatedSensor sensor{false};
    SensorHandle_t* handle = nullptr;

    explicit Rig(const std::string& label = "lab")
    {
        if (!sensor.Ok()) return;
        auto features = EmuDescriptor::DefaultFeatures();
        features.push_back({"UserLabel", Kind::String, label, "", "", "RW"});
        sensor->ControlPort().SetFeatures(features);
        // The descriptor is rebuilt from the same list, so the SDK sees UserLabel when it reads
        // the descriptor at connect.
        sensor->ControlPort().SetDescriptor(EmuDescriptor::Build(features));
    }
    bool Connect()
    {
        handle = Quelmar_Connect(sensor.Address().c_str(), 5000);
        return handle != nullptr;
    }
    ~Rig()
    {
        if (handle) Quelmar_Disconnect(handle);
    }
    EmuControlPort& Port() { return sensor->ControlPort(); }
    EmuUserSets& Sets() { return sensor->ControlPort().UserSets(); }
};

TEST(UserSetsOverSdk, ConnectLoadsTheDefaultSlotAndWritesItsMembers)
{
    Rig rig;
    ASSERT_TRUE(rig.sensor.Ok());
    // Default slot 2 holds LedPattern and a lower-case gain. Connecting must read the default,
    // load slot 2 and write both members as Set lines.
    rig.Port().SetFeature({"UserSetDefault", Kind::Int, "2", "0", "3", "RW"});
    rig.Sets().SetSlot(2, "{\"LedPattern\":5,\"gain\":3}");
    ASSERT_TRUE(rig.Connect());
    EXPECT_TRUE(InOrder(rig.Port().GetLines(),
                        {"GetXmlDescriptor", "SetGenDCDataStream=1", "GetUserSetDefault", "UserSetFileLoad=2",
                         "SetLedPattern=5", "SetGain=3"}));
    EXPECT_EQ(Feature(*rig.sensor, "Gain"), "3");
    // After the load the SDK reports slot 2 as the current user set.
    EXPECT_EQ(Read(rig.handle, "GetUserSetCurrent"), "2");
}

TEST(UserSetsOverSdk, AFailedDefaultLoadIsOnlyLogged)
{
    Rig rig;
    ASSERT_TRUE(rig.sensor.Ok());
    rig.Sets().ClearSlot(0);
    SdkLogCapture log;
    ASSERT_TRUE(rig.Connect());
    int status = 0;
    EXPECT_EQ(Quelmar_GetSensorStatus(rig.handle, &status), 0);
    // The connection still comes up with status 1, even though default slot 0 is empty.
    EXPECT_EQ(status, 1);
    // The failed default load is logged exactly once.
    EXPECT_EQ(log.Matching("Initialization of user sets failed").size(), 1u);
    int code = 0;
    Read(rig.handle, "GetUserSetCurrent", &code);
    // No set was loaded, so the current user set is unavailable and the read answers -202.
    EXPECT_EQ(code, -202);
}

TEST(UserSetsOverSdk, SaveToASlotAndLoadItBack)
{
    Rig rig;
    ASSERT_TRUE(rig.sensor.Ok());
    ASSERT_TRUE(rig.Connect());
    const std::string saved = Read(rig.handle, "GetSaveUserSetToString");
    // The saved string is a JSON object with lower-case keys, and it leaves out usersetcurrent.
    ASSERT_EQ(saved.compare(0, 1, "{"), 0) << saved;
    EXPECT_NE(saved.find("\"userlabel\":\"lab\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("usersetcurrent"), std::string::npos);

    ASSERT_EQ(Quelmar_WriteData(rig.handle, "UserSetSave=3"), 0);
    std::string slot;
    ASSERT_TRUE(rig.Sets().GetSlot(3, slot));
    // Saving to slot 3 stores exactly the string GetSaveUserSetToString returned.
    EXPECT_EQ(slot, saved);

    ASSERT_EQ(Quelmar_WriteData(rig.handle, "SetGain=9"), 0);
    ASSERT_EQ(Quelmar_WriteData(rig.handle, "SetUserLabel=other"), 0);
    // Loading slot 3 restores gain 1 and the label. A value that is not a number answers -103.
    ASSERT_EQ(Quelmar_WriteData(rig.handle, "UserSetLoad=3.9"), 0);  // truncated to slot 3
    EXPECT_EQ(Feature(*rig.sensor, "Gain"), "1");
    EXPECT_EQ(Feature(*rig.sensor, "UserLabel"), "lab");
    EXPECT_EQ(Read(rig.handle, "GetUserSetCurrent"), "3");
    EXPECT_EQ(Quelmar_WriteData(rig.handle, "UserSetLoad=three"), -103);

    // Data before the answer, and data twice: the second finds no reader.
    SdkLogCapture log;
    rig.Sets().SetSlot(1, "{\"gain\":4}");
    rig.Sets().SetLoadData(EmuUserSets::LoadData::BeforeAnswer);
    ASSERT_EQ(Quelmar_WriteData(rig.handle, "UserSetLoad=1"), 0);
    // Slot data arriving before the command's answer is still applied.
    EXPECT_EQ(Feature(*rig.sensor, "Gain"), "4");
    rig.Sets().SetLoadData(EmuUserSets::LoadData::Twice);
    ASSERT_EQ(Quelmar_WriteData(rig.handle, "UserSetLoad=3"), 0);
    EXPECT_EQ(Feature(*rig.sensor, "Gain"), "1");
    EXPECT_TRUE(WaitFor([&] { return !log.Matching("COULD NOT HANDLE USER SET RESPONSE").empty(); }));
    // An empty slot answers a failure, which the load passes on.
    EXPECT_NE(Quelmar_WriteData(rig.handle, "UserSetLoad=7"), 0);
    // The failed load leaves the current set at 3.
    EXPECT_EQ(Read(rig.handle, "GetUserSetCurrent"), "3");
}

TEST(UserSetsOverSdk, LargeSavesGoOutWholeToASlowReaderAndTooLargeOnesNotAtAll)
{
    // A user set of exactly the slot limit: the label fills it up.
    std::string probe;
    {
        Rig small("x");
        ASSERT_TRUE(small.sensor.Ok());
        ASSERT_TRUE(small.Connect());
        probe = Read(small.handle, "GetSaveUserSetToString");
        ASSERT_FALSE(probe.empty());
    }
    // probe carries a 1-character label, so a label of fill characters makes the save exactly
    // 65535 bytes. For example, a 200-byte probe gives fill 65336, and 200 − 1 + 65336 = 65535.
    const size_t fill = 65535 - probe.size() + 1;
    {
        Rig rig(std::string(fill, 'L'));
        ASSERT_TRUE(rig.sensor.Ok());
        ASSERT_TRUE(rig.Connect());
        const std::string saved = Read(rig.handle, "GetSaveUserSetToString");
        ASSERT_EQ(saved.size(), 65535u);
        // The emulator reads in 4096-byte chunks, so the save must go out across many reads.
        rig.Port().Io().SetReadChunk(4096, 1);
        ASSERT_EQ(Quelmar_WriteData(rig.handle, "UserSetSave=1"), 0);
        // The announced length, 65555, is 20 more than the 65535-byte user set.
        EXPECT_EQ(rig.Port().CountLines("UserSetFileSave_1=65555"), 1u);
        std::string slot;
        ASSERT_TRUE(rig.Sets().GetSlot(1, slot));
        EXPECT_EQ(slot, saved);
        // No malformed frames reached the emulator while the large save was assembled.
        EXPECT_EQ(rig.Sets().CountBadFrames(), 0u);
    }
    // One byte more: refused before anything is sent.
    Rig rig(std::string(fill + 1, 'L'));
    ASSERT_TRUE(rig.sensor.Ok());
    ASSERT_TRUE(rig.Connect());
    rig.Port().ClearLines();
    // 65536 bytes exceed the limit, so the save answers -405, sends no UserSetFileSave line and
    // leaves slot 2 empty.
    EXPECT_EQ(Quelmar_WriteData(rig.handle, "UserSetSave=2"), -405);
    EXPECT_EQ(CountPrefixed(rig.Port().GetLines(), "UserSetFileSave"), 0u);
    std::string slot;
    EXPECT_FALSE(rig.Sets().GetSlot(2, slot));
}

TEST(UserSetsOverSdk, UserSetsNeverRunCommandsOrWriteFiles)
{
    Rig rig;
    ASSERT_TRUE(rig.sensor.Ok());
    ASSERT_TRUE(rig.Connect());
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());

    // A slot that names itself is loaded once.
    rig.Sets().SetSlot(1, "{\"gain\":2,\"usersetload\":1}");
    rig.Port().ClearLines();
    ASSERT_EQ(Quelmar_WriteData(rig.handle, "UserSetLoad=1"), 0);
    // Loading slot 1, whose data names usersetload, sends a single load command.
    EXPECT_EQ(rig.Port().CountLines("UserSetFileLoad=1"), 1u);
    EXPECT_EQ(Feature(*rig.sensor, "Gain"), "2");

    // A string naming file writers, slot saves and commands: none runs.
    const std::string text = "LoadUserSetFromString={\"acquisitionstart\":\"\",\"devicereset\":\"\","
                             "\"gain\":5,\"savelastgendccontainer\":\"" + dir.path + "/c.gendc\","
                             "\"saveusersettodisk\":\"" + dir.path + "/u\",\"sdbdownload\":\"" + dir.path +
                             "/d\",\"usersetsave\":2}";
    rig.Port().ClearLines();
    ASSERT_EQ(Quelmar_WriteData(rig.handle, text.c_str()), 0);
    // Of all the members only gain is written. Commands, slot saves and file-writing keys are
    // dropped, so the directory stays empty and no save happens.
    EXPECT_EQ(rig.Port().GetLines(), std::vector<std::string>{"SetGain=5"});
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    std::string slot;
    EXPECT_FALSE(rig.Sets().GetSlot(2, slot));
    EXPECT_EQ(rig.Sets().CountSaves(), 0u);
}

TEST(UserSetsOverSdk, DeviceResetResetsTheSensorThenLoadsTheDefault)
{
    Rig rig;
    ASSERT_TRUE(rig.sensor.Ok());
    ASSERT_TRUE(rig.Connect());
    rig.Sets().SetSlot(0, "{\"gain\":6}");
    rig.Port().ClearLines();
    ASSERT_EQ(Quelmar_WriteData(rig.handle, "DeviceReset"), 0);
    // A reset without a value sends SetDeviceReset, then reads the default, loads slot 0 and
    // writes its gain.
    EXPECT_EQ(rig.Port().GetLines(),
              (std::vector<std::string>{"SetDeviceReset", "GetUserSetDefault", "UserSetFileLoad=0", "SetGain=6"}));
    rig.Port().ClearLines();
    EXPECT_EQ(Quelmar_WriteData(rig.handle, "DeviceReset=1"), -103);
    // With a value, the reset is still sent as written but answers -103, and no default load
    // follows.
    EXPECT_EQ(rig.Port().GetLines(), std::vector<std::string>{"SetDeviceReset=1"});
}

std::string Container(const std::vector<uint8_t>& c)
{
    // The listener passes the base container as far as its length word.
    const uint32_t length = c[4] | c[5] << 8 | c[6] << 16 | static_cast<uint32_t>(c[7]) << 24;
    return std::string(c.begin(), c.begin() + std::min<size_t>(length, c.size()));
}

std::vector<uint8_t> Pattern(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    // A deterministic byte pattern; different seeds give different contents.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed) >> 3);
    return v;
}

TEST(DatabaseOverSdk, UploadsGoOutWhole)
{
    Rig rig;
    ASSERT_TRUE(rig.sensor.Ok());
    ASSERT_TRUE(rig.Connect());
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::vector<uint8_t> small = Pattern(1000, 1);
    const std::string file = dir.path + "/db.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(small.data()), small.size());
    EXPECT_EQ(Quelmar_UploadDatabase(rig.handle, file.c_str(), nullptr), 0);
    ASSERT_TRUE(rig.Sets().WaitForUploads(1, kPatienceMs));
    // The 1000-byte file is announced as SdbUpload=1000, and the sensor ends up with the same
    // bytes.
    EXPECT_EQ(rig.Port().CountLines("SdbUpload=1000"), 1u);
    EXPECT_EQ(rig.Sets().GetDatabase(), small);

    // Several megabytes to a slow reader.
    const std::vector<uint8_t> large = Pattern(3u << 20, 2);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(large.data()), large.size());
    // 3 MiB (3 << 20) read by the emulator in 64 KiB chunks.
    rig.Port().Io().SetReadChunk(64 * 1024, 1);
    EXPECT_EQ(Quelmar_UploadDatabase(rig.handle, file.c_str(), nullptr), 0);
    ASSERT_TRUE(rig.Sets().WaitForUploads(2, kPatienceMs));
    EXPECT_TRUE(rig.Sets().GetDatabase() == large);
    // Restores normal reading before the error cases.
    rig.Port().Io().SetReadChunk(0, 0);

    SdkLogCapture log;
    const std::string missing = dir.path + "/none.bin";
    // A missing file answers -401 and logs its path once. A null path answers -101 and a null
    // handle -1. None of these uploads anything, so the count stays at 2.
    EXPECT_EQ(Quelmar_UploadDatabase(rig.handle, missing.c_str(), nullptr), -401);
    EXPECT_EQ(log.Matching("Could not open file " + missing).size(), 1u);
    EXPECT_EQ(Quelmar_UploadDatabase(rig.handle, nullptr, nullptr), -101);
    EXPECT_EQ(Quelmar_UploadDatabase(nullptr, file.c_str(), nullptr), -1);
    EXPECT_EQ(rig.Sets().CountUploads(), 2u);
}

TEST(DatabaseOverSdk, DownloadKeepsOrWritesTheReceivedContainer)
{
    Rig rig;
    ASSERT_TRUE(rig.sensor.Ok());
    ASSERT_TRUE(rig.Connect());
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    rig.Sets().SetDatabase(Pattern(5000, 3));
    // An empty path requests the database but writes no file.
    ASSERT_EQ(Quelmar_WriteData(rig.handle, "sdbdownload="), 0);
    EXPECT_EQ(rig.Port().CountLines("SdbDownload"), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));

    const std::string file = dir.path + "/db.out";
    ASSERT_EQ(Quelmar_WriteData(rig.handle, ("sdbdownload=" + file).c_str()), 0);
    // The written file equals the received container, up to its length word.
    EXPECT_EQ(ReadFile(file), Container(rig.Sets().DatabaseContainer()));

    // Uploading the downloaded file sends the same bytes back.
    ASSERT_EQ(Quelmar_UploadDatabase(rig.handle, file.c_str(), nullptr), 0);
    ASSERT_TRUE(rig.Sets().WaitForUploads(1, kPatienceMs));
    const auto uploaded = rig.Sets().GetDatabase();
    EXPECT_EQ(std::string(uploaded.begin(), uploaded.end()), ReadFile(file));

    // Skipped where /dev/full is not writable; writing the download there fails with -403.
    QTL_REQUIRE_EXTERNAL_INPUT(access("/dev/full", W_OK) == 0, "no writable /dev/full");
    EXPECT_EQ(Quelmar_WriteData(rig.handle, "sdbdownload=/dev/full"), -403);
}

TEST(DatabaseOverSdk, OnlyADatabaseArrivingAfterTheRequestEndsTheWait)
{
    Rig rig;
    ASSERT_TRUE(rig.sensor.Ok());
    ASSERT_TRUE(rig.Connect());
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    SdkLogCapture log;
    // Unasked, before the request: held, but it does not end the next wait.
    rig.Sets().SetDatabase(Pattern(300, 4));
    rig.Sets().SendDatabase();
    // Waits until the unasked database has been buffered.
    ASSERT_TRUE(WaitFor([&] { return log.Matching("Creating buffer for database").size() == 1; }));
    // A command answer sent after it is handled after it: the database is
    // then held and its event set.
    ASSERT_FALSE(Read(rig.handle, "GetGain").empty());
    rig.Sets().SetDatabase(Pattern(400, 5));
    rig.Sets().SetDownload(EmuUserSets::Download::Late, 300);
    const std::string file = dir.path + "/db.out";
    ASSERT_EQ(Quelmar_WriteData(rig.handle, ("sdbdownload=" + file).c_str()), 0);
    // Only the database requested by this download ends up in the file, not the one sent earlier.
    EXPECT_EQ(ReadFile(file), Container(rig.Sets().DatabaseContainer()));
    // The replaced one is freed on the data thread, after the event.
    EXPECT_TRUE(WaitFor([&] { return log.Matching("Clearing buffer of database").size() == 1; }));

    // Twice: the second replaces the first.
    rig.Sets().SetDownload(EmuUserSets::Download::Twice);
    ASSERT_EQ(Quelmar_WriteData(rig.handle, "sdbdownload="), 0);
    // The twice-sent download accounts for two more clears after the earlier one.
    EXPECT_TRUE(WaitFor([&] { return log.Matching("Clearing buffer of database").size() == 3; }));
}

TEST(DatabaseOverSdk, DownloadWithoutAnswerTimesOutAndWithoutConnectionFailsAtOnce)
{
    Rig rig;
    ASSERT_TRUE(rig.sensor.Ok());
    ASSERT_TRUE(rig.Connect());
    rig.Sets().SetDownload(EmuUserSets::Download::Never);
    const auto start = Clock::now();
    // Without an answer the download returns -3, after at least 9900 ms.
    EXPECT_EQ(Quelmar_WriteData(rig.handle, "sdbdownload="), -3);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(9900));

    // Only the control port goes: the status drops once the SDK's control
    // side has seen it (the stream stays up).
    rig.sensor->Control().Stop();
    ASSERT_TRUE(WaitFor([&] {
        int status = 1;
        return Quelmar_GetSensorStatus(rig.handle, &status) == 0 && status == 0;
    }));
    // Once the status reads 0, a download fails at once with -201.
    EXPECT_EQ(Quelmar_WriteData(rig.handle, "sdbdownload="), -201);
}

}  // namespace
