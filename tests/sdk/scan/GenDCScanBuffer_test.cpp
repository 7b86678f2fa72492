/*
 * Tests GenDCScanBuffer, a queue of scans that registers OutputQueueSize, OutputQueueCounter and
 * ResetOutputQueue in a SettingsInterface. When the queue is full, AddScan drops the oldest scan
 * and calls the drop counter, and TryPop hands scans out oldest first. The fixture shares one
 * registry with the buffer. Counter reads the queue counter and Drain pops until empty, returning
 * the frame ids in order.
 */
#include "sdk/scan/GenDCScanBuffer.h"

#include <gtest/gtest.h>

#include "sdk/foundation/SettingValue.h"
#include "support/ScanTestSupport.h"

using namespace scan_test;

namespace {

// A one-component Mono12 scan of 2x1 pixels in which only the frame id changes, so ids alone
// identify queue order.
GenDCScanPtr ScanOf(uint64_t id) {
    gendc_test::TPart p;
    p.format = kMono12;
    p.data = Bytes(4, 1);
    p.sizeX = 2;
    p.sizeY = 1;
    return MakeScan(gendc_test::Build(id, {{1, kMono12, {p}}}).bytes);
}

class ScanBufferTest : public testing::Test {
protected:
    std::shared_ptr<SettingsInterface> settings = std::make_shared<SettingsInterface>();
    GenDCScanBuffer buffer{settings};

    // The name is asked for in lower case, and the tests expect it to find the queue counter.
    int32_t Counter() {
        int32_t n = -1;
        EXPECT_TRUE(settings->GetIntSettingValue("outputqueuecounter", n).Ok());
        return n;
    }
    std::vector<uint64_t> Drain() {
        std::vector<uint64_t> ids;
        GenDCScanPtr s;
        while (buffer.TryPop(s)) ids.push_back(s->GetFrameId());
        return ids;
    }
};

}  // namespace

// With the default size of 2, adding ids 1 to 3 drops id 1, calls the drop counter once and leaves
// 2 and 3.
TEST_F(ScanBufferTest, KeepsTheNewestTwoByDefault) {
    int dropped = 0;
    buffer.SetDropCounter([&] { ++dropped; });
    for (uint64_t id = 1; id <= 3; ++id) EXPECT_TRUE(buffer.AddScan(ScanOf(id)));
    EXPECT_EQ(dropped, 1);  // the scan dropped to make room is a loss
    EXPECT_EQ(Counter(), 2);
    int32_t size = 0;
    EXPECT_TRUE(settings->GetIntSettingValue("OutputQueueSize", size).Ok());
    EXPECT_EQ(size, 2);
    EXPECT_EQ(Drain(), (std::vector<uint64_t>{2, 3}));
    GenDCScanPtr none;
    EXPECT_FALSE(buffer.TryPop(none));
}

// The rows run in order on one buffer. Non-integers give -103, sizes outside 1 to 20 give -102,
// and writing the counter gives -106. ResetOutputQueue takes any value, even an empty one, but
// reading it gives -107. The accepted sizes are 20, then 1.
TEST_F(ScanBufferTest, SettingsTable) {
    struct Row {
        const char* name;
        SettingValue value;
        int32_t code;
        const char* message;
    };
    const Row rows[] = {
        {"OutputQueueSize", StringToSettingValue("2.5"), -103, "Wrong argument type. Int expected. "},
        {"OutputQueueSize", std::string("five"), -103, "Wrong argument type. Int expected. "},
        {"OutputQueueSize", int32_t{0}, -102, "Set Value 0 is out of bounds."},
        {"OutputQueueSize", int32_t{-1}, -102, "Set Value -1 is out of bounds."},
        {"OutputQueueSize", int32_t{21}, -102, "Set Value 21 is out of bounds."},
        {"OutputQueueSize", int32_t{20}, 0, ""},
        {"OutputQueueSize", int32_t{1}, 0, ""},
        {"OutputQueueCounter", int32_t{1}, -106, "Feature not writeable."},
        {"ResetOutputQueue", SettingValue{}, 0, ""},
        {"ResetOutputQueue", int32_t{7}, 0, ""},
    };
    for (const auto& row : rows) {
        const SettingResult r = settings->SetSettingValue(row.name, row.value);
        EXPECT_EQ(r.code, row.code) << row.name << " " << row.value.index();
        EXPECT_EQ(r.message, row.message) << row.name;
    }
    SettingValue out;
    EXPECT_EQ(settings->GetSettingValue("ResetOutputQueue", out).code, -107);
    // The last accepted size stays.
    EXPECT_EQ(buffer.GetCapacity(), 1);
}

// A reset brings the counter to 0 without calling the drop counter.
TEST_F(ScanBufferTest, ResetEmptiesTheQueue) {
    int dropped = 0;
    buffer.SetDropCounter([&] { ++dropped; });
    buffer.AddScan(ScanOf(1));
    buffer.AddScan(ScanOf(2));
    EXPECT_TRUE(settings->SetSettingValue("ResetOutputQueue", SettingValue{}).Ok());
    EXPECT_EQ(Counter(), 0);
    EXPECT_EQ(dropped, 0);  // emptied on purpose, not lost
}

// Lowering the size to 1 with five scans queued removes none. The next add drops only the oldest,
// so the counter stays 5.
TEST_F(ScanBufferTest, LoweringTheSizeKeepsWhatIsQueued) {
    ASSERT_TRUE(settings->SetSettingValue("OutputQueueSize", int32_t{5}).Ok());
    for (uint64_t id = 1; id <= 5; ++id) buffer.AddScan(ScanOf(id));
    ASSERT_TRUE(settings->SetSettingValue("OutputQueueSize", int32_t{1}).Ok());
    EXPECT_EQ(Counter(), 5);
    buffer.AddScan(ScanOf(6));
    EXPECT_EQ(Counter(), 5);
    EXPECT_EQ(Drain(), (std::vector<uint64_t>{2, 3, 4, 5, 6}));
}

// The callback receives the user pointer given with it. Calling Size inside it shows that it runs
// after the queue's lock is released. Once the callback is cleared, it is not called again.
TEST_F(ScanBufferTest, NewScanCallbackRunsAfterTheQueueIsUnlocked) {
    size_t seen = 0;
    int calls = 0;
    int marker = 0;
    // Size takes the queue's mutex: this would hang if the callback ran under it.
    buffer.SetNewScanCallback(
        [&](void* user) {
            EXPECT_EQ(user, &marker);
            seen = buffer.Size();
            ++calls;
        },
        &marker);
    buffer.AddScan(ScanOf(1));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, 1u);
    buffer.ClearNewScanCallback();
    buffer.AddScan(ScanOf(2));
    EXPECT_EQ(calls, 1);
}

// Destroying the buffer removes its settings, so the lookup gives -105. A buffer built with a null
// registry still accepts scans.
TEST(ScanBuffer, SettingsLeaveTheRegistryWithTheBuffer) {
    auto settings = std::make_shared<SettingsInterface>();
    { GenDCScanBuffer buffer(settings); }
    std::shared_ptr<SettingsInterface::BaseSetting> s;
    EXPECT_EQ(settings->GetSetting("OutputQueueSize", s).code, -105);
    GenDCScanBuffer withoutRegistry(nullptr);
    EXPECT_TRUE(withoutRegistry.AddScan(ScanOf(1)));
}
