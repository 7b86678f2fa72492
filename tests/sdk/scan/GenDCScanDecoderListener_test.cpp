/*
 * Tests GenDCScanDecoderListener, which takes container frames for one data id, checks their CRC,
 * decodes them into GenDCScan objects and passes them to its receiver. A container that fails is
 * dropped, counted and logged with its frame id, and its bytes are dumped to a corruptedData file
 * in the working directory. Dumps are limited in rate and number and can be switched off, as can
 * the CRC check. SensorContainer builds emulator containers with an optional fault. The fixture
 * collects the log, dump files and received scans for each test.
 */
#include "sdk/scan/GenDCScanDecoderListener.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

#include "sdk/stream/FramePool.h"
#include "support/RecordingReceiver.h"
#include "support/ScanTestSupport.h"
#include "tools/sensor-emulator/EmuFaults.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"

using namespace scan_test;
using Emu::EmuFault;

namespace {

// The fault is applied only when chunks are included; without chunks the container has no CRC
// chunk at all.
std::vector<uint8_t> SensorContainer(uint64_t id, EmuFault fault = EmuFault::None, bool chunks = true,
                                     uint32_t width = 4, uint32_t height = 3) {
    Emu::EmuScan s;
    s.id = id;
    s.width = width;
    s.height = height;
    s.chunks = chunks;
    auto bytes = Emu::EmuGenDCBuilder::Build(s);
    if (chunks) Emu::ApplyFault(bytes, fault);
    return bytes;
}

DataFramePtr Frame(std::vector<uint8_t> bytes) { return std::make_shared<std::vector<uint8_t>>(std::move(bytes)); }

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ListenerTest : public testing::Test {
protected:
    ScratchWorkDir dir;
    LogCapture log;
    std::shared_ptr<RecordingReceiver> receiver = std::make_shared<RecordingReceiver>();
    std::shared_ptr<GenDCScanDecoderListener> listener = MakeListener();

    // Each listener made here feeds the same shared receiver, so tests compare receiver counts
    // before and after a call.
    std::shared_ptr<GenDCScanDecoderListener> MakeListener() {
        auto l = std::make_shared<GenDCScanDecoderListener>();
        l->SetScanReceiver(receiver);
        return l;
    }
};

}  // namespace

// The scan must hold the very frame passed in, not a copy. After one Advance the scan carries
// epoch 2, and the four components include the metadata. A good container leaves no dump file.
TEST_F(ListenerTest, PassesAGoodContainerWithoutCopying) {
    auto epoch = std::make_shared<AcquisitionEpoch>();
    epoch->Advance();
    listener->SetAcquisitionEpoch(epoch);
    EXPECT_EQ(listener->GetDataIds(), std::vector<uint32_t>{0x43444E47});
    auto frame = Frame(SensorContainer(7));
    listener->OnData(0x43444E47, frame);
    ASSERT_EQ(receiver->Count(), 1u);
    const auto scan = receiver->Scans()[0];
    EXPECT_EQ(scan->GetContainerData().get(), frame.get());
    EXPECT_EQ(scan->GetFrameId(), 7u);
    EXPECT_EQ(scan->GetEpoch(), 2u);
    EXPECT_EQ(scan->GetComponentCount(), 4u);
    // The metadata component is counted too.
    EXPECT_EQ(log.Count("[INFO]: Frame[7] - pushed to pipeline (4 components)"), 1u);
    EXPECT_TRUE(dir.Files().empty());
}

