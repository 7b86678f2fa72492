// Discovery and network configuration against emulated sensors in a pair of
// network namespaces: the SDK sees only the veth (and "lo") of its side.
#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sdk/core/SensorDiscovery.h"
#include "sdk/core/UdpBroadcaster.h"
#include "tests/sdk/core/support/DiscoveryTestSupport.h"
#include "tools/sensor-emulator/EmuUdpResponder.h"
#include "tools/sensor-emulator/NetNamespace.h"

namespace {

using Clock = std::chrono::steady_clock;
// The responder is set to expect this value, and the SDK sends it through the credential
// environment variable; the WrongCredential row sends a different one.
constexpr const char* kCredential = "ZHRfkVssX4KzPAXouCypfRP=";  // a dummy
// Upper bound for waiting on the responder's recorded requests.
constexpr int kFarDeadlineMs = 30000;

// Builds an emulated sensor with a serial number and address; discovery chooses how the responder
// shapes its answer, Normal by default.
EmuUdpResponder::Sensor MakeSensor(const std::string& serial, const std::string& ip,
                                   EmuUdpResponder::Discovery discovery = EmuUdpResponder::Discovery::Normal)
{
    EmuUdpResponder::Sensor sensor;
    sensor.identity.serialNumber = serial;
    sensor.identity.ip = ip;
    sensor.discovery = discovery;
    return sensor;
}

// The namespace pair with the responder serving on the sensor side.
class DiscoveryRig : public testing::Test {
protected:
    void SetUp() override { QTL_REQUIRE_NETNS(); }

    // Starts the responder inside the sensor namespace of rig.
    void StartResponder(NetnsPair& rig)
    {
        bool started = false;
        // Start runs inside the sensor namespace so the responder's sockets belong there; the
        // first assert checks that Run entered it, the second that Start succeeded.
        ASSERT_TRUE(rig.Sensor().Run([&] { started = responder_.Start(); }));
        ASSERT_TRUE(started) << responder_.GetError();
    }

    // Quelmar_DiscoverSensors run inside ns.
    int Discover(const NetNamespace& ns, int& count, std::chrono::milliseconds* took = nullptr)
    {
        // Starts at 1, a value the tests never expect, so a Run that never made the call cannot
        // pass as 0.
        int result = 1;
        const auto start = Clock::now();
        // Discovery runs in ns, so the SDK sees only that namespace's interfaces; took also covers
        // entering the namespace.
        EXPECT_TRUE(ns.Run([&] { result = Quelmar_DiscoverSensors(&count); }));
        if (took != nullptr)
            *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return result;
    }

    // Reads records 0 to count-1, each with size set to the whole struct so the full record is
    // copied.
    std::vector<SensorInfo> Records(int count)
    {
        std::vector<SensorInfo> records;
        for (int i = 0; i < count; ++i) {
            SensorInfo info{};
            info.size = sizeof info;
            EXPECT_EQ(Quelmar_GetSensorInfo(i, &info), 0);
            records.push_back(info);
        }
        return records;
    }

    EmuUdpResponder responder_;
};

} // namespace

