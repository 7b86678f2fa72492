// The control module against the emulated sensor over loopback: connect,
// initialise from the descriptor, commands through the registry, writes.
#include "sdk/control/KelvoControlModule.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <opencv2/core/matx.hpp>
#include <string>
#include <vector>

#include "sdk/control/AcquisitionPriorityHandler.h"
#include "sdk/control/KelvoDeviceDescriptor.h"
#include "sdk/foundation/CallDeadline.h"
#include "support/ControlTestSupport.h"

namespace {

using Variant = EmuDescriptor::Variant;

class ControlModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lease_.Ok()) << "no free loopback address";
        SensorEmulator::Config config;
        config.address = lease_.Address();
        config.streamAfterGenDCCommand = true;
        emulator_ = std::make_unique<SensorEmulator>(config);
        ASSERT_TRUE(emulator_->Start()) << emulator_->GetError();
        KelvoControlModule::Options options;
        options.engine.rawRingSize = 4 << 20;
        module_ = std::make_unique<KelvoControlModule>(registry_, options);
    }
    void TearDown() override
    {
        module_.reset();
        if (emulator_)
            emulator_->Stop();
    }
    void Connect()
    {
        module_->Connect(lease_.Address(), SensorEmulator::DefaultControlPort);
        ASSERT_TRUE(WaitUntil([&] { return module_->IsConnected(); }));
        ASSERT_TRUE(emulator_->Control().WaitForClient(kPatienceMs));
    }
    EmuControlPort& Port() { return emulator_->ControlPort(); }
    SettingValue Value(const std::string& name)
    {
        SettingValue v;
        EXPECT_EQ(registry_->GetSettingValue(name, v).code, 0) << name;
        return v;
    }
    bool Has(const std::string& name) const
    {
        std::shared_ptr<SettingsInterface::BaseSetting> s;
        return registry_->GetSetting(name, s).Ok();
    }

    LoopbackLease lease_;
    std::unique_ptr<SensorEmulator> emulator_;
    std::shared_ptr<SettingsInterface> registry_ = std::make_shared<SettingsInterface>();
    std::unique_ptr<KelvoControlModule> module_;
};

TEST_F(ControlModule, InitBuildsTheSensorSettingsFromTheDescriptor)
{
    // Not connected: the fetch fails at once and nothing is built.
    EXPECT_FALSE(module_->Init());
    EXPECT_FALSE(module_->IsDescriptorParsed());
    EXPECT_FALSE(Has("DeviceModelName"));

    Connect();
    ASSERT_TRUE(module_->Init());
    EXPECT_TRUE(module_->IsDescriptorParsed());
    EXPECT_EQ(Port().GetLines(), (std::vector<std::string>{"GetXmlDescriptor", "SetGenDCDataStream=1"}));

    // Factory values are local and read-only.
    EXPECT_EQ(Value("DeviceModelName"), SettingValue(std::string("Kelvo S1 3D")));
    EXPECT_EQ(Value("devicefirmwareversion"), SettingValue(std::string("1.4.2")));
    EXPECT_EQ(Value("Scan3dAxisMaxC"), SettingValue(int32_t{1200}));
    EXPECT_EQ(Value("networkipmode"), SettingValue(std::string("DHCP")));
    EXPECT_EQ(registry_->SetSettingValue("SensorWidth", int32_t{1}).code, -106);
    const auto m = std::get<std::shared_ptr<cv::Matx44d>>(Value("ExtrinsicCameraParameters"));
    EXPECT_EQ((*m)(1, 3), -3.25);
    const auto p = std::get<std::shared_ptr<IntrinsicCameraParameters>>(Value("IntrinsicCameraParameters"));
    EXPECT_EQ(p->focal_length_y, 1651.25);

    // Sensor settings: found in any case, sent with the descriptor's spelling
    // (the emulator's names are case-sensitive).
    Port().ClearLines();
    EXPECT_EQ(registry_->SetSettingValue("exposuretime", 1234.5f).code, 0);
    EXPECT_EQ(Value("EXPOSURETIME"), SettingValue(1234.5f));
    EXPECT_EQ(registry_->SetSettingValue("width", int32_t{4}).code, -106);
    SettingValue v;
    EXPECT_EQ(registry_->GetSettingValue("acquisitionstart", v).code, -107);
    EXPECT_EQ(Port().GetLines(), (std::vector<std::string>{"SetExposureTime=1234.5", "GetExposureTime"}));

    // Module commands.
    EXPECT_EQ(module_->ExecuteCommand("ResetOutputQueue").code, 0);
    EXPECT_EQ(module_->ReadCommand("GetStackSize", v, ValueType::Current).code, 0);
    EXPECT_EQ(v, SettingValue(int32_t{26}));

    // The descriptor setting fetches anew.
    Port().ClearLines();
    EXPECT_EQ(registry_->GetSettingValue("xmldescriptor", v).code, 0);
    EXPECT_EQ(v, SettingValue(EmuDescriptor::Make()));
    EXPECT_EQ(Port().GetLines(), std::vector<std::string>{"GetXmlDescriptor"});
}

