#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/foundation/SdkLogger.h"
#include "sdk/stream/QurEthProtoDevice.h"
#include "tools/sensor-emulator/EmuPatterns.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a test waits for something that must happen: far beyond what it
// takes on a loaded machine under a sanitizer, so that only a fault fails it.
constexpr int kPatienceMs = 30000;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs)
{
    const auto end = Clock::now() + milliseconds(timeoutMs);
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

// The counter pattern in blocks of 64 KiB, total bytes long. With progress
// (the bytes a reader has checked) the stream never runs more than lead bytes
// ahead of that reader: the writer never waits for readers, so this is how a
// test keeps a slow checking reader (sanitizers, a busy machine) from being
// overrun without depending on timing.
EmuTcpServer::Generator CounterStream(uint64_t total,
                                      std::shared_ptr<const std::atomic<uint64_t>> progress = nullptr,
                                      uint64_t lead = 0)
{
    return [total, progress, lead](uint64_t index, std::vector<uint8_t>& out) {
        constexpr uint64_t Block = 64 * 1024;
        const uint64_t offset = index * Block;
        if (offset >= total)
            return false;
        const uint64_t length = std::min(Block, total - offset);
        if (progress) {
            const auto giveUp = Clock::now() + milliseconds(kPatienceMs);
            while (offset + length > progress->load() + lead) {
                if (Clock::now() > giveUp)
                    return false;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        EmuPatterns::AppendCounterBytes(offset, static_cast<size_t>(length), out);
        return true;
    };
}

// Reads a device's raw ring on its own thread and checks every byte against
// the counter pattern.
class PatternReader {
public:
    PatternReader(const std::shared_ptr<RingRegistry>& registry, const std::string& ring,
                  std::shared_ptr<std::atomic<uint64_t>> progress = std::make_shared<std::atomic<uint64_t>>(0))
        : ring_(ring, registry), received_(std::move(progress))
    {
        EXPECT_EQ(0, ring_.Attach());
        uint8_t* p;
        uint32_t n;
        ring_.SkipToWrite(p, n);
        thread_ = std::thread([this] { Run(); });
    }
    ~PatternReader() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    uint64_t Received() const { return received_->load(); }
    bool Mismatch() const { return mismatch_.load(); }
    bool Failed() const { return mismatch_.load() || overruns_.load() != 0; }
    uint64_t Overruns() const { return overruns_.load(); }

private:
    void Run()
    {
        uint8_t* p;
        uint32_t n = 0;
        while (!stop_) {
            if (ring_.Read(p, n) != 0)
                return;
            overruns_ = ring_.GetOverrunCount();
            if (overruns_ != 0)
                return;  // the stream has a gap from here on
            if (n == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            if (EmuPatterns::FindCounterMismatch(p, n, received_->load()) != n) {
                mismatch_ = true;
                return;
            }
            if (!ring_.CheckIntact()) {
                // Overwritten while being checked: counted as an overrun.
                overruns_ = ring_.GetOverrunCount();
                return;
            }
            *received_ += n;
        }
    }

    RingBufferRAW ring_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::shared_ptr<std::atomic<uint64_t>> received_;
    std::atomic<bool> mismatch_{false};
    std::atomic<uint64_t> overruns_{0};
};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SensorEmulator::Config config;
        config.streamPort = 0;
        config.controlPort = 0;
        emulator_ = std::make_unique<SensorEmulator>(config);
    }
    void TearDown() override
    {
        if (device_)
            device_->Stop();
        emulator_->Stop();
    }
    void StartEmulator() { ASSERT_TRUE(emulator_->Start()) << emulator_->GetError(); }
    QurEthProtoDevice& MakeDevice(int32_t ringSize = 1 << 20, uint16_t port = 0)
    {
        device_ = std::make_unique<QurEthProtoDevice>("Tarn", registry_, ringSize);
        device_->SetHost("127.0.0.1");
        device_->SetPort(port != 0 ? port : emulator_->GetStreamPort());
        return *device_;
    }
    EmuTcpServer& Stream() { return emulator_->Stream(); }

    std::shared_ptr<RingRegistry> registry_ = std::make_shared<RingRegistry>();
    std::unique_ptr<SensorEmulator> emulator_;
    std::unique_ptr<QurEthProtoDevice> device_;
};

TEST_F(DeviceTest, LongStreamArrivesInOrderAcrossManyWraps)
{
    constexpr int32_t Ring = 1 << 20;
    constexpr uint64_t Total = 48u << 20;
    auto progress = std::make_shared<std::atomic<uint64_t>>(0);
    Stream().SetGenerator(CounterStream(Total, progress, Ring / 2));
    StartEmulator();
    QurEthProtoDevice& device = MakeDevice(Ring);
    PatternReader reader(registry_, device.GetRawRing()->GetName(), progress);
    device.Start();
    EXPECT_TRUE(WaitFor([&] { return reader.Received() >= Total || reader.Failed(); }, 2 * kPatienceMs));
    reader.Stop();
    EXPECT_FALSE(reader.Mismatch());
    EXPECT_EQ(0u, reader.Overruns());
    EXPECT_EQ(Total, reader.Received());
    EXPECT_GE(Total / device.GetRawRing()->GetSize(), 48u) << "wraps";
    EXPECT_TRUE(device.IsConnected());
}

TEST_F(DeviceTest, SocketOptionsAndADescriptorAbove1024)
{
    // Occupy the low descriptors, so that the device's socket lands above
    // 1024 (where select could not watch it).
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1200)
        GTEST_SKIP() << "descriptor limit too low";
    if (limit.rlim_cur < 1200) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<int> fillers;
    for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && fd < 1100;
         fd = open("/dev/null", O_RDONLY | O_CLOEXEC))
        fillers.push_back(fd);

    constexpr uint64_t Total = 2u << 20;
    Stream().SetGenerator(CounterStream(Total));
    StartEmulator();
    QurEthProtoDevice& device = MakeDevice(4 << 20);  // holds the whole stream
    PatternReader reader(registry_, device.GetRawRing()->GetName());
    device.Start();
    ASSERT_TRUE(WaitFor([&] { return device.IsConnected(); }, kPatienceMs));
    const int fd = device.GetSocketDescriptor();
    EXPECT_GT(fd, 1024);
    EXPECT_TRUE(WaitFor([&] { return reader.Received() >= Total || reader.Failed(); }, kPatienceMs));
    EXPECT_FALSE(reader.Mismatch());

    auto intOption = [fd](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        EXPECT_EQ(0, getsockopt(fd, level, name, &value, &length));
        return value;
    };
    auto timeOption = [fd](int name) {
        timeval value{};
        socklen_t length = sizeof value;
        EXPECT_EQ(0, getsockopt(fd, SOL_SOCKET, name, &value, &length));
        return value.tv_sec * 1000 + value.tv_usec / 1000;
    };
    EXPECT_EQ(3000, timeOption(SO_RCVTIMEO));
    EXPECT_EQ(3000, timeOption(SO_SNDTIMEO));
    // The kernel doubles the asked size and caps it by net.core.rmem_max.
    long rmemMax = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> rmemMax;
    EXPECT_EQ(2 * std::min<long>(4194304, rmemMax), intOption(SOL_SOCKET, SO_RCVBUF));
    EXPECT_EQ(1, intOption(SOL_SOCKET, SO_KEEPALIVE));
    EXPECT_EQ(3, intOption(IPPROTO_TCP, TCP_KEEPIDLE));
    EXPECT_EQ(3, intOption(IPPROTO_TCP, TCP_KEEPCNT));
    EXPECT_EQ(1, intOption(IPPROTO_TCP, TCP_KEEPINTVL));
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

    reader.Stop();
    device.Stop();
    for (int f : fillers)
        close(f);
}