TEST_F(DiscoveryRig, RecordsFollowTheAnswerRules)
{
    NetnsPair rig;
    ASSERT_TRUE(rig.Ok()) << rig.GetError();
    using D = EmuUdpResponder::Discovery;
    auto full = MakeSensor("70001", "198.51.100.2");
    full.identity.authentication = true;
    full.identity.deviceType = "Ravo";
    auto foreign = MakeSensor("70002", "198.51.100.3");
    foreign.identity.deviceType = "2D Camera";
    auto longTexts = MakeSensor(std::string(70, '7'), "198.51.100.4");
    longTexts.identity.userDefinedName = std::string(200, 'n');
    responder_.AddSensor(full);
    responder_.AddSensor(foreign);
    responder_.AddSensor(MakeSensor("70003", "198.51.100.5", D::DeviceTypeNumber));
    responder_.AddSensor(MakeSensor("70004", "198.51.100.6", D::SerialNumberNumber));
    responder_.AddSensor(longTexts);
    responder_.AddSensor(MakeSensor("70006", "198.51.100.7", D::AuthenticationText));
    responder_.AddSensor(MakeSensor("70007", "198.51.100.8", D::MalformedJson));
    responder_.AddSensor(MakeSensor("70008", "198.51.100.9", D::Empty));
    responder_.AddSensor(MakeSensor("70009", "198.51.100.10", D::NulInMiddle));
    responder_.AddSensor(MakeSensor("70010", "198.51.100.11", D::Oversized));
    responder_.AddSensor(MakeSensor("70011", "198.51.100.12", D::Silent));
    StartResponder(rig);

    SdkLogCapture log;
    int count = -1;
    std::chrono::milliseconds took{};
    ASSERT_EQ(Discover(rig.Consumer(), count, &took), 0);
    // The whole window is waited for, however soon the answers came.
    EXPECT_GE(took.count(), 990);
    // Five of the eleven sensors produce a record: the full one, the numeric serial (listed with
    // an empty serial), the long texts, the textual authentication and the NUL-cut answer. Records
    // follow the order in which the sensors were added.
    ASSERT_EQ(count, 5);
    const auto records = Records(count);
    EXPECT_STREQ(records[0].serialNumber, "70001");
    EXPECT_STREQ(records[0].deviceType, "Ravo");
    EXPECT_STREQ(records[0].ip, "198.51.100.2");
    EXPECT_STREQ(records[0].state, "READY");
    EXPECT_EQ(records[0].authentication, 1);
    EXPECT_STREQ(records[1].serialNumber, "");
    EXPECT_STREQ(records[1].ip, "198.51.100.6");
    // Texts longer than the record's fields are cut, not rejected: the 70-character serial keeps
    // 63 characters and the 200-character name keeps 127.
    EXPECT_EQ(std::string(records[2].serialNumber), std::string(63, '7'));
    EXPECT_EQ(std::string(records[2].userDefinedName), std::string(127, 'n'));
    EXPECT_STREQ(records[3].ip, "198.51.100.7");
    // An authentication value given as text still yields a record, with authentication 0.
    EXPECT_EQ(records[3].authentication, 0);
    // Cut at the NUL, the rest is a whole answer.
    EXPECT_STREQ(records[4].ip, "198.51.100.10");

    // Malformed: the numeric device type, the cut-off text, the oversized
    // answer cut to the receive buffer. The foreign type goes unmentioned.
    const auto errors = log.Matching("[ERROR]: Skipping malformed device discovery response: ");
    EXPECT_EQ(errors.size(), 3u);
    // No other error line appears, so the foreign, empty and silent sensors are dropped without an
    // error.
    EXPECT_EQ(log.Matching("[ERROR]").size(), 3u);
}