TEST_F(ControlModule, ReconnectionFetchesAgainButBuildsOnce)
{
    Connect();
    ASSERT_TRUE(module_->Init());
    module_->Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !emulator_->Control().HasClient(); }));
    Port().ClearLines();
    Connect();
    // A second build would throw on the duplicate names.
    EXPECT_TRUE(module_->Init());
    EXPECT_EQ(Port().GetLines(), (std::vector<std::string>{"GetXmlDescriptor", "SetGenDCDataStream=1"}));

    Port().SetGenDCAnswer(-22);
    EXPECT_FALSE(module_->Init());
}

TEST_F(ControlModule, DescriptorThatDoesNotParseFailsInitUntilOneDoes)
{
    // A garbled or empty descriptor leaves the sensor without its settings:
    // that is no ready sensor, and the next Init builds from a good one.
    Connect();
    for (const std::string& bad : {EmuDescriptor::Make(Variant::NotXml), std::string()}) {
        Port().SetDescriptor(bad);
        Port().ClearLines();
        EXPECT_FALSE(module_->Init());
        EXPECT_FALSE(module_->IsDescriptorParsed());
        EXPECT_EQ(Port().GetLines(), std::vector<std::string>{"GetXmlDescriptor"});
    }
    Port().SetDescriptor(EmuDescriptor::Make());
    EXPECT_TRUE(module_->Init());
    EXPECT_TRUE(module_->IsDescriptorParsed());
    EXPECT_TRUE(Has("Decimation"));
}

TEST_F(ControlModule, RefusedGenDCCommandFailsInitWithTheSettingsBuilt)
{
    Port().SetGenDCAnswer(-16);
    Connect();
    EXPECT_FALSE(module_->Init());
    EXPECT_TRUE(module_->IsDescriptorParsed());
    EXPECT_TRUE(Has("Decimation"));
}

TEST_F(ControlModule, StreamWaitsForTheGenDCCommand)
{
    emulator_->Stream().SetBytes(std::vector<uint8_t>(64, 0x5A), 0);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(SensorEmulator::DefaultStreamPort);
    inet_pton(AF_INET, lease_.Address().c_str(), &a.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(emulator_->Stream().WaitForClient(kPatienceMs));
    Connect();
    std::string text;
    ASSERT_EQ(module_->GetDescriptor()->GetXmlDescriptor(kPatienceMs, text).code, 0);
    EXPECT_EQ(emulator_->Stream().GetBytesSent(), 0u);
    ASSERT_TRUE(module_->Init());
    EXPECT_TRUE(WaitUntil([&] { return emulator_->Stream().GetBytesSent() > 0; }));
    close(fd);
}

TEST_F(ControlModule, DescriptorVariants)
{
    {
        // A name the SDK owns stops the build with the registry's error.
        registry_->AddSetting(EmuDescriptor::kSdkOwnedName,
                              std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RW, int32_t{0}));
        Port().SetDescriptor(EmuDescriptor::Make(Variant::SdkOwnedName));
        Connect();
        EXPECT_THROW(module_->Init(), std::invalid_argument);
        EXPECT_FALSE(module_->IsDescriptorParsed());
        // The emulator serves one client at a time.
        module_->Disconnect();
        ASSERT_TRUE(WaitUntil([&] { return !emulator_->Control().HasClient(); }));
    }
    for (Variant variant : {Variant::MissingAccessMode, Variant::EmptyAccessMode, Variant::AttributeAccessMode,
                            Variant::FloatAxisLimits}) {
        auto registry = std::make_shared<SettingsInterface>();
        KelvoControlModule::Options options;
        options.engine.rawRingSize = 4 << 20;
        KelvoControlModule module(registry, options);
        Port().SetDescriptor(EmuDescriptor::Make(variant));
        module.Connect(lease_.Address(), SensorEmulator::DefaultControlPort);
        ASSERT_TRUE(WaitUntil([&] { return module.IsConnected(); }));
        ASSERT_TRUE(module.Init()) << static_cast<int>(variant);
        std::shared_ptr<SettingsInterface::BaseSetting> s;
        EXPECT_FALSE(registry->GetSetting("NoAccessFeature", s).Ok());
        EXPECT_FALSE(registry->GetSetting("EmptyAccessFeature", s).Ok());
        EXPECT_FALSE(registry->GetSetting("AttributeAccessFeature", s).Ok());
        EXPECT_TRUE(registry->GetSetting("Engine3D", s).Ok());
        if (variant == Variant::FloatAxisLimits) {
            SettingValue v;
            EXPECT_EQ(registry->GetSettingValue("Scan3dAxisMinC", v).code, 0);
            EXPECT_EQ(v, SettingValue(300.5f));
        }
        module.Disconnect();
        ASSERT_TRUE(WaitUntil([&] { return !emulator_->Control().HasClient(); }));
    }
}

