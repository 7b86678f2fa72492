/*
 * Turns stream containers into GenDCScan objects. OnData and OnRawData feed ProcessContainer,
 * which reads the acquisition epoch, parses with the single reused parser_ and, when enabled,
 * verifies the CRC chunk. It then builds the scan and hands it to the receiver. Each failed
 * container is counted once through CountDrop and logged. Parse and CRC failures may also be
 * dumped to a file, rate-limited by DumpBounded. linksMutex_ guards the receiver, epoch and drop
 * counter; each is copied out under the lock and used after release.
 */
#include "sdk/scan/GenDCScanDecoderListener.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "sdk/foundation/Crc32c.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SteadyClock.h"
#include "sdk/stream/FramePool.h"

namespace {

std::string FrameText(uint64_t frameId) { return "Frame[" + std::to_string(frameId) + "]"; }

}  // namespace

// Registers only kGenDCDataId; OnData ignores frames of any other id.
GenDCScanDecoderListener::GenDCScanDecoderListener() : DataListener() { AddDataId(kGenDCDataId); }

void GenDCScanDecoderListener::OnData(uint32_t dataId, DataFramePtr frame) {
    if (!frame || !IsRegistered(dataId)) return;
    ProcessContainer(std::move(frame));
}

void GenDCScanDecoderListener::OnRawData(const uint8_t* data, uint32_t length) {
    DataFramePtr copy;
    try {
        // A null data pointer yields an empty vector instead of a read from null. An allocation
        // failure is caught and counted as a drop under frame 0, since nothing has been parsed.
        copy = std::make_shared<std::vector<uint8_t>>(data, data + (data ? length : 0));
    } catch (const std::exception& e) {
        bool counted = false;
        CountDrop(counted);
        SdkLogger::Instance().LogError(FrameText(0) + " - dropped - " + e.what());
        return;
    }
    ProcessContainer(std::move(copy));
}

void GenDCScanDecoderListener::SetScanReceiver(std::shared_ptr<ScanDataReceiver<GenDCScan>> receiver) {
    // The old receiver moves into a local declared before the lock, so it is destroyed after the
    // lock_guard and any work in its destructor runs outside linksMutex_.
    std::shared_ptr<ScanDataReceiver<GenDCScan>> old;
    std::lock_guard<std::mutex> lock(linksMutex_);
    old.swap(scanReceiver_);
    scanReceiver_ = std::move(receiver);
}

std::shared_ptr<ScanDataReceiver<GenDCScan>> GenDCScanDecoderListener::GetScanReceiver() const {
    std::lock_guard<std::mutex> lock(linksMutex_);
    return scanReceiver_;
}

void GenDCScanDecoderListener::SetAcquisitionEpoch(std::shared_ptr<AcquisitionEpoch> epoch) {
    std::lock_guard<std::mutex> lock(linksMutex_);
    acquisitionEpoch_ = std::move(epoch);
}

void GenDCScanDecoderListener::SetDropCounter(std::function<void()> counter) {
    std::lock_guard<std::mutex> lock(linksMutex_);
    dropCounter_ = std::move(counter);
}

// counted belongs to one container, so only its first call bumps dropped_ and runs the counter.
// The counter is copied under linksMutex_ and run after release.
void GenDCScanDecoderListener::CountDrop(bool& counted) {
    if (counted) return;
    counted = true;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    std::function<void()> counter;
    {
        std::lock_guard<std::mutex> lock(linksMutex_);
        counter = dropCounter_;
    }
    if (counter) counter();
}

int GenDCScanDecoderListener::GetDumpCount() const { return publishedDumpCount_.load(); }

void GenDCScanDecoderListener::SetDumpLimits(int maxDumps, int64_t minIntervalMs) {
    maxDumps_ = maxDumps;
    minDumpIntervalMs_ = minIntervalMs;
}

void GenDCScanDecoderListener::ProcessContainer(DataFramePtr container) {
    if (!container) return;
    // Read first: a container being decoded while AcquisitionStart advances
    // the epoch keeps the old value and is discarded at the gate.
    uint64_t epochValue = 0;
    {
        std::lock_guard<std::mutex> lock(linksMutex_);
        if (acquisitionEpoch_) epochValue = acquisitionEpoch_->Get();
    }
    uint64_t frameId = 0;
    bool counted = false;  // a drop is counted once, also when its logging throws
    try {
        // Containers on the stream stay far below 4 GiB; a larger one cannot
        // be described to the later stages.
        const bool parsed = container->size() <= UINT32_MAX &&
                            parser_.SetData(container->data(), static_cast<uint32_t>(container->size()), false);
        // Read before the success check so the drop line can name the frame.
        frameId = parser_.GetId();
        if (!parsed) {
            CountDrop(counted);
            Drop(frameId, "decoding error", container);
            return;
        }
        if (crcCheckEnabled_) {
            const auto crcChunk = parser_.FindChunk(kCrcChunkId);
            // A missing CRC chunk fails just as a wrong value does, so with checking on, every
            // container must carry one.
            if (!crcChunk || !CheckContainerCrc(container, crcChunk)) {
                CountDrop(counted);
                Drop(frameId, "CRC check failed", container);
                return;
            }
        }
        auto components = parser_.GetComponents();
        const size_t componentCount = components.size();
        // The scan holds container, keeping alive the bytes the component views were parsed from.
        auto scan = std::make_shared<GenDCScan>(container, std::move(components), epochValue);
        SdkLogger::Instance().LogInfo(FrameText(frameId) + " - pushed to pipeline (" + std::to_string(componentCount) +
                                      " components)");
        const auto receiver = GetScanReceiver();
        // Without a receiver the scan is simply released, uncounted. An exception from AddScan
        // lands in the handlers below and counts the container as dropped.
        if (receiver) receiver->AddScan(std::move(scan));
    } catch (const std::exception& e) {
        CountDrop(counted);
        SdkLogger::Instance().LogError(FrameText(frameId) + " - dropped - " + e.what());
    } catch (...) {
        CountDrop(counted);
        SdkLogger::Instance().LogError(FrameText(frameId) + " - dropped - unknown error");
    }
}

