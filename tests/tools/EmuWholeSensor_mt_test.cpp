// The whole emulated sensor tells discovery which application holds it: the
// address of the client on its control port while that client stays, and its
// start value (free, or the --connected-to text) otherwise. Seen first in its
// discovery answers, then by two consumers of QuelmarTL.cti on a namespace
// network, where the second finds the sensor busy while the first streams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/NetnsGate.h"
#include "tests/tools/support/ChildProcess.h"
#include "tools/sensor-emulator/EmuWholeSensor.h"
#include "tools/sensor-emulator/LoopbackLease.h"
#include "tools/sensor-emulator/NetNamespace.h"

namespace {

using namespace std::chrono_literals;
using QtlToolsTest::ChildProcess;
using QtlToolsTest::Outcome;
using QtlToolsTest::RunProcess;

// Far beyond what it takes on a loaded machine under a sanitizer; only a
// fault or a hang reaches it.
constexpr auto kPatience = 120s;

bool WaitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

sockaddr_in To(const std::string& address, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    return to;
}

// The "qurappConnectedTo" of the sensor's answer to one discovery request;
// "(no answer)" when none came.
std::string AskConnectedTo(const std::string& address)
{
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp < 0)
        return "(no socket)";
    const sockaddr_in to = To(address, EmuUdpResponder::DefaultPort);
    const std::string request = R"({"action":"GET","id":"1","parameters":{"deviceDetails":null}})";
    timeval timeout{30, 0};  // far: only a lost answer ends the read
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char answer[8192];
    ssize_t n = -1;
    if (sendto(udp, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(request.size()))
        n = recv(udp, answer, sizeof answer, 0);
    close(udp);
    if (n <= 0)
        return "(no answer)";
    try {
        return nlohmann::json::parse(std::string(answer, static_cast<size_t>(n)))
            .at("results")
            .at("deviceDetails")
            .at("qurappConnectedTo")
            .get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        return std::string("(malformed answer: ") + e.what() + ")";
    }
}

// A client of the control port; its own address is what the sensor names.
struct ControlClient {
    int fd = -1;
    std::string address;

    ControlClient(const std::string& sensor, uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = To(sensor, port);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            return;
        sockaddr_in self{};
        socklen_t length = sizeof self;
        char text[INET_ADDRSTRLEN] = {};
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) == 0 &&
            inet_ntop(AF_INET, &self.sin_addr, text, sizeof text) != nullptr)
            address = text;
    }
    ~ControlClient() { Leave(); }
    void Leave()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

TEST(EmuWholeSensor, DiscoveryNamesTheClientHoldingTheControlPortUntilItLeaves)
{
    // The start value: free, or held by another application.
    for (const std::string start : {"", "ViewerApp 2.1"}) {
        SCOPED_TRACE("started connected to \"" + start + "\"");
        LoopbackLease lease;
        ASSERT_TRUE(lease.Ok());
        Emu::EmuWholeSensor::Config config;
        config.address = lease.Address();
        config.width = 64;
        config.height = 48;
        config.connectedTo = start;
        config.web = false;
        Emu::EmuWholeSensor sensor(config);
        ASSERT_TRUE(sensor.Start()) << sensor.GetError();
        EmuTcpServer& control = sensor.Emulator().Control();
        EXPECT_EQ(AskConnectedTo(lease.Address()), start);

        // Each client in turn, for as long as it holds the port.
        for (int turn = 0; turn < 2; ++turn) {
            ControlClient client(lease.Address(), sensor.Emulator().GetControlPort());
            ASSERT_FALSE(client.address.empty());
            ASSERT_TRUE(control.WaitForClient(static_cast<int>(std::chrono::milliseconds(kPatience).count())));
            EXPECT_EQ(AskConnectedTo(lease.Address()), client.address);
            EXPECT_EQ(sensor.Identity().qurappConnectedTo, client.address);
            client.Leave();
            ASSERT_TRUE(WaitUntil([&] { return !control.HasClient(); }));
            EXPECT_EQ(AskConnectedTo(lease.Address()), start);
        }
    }
}

// Runs the demo consumer in the consumer namespace of the rig.
class Consumers {
public:
    explicit Consumers(NetnsPair& rig) : rig_(rig)
    {
        char pattern[] = "/tmp/qtl_held_XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            scratch_ = pattern;
    }
    ~Consumers()
    {
        if (!scratch_.empty())
            std::filesystem::remove_all(scratch_);
    }
    bool Ok() const { return !scratch_.empty(); }