TEST_F(ControlModule, AcquisitionPriorityDrivesTheSensor)
{
    AcquisitionPriorityHandler priority(registry_);
    Connect();
    ASSERT_TRUE(module_->Init());
    Port().ClearLines();
    EXPECT_EQ(registry_->SetSettingValue("AcquisitionPriority", int32_t{2}).code, 0);
    EXPECT_EQ(Port().GetLines(),
              (std::vector<std::string>{"GetEngine3D", "SetDecimation=2", "SetStackSize=14"}));
    int32_t read = -1;
    EXPECT_EQ(registry_->GetIntSettingValue("AcquisitionPriority", read).code, 0);
    EXPECT_EQ(read, 2);
    // A refused Decimation write stops before StackSize.
    EmuControlPort::Fault refuse;
    refuse.replaceReturn = true;
    refuse.returnText = "-16";
    Port().SetFault("SetDecimation", refuse);
    Port().ClearLines();
    EXPECT_EQ(registry_->SetSettingValue("AcquisitionPriority", int32_t{1}).code, -108);
    EXPECT_EQ(Port().GetLines(), (std::vector<std::string>{"GetEngine3D", "SetDecimation=1"}));
}

TEST_F(ControlModule, WriteBufferSendsEveryByteOrClosesTheConnection)
{
    LogCapture log;
    const uint8_t text[] = {'P', 'i', 'n', 'g', '\r'};
    EXPECT_EQ(module_->WriteBuffer(text, 5), -2);
    EXPECT_FALSE(log.Contains("Writing to socket"));

    Connect();
    // Binary payload: shown up to its first zero byte, never past the length.
    const uint8_t binary[] = {'A', 'B', 0, 'C', 'D'};
    EXPECT_EQ(module_->WriteBuffer(binary, 5), 0);
    EXPECT_TRUE(log.Contains("Writing to socket AB, result = 5"));
    EXPECT_EQ(module_->WriteBuffer(reinterpret_cast<const uint8_t*>("XYZW"), 3), 0);
    EXPECT_TRUE(log.Contains("Writing to socket XYZ, result = 3"));

    // 65 KB while the sensor reads slowly: every byte arrives, in order.
    std::vector<uint8_t> big(65 * 1024);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>('a' + i % 26);
    EmuTcpServer& control = emulator_->Control();
    ASSERT_TRUE(control.WaitForReceived(8, kPatienceMs));
    control.ClearReceived();
    const uint64_t before = control.GetBytesReceived();
    Port().Io().SetReadChunk(4096, 2);
    EXPECT_EQ(module_->WriteBuffer(big.data(), static_cast<int>(big.size())), 0);
    ASSERT_TRUE(control.WaitForReceived(before + big.size(), kPatienceMs));
    EXPECT_EQ(control.GetReceived(), big);
    EXPECT_TRUE(module_->IsConnected());

    // The sensor goes away in the middle of a write that cannot fit into
    // the socket buffers: -201, and the connection is closed.
    std::vector<uint8_t> huge(64u << 20, 'h');
    Port().Io().SetReadChunk(16384, 5);
    const uint64_t start = control.GetBytesReceived();
    auto write = std::async(std::launch::async,
                            [&] { return module_->WriteBuffer(huge.data(), static_cast<int>(huge.size())); });
    ASSERT_TRUE(control.WaitForReceived(start + 65536, kPatienceMs));
    control.CloseClient(true);
    EXPECT_EQ(write.get(), -201);
    EXPECT_TRUE(WaitUntil([&] { return !module_->IsConnected(); }));
    EXPECT_EQ(module_->WriteBuffer(text, 5), -2);
    EXPECT_EQ(module_->ExecuteCommand("ResetOutputQueue").code, -201);
}