template <class CrcOf>
bool GenDCScanDecoderListener::CheckStoredCrc(const uint8_t* container, const std::shared_ptr<GenDCChunk>& crcChunk,
                                              CrcOf crcOf) {
    if (container == nullptr || !crcChunk) return false;
    // Exactly 8 bytes: a longer chunk whose first 8 bytes match is not a CRC
    // chunk of this sensor.
    if (crcChunk->GetLength() != kCrcChunkLength) return false;
    uint8_t value[kCrcChunkLength];
    if (!crcChunk->CopyData(value, sizeof value)) return false;
    uint64_t stored = 0;
    // Little-endian like the frame Id: value[0] is the lowest byte.
    for (int i = 7; i >= 0; --i) stored = (stored << 8) | value[i];
    // The CRC covers the bytes from the container start up to the chunk's data: data at offset
    // 1000 gives crcOf(1000). A chunk pointer before the start fails instead of forming a negative
    // length.
    const uint8_t* end = crcChunk->GetData();
    if (end < container) return false;
    // Widened to 64 bits so the whole stored value is compared, upper half included.
    return stored == static_cast<uint64_t>(crcOf(static_cast<size_t>(end - container)));
}

bool GenDCScanDecoderListener::CheckContainerCrc(const uint8_t* container,
                                                 const std::shared_ptr<GenDCChunk>& crcChunk) {
    return CheckStoredCrc(container, crcChunk,
                          [&](size_t length) { return Crc32cUpdateHardware(0xFFFFFFFFu, container, length); });
}

bool GenDCScanDecoderListener::CheckContainerCrc(const DataFramePtr& container,
                                                 const std::shared_ptr<GenDCChunk>& crcChunk) {
    if (!container) return false;
    return CheckStoredCrc(container->data(), crcChunk,
                          [&](size_t length) { return FramePool::Crc32c(container, length); });
}

void GenDCScanDecoderListener::DumpCorruptedContainer(const uint8_t* data, uint32_t length) {
    const auto nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // Splits nanoseconds into whole seconds and the millisecond remainder: 5123456789 ns gives 5 s
    // and 123 ms.
    const int64_t seconds = nowNs / 1000000000LL;
    const int64_t milliseconds = nowNs / 1000000LL - seconds * 1000;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // The POSIX reentrant form, which fills local instead of a shared static result.
    localtime_r(&t, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    char name[80];
    // The millisecond part, padded to three digits, separates names of dumps within one second.
    std::snprintf(name, sizeof name, "corruptedData_%s_%03d.gendc", stamp, static_cast<int>(milliseconds));
    FILE* file = std::fopen(name, "wb");
    if (file == nullptr) return;
    if (length != 0 && data != nullptr) std::fwrite(data, 1, length, file);
    std::fclose(file);
}

void GenDCScanDecoderListener::Drop(uint64_t frameId, const char* reason, const DataFramePtr& container) {
    SdkLogger::Instance().LogError(FrameText(frameId) + " - dropped - " + reason);
    // Every drop is logged; dumping is optional and bounded.
    if (dumpCorruptedEnabled_) DumpBounded(container);
}

void GenDCScanDecoderListener::DumpBounded(const DataFramePtr& container) {
    // A sensor sending bad containers would otherwise write one file of tens
    // of MB per frame into the consumer's working directory.
    if (dumpCount_ >= maxDumps_) return;
    const int64_t now = GetSteadyClockMs();
    // haveDumped_ lets the first dump through whatever lastDumpMs_ holds; with the default 1000
    // ms, a drop 400 ms after the last dump is not dumped.
    if (haveDumped_ && now - lastDumpMs_ < minDumpIntervalMs_) return;
    haveDumped_ = true;
    lastDumpMs_ = now;
    // Containers above UINT32_MAX bytes fail parsing and reach here, so the length is clamped and
    // only their first UINT32_MAX bytes are written.
    DumpCorruptedContainer(container->data(), static_cast<uint32_t>(std::min<size_t>(container->size(), UINT32_MAX)));
    // dumpCount_ stays on the consumer thread; publishedDumpCount_ mirrors it atomically for
    // GetDumpCount on other threads.
    publishedDumpCount_.store(++dumpCount_);
    // Logged once, on the dump that reaches the limit; later drops return at the first check.
    if (dumpCount_ == maxDumps_)
        SdkLogger::Instance().LogInfo("Corrupted container dumps stopped: " + std::to_string(maxDumps_) +
                                      " files written for this connection");
}