TEST_F(DiscoveryRig, EveryLocalAddressAsksAndDuplicatesAreKept)
{
    NetnsPair::Config config;
    // Two addresses on the consumer side, so discovery sends from each local address.
    config.consumerAddresses = {"198.51.100.1/24", "198.51.100.31/24"};
    NetnsPair rig(config);
    ASSERT_TRUE(rig.Ok()) << rig.GetError();
    responder_.AddSensor(MakeSensor("1", "198.51.100.2"));
    responder_.AddSensor(MakeSensor("2", "198.51.100.3"));
    StartResponder(rig);

    int count = -1;
    ASSERT_EQ(Discover(rig.Consumer(), count), 0);
    // Both sensors answer both requests, giving four records; duplicates are not merged.
    ASSERT_EQ(count, 4);
    std::multiset<std::string> serials;
    for (const SensorInfo& info : Records(count))
        serials.insert(info.serialNumber);
    // Each sensor once per local address; how the two sockets' answers
    // interleave depends on their arrival.
    EXPECT_EQ(serials, (std::multiset<std::string>{"1", "1", "2", "2"}));
    // One request per local address reaches the responder.
    EXPECT_EQ(responder_.GetRequests().size(), 2u);

    // Each request is exactly the discovery request of its id.
    for (const std::string& request : responder_.GetRequests()) {
        // The id follows the fixed prefix, and stoll stops at the closing quote; rebuilding the
        // request from that id must reproduce the received text exactly.
        const auto id = request.substr(std::strlen(R"({"action":"GET","id":")"));
        EXPECT_EQ(request, UdpBroadcaster::BuildDeviceDetailsRequest(std::stoll(id)));
    }
}

TEST_F(DiscoveryRig, OnlyLoopbackFailsButALabelledLoopbackAddressSends)
{
    // A namespace whose only interface is the loopback.
    NetNamespace ns("lo");
    ASSERT_TRUE(ns.Ok()) << ns.GetError();
    int count = 77;
    // With loopback as the only address, discovery fails with -201 and leaves count at its
    // sentinel 77.
    EXPECT_EQ(Discover(ns, count), -201);
    EXPECT_EQ(count, 77);

    // A labelled address on lo gives discovery an address to send from; nothing answers, so the
    // result is 0 with an empty list.
    ASSERT_TRUE(ns.AddAddress("198.51.100.40/32", "lo", "lo:1")) << ns.GetError();
    EXPECT_EQ(Discover(ns, count), 0);
    EXPECT_EQ(count, 0);
    // The shared discovery list is emptied too, so no record is left over from an earlier test.
    EXPECT_EQ(DiscoveryList::Instance().Size(), 0u);
}

TEST_F(DiscoveryRig, AtMostTwentySocketsWithDescriptorsAbove1024)
{
    NetnsPair::Config config;
    config.consumerAddresses.clear();
    // Twenty-two consumer addresses, two more than the twenty sockets the test expects.
    for (int host = 1; host <= 22; ++host)
        config.consumerAddresses.push_back("198.51.100." + std::to_string(100 + host) + "/24");
    NetnsPair rig(config);
    ASSERT_TRUE(rig.Ok()) << rig.GetError();
    responder_.AddSensor(MakeSensor("1", "198.51.100.2"));
    StartResponder(rig);

    // Take every descriptor below 1100, so that the sockets get numbers a
    // select() descriptor set cannot hold.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The soft limit is raised to 1200 only when the hard limit allows it; otherwise the fillers
    // may stop short of 1100 and the assert below fails.
    if (limit.rlim_cur < 1200 && limit.rlim_max >= 1200) {
        rlimit raised = limit;
        raised.rlim_cur = 1200;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    std::vector<int> fillers;
    // dup returns the lowest free descriptor, so repeated dups fill every gap upward until one
    // reaches 1100 or the limit is hit.
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::dup(fd)) {
        fillers.push_back(fd);
        if (fd >= 1100)
            break;
    }
    ASSERT_GE(fillers.back(), 1100);

    // The over-limit warning is read from stderr, so stderr is captured around the discovery.
    testing::internal::CaptureStderr();
    int count = -1;
    const int result = Discover(rig.Consumer(), count);
    const std::string errors = testing::internal::GetCapturedStderr();
    // Descriptors and the limit are restored before the asserts, so a failing check cannot leave
    // them to later tests.
    for (int fd : fillers)
        ::close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);

    ASSERT_EQ(result, 0);
    // Only twenty sockets are opened, so the single sensor answers twenty requests and yields
    // twenty records.
    EXPECT_EQ(count, 20);
    EXPECT_EQ(responder_.GetRequests().size(), 20u);
    size_t lines = 0;
    // Each search resumes one character after the last hit; the warning must appear once, not once
    // per extra address.
    for (size_t at = errors.find("More than 20 local IPv4 addresses"); at != std::string::npos;
         at = errors.find("More than 20 local IPv4 addresses", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << errors;
}

// An address that cannot send is skipped; only when none can is the
// exchange a failure.
TEST_F(DiscoveryRig, AnAddressThatCannotSendIsSkipped)
{
    NetnsPair::Config config;
    config.consumerAddresses = {"198.51.100.1/24", "198.51.100.32/24"};
    NetnsPair rig(config);
    ASSERT_TRUE(rig.Ok()) << rig.GetError();
    responder_.AddSensor(MakeSensor("1", "198.51.100.2"));
    StartResponder(rig);

    bool opened = false;
    bool sent = false;
    std::vector<std::string> answers;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.Consumer().Run([&] {
        UdpBroadcaster broadcaster;
        // Both sockets must open while both addresses still exist.
        opened = broadcaster.OpenSockets() && broadcaster.GetSocketCount() == 2;
        // The address vanishes between opening and sending.
        EXPECT_TRUE(rig.Consumer().RemoveAddress("198.51.100.32/24", NetnsPair::ConsumerDevice));
        // Sending still succeeds through the remaining address, and the failure of the removed one
        // is reported on stderr.
        sent = broadcaster.RequestDeviceDetails(answers);
    }));
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(sent);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_NE(errors.find("Broadcast from 198.51.100.32 failed"), std::string::npos) << errors;

    testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.Consumer().Run([&] {
        UdpBroadcaster broadcaster;
        opened = broadcaster.OpenSockets();
        // With the last address gone no broadcast can go out, so RequestDeviceDetails returns
        // false with no answers.
        EXPECT_TRUE(rig.Consumer().RemoveAddress("198.51.100.1/24", NetnsPair::ConsumerDevice));
        answers.clear();
        sent = broadcaster.RequestDeviceDetails(answers);
    }));
    errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(opened);
    EXPECT_FALSE(sent);
    EXPECT_TRUE(answers.empty());
}