// One row per container kind: does it pass, and if not which line is logged.
TEST_F(ListenerTest, CrcAndDecodingTable) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* line;  // nullptr: passed on
    };
    auto badHeader = SensorContainer(5);
    badHeader[0] = 'X';
    const std::vector<Row> rows = {
        {"good", SensorContainer(5), nullptr},
        {"standard CRC", SensorContainer(5, EmuFault::StandardCrc), "Frame[5] - dropped - CRC check failed"},
        {"no CRC chunk", SensorContainer(5, EmuFault::NoCrcChunk), "Frame[5] - dropped - CRC check failed"},
        {"no chunk part", SensorContainer(5, EmuFault::None, false), "Frame[5] - dropped - CRC check failed"},
        {"12-byte chunk", SensorContainer(5, EmuFault::CrcChunk12), "Frame[5] - dropped - CRC check failed"},
        {"upper half", SensorContainer(5, EmuFault::CrcUpperHalf), "Frame[5] - dropped - CRC check failed"},
        {"bad component", SensorContainer(5, EmuFault::BadComponentHeader), "Frame[5] - dropped - decoding error"},
        {"invalid header", badHeader, "Frame[0] - dropped - decoding error"},
        {"empty", {}, "Frame[0] - dropped - decoding error"},
        // The listener does not look at image sizes: later stages check them.
        {"size mismatch", SensorContainer(5, EmuFault::SizeMismatch), nullptr},
        {"huge SizeX", SensorContainer(5, EmuFault::HugeSize), nullptr},
        {"huge SizeY", SensorContainer(5, EmuFault::HugeSizeY), nullptr},
        // Large enough for the CRC that a decoder's frame brings to have
        // several marks.
        {"good, large", SensorContainer(5, EmuFault::None, true, 160, 120), nullptr},
        {"standard CRC, large", SensorContainer(5, EmuFault::StandardCrc, true, 160, 120),
         "Frame[5] - dropped - CRC check failed"},
        {"upper half, large", SensorContainer(5, EmuFault::CrcUpperHalf, true, 160, 120),
         "Frame[5] - dropped - CRC check failed"},
    };
    // Each container as a plain frame and as one filled the way the stream's
    // decoder fills it, summed while copied: the same outcome.
    auto pool = FramePool::Create();
    // Every row runs twice, once as a plain frame and once as a pool frame. A fresh listener, log
    // and scratch directory per run keep the one-per-second dump limit and earlier files out of
    // the count. A passing row gives one push and no drop or file. A failing row gives one count,
    // one error line and one dump whose name has the date and time digits and whose content equals
    // the input bytes. When the header cannot be read, the frame id logged is 0.
    for (const auto& row : rows) {
        for (const bool pooled : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (pooled ? ", pooled frame" : ""));
            ScratchWorkDir rowDir;
            LogCapture rowLog;
            auto fresh = MakeListener();
            int counted = 0;
            fresh->SetDropCounter([&] { ++counted; });
            const size_t before = receiver->Count();
            fresh->OnData(0x43444E47, pooled ? pool->MakeFrame(row.bytes.data(), row.bytes.size()) : Frame(row.bytes));
            if (row.line == nullptr) {
                EXPECT_EQ(receiver->Count(), before + 1);
                EXPECT_EQ(rowLog.Count("pushed to pipeline"), 1u);
                EXPECT_TRUE(rowDir.Files().empty());
                EXPECT_EQ(counted, 0);
                EXPECT_EQ(fresh->GetDroppedCount(), 0u);
                continue;
            }
            // Every drop is a loss, counted once.
            EXPECT_EQ(counted, 1);
            EXPECT_EQ(fresh->GetDroppedCount(), 1u);
            EXPECT_EQ(receiver->Count(), before);
            EXPECT_EQ(rowLog.Count(std::string("[ERROR]: ") + row.line), 1u) << rowLog.Text();
            const auto files = rowDir.Files();
            ASSERT_EQ(files.size(), 1u);
            EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(corruptedData_\d{8}_\d{6}_\d{3}\.gendc)"))) << files[0];
            EXPECT_EQ(ReadFile(rowDir.Path() + "/" + files[0]), row.bytes);
        }
    }
}

// With the CRC check off, a bad-CRC container is passed on. With dumps off, the decoding error is
// still logged but no file is written.
TEST_F(ListenerTest, CrcCheckAndDumpsCanBeSwitchedOff) {
    EXPECT_TRUE(listener->IsCrcCheckEnabled());
    EXPECT_TRUE(listener->IsDumpCorruptedEnabled());
    listener->SetCrcCheckEnabled(false);
    listener->OnData(0x43444E47, Frame(SensorContainer(1, EmuFault::StandardCrc)));
    EXPECT_EQ(receiver->Count(), 1u);
    listener->SetDumpCorruptedEnabled(false);
    EXPECT_FALSE(listener->IsCrcCheckEnabled());
    EXPECT_FALSE(listener->IsDumpCorruptedEnabled());
    listener->OnData(0x43444E47, Frame(SensorContainer(2, EmuFault::BadComponentHeader)));
    EXPECT_EQ(log.Count("Frame[2] - dropped - decoding error"), 1u);
    EXPECT_TRUE(dir.Files().empty());
}