TEST_F(DeviceTest, PeerCloseEndsTheConnectionUntilRestarted)
{
    Stream().SetGenerator(CounterStream(1u << 20));
    StartEmulator();
    QurEthProtoDevice& device = MakeDevice();
    device.Start();
    ASSERT_TRUE(WaitFor([&] { return device.IsConnected(); }, kPatienceMs));
    ASSERT_TRUE(Stream().WaitForStreamEnd(kPatienceMs));
    Stream().CloseClient();
    EXPECT_TRUE(WaitFor([&] { return !device.IsActive(); }, kPatienceMs)) << "the receive thread ends";
    EXPECT_FALSE(device.IsConnected());
    std::this_thread::sleep_for(milliseconds(1300));  // longer than a reconnect wait
    EXPECT_FALSE(device.IsConnected());
    EXPECT_EQ(1u, Stream().GetAcceptCount()) << "no reconnect by itself";

    // Start without Stop joins the ended thread and connects again; then a
    // reset connection ends it the same way, and Stop + Start connects too.
    device.Start();
    ASSERT_TRUE(WaitFor([&] { return device.IsConnected(); }, kPatienceMs));
    ASSERT_TRUE(WaitFor([&] { return Stream().GetAcceptCount() == 2; }, kPatienceMs));
    Stream().CloseClient(true);
    EXPECT_TRUE(WaitFor([&] { return !device.IsActive(); }, kPatienceMs));
    EXPECT_FALSE(device.IsConnected());
    device.Stop();
    device.Start();
    EXPECT_TRUE(WaitFor([&] { return device.IsConnected(); }, kPatienceMs));
}

