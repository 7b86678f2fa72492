// The emulator executable, started as a child process: its own-format
// stream framing and control-port echo, read back through the SDK's
// own-protocol engine so that the emulator's framing and the SDK's decoder
// check each other.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/stream/QurNetworkEngine.h"
#include "tests/sdk/stream/support/RawRecordingListener.h"
#include "tools/sensor-emulator/EmuOwnFraming.h"
#include "tools/sensor-emulator/EmuPatterns.h"
#include "tools/sensor-emulator/EmuScene.h"
#include "tools/sensor-emulator/EmuStreamSource.h"
#include "tools/sensor-emulator/LoopbackLease.h"

// environ is handed to posix_spawn, so the emulator inherits this test's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// How long a test waits for something that must happen: far beyond what it
// takes on a loaded machine under a sanitizer, so that only a fault fails it.
constexpr auto kPatience = 30s;

using Bytes = std::vector<uint8_t>;
namespace Own = EmuOwnFraming;

// One emulator process on loopback with any free ports.
class EmulatorProcess {
public:
    // Puts the emulator path and port 0 for both ports before the test's arguments, so the
    // emulator picks free ports and reports them on its standard output. When pipe2 or posix_spawn
    // fails, pid_ stays -1 and Started is false.
    explicit EmulatorProcess(std::vector<std::string> args)
    {
        args.insert(args.begin(), {QTL_EMULATOR_PATH, "--stream-port", "0", "--control-port", "0"});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both pipe ends carry O_CLOEXEC, but the dup2 copy on descriptor 1 does not. The child
        // therefore keeps only its standard output on the pipe.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Closing the parent's write end lets read return 0 once the child closes its output,
        // which ReadPorts takes as the process having ended.
        close(out[1]);
        output_ = out[0];
    }