// The default keeps a burst of five bad containers to one dump, while every failure is still
// logged. With SetDumpLimits(3, 2) and a 5 ms sleep between containers, three of six are dumped
// and one info line says dumping stopped. The files land in the later ScratchWorkDir.
TEST_F(ListenerTest, DumpsAreBoundedInRateAndNumber) {
    // Default: at most one per second, so a burst of bad containers leaves one file.
    for (uint64_t id = 1; id <= 5; ++id) listener->OnData(0x43444E47, Frame(SensorContainer(id, EmuFault::StandardCrc)));
    EXPECT_EQ(log.Count("CRC check failed"), 5u);
    EXPECT_EQ(dir.Files().size(), 1u);
    EXPECT_EQ(listener->GetDumpCount(), 1);

    ScratchWorkDir second;
    auto bounded = MakeListener();
    bounded->SetDumpLimits(3, 2);
    for (uint64_t id = 1; id <= 6; ++id) {
        bounded->OnData(0x43444E47, Frame(SensorContainer(id, EmuFault::StandardCrc)));
        // Apart by more than the interval, so no two share a name either.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(bounded->GetDumpCount(), 3);
    EXPECT_EQ(second.Files().size(), 3u);
    EXPECT_EQ(log.Count("[INFO]: Corrupted container dumps stopped"), 1u);
}

// A different data id or a null frame is ignored with no log line and no scan.
TEST_F(ListenerTest, IgnoresOtherIdsAndEmptyPointers) {
    listener->OnData(0x12345678, Frame(SensorContainer(1)));
    listener->OnData(0x43444E47, nullptr);
    EXPECT_EQ(receiver->Count(), 0u);
    EXPECT_EQ(log.Count("Frame["), 0u);
}

// OnRawData copies the bytes: zeroing the source afterwards leaves the scan's data equal to the
// original.
TEST_F(ListenerTest, RawDataIsCopiedOnce) {
    auto bytes = SensorContainer(3);
    const auto original = bytes;
    listener->OnRawData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::fill(bytes.begin(), bytes.end(), 0);
    ASSERT_EQ(receiver->Count(), 1u);
    EXPECT_EQ(*receiver->Scans()[0]->GetContainerData(), original);
    EXPECT_EQ(receiver->Scans()[0]->GetFrameId(), 3u);
}

// Without a receiver the scan is logged as pushed and then let go, so the caller's frame is the
// only owner left.
TEST_F(ListenerTest, WithoutReceiverTheScanIsLoggedAndReleased) {
    listener->SetScanReceiver(nullptr);
    auto frame = Frame(SensorContainer(4));
    listener->OnData(0x43444E47, frame);
    EXPECT_EQ(log.Count("Frame[4] - pushed to pipeline (4 components)"), 1u);
    EXPECT_EQ(frame.use_count(), 1);
}

namespace {

class ThrowingReceiver : public ScanDataReceiver<GenDCScan> {
public:
    // Frame id 1 throws a std::runtime_error, id 2 throws an int, and any other id is counted as
    // taken.
    bool AddScan(std::shared_ptr<GenDCScan> scan) override {
        if (scan->GetFrameId() == 1) throw std::runtime_error("receiver failed");
        if (scan->GetFrameId() == 2) throw 42;
        ++taken;
        return true;
    }
    int taken = 0;
};

}  // namespace

// OnData catches both exceptions: it logs the what() text or unknown error, drops and counts only
// that scan, and frame 3 still gets through.
TEST_F(ListenerTest, AnExceptionOfALaterStageDropsOnlyThatScan) {
    auto throwing = std::make_shared<ThrowingReceiver>();
    listener->SetScanReceiver(throwing);
    int counted = 0;
    listener->SetDropCounter([&] { ++counted; });
    for (uint64_t id = 1; id <= 3; ++id) EXPECT_NO_THROW(listener->OnData(0x43444E47, Frame(SensorContainer(id))));
    EXPECT_EQ(log.Count("[ERROR]: Frame[1] - dropped - receiver failed"), 1u);
    EXPECT_EQ(log.Count("[ERROR]: Frame[2] - dropped - unknown error"), 1u);
    EXPECT_EQ(throwing->taken, 1);
    EXPECT_EQ(counted, 2);
}

// Image-size faults pass the listener; the range part then has no checked
// geometry, which is how the later stages refuse to touch its pixels.
TEST_F(ListenerTest, ImageSizeFaultsReachTheScanWithoutACheckedGeometry) {
    // Size faults pass the listener, and only the clean container's range part has a checked
    // geometry.
    for (EmuFault fault : {EmuFault::None, EmuFault::SizeMismatch, EmuFault::HugeSize, EmuFault::HugeSizeY}) {
        SCOPED_TRACE(Emu::EmuFaultName(fault));
        const size_t before = receiver->Count();
        listener->OnData(0x43444E47, Frame(SensorContainer(8, fault)));
        ASSERT_EQ(receiver->Count(), before + 1);
        const auto scan = receiver->Scans().back();
        const auto range = scan->GetComponentByFormat(kCoord3D_ABC32f);
        ASSERT_TRUE(range);
        const auto part = std::dynamic_pointer_cast<GenDCPart2D>(range->GetParts().at(0));
        ASSERT_TRUE(part);
        EXPECT_EQ(part->GetCheckedGeometry().has_value(), fault == EmuFault::None);
    }
}
