/*
 * Checks that ScanDataCallbackWrapper logs how long the frame callback took, in whole milliseconds
 * with the fraction dropped. The wrapper is given a clock function that returns t0 on its first
 * read and t0 plus the case's duration afterwards. This makes the measured time exact: for
 * example, 1900 µs logs 1, 999 µs logs 0 and 12000 µs logs 12.
 */
#include "sdk/scan/ScanDataCallbackWrapper.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/ScanTestSupport.h"

using namespace scan_test;

namespace {

// A single-component, single-part 2 x 1 Mono12 scan with 4 data bytes and the given frame id.
GenDCScanPtr ScanOf(uint64_t id)
{
    gendc_test::TPart p;
    p.format = kMono12;
    p.data = Bytes(4, 1);
    p.sizeX = 2;
    p.sizeY = 1;
    return MakeScan(gendc_test::Build(id, {{1, kMono12, {p}}}).bytes);
}

// Releases the frame handle as soon as it is delivered. The user pointer is ignored.
void ReleaseAtOnce(FrameHandle_t* frame, void*)
{
    Quelmar_ReleaseFrame(frame);
}

// The callback's duration is logged in whole milliseconds, truncated.
TEST(ScanDataCallbackWrapper, LogsTheCallbackDurationInTruncatedMilliseconds)
{
    struct Case {
        std::chrono::microseconds duration;
        const char* logged;
    };
    const Case cases[] = {{std::chrono::microseconds(1900), "1"},
                          {std::chrono::microseconds(999), "0"},
                          {std::chrono::microseconds(12000), "12"}};
    for (const Case& c : cases) {
        LogCapture log;
        int reads = 0;
        // A fixed time point; only the difference between the two reads matters.
        const auto t0 = std::chrono::system_clock::time_point(std::chrono::hours(500000));
        ScanDataCallbackWrapper wrapper(&ReleaseAtOnce, nullptr, {}, [&] { return reads++ == 0 ? t0 : t0 + c.duration; });
        ASSERT_TRUE(wrapper.AddScan(ScanOf(7)));
        // The log text is matched exactly as written, including its spelling and spacing.
        EXPECT_EQ(log.Count(std::string("Frame [7] calback executed.Duration: ") + c.logged + "[ms]"), 1u)
            << log.Text();
    }
}

}  // namespace
