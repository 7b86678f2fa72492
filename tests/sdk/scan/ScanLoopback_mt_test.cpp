// The scan path over loopback: emulated sensor -> stream module -> decoder
// listener -> epoch-gated dispatcher -> scan buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "sdk/scan/EpochGatedScanDataDispatcher.h"
#include "sdk/scan/GenDCScanBuffer.h"
#include "sdk/scan/GenDCScanDecoderListener.h"
#include "sdk/stream/StreamModule.h"
#include "support/RecordingReceiver.h"
#include "support/ScanTestSupport.h"
#include "tools/sensor-emulator/EmuScene.h"
#include "tools/sensor-emulator/EmuTcpServer.h"
#include "tools/sensor-emulator/LoopbackLease.h"
#include "tools/sensor-emulator/SensorEmulator.h"

using namespace scan_test;
using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 30s;  // far deadline against a hang only

bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A sensor's stream port on a leased loopback address and the scan path of
// one connection.
class ScanLoopback : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lease.Ok()) << "no free loopback address";
        options.gendc.rawRingSize = 16 << 20;
        module = std::make_unique<StreamModule>(settings, true, options);
        listener->SetAcquisitionEpoch(epoch);
        listener->SetScanReceiver(gate);
        gate->SetAcquisitionEpoch(epoch);
        gate->SetScanReceiver(buffer);
        module->SetDataListener(listener);
        // As the sensor core wires them: what the pipeline drops is the SDK's loss.
        listener->SetDropCounter([m = module.get()] { m->CountPipelineLoss(); });
        buffer->SetDropCounter([m = module.get()] { m->CountPipelineLoss(); });
    }
    void TearDown() override {
        if (module) module->Disconnect();
        sensor.Stop();
    }
    void Serve(Emu::EmuSceneStream& stream) {
        sensor.SetGenerator(stream.Generator(), 0);
        ASSERT_TRUE(sensor.Start(lease.Address(), SensorEmulator::DefaultStreamPort)) << sensor.GetError();
        module->Connect(lease.Address(), SensorEmulator::DefaultStreamPort);
    }
    int32_t Setting(const char* name) {
        int32_t v = -1;
        EXPECT_TRUE(settings->GetIntSettingValue(name, v).Ok()) << name;
        return v;
    }

    ScratchWorkDir dir;
    LoopbackLease lease;
    EmuTcpServer sensor;
    std::shared_ptr<SettingsInterface> settings = std::make_shared<SettingsInterface>();
    StreamModule::Options options;
    std::unique_ptr<StreamModule> module;
    std::shared_ptr<AcquisitionEpoch> epoch = std::make_shared<AcquisitionEpoch>();
    std::shared_ptr<GenDCScanDecoderListener> listener = std::make_shared<GenDCScanDecoderListener>();
    std::shared_ptr<EpochGatedScanDataDispatcher> gate = std::make_shared<EpochGatedScanDataDispatcher>();
    std::shared_ptr<GenDCScanBuffer> buffer = std::make_shared<GenDCScanBuffer>(settings);
};

}  // namespace

TEST_F(ScanLoopback, ScansArriveInOrderAsSentAndBadOnesAreDropped) {
    LogCapture log;
    Emu::EmuStreamPlan plan;
    plan.scene.width = 64;
    plan.scene.height = 48;
    plan.count = 12;
    plan.skipIds = {4};
    plan.garbage = {'x', 'y', 'G', 'N', 'D', 'z'};
    plan.faultOf = [](uint64_t id) {
        if (id == 6) return Emu::EmuFault::StandardCrc;
        if (id == 9) return Emu::EmuFault::BadComponentHeader;
        return Emu::EmuFault::None;
    };
    Emu::EmuSceneStream stream(plan);
    // Room for every container in both queues: none may be dropped here.
    ASSERT_TRUE(settings->SetSettingValue("OutputQueueSize", int32_t{20}).Ok());
    ASSERT_TRUE(settings->SetSettingValue("InputQueueSize", int32_t{20}).Ok());
    Serve(stream);

    std::vector<uint64_t> expected;
    for (uint64_t id : stream.Ids())
        if (id != 6 && id != 9) expected.push_back(id);
    std::vector<GenDCScanPtr> scans;
    while (scans.size() < expected.size()) {
        GenDCScanPtr scan;
        ASSERT_TRUE(buffer->Pop(scan, 30000)) << "after " << scans.size() << " scans";
        scans.push_back(scan);
    }
    for (size_t i = 0; i < scans.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        ASSERT_EQ(scans[i]->GetFrameId(), expected[i]);
        EXPECT_EQ(*scans[i]->GetContainerData(), stream.Container(expected[i]));
        EXPECT_EQ(scans[i]->GetEpoch(), 1u);
        EXPECT_EQ(log.Count("[INFO]: Frame[" + std::to_string(expected[i]) + "] - pushed to pipeline (4 components)"),
                  1u);
    }
    EXPECT_EQ(log.Count("[ERROR]: Frame[6] - dropped - CRC check failed"), 1u);
    EXPECT_EQ(log.Count("[ERROR]: Frame[9] - dropped - decoding error"), 1u);
    // Both drops within a second: the rate cap keeps one dump.
    EXPECT_EQ(dir.Files().size(), 1u);
    // Id 4 was never sent: a device-side gap. Ids 6 and 9 arrived and were
    // dropped here: SDK losses, each counted once and not as a gap.
    EXPECT_EQ(Setting("LostFramesDevice"), 1);
    EXPECT_EQ(Setting("LostFramesSDK"), 2);
    EXPECT_EQ(Setting("LostFramesTotal"), 3);
}

// A sender that never drops a frame, a consumer that falls behind: every
// missing frame is an SDK loss and none is blamed on the device.
TEST_F(ScanLoopback, ASlowConsumerLosesFramesInTheSdkOnly) {
    Emu::EmuStreamPlan plan;
    plan.scene.width = 128;
    plan.scene.height = 96;
    plan.count = 60;
    plan.stillScene = true;
    Emu::EmuSceneStream stream(plan);
    auto slow = std::make_shared<RecordingReceiver>();
    class Pausing : public ScanDataReceiver<GenDCScan> {
    public:
        explicit Pausing(std::shared_ptr<RecordingReceiver> next) : next_(std::move(next)) {}
        bool AddScan(std::shared_ptr<GenDCScan> scan) override {
            // Pauses now and then, as a busy application does.
            if (scan->GetFrameId() % 5 == 1) std::this_thread::sleep_for(20ms);
            return next_->AddScan(std::move(scan));
        }

    private:
        std::shared_ptr<RecordingReceiver> next_;
    };
    gate->SetScanReceiver(std::make_shared<Pausing>(slow));
    Serve(stream);

    // The newest frame always arrives.
    ASSERT_TRUE(WaitUntil([&] {
        const auto s = slow->Scans();
        return !s.empty() && s.back()->GetFrameId() == 60;
    }));
    ASSERT_TRUE(WaitUntil([&] { return Setting("InputQueueCounter") == 0; }));
    const size_t received = slow->Count();
    EXPECT_EQ(Setting("LostFramesDevice"), 0);
    EXPECT_EQ(Setting("LostFramesSDK"), static_cast<int32_t>(60 - received));
}