TEST_F(DiscoveryRig, SensorInfoCopiesAsTheSizeAllows)
{
    NetnsPair rig;
    ASSERT_TRUE(rig.Ok()) << rig.GetError();
    auto sensor = MakeSensor("70001", "198.51.100.2");
    sensor.identity.authentication = true;
    responder_.AddSensor(sensor);
    StartResponder(rig);
    int count = -1;
    ASSERT_EQ(Discover(rig.Consumer(), count), 0);
    ASSERT_EQ(count, 1);

    // Each row gives an index and a size field, the expected result and size afterwards, and how
    // many bytes from the struct's start are written. A size of 837 copies 837 bytes. A size of
    // 900 is cut to 840 and written back. 836, negative sizes and indices outside the single
    // record give -103 and write nothing.
    struct Case {
        int index;
        int32_t size;
        int result;
        int32_t sizeAfter;
        size_t copied;
    } cases[] = {
        {0, 837, 0, 837, 837}, {0, 900, 0, 840, 840}, {0, 840, 0, 840, 840},  {0, 836, -103, 836, 0},
        {0, -1, -103, -1, 0},  {0, INT32_MIN, -103, INT32_MIN, 0},            {-1, 840, -103, 840, 0},
        {1, 840, -103, 840, 0},
    };
    for (const Case& c : cases) {
        // The 16 spare bytes past the struct would reveal any write beyond it.
        unsigned char raw[sizeof(SensorInfo) + 16];
        // The 0xAB fill lets the loop below count the bytes left untouched.
        std::memset(raw, 0xAB, sizeof raw);
        auto* info = reinterpret_cast<SensorInfo*>(raw);
        info->size = c.size;
        EXPECT_EQ(Quelmar_GetSensorInfo(c.index, info), c.result) << c.index << " " << c.size;
        EXPECT_EQ(info->size, c.sizeAfter);
        size_t untouched = 0;
        // Starts at 4, past the size field, which each case checks on its own.
        for (size_t i = 4; i < sizeof raw; ++i)
            untouched += raw[i] == 0xAB ? 1 : 0;
        // Every copied byte past the size field differs from the fill: texts
        // are zero-padded, the authentication byte is 1.
        EXPECT_EQ(untouched, sizeof raw - 4 - (c.copied > 4 ? c.copied - 4 : 0)) << c.index << " " << c.size;
        if (c.result == 0) {
            EXPECT_STREQ(info->serialNumber, "70001");
            EXPECT_EQ(info->authentication, 1);
        }
    }
}