    // SIGTERM and then Wait, so a child is reaped and not left running after a failed assertion.
    ~EmulatorProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            Wait();
        }
        if (output_ >= 0)
            close(output_);
    }

    // Reads the start line for the two ports; false when the process ends or
    // stays silent.
    bool ReadPorts(unsigned& stream, unsigned& control)
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        // Polls in 100 ms slices so the deadline is checked even while the child stays silent.
        // Collecting stops at the first newline.
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{output_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = read(output_, buffer, sizeof buffer);
            // 0 means the child closed its output before a full line arrived.
            if (n <= 0)
                return false;
            line.append(buffer, static_cast<size_t>(n));
        }
        // The search from "stream port " allows other text before it on the line. For example,
        // "stream port 40123, control port 40124" yields 40123 and 40124.
        const auto at = line.find("stream port ");
        return at != std::string::npos &&
               std::sscanf(line.c_str() + at, "stream port %u, control port %u", &stream, &control) == 2;
    }

    // The exit status, waiting at most kPatience; -1 when it does not end.
    int Wait()
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG keeps each check from blocking, so the 10 ms loop can give up at the
            // deadline. A child ended by a signal yields -1, as does one still running.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    bool Started() const { return pid_ > 0; }
    // SIGTERM, then the exit status.
    int Terminate()
    {
        // A status of 0 needs a normal exit after SIGTERM; ending by the signal itself gives -1.
        if (pid_ > 0) kill(pid_, SIGTERM);
        return Wait();
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

// Builds an own-protocol engine with a 16 MiB raw ring (16 << 20 = 16777216 bytes) and CRC checks
// on. It returns nullptr only when Init fails; the outcome of Connect is not checked here, and
// tests see it only through what the listener records.
std::shared_ptr<QurNetworkEngine> ConnectedEngine(unsigned port, const std::shared_ptr<DataListener>& listener)
{
    QurNetworkEngine::Options options;
    options.rawRingSize = 16 << 20;
    options.checkCrc = true;
    auto engine = std::make_shared<QurNetworkEngine>(options);
    if (engine->Init() != 0)
        return nullptr;
    engine->SetDataListener(listener);
    engine->Connect("127.0.0.1", static_cast<uint16_t>(port));
    return engine;
}

// Returns the emulator's counter pattern from offset onward, so Counter(kBlock, kBlock) continues
// exactly where Counter(0, kBlock) ended.
Bytes Counter(uint64_t offset, size_t length)
{
    Bytes out;
    EmuPatterns::AppendCounterBytes(offset, length, out);
    return out;
}

TEST(SensorEmulatorMain, FramesEachStreamUnitInTheOwnContainerFormat)
{
    // kId serves as the listener's filter and, written in decimal through to_string, as the file
    // case's argument.
    constexpr uint32_t kId = 0x043A1101;
    constexpr size_t kBlock = 1 << 20;
    const std::string file = ::testing::TempDir() + "emulator_own_framing.bin";
    // The file case replays these 1000 pattern bytes, which start at offset 5.
    const Bytes fileBytes = Counter(5, 1000);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(fileBytes.data()), static_cast<std::streamsize>(fileBytes.size()));
    }
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<Bytes> units;  // the nested container data, in order
    };
    const std::vector<Case> cases = {
        // Counter blocks of 1 MiB, the last one short.
        {"counter", {"--counter", std::to_string(2 * kBlock + 100), "--own-framing", "0x043A1101", "--own-crc"},
         {Counter(0, kBlock), Counter(kBlock, kBlock), Counter(2 * kBlock, 100)}},
        // Every pass of the file is one container; the id may be decimal.
        {"file", {"--file", file, "--repeat", "2", "--own-framing", std::to_string(kId), "--own-crc"},
         {fileBytes, fileBytes}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorProcess emulator(c.args);
        ASSERT_TRUE(emulator.Started());
        unsigned streamPort = 0, controlPort = 0;
        ASSERT_TRUE(emulator.ReadPorts(streamPort, controlPort));
        // Only containers with id kId are recorded. Each recorded call must equal Own::Nested(kId,
        // unit) for the unit at the same position.
        auto listener = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{kId});
        auto engine = ConnectedEngine(streamPort, listener);
        ASSERT_TRUE(engine);
        // Waits for as many calls as there are units. For example, 2 * kBlock + 100 bytes gives
        // three: 1048576, 1048576 and 100.
        const bool all = listener->WaitFor(c.units.size(), kPatience);
        std::this_thread::sleep_for(50ms);  // nothing beyond the units follows
        // Disconnecting before the assertion stops the engine on both the passing and the failing
        // path.
        engine->Disconnect();
        ASSERT_TRUE(all);
        const auto calls = listener->Calls();
        // An equal count after the 50 ms pause shows that no extra unit followed the expected
        // ones.
        ASSERT_EQ(calls.size(), c.units.size());
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].bytes, Own::Nested(kId, c.units[i])) << "unit " << i;
    }
    std::remove(file.c_str());
}

