// Scan pipeline stages with more than one thread: the scan buffer's waits,
// receiver changes during a delivery and the epoch gate against a scan held
// on the consumer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "sdk/scan/EpochGatedScanDataDispatcher.h"
#include "sdk/scan/GenDCScanBuffer.h"
#include "sdk/scan/GenDCScanDecoderListener.h"
#include "support/RecordingReceiver.h"
#include "support/ScanTestSupport.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"

using namespace scan_test;
using namespace std::chrono;

namespace {

// Used as the bound for WaitEntered and for the wait in the Pop test, so a broken wait fails the
// test instead of hanging it.
constexpr auto kHang = seconds(30);  // far deadline against a hang only

// One-part 2 x 1 Mono12 scan with the given id, stamped epoch 1 unless told otherwise.
GenDCScanPtr ScanOf(uint64_t id, uint64_t epoch = 1) {
    gendc_test::TPart p;
    p.format = kMono12;
    p.data = Bytes(4, 1);
    p.sizeX = 2;
    p.sizeY = 1;
    return MakeScan(gendc_test::Build(id, {{1, kMono12, {p}}}).bytes, epoch);
}

// Holds the thread that delivers to it until released.
class HoldingReceiver : public ScanDataReceiver<GenDCScan> {
public:
    // next_ is optional. Without it, a released AddScan returns true.
    explicit HoldingReceiver(std::shared_ptr<ScanDataReceiver<GenDCScan>> next = nullptr) : next_(std::move(next)) {}
    bool AddScan(std::shared_ptr<GenDCScan> scan) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // Set and signalled before blocking, so WaitEntered can tell that the delivering thread is
        // inside AddScan.
        entered_ = true;
        changed_.notify_all();
        // The predicate covers a Release that happens before this wait and any spurious wakeup.
        changed_.wait(lock, [&] { return released_; });
        // The mutex is dropped so the forwarded call runs without holding mutex_.
        lock.unlock();
        return next_ ? next_->AddScan(std::move(scan)) : true;
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Gives false if no delivery enters within kHang.
        return changed_.wait_for(lock, kHang, [&] { return entered_; });
    }
    // released_ is never reset, so every later AddScan passes straight through.
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::shared_ptr<ScanDataReceiver<GenDCScan>> next_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

}  // namespace

// On an empty buffer, Pop returns false no sooner than its 100 ms time-out.
TEST(ScanBufferThreads, PopTimesOutAfterItsTimeOut) {
    GenDCScanBuffer buffer(nullptr);
    GenDCScanPtr out;
    const auto start = steady_clock::now();
    EXPECT_FALSE(buffer.Pop(out, 100));
    EXPECT_GE(steady_clock::now() - start, milliseconds(100));
}

TEST(ScanBufferThreads, PopReturnsAScanPushedDuringTheWait) {
    GenDCScanBuffer buffer(nullptr);
    std::thread pusher([&] {
        // The delay lets Pop start waiting before the scan arrives.
        std::this_thread::sleep_for(milliseconds(10));
        buffer.AddScan(ScanOf(9));
    });
    GenDCScanPtr out;
    // The time-out is far: the scan must end the wait, not the deadline.
    const auto start = steady_clock::now();
    EXPECT_TRUE(buffer.Pop(out, 30000));
    EXPECT_LT(steady_clock::now() - start, kHang);
    pusher.join();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetFrameId(), 9u);
}

TEST(ScanBufferThreads, ResetDoesNotEndAWaitingPop) {
    auto settings = std::make_shared<SettingsInterface>();
    GenDCScanBuffer buffer(settings);
    std::atomic<bool> returned{false};
    GenDCScanPtr out;
    std::thread waiter([&] {
        buffer.Pop(out, 30000);
        returned = true;
    });
    // The sleep gives the waiter time to enter Pop before the reset.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(settings->SetSettingValue("ResetOutputQueue", SettingValue{}).Ok());
    std::this_thread::sleep_for(milliseconds(50));
    // 50 ms after the reset, the waiter is still blocked; only the scan pushed next ends its wait.
    EXPECT_FALSE(returned.load());
    buffer.AddScan(ScanOf(3));
    waiter.join();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetFrameId(), 3u);
}