    std::vector<std::string> Args(const std::string& name, std::vector<std::string> options) const
    {
        options.insert(options.begin(), QTL_CONSUMER_PATH);
        options.insert(options.end(), {"--out", (scratch_ / name).string(), QTL_CTI_PATH});
        return options;
    }
    std::unique_ptr<ChildProcess> Start(const std::string& name, const std::vector<std::string>& options)
    {
        std::unique_ptr<ChildProcess> child;
        rig_.Consumer().Run([&] { child = std::make_unique<ChildProcess>(Args(name, options), Log(name)); });
        return child;
    }
    Outcome Run(const std::string& name, const std::vector<std::string>& options)
    {
        Outcome outcome;
        rig_.Consumer().Run([&] { outcome = RunProcess(Args(name, options), Log(name), kPatience); });
        return outcome;
    }

private:
    std::filesystem::path Log(const std::string& name) const { return scratch_ / (name + ".txt"); }

    NetnsPair& rig_;
    std::filesystem::path scratch_;
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// One consumer streams from the sensor; a second lists it busy and is refused
// at once without connecting. Once the first has gone, a further one lists it
// free and streams.
TEST(EmuWholeSensorNetns, ASecondConsumerSeesTheSensorInUseWhileTheFirstHoldsIt)
{
    QTL_REQUIRE_NETNS();
    NetnsPair::Config net;
    net.consumerAddresses = {"198.51.100.1/24"};
    net.sensorAddresses = {"198.51.100.2/24"};
    NetnsPair rig(net);
    ASSERT_TRUE(rig.Ok()) << rig.GetError();
    Emu::EmuWholeSensor::Config config;
    config.address = "198.51.100.2";
    config.udpAddress = "0.0.0.0";  // where a broadcast arrives
    config.width = 64;
    config.height = 48;
    config.rate = 20;
    std::unique_ptr<Emu::EmuWholeSensor> sensor;
    bool started = false;
    ASSERT_TRUE(rig.Sensor().Run([&] {
        sensor = std::make_unique<Emu::EmuWholeSensor>(config);
        started = sensor->Start();
    }));
    ASSERT_TRUE(started) << sensor->GetError();
    ASSERT_TRUE(sensor->GetWarning().empty()) << sensor->GetWarning();
    EmuTcpServer& control = sensor->Emulator().Control();
    Consumers consumers(rig);
    ASSERT_TRUE(consumers.Ok());

    const auto first = consumers.Start("first", {"--device", "kqrt1001_70001", "--scans", "1000000"});
    ASSERT_TRUE(first && first->Started());
    ASSERT_TRUE(WaitUntil([&] { return sensor->Emulator().Acquisition().GetScansSent() > 0; }))
        << first->Kill().output;
    EXPECT_EQ(sensor->Identity().qurappConnectedTo, "198.51.100.1");

    const Outcome refused = consumers.Run("second", {"--list", "--device", "kqrt1001_70001", "--scans", "1"});
    ASSERT_TRUE(refused.ended) << refused.output;
    EXPECT_TRUE(WIFEXITED(refused.status) && WEXITSTATUS(refused.status) == 1) << refused.output;
    EXPECT_TRUE(Has(refused.output, "kqrt1001_70001  model kqrt1001, serial number 70001, name \"emulated\", Busy"))
        << refused.output;
    EXPECT_TRUE(Has(refused.output, "IFOpenDevice failed: -1011 kqrt1001_70001 is being used by others. Device "
                                    "connecting will not be carried out."))
        << refused.output;
    EXPECT_EQ(control.GetArrivedCount(), 1u);  // the second never connected

    const Outcome held = first->Kill();
    EXPECT_FALSE(Has(held.output, "failed")) << held.output;
    ASSERT_TRUE(WaitUntil([&] { return !control.HasClient(); }));
    const Outcome streamed = consumers.Run("third", {"--list", "--device", "kqrt1001_70001", "--scans", "2"});
    ASSERT_TRUE(streamed.ended) << streamed.output;
    EXPECT_TRUE(WIFEXITED(streamed.status) && WEXITSTATUS(streamed.status) == 0) << streamed.output;
    EXPECT_TRUE(Has(streamed.output, "serial number 70001, name \"emulated\", ReadWrite")) << streamed.output;
    EXPECT_TRUE(Has(streamed.output, "Streamed 2 scans (0 incomplete)")) << streamed.output;
}

}  // namespace