TEST_F(DiscoveryRig, ListQueryWaitsForARunningDiscovery)
{
    NetnsPair rig;
    ASSERT_TRUE(rig.Ok()) << rig.GetError();
    responder_.AddSensor(MakeSensor("1", "198.51.100.2"));
    responder_.AddSensor(MakeSensor("2", "198.51.100.3"));
    responder_.AddSensor(MakeSensor("3", "198.51.100.4"));
    StartResponder(rig);

    int count = -1;
    std::promise<int> done;
    // Discovery runs on its own thread so the list can be queried while it is in progress.
    std::thread discovery([&] { done.set_value(Discover(rig.Consumer(), count)); });
    // The request has arrived: the discovery holds the list until its window ends.
    ASSERT_TRUE(responder_.WaitForRequests(1, kFarDeadlineMs));
    char buffer[128];
    // Asked during the window, the query must wait for discovery to end, since its answer lists
    // all three addresses.
    const int answer = DiscoveryList::Instance().AnswerListQuery("GetIPList", buffer, sizeof buffer);
    discovery.join();
    EXPECT_EQ(done.get_future().get(), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(answer, 0);
    // Addresses are joined by carriage returns with no trailing separator.
    EXPECT_STREQ(buffer, "198.51.100.2\r198.51.100.3\r198.51.100.4");
}

// One row of the configuration table: the addressed sensor's answers in order, the credential the
// SDK sends, the expected result code and the number of malformed-answer error lines.
struct ConfigCase {
    const char* name;
    std::vector<EmuUdpResponder::ConfigAnswer> answers;
    const char* credential;  // what the SDK sends
    int code;
    size_t errorLines;
};

// Names each instance by its row in gtest output.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigurationRig : public DiscoveryRig, public testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigurationRig, OutcomeOfTheAddressedSensor)
{
    NetnsPair rig;
    ASSERT_TRUE(rig.Ok()) << rig.GetError();
    // Another sensor with the same serial number but another article never answers.
    auto other = MakeSensor("70001", "198.51.100.3");
    other.identity.articleNumber = "kqrt1002";
    EmuUdpResponder::ConfigAnswer error;
    error.configuration = "\"ERROR\"";
    other.configAnswers = {error};
    auto addressed = MakeSensor("70001", "198.51.100.2");
    addressed.configAnswers = GetParam().answers;
    responder_.AddSensor(other);
    responder_.AddSensor(addressed);
    responder_.SetCredential(kCredential);
    StartResponder(rig);

    // Puts the row's credential in the variable the SDK reads, for the scope of this test.
    ScopedEnv env(kNetworkCredentialVariable, GetParam().credential);
    SdkLogCapture log;
    int result = 1;
    ASSERT_TRUE(rig.Consumer().Run([&] {
        result = Quelmar_SetNetworkConfiguration("kqrt1001", "70001", "198.51.100.2", "255.255.255.0",
                                                 "198.51.100.254", "cell 4");
    }));
    EXPECT_EQ(result, GetParam().code);
    // Every error line must be a malformed-configuration line; only UnparsableThenError expects
    // one.
    EXPECT_EQ(log.Matching("[ERROR]").size(), GetParam().errorLines);
    EXPECT_EQ(log.Matching("[ERROR]: Skipping malformed device configuration response: ").size(),
              GetParam().errorLines);
    // The credential is never written to the log.
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find(GetParam().credential), std::string::npos) << line;
}

namespace {

// An answer whose configuration field is outcome; id and serial choose whether the request's value
// is echoed, replaced or omitted.
EmuUdpResponder::ConfigAnswer Says(const std::string& outcome,
                                   EmuUdpResponder::Tag id = EmuUdpResponder::Tag::Echo,
                                   EmuUdpResponder::Tag serial = EmuUdpResponder::Tag::Omit)
{
    EmuUdpResponder::ConfigAnswer answer;
    answer.configuration = outcome;
    answer.id = id;
    answer.serialNumber = serial;
    return answer;
}

// An answer sent as the given text, used for an unparsable reply.
EmuUdpResponder::ConfigAnswer Raw(const std::string& bytes)
{
    EmuUdpResponder::ConfigAnswer answer;
    answer.raw = bytes;
    return answer;
}

using Tag = EmuUdpResponder::Tag;

} // namespace