// SetScanReceiver must block while the old receiver is inside AddScan.
TEST(DispatcherThreads, AReceiverChangeWaitsForTheDeliveryInProgress) {
    EpochGatedScanDataDispatcher gate;
    auto holding = std::make_shared<HoldingReceiver>();
    auto next = std::make_shared<RecordingReceiver>();
    gate.SetScanReceiver(holding);
    auto delivery = std::async(std::launch::async, [&] { return gate.AddScan(ScanOf(1)); });
    ASSERT_TRUE(holding->WaitEntered());
    std::atomic<bool> changed{false};
    std::thread changer([&] {
        gate.SetScanReceiver(next);
        changed = true;
    });
    // The changer has 50 ms in which it must stay blocked.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(changed.load());
    holding->Release();
    changer.join();
    EXPECT_TRUE(delivery.get());
    // Scan 1 went to holding, which answered true; scan 2 goes to the new receiver.
    EXPECT_TRUE(gate.AddScan(ScanOf(2)));
    ASSERT_EQ(next->Count(), 1u);
    EXPECT_EQ(next->Scans()[0]->GetFrameId(), 2u);
}

// The listener's first stage holds the consumer thread while the epoch
// advances: the scan was stamped before, so the gate discards it.
TEST(DispatcherThreads, AScanBegunBeforeTheEpochAdvancedIsDiscarded) {
    LogCapture log;
    auto epoch = std::make_shared<AcquisitionEpoch>();
    auto gate = std::make_shared<EpochGatedScanDataDispatcher>();
    auto end = std::make_shared<RecordingReceiver>();
    gate->SetScanReceiver(end);
    gate->SetAcquisitionEpoch(epoch);
    // After Release, holding forwards to the gate, so the scan is held between stamping and
    // gating.
    auto holding = std::make_shared<HoldingReceiver>(gate);
    GenDCScanDecoderListener listener;
    listener.SetAcquisitionEpoch(epoch);
    listener.SetScanReceiver(holding);

    Emu::EmuScan s;
    s.id = 11;
    s.width = 4;
    s.height = 2;
    auto frame = std::make_shared<std::vector<uint8_t>>(Emu::EmuGenDCBuilder::Build(s));
    // The listener stamps the scan with epoch 1 and then blocks in holding. Advancing meanwhile
    // makes the gate see a stale stamp.
    std::thread consumer([&] { listener.OnData(0x43444E47, frame); });
    ASSERT_TRUE(holding->WaitEntered());
    epoch->Advance();
    holding->Release();
    consumer.join();
    EXPECT_EQ(end->Count(), 0u);
    EXPECT_EQ(log.Count("[INFO]: Frame[11] - discarded - received before AcquisitionStart"), 1u);

    // The next container is stamped with the new value and passes.
    listener.SetScanReceiver(gate);
    s.id = 12;
    listener.OnData(0x43444E47, std::make_shared<std::vector<uint8_t>>(Emu::EmuGenDCBuilder::Build(s)));
    ASSERT_EQ(end->Count(), 1u);
    EXPECT_EQ(end->Scans()[0]->GetEpoch(), 2u);
}

// A swapper flips the receiver continuously during 200 deliveries. Each scan must land in exactly
// one of a or b: none lost and none duplicated.
TEST(ListenerThreads, ReceiverSwapsRaceWithDeliveries) {
    GenDCScanDecoderListener listener;
    auto a = std::make_shared<RecordingReceiver>();
    auto b = std::make_shared<RecordingReceiver>();
    listener.SetScanReceiver(a);
    Emu::EmuScan s;
    s.width = 2;
    s.height = 2;
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done) {
            listener.SetScanReceiver(a);
            listener.SetScanReceiver(b);
        }
    });
    for (uint64_t id = 1; id <= 200; ++id) {
        s.id = id;
        listener.OnData(0x43444E47, std::make_shared<std::vector<uint8_t>>(Emu::EmuGenDCBuilder::Build(s)));
    }
    done = true;
    swapper.join();
    EXPECT_EQ(a->Count() + b->Count(), 200u);
}