TEST(SensorEmulatorMain, EchoesControlCommandsInTheOwnContainerFormat)
{
    constexpr uint32_t kAnswer = 0x043A1102;
    // Runs once with plain framing and once with --own-crc; the engine's checkCrc follows the same
    // flag.
    for (const bool crc : {false, true}) {
        SCOPED_TRACE(crc);
        std::vector<std::string> args = {"--control-echo", "0x043A1102"};
        if (crc)
            args.push_back("--own-crc");
        EmulatorProcess emulator(args);
        ASSERT_TRUE(emulator.Started());
        unsigned streamPort = 0, controlPort = 0;
        ASSERT_TRUE(emulator.ReadPorts(streamPort, controlPort));
        // Both ids are recorded, so every answer appears twice: first as the base container around
        // it, then as its nested container.
        auto listener = std::make_shared<RawRecordingListener>(std::vector<uint32_t>{Own::kBaseContainerId, kAnswer});
        QurNetworkEngine::Options options;
        options.rawRingSize = 4 << 20;
        options.checkCrc = crc;
        auto engine = std::make_shared<QurNetworkEngine>(options);
        ASSERT_EQ(engine->Init(), 0);
        engine->SetDataListener(listener);
        engine->Connect("127.0.0.1", static_cast<uint16_t>(controlPort));
        // Send needs the connection in place, so this polls IsConnected every 10 ms up to
        // kPatience.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!engine->IsConnected() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(engine->IsConnected());
        // A command split over two sends is answered once it is complete.
        const std::string first = "GetExposu", second = "reTime\rSetGain=2\r";
        EXPECT_EQ(engine->Send(first.data(), static_cast<int>(first.size())), static_cast<int>(first.size()));
        // The pause makes it likely that the two sends arrive as separate reads. The emulator must
        // then hold the partial command until its carriage return arrives.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(engine->Send(second.data(), static_cast<int>(second.size())), static_cast<int>(second.size()));
        // Two commands, each giving a base call and a nested call, make four.
        const bool all = listener->WaitFor(4, kPatience);
        engine->Disconnect();
        ASSERT_TRUE(all);
        const auto calls = listener->Calls();
        const Bytes answer1 = Own::Nested(kAnswer, std::string("GetExposureTime"));
        const Bytes answer2 = Own::Nested(kAnswer, std::string("SetGain=2"));
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0].bytes, Own::BaseContainer({answer1}, crc));
        EXPECT_EQ(calls[1].bytes, answer1);
        EXPECT_EQ(calls[2].bytes, Own::BaseContainer({answer2}, crc));
        EXPECT_EQ(calls[3].bytes, answer2);
    }
}

TEST(SensorEmulatorMain, RefusesBadContainerIds)
{
    // The ids are a negative value, one just past the 32-bit range (2^32), a word and an empty
    // argument. Each must make the emulator exit with status 2.
    for (const char* id : {"-1", "0x100000000", "twelve", ""}) {
        SCOPED_TRACE(id);
        EmulatorProcess emulator({"--own-framing", id});
        ASSERT_TRUE(emulator.Started());
        EXPECT_EQ(emulator.Wait(), 2);
    }
    // A flag with no value after it is refused with the same status.
    EmulatorProcess missing({"--control-echo"});
    ASSERT_TRUE(missing.Started());
    EXPECT_EQ(missing.Wait(), 2);
}

}  // namespace