// A sensor that goes away while requests wait for its answers: every kind of
// wait ends with -2 (not connected) as soon as the connection is seen down,
// instead of running into its time-out. (A live connection that stays silent
// still waits the whole time-out: see the dropped answers of the command
// channel.)
TEST_F(ControlModule, WaitsForAnswersEndWhenTheConnectionCloses)
{
    const struct {
        const char* line;
        std::function<int32_t()> request;
    } cases[] = {
        {"GetExposureTime",
         [&] {
             SettingValue v;
             return module_->GetValue("ExposureTime", v, ValueType::Current).code;
         }},
        {"SetGain=2", [&] { return module_->SetValue("Gain", SettingValue(int32_t{2})).code; }},
        {"ResetOutputQueue", [&] { return module_->ExecuteCommand("ResetOutputQueue").code; }},
        {"GetXmlDescriptor",
         [&] {
             std::string text;
             return module_->GetDescriptor()->GetXmlDescriptor(KelvoControlModule::kDescriptorTimeoutMs, text).code;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Connect();
        // Answers far later than any time-out: only the closing can end the wait.
        Port().SetAnswerDelay(10 * kPatienceMs);
        auto request = std::async(std::launch::async, c.request);
        ASSERT_TRUE(Port().WaitForLine(c.line, kPatienceMs));
        emulator_->Control().CloseClient();
        EXPECT_EQ(request.get(), -2);
        module_->Disconnect();
        Port().SetAnswerDelay(0);
        Port().ClearLines();
    }
}

// Under the calling thread's call deadline a request waits no longer than
// the deadline, and once it has passed nothing more is sent.
TEST_F(ControlModule, ACallDeadlineCutsTheWaitAndStopsFurtherRequests)
{
    Connect();
    Port().SetAnswerDelay(2000);
    {
        const ScopedCallDeadline bound(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
        SettingValue v;
        EXPECT_EQ(module_->GetValue("ExposureTime", v, ValueType::Current).code, -3);
        EXPECT_EQ(module_->ExecuteCommand("ResetOutputQueue").code, -3);
        std::string text;
        EXPECT_EQ(module_->GetDescriptor()->GetXmlDescriptor(KelvoControlModule::kDescriptorTimeoutMs, text).code,
                  -3);
    }
    // Without the bound the same request waits for its (slow) answer again.
    SettingValue v;
    EXPECT_EQ(module_->GetValue("ExposureTime", v, ValueType::Current).code, 0);
    EXPECT_EQ(Port().GetLines(), (std::vector<std::string>{"GetExposureTime", "GetExposureTime"}));
}

TEST_F(ControlModule, WriteBufferRefusesBadArgumentsAndKeepsTheConnection)
{
    Connect();
    const uint64_t accepted = emulator_->Control().GetAcceptCount();
    const uint8_t text[] = {'P', 'i', 'n', 'g', '\r'};
    // A caller's mistake is no socket failure: nothing is sent and the
    // connection stays.
    EXPECT_EQ(module_->WriteBuffer(nullptr, 5), -101);
    EXPECT_EQ(module_->WriteBuffer(text, -1), -103);
    EXPECT_TRUE(module_->IsConnected());
    EXPECT_EQ(module_->ExecuteCommand("ResetOutputQueue").code, 0);
    EXPECT_EQ(emulator_->Control().GetAcceptCount(), accepted);
}

}  // namespace