struct DelayCase {
    const char* name;
    EmuTcpServer::DelayKind kind;
    int delayMs;
    // Seconds until connected at the earliest (a retry that came too soon
    // would connect before), and the most connection attempts it may take
    // (what a wrong retry schedule would change); no upper time bound, so a
    // loaded machine cannot fail it.
    double earliest;
    uint64_t maxAttempts;
};

void PrintTo(const DelayCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeviceDelayTest : public DeviceTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DeviceDelayTest, ConnectsWhileTheEmulatorDelaysItsAccept)
{
    const DelayCase& c = GetParam();
    Stream().SetGenerator(CounterStream(64 * 1024));
    Stream().SetAcceptDelay(c.delayMs, c.kind);
    StartEmulator();
    QurEthProtoDevice& device = MakeDevice();
    PatternReader reader(registry_, device.GetRawRing()->GetName());
    const auto start = Clock::now();
    device.Start();
    ASSERT_TRUE(WaitFor([&] { return device.IsConnected(); }, kPatienceMs));
    const double took = SecondsSince(start);
    EXPECT_GE(took, c.earliest);
    EXPECT_GE(device.GetConnectAttempts(), 1u);
    EXPECT_LE(device.GetConnectAttempts(), c.maxAttempts);
    EXPECT_TRUE(WaitFor([&] { return reader.Received() == 64 * 1024 || reader.Failed(); }, kPatienceMs));
    EXPECT_FALSE(reader.Failed());
}