TEST(SensorEmulatorMain, StreamsSceneScans)
{
    // --close-at-end closes the stream after the third scan, which ends the recv loop below.
    EmulatorProcess emulator({"--scene", "64x48", "--repeat", "3", "--close-at-end"});
    ASSERT_TRUE(emulator.Started());
    unsigned streamPort = 0, controlPort = 0;
    ASSERT_TRUE(emulator.ReadPorts(streamPort, controlPort));

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(streamPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // With a 30 s receive timeout, recv returns -1 only on a hang, ending the loop with whatever
    // arrived.
    timeval timeout{30, 0};  // far: only a hang ends it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    Bytes got;
    uint8_t buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        got.insert(got.end(), buffer, buffer + n);
    close(fd);

    // Builds the same three still 64x48 scans in-process. The received stream must equal their
    // containers joined in Ids order, byte for byte.
    Emu::EmuStreamPlan plan;
    plan.scene.width = 64;
    plan.scene.height = 48;
    plan.count = 3;
    plan.stillScene = true;
    Emu::EmuSceneStream scenes(plan);
    Bytes expected;
    for (uint64_t id : scenes.Ids()) {
        const Bytes c = scenes.Container(id);
        expected.insert(expected.end(), c.begin(), c.end());
    }
    EXPECT_EQ(got, expected);
}

namespace {

// Opens a blocking TCP connection to address:port with a 30 s receive timeout; it returns -1 when
// connect fails.
int ConnectTo(const std::string& address, unsigned port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval timeout{30, 0};  // far: only a hang ends a read
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// Reads until text appears in what arrived; false on a hang or a close.
bool ReadUntil(int fd, std::string& got, const std::string& text)
{
    char buffer[4096];
    // Text may arrive split over several recvs, so the search covers everything gathered so far,
    // not just the last chunk.
    while (got.find(text) == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        got.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Reads a little-endian 64-bit value: byte i is added at bit 8*i, so 01 00 00 00 00 00 00 00 gives
// 1.
uint64_t Le64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

// The whole sensor on its own address: discovery answered on UDP 33001, the
// control port's features follow the scan size, and acquisition streams
// scene scans with a sound CRC until the program is asked to end.
TEST(SensorEmulatorMain, ServesAWholeSensorUntilTerminated)
{
    // The emulator binds the leased address, and the discovery answer must name it. The test goes
    // on only when Ok holds.
    LoopbackLease lease;
    ASSERT_TRUE(lease.Ok());
    EmulatorProcess emulator({"--sensor", "--address", lease.Address(), "--scene", "32x16", "--scan-rate", "0"});
    ASSERT_TRUE(emulator.Started());
    unsigned streamPort = 0, controlPort = 0;
    ASSERT_TRUE(emulator.ReadPorts(streamPort, controlPort));

    // Discovery.
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(33001);
    inet_pton(AF_INET, lease.Address().c_str(), &to.sin_addr);
    // A JSON GET for deviceDetails with request id q1. The answer must carry an ip field equal to
    // the leased address.
    const std::string request = R"({"action":"GET","id":"q1","parameters":{"deviceDetails":{}}})";
    ASSERT_EQ(sendto(udp, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(request.size()));
    timeval timeout{30, 0};
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char answer[8192];
    const ssize_t n = recv(udp, answer, sizeof answer, 0);
    close(udp);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(answer, static_cast<size_t>(n)).find("\"ip\":\"" + lease.Address() + "\""), std::string::npos);

    // Control, then scans.
    const int control = ConnectTo(lease.Address(), controlPort);
    const int stream = ConnectTo(lease.Address(), streamPort);
    ASSERT_GE(control, 0);
    ASSERT_GE(stream, 0);
    std::string said;
    // GetPayloadSize is answered with a <current> element. Reading until its closing tag gathers
    // the whole value however the bytes are split.
    const std::string ask = "GetPayloadSize\r";
    ASSERT_EQ(send(control, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
    ASSERT_TRUE(ReadUntil(control, said, "</current>"));
    // The reported payload size must equal MaxContainerSize for a 32x16 scene.
    EXPECT_NE(said.find("<current>" + std::to_string(Emu::EmuStreamSource::MaxContainerSize(32, 16)) + "</current>"),
              std::string::npos);
    // Enables the GenDC data stream, then starts acquisition. Both commands go in one send, each
    // ended by a carriage return.
    const std::string start = "SetGenDCDataStream=1\rSetAcquisitionStart\r";
    ASSERT_EQ(send(control, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    const uint64_t size = Emu::EmuStreamSource::ContainerSize(32, 16);
    Bytes got(size);
    size_t have = 0;
    // Reads exactly one container of ContainerSize(32, 16) bytes, looping because TCP may deliver
    // it in pieces. A close or a timeout fails the assertion.
    while (have < size) {
        const ssize_t r = recv(stream, got.data() + have, size - have, 0);
        ASSERT_GT(r, 0);
        have += static_cast<size_t>(r);
    }
    EXPECT_EQ(0, std::memcmp(got.data(), "GNDC", 4));
    EXPECT_EQ(1u, Le64(&got[16]));  // the first Id
    // The 64-bit fields at offsets 32 and 40 must add up to the whole container size.
    EXPECT_EQ(size, Le64(&got[32]) + Le64(&got[40]));
    // The value 16 bytes before the end must equal the CRC-32C of everything before it, seeded
    // with 0xFFFFFFFF.
    EXPECT_EQ(Le64(&got[size - 16]), Emu::EmuGenDCBuilder::Crc32c(got.data(), size - 16, 0xFFFFFFFFu));
    close(control);
    close(stream);
    // Exit status 0 after SIGTERM shows that the program ended normally when asked.
    EXPECT_EQ(0, emulator.Terminate());
}