// Codes by outcome: ERROR gives -4, BUSY -108, and both invalid-input answers -102. A wrong
// credential gives -203 even though the sensor says OK, and no answer gives -201. An unquoted BUSY
// is not recognised and counts as success, and after an unparsable answer the next one decides.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigurationRig,
    testing::Values(ConfigCase{"Error", {Says("\"ERROR\"")}, kCredential, -4, 0},
                    ConfigCase{"Busy", {Says("\"BUSY\"")}, kCredential, -108, 0},
                    ConfigCase{"InvalidUserName", {Says("\"INVALID_USER_NAME\"")}, kCredential, -102, 0},
                    ConfigCase{"InvalidNetworkConfig", {Says("\"INVALID_NETWORK_CONFIG\"")}, kCredential, -102, 0},
                    ConfigCase{"WrongCredential", {Says("\"OK\"")}, "d3ExmtbnU0TfUFLkiCjdeLN=", -203, 0},
                    ConfigCase{"Ok", {Says("\"OK\"")}, kCredential, 0, 0},
                    ConfigCase{"PlainBusy", {Says("BUSY")}, kCredential, 0, 0},
                    ConfigCase{"UnparsableThenError", {Raw("{\"results\":{"), Says("\"ERROR\"")}, kCredential, -4, 1},
                    ConfigCase{"NoAnswer", {}, kCredential, -201, 0},
                    // A sensor that does not echo the request's id or serial number is
                    // still heard: its answer is what it did.
                    ConfigCase{"OtherIdDecides", {Says("\"OK\"", Tag::Other), Says("\"BUSY\"")}, kCredential, 0, 0},
                    ConfigCase{"OtherSerialDecides", {Says("\"ERROR\"", Tag::Omit, Tag::Other), Says("\"OK\"", Tag::Omit, Tag::Echo)},
                               kCredential, -4, 0},
                    ConfigCase{"UntaggedFirstDecides", {Says("\"BUSY\"", Tag::Omit), Says("\"OK\"")}, kCredential, -108, 0}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

TEST_F(DiscoveryRig, AfterConfigurationTheSensorIsFoundAtItsNewAddress)
{
    NetnsPair rig;
    ASSERT_TRUE(rig.Ok()) << rig.GetError();
    responder_.AddSensor(MakeSensor("70001", "198.51.100.2"));
    responder_.SetCredential(kCredential);
    NetNamespace& sensorSide = rig.Sensor();
    // When the responder applies a configuration, the mover moves the sensor's address inside the
    // sensor namespace.
    responder_.SetAddressMover([&](const EmuUdpResponder::Identity& before, const EmuUdpResponder::Identity& after) {
        // Removed first: removing a primary address takes its subnet's secondaries along.
        EXPECT_TRUE(sensorSide.RemoveAddress(before.ip + "/" + std::to_string(MaskPrefixLength(before.mask)),
                                             NetnsPair::SensorDevice));
        EXPECT_TRUE(sensorSide.AddAddress(after.ip + "/" + std::to_string(MaskPrefixLength(after.mask)),
                                          NetnsPair::SensorDevice));
    });
    // Set before the responder's thread runs: the mover starts programs,
    // which read the environment.
    ScopedEnv env(kNetworkCredentialVariable, kCredential);
    StartResponder(rig);

    int result = 1;
    ASSERT_TRUE(rig.Consumer().Run([&] {
        result = Quelmar_SetNetworkConfiguration("kqrt1001", "70001", "198.51.100.77", "255.255.255.0",
                                                 "198.51.100.254", "moved");
    }));
    // 0 means the addressed sensor answered OK to the right credential.
    ASSERT_EQ(result, 0);
    // Recorded once the sensor has answered and moved.
    ASSERT_TRUE(responder_.WaitForRequests(1, kFarDeadlineMs));
    const std::string request = responder_.GetRequests().at(0);
    // Adding 6 skips the id key, its colon and its opening quote, so stoll reads the number
    // itself.
    const auto idAt = request.find(R"("id":")") + 6;
    EXPECT_EQ(request, UdpBroadcaster::BuildNetworkConfigurationRequest(
                           std::stoll(request.substr(idAt)), "kqrt1001", "70001", "198.51.100.77", "255.255.255.0",
                           "198.51.100.254", "moved", kCredential));

    int count = -1;
    // A fresh discovery must find the sensor at its new address under its new name.
    ASSERT_EQ(Discover(rig.Consumer(), count), 0);
    ASSERT_EQ(count, 1);
    SensorInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(Quelmar_GetSensorInfo(0, &info), 0);
    EXPECT_STREQ(info.ip, "198.51.100.77");
    EXPECT_STREQ(info.userDefinedName, "moved");
    std::string addresses;
    // Lists the sensor side's addresses with ip to confirm the new address carries the /24 prefix
    // from the mask and the old one is gone.
    RunProgram({"ip", "-n", rig.Sensor().Name(), "-4", "-o", "address", "show", "dev", NetnsPair::SensorDevice},
               &addresses);
    EXPECT_NE(addresses.find("198.51.100.77/24"), std::string::npos) << addresses;
    EXPECT_EQ(addresses.find("198.51.100.2/"), std::string::npos) << addresses;
}