INSTANTIATE_TEST_SUITE_P(
    Delays, DeviceDelayTest,
    ::testing::Values(
        // The request is answered by a retransmission within one attempt.
        DelayCase{"Unanswered500ms", EmuTcpServer::DelayKind::DropSyn, 500, 0.4, 1},
        // The first attempt may time out at 3 s; then the next one, a second
        // later, succeeds.
        DelayCase{"Unanswered2500ms", EmuTcpServer::DelayKind::DropSyn, 2500, 2.4, 2},
        // A refused attempt is retried once, after the 1 s wait (not at once).
        DelayCase{"Refused400ms", EmuTcpServer::DelayKind::Refuse, 400, 0.95, 2},
        // The handshake completes at once; data come after the delay.
        DelayCase{"TakenAfter1500ms", EmuTcpServer::DelayKind::Backlog, 1500, 0.0, 1}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

struct StopCase {
    const char* name;
    EmuTcpServer::DelayKind kind;
    int stopAfterMs;
    // Well below the rest of what Stop would otherwise wait for: the 3 s
    // attempt, or the 1 s wait after a refusal.
    double latest;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeviceStopTest : public DeviceTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DeviceStopTest, StopDuringConnectionAttemptsReturnsPromptly)
{
    const StopCase& c = GetParam();
    Stream().SetAcceptDelay(60000, c.kind);
    StartEmulator();
    QurEthProtoDevice& device = MakeDevice();
    device.Start();
    std::this_thread::sleep_for(milliseconds(c.stopAfterMs));
    EXPECT_FALSE(device.IsConnected());
    EXPECT_TRUE(device.IsActive());
    const auto start = Clock::now();
    device.Stop();
    EXPECT_LT(SecondsSince(start), c.latest);
    EXPECT_FALSE(device.IsActive());
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, DeviceStopTest,
    ::testing::Values(
        // Inside a connect attempt that would run until 3 s.
        StopCase{"InsideAnAttempt", EmuTcpServer::DelayKind::DropSyn, 400, 1.5},
        // In the wait after the refusal at once, which would end at 1 s.
        StopCase{"BetweenAttempts", EmuTcpServer::DelayKind::Refuse, 100, 0.6}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, InvalidAddressIsRefusedWithOneLogLine)
{
    StartEmulator();
    SdkLogger& logger = SdkLogger::Instance();
    for (const char* host : {"", "localhost", "256.1.1.1", "1.2.3", "127.0.0.1 "}) {
        SCOPED_TRACE(std::string("host \"") + host + "\"");
        QurEthProtoDevice& device = MakeDevice();
        device.SetHost(host);
        const bool terminal = logger.IsTerminalOutputOn();
        logger.SetTerminalOutput(true);
        testing::internal::CaptureStdout();
        device.Start();
        const bool ended = WaitFor([&] { return !device.IsActive(); }, kPatienceMs);
        logger.SetTerminalOutput(terminal);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ended) << "an address that cannot be reached is not retried";
        EXPECT_FALSE(device.IsConnected());
        size_t lines = 0;
        for (size_t at = out.find("Invalid sensor address"); at != std::string::npos;
             at = out.find("Invalid sensor address", at + 1))
            ++lines;
        EXPECT_EQ(1u, lines) << out;
        EXPECT_EQ(std::string::npos, out.find("Failed connect to scanner"));
        device.Stop();
    }
    EXPECT_EQ(0u, emulator_->Stream().GetAcceptCount());
}

TEST_F(DeviceTest, SendDeliversEveryByte)
{
    StartEmulator();
    QurEthProtoDevice& device = MakeDevice(1 << 20, emulator_->GetControlPort());
    const char command[] = "GetXmlDescriptor\r";
    EXPECT_EQ(-1, device.Send(command, sizeof command - 1)) << "not connected";
    device.Start();
    ASSERT_TRUE(WaitFor([&] { return device.IsConnected(); }, kPatienceMs));
    EXPECT_EQ(0, device.Send(command, 0));
    EXPECT_EQ(-1, device.Send(nullptr, 4));
    EXPECT_EQ(static_cast<int>(sizeof command - 1), device.Send(command, sizeof command - 1));
    // The port only records from here on: answering every carriage return
    // in megabytes of counter bytes can keep a loaded emulator from reading
    // them within the send time-out, which is not what this test is about.
    emulator_->Control().SetReceiveHandler({});
    // Twice the largest send buffer the kernel grants: partial sends continue.
    long sendBufferMax[3] = {0, 0, 4 << 20};
    std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> sendBufferMax[0] >> sendBufferMax[1] >> sendBufferMax[2];
    std::vector<uint8_t> big;
    EmuPatterns::AppendCounterBytes(0, 2 * static_cast<size_t>(std::max(sendBufferMax[2], 1L << 20)), big);
    EXPECT_EQ(static_cast<int>(big.size()), device.Send(big.data(), static_cast<uint32_t>(big.size())));
    const uint64_t expected = sizeof command - 1 + big.size();
    ASSERT_TRUE(emulator_->Control().WaitForReceived(expected, kPatienceMs));
    const std::vector<uint8_t> got = emulator_->Control().GetReceived();
    ASSERT_EQ(expected, got.size());
    EXPECT_EQ(0, std::memcmp(got.data(), command, sizeof command - 1));
    EXPECT_EQ(big.size(), EmuPatterns::FindCounterMismatch(got.data() + sizeof command - 1, big.size(), 0));
}

TEST_F(DeviceTest, SendToAStalledPeerTimesOut)
{
    StartEmulator();
    QurEthProtoDevice& device = MakeDevice(1 << 20, emulator_->GetControlPort());
    device.Start();
    ASSERT_TRUE(WaitFor([&] { return device.IsConnected(); }, kPatienceMs));
    ASSERT_TRUE(emulator_->Control().WaitForClient(kPatienceMs));
    emulator_->Control().SetStalled(true);
    // Far more than the send buffer and what the stalled peer's receive
    // buffer takes.
    std::vector<uint8_t> big(16u << 20, 0x33);
    const auto start = Clock::now();
    EXPECT_EQ(-1, device.Send(big.data(), static_cast<uint32_t>(big.size())));
    const double took = SecondsSince(start);
    EXPECT_GE(took, 2.9) << "gives up at the send time-out, not before";
    EXPECT_LE(took, 60.0) << "a far deadline against a send that never gives up";
    EXPECT_TRUE(device.IsConnected()) << "a slow peer is not a lost one";
    emulator_->Control().SetStalled(false);
}

TEST_F(DeviceTest, SendRacingAClosingConnectionNeitherRaisesSigpipeNorCrashes)
{
    // SIGPIPE keeps its default action (end the process) in this test.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    StartEmulator();
    for (int round = 0; round < 5; ++round) {
        QurEthProtoDevice& device = MakeDevice(1 << 20, emulator_->GetControlPort());
        device.Start();
        ASSERT_TRUE(WaitFor([&] { return device.IsConnected(); }, kPatienceMs));
        ASSERT_TRUE(emulator_->Control().WaitForClient(kPatienceMs));
        std::atomic<bool> stop{false};
        std::atomic<int> failures{0};
        std::thread sender([&] {
            const char chunk[4096] = {};
            while (!stop)
                if (device.Send(chunk, sizeof chunk) < 0)
                    ++failures;
        });
        // The close comes while sends are going through.
        const uint64_t before = emulator_->Control().GetBytesReceived();
        EXPECT_TRUE(emulator_->Control().WaitForReceived(before + 8192, kPatienceMs));
        emulator_->Control().CloseClient(round % 2 == 1);
        EXPECT_TRUE(WaitFor([&] { return !device.IsActive(); }, kPatienceMs));
        EXPECT_TRUE(WaitFor([&] { return failures.load() > 0; }, kPatienceMs));
        stop = true;
        sender.join();
        EXPECT_GT(failures.load(), 0);
        EXPECT_EQ(-1, device.Send("x", 1));
        device.Stop();
        ASSERT_TRUE(WaitFor([&] { return !emulator_->Control().HasClient(); }, kPatienceMs));
    }
    std::signal(SIGPIPE, previous);
}

void NoOp(int) {}

TEST_F(DeviceTest, InterruptedCallsDoNotEndTheConnection)
{
    struct sigaction action{};
    action.sa_handler = NoOp;  // no SA_RESTART: blocking calls return EINTR
    struct sigaction previous{};
    sigaction(SIGUSR1, &action, &previous);

    constexpr uint64_t Total = 8u << 20;
    auto progress = std::make_shared<std::atomic<uint64_t>>(0);
    Stream().SetGenerator(CounterStream(Total, progress, 512 * 1024));
    Stream().SetByteRate(16e6);  // long enough for many signals
    StartEmulator();
    QurEthProtoDevice& device = MakeDevice(1 << 20);
    PatternReader reader(registry_, device.GetRawRing()->GetName(), progress);
    device.Start();
    ASSERT_TRUE(WaitFor([&] { return device.IsConnected(); }, kPatienceMs));
    std::atomic<bool> stop{false};
    std::thread signaller([&] {
        while (!stop) {
            kill(getpid(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    EXPECT_TRUE(WaitFor([&] { return reader.Received() >= Total || reader.Failed(); }, kPatienceMs));
    stop = true;
    signaller.join();
    EXPECT_FALSE(reader.Mismatch());
    EXPECT_TRUE(device.IsConnected());
    reader.Stop();
    device.Stop();
    sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
