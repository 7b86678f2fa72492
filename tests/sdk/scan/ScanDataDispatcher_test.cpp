/*
 * Tests ScanDataDispatcher, which forwards each scan to its current receiver and returns that
 * receiver's answer. It also tests EpochGatedScanDataDispatcher, which additionally drops scans
 * stamped with an epoch older than the current AcquisitionEpoch. Each scan is built by ScanOf with
 * a chosen frame id and epoch stamp, and RecordingReceiver keeps every scan it is offered.
 */
#include "sdk/scan/EpochGatedScanDataDispatcher.h"

#include <gtest/gtest.h>

#include "support/RecordingReceiver.h"
#include "support/ScanTestSupport.h"

using namespace scan_test;

namespace {

// Same one-part Mono12 scan, stamped with the given acquisition epoch.
GenDCScanPtr ScanOf(uint64_t id, uint64_t epoch) {
    gendc_test::TPart p;
    p.format = kMono12;
    p.data = Bytes(4, 1);
    p.sizeX = 2;
    p.sizeY = 1;
    return MakeScan(gendc_test::Build(id, {{1, kMono12, {p}}}).bytes, epoch);
}

}  // namespace

// With no receiver, AddScan gives false. With a refusing receiver, it passes on that receiver's
// false.
TEST(ScanDataDispatcher, ForwardsToItsReceiverOrRefuses) {
    ScanDataDispatcher<GenDCScan> dispatcher;
    EXPECT_FALSE(dispatcher.AddScan(ScanOf(1, 1)));
    auto refusing = std::make_shared<RecordingReceiver>(false);
    dispatcher.SetScanReceiver(refusing);
    EXPECT_EQ(dispatcher.GetScanReceiver(), refusing);
    EXPECT_FALSE(dispatcher.AddScan(ScanOf(2, 1)));
    auto taking = std::make_shared<RecordingReceiver>(true);
    dispatcher.SetScanReceiver(taking);
    EXPECT_TRUE(dispatcher.AddScan(ScanOf(3, 1)));
    // The refusing receiver still recorded scan 2, even though it answered false.
    EXPECT_EQ(refusing->Count(), 1u);
    ASSERT_EQ(taking->Count(), 1u);
    EXPECT_EQ(taking->Scans()[0]->GetFrameId(), 3u);
}

TEST(EpochGatedScanDataDispatcher, Gate) {
    LogCapture log;
    EpochGatedScanDataDispatcher gate;
    auto receiver = std::make_shared<RecordingReceiver>(true);

    // No receiver: false for a current scan, and nothing logged.
    EXPECT_FALSE(gate.AddScan(ScanOf(1, 1)));
    // A null scan is refused whether a receiver is set or not.
    EXPECT_FALSE(gate.AddScan(nullptr));
    // Neither refusal logs a frame line.
    EXPECT_EQ(log.Count("Frame["), 0u);

    gate.SetScanReceiver(receiver);
    // No epoch: any epoch value passes.
    EXPECT_TRUE(gate.AddScan(ScanOf(2, 12345)));

    auto epoch = std::make_shared<AcquisitionEpoch>();
    gate.SetAcquisitionEpoch(epoch);
    EXPECT_TRUE(gate.AddScan(ScanOf(3, 1)));
    // The first Advance returns 2, so the epoch starts at 1, and scans stamped 1 were current
    // until now.
    EXPECT_EQ(epoch->Advance(), 2u);
    // Begun before the epoch advanced: discarded, yet counted as taken.
    EXPECT_TRUE(gate.AddScan(ScanOf(4, 1)));
    // Stamped with the new epoch, so it passes.
    EXPECT_TRUE(gate.AddScan(ScanOf(5, 2)));
    EXPECT_FALSE(gate.AddScan(nullptr));

    // Scan 4 never reached the receiver; only 2, 3 and 5 did.
    ASSERT_EQ(receiver->Count(), 3u);
    EXPECT_EQ(receiver->Scans()[0]->GetFrameId(), 2u);
    EXPECT_EQ(receiver->Scans()[1]->GetFrameId(), 3u);
    EXPECT_EQ(receiver->Scans()[2]->GetFrameId(), 5u);
    EXPECT_EQ(log.Count("[INFO]: Frame[4] - discarded - received before AcquisitionStart"), 1u);
    // The discard is the only frame line logged in the whole test.
    EXPECT_EQ(log.Count("Frame["), 1u);
}
