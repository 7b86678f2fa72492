#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/control/DataListener.h"
#include "sdk/scan/AcquisitionEpoch.h"
#include "sdk/scan/GenDCScan.h"
#include "sdk/scan/ScanDataReceiver.h"
#include "sdk/stream/GenDCChunk.h"
#include "sdk/stream/GenDCContainer.h"

// Entry of the scan pipeline: the only data listener of a sensor's stream
// connection. Each GenDC container is parsed in place, its CRC chunk checked,
// stamped with the acquisition epoch read before parsing, wrapped into a scan
// (sharing the bytes) and handed to the one receiver. Containers that do not
// parse or fail the CRC check are dropped with an ERROR line and dumped to a
// file of the working directory (at most one per second and
// kMaxDumpsPerConnection per listener, which lives as long as its
// connection). Every dropped container is counted once, as a loss of the
// SDK, and reported to the drop counter.
//
// OnData, OnRawData and ProcessContainer run on the stream engine's consumer
// thread, one container at a time; the setters may run on any thread.
class GenDCScanDecoderListener : public DataListener {
public:
    static constexpr uint32_t kGenDCDataId = 0x43444E47;  // "GNDC"
    static constexpr uint32_t kCrcChunkId = 0x43523332;
    static constexpr uint32_t kCrcChunkLength = 8;
    static constexpr int kMaxDumpsPerConnection = 20;
    static constexpr int64_t kMinDumpIntervalMs = 1000;

    GenDCScanDecoderListener();

    void OnData(uint32_t dataId, DataFramePtr frame) override;
    // Copies the bytes once; checks no id.
    void OnRawData(const uint8_t* data, uint32_t length) override;

    // Never throws: an error of a later stage drops the scan with an ERROR line.
    void ProcessContainer(DataFramePtr container);

    void SetScanReceiver(std::shared_ptr<ScanDataReceiver<GenDCScan>> receiver);
    std::shared_ptr<ScanDataReceiver<GenDCScan>> GetScanReceiver() const;
    void SetAcquisitionEpoch(std::shared_ptr<AcquisitionEpoch> epoch);

    void SetCrcCheckEnabled(bool enabled) { crcCheckEnabled_ = enabled; }
    bool IsCrcCheckEnabled() const { return crcCheckEnabled_; }
    void SetDumpCorruptedEnabled(bool enabled) { dumpCorruptedEnabled_ = enabled; }
    bool IsDumpCorruptedEnabled() const { return dumpCorruptedEnabled_; }

    // True when the chunk holds exactly 8 bytes: the CRC-32C from 0xFFFFFFFF
    // without final inversion of every container byte before the chunk's
    // value, as u64 little-endian with a zero upper half.
    static bool CheckContainerCrc(const uint8_t* container, const std::shared_ptr<GenDCChunk>& crcChunk);
    // The same for a container held as a frame: a frame from the stream's
    // decoder brings the CRC it took while copying the bytes in.
    static bool CheckContainerCrc(const DataFramePtr& container, const std::shared_ptr<GenDCChunk>& crcChunk);

    // Writes the bytes to "corruptedData_<local time>_<ms>.gendc" in the
    // working directory; a file that cannot be created is skipped. Not
    // bounded: the bound is applied by the drop path.
    static void DumpCorruptedContainer(const uint8_t* data, uint32_t length);

    // Runs once for every container this listener drops (it does not parse,
    // fails the CRC check, or a later stage failed on its scan), on the
    // consumer thread; the sensor core counts it as an SDK loss.
    void SetDropCounter(std::function<void()> counter);
    // Containers dropped so far.
    uint64_t GetDroppedCount() const { return dropped_.load(std::memory_order_relaxed); }

    // Dumps written so far by this listener.
    int GetDumpCount() const;
    // Replaces the dump bounds (kMaxDumpsPerConnection, kMinDumpIntervalMs);
    // call before containers arrive.
    void SetDumpLimits(int maxDumps, int64_t minIntervalMs);

private:
    // The chunk's stored value against the CRC of the container's bytes
    // before it, which crcOf gives for a length.
    template <class CrcOf>
    static bool CheckStoredCrc(const uint8_t* container, const std::shared_ptr<GenDCChunk>& crcChunk, CrcOf crcOf);
    void Drop(uint64_t frameId, const char* reason, const DataFramePtr& container);
    // Counts the drop unless `counted` says it has been counted already.
    void CountDrop(bool& counted);
    void DumpBounded(const DataFramePtr& container);

    GenDCContainer parser_;
    mutable std::mutex linksMutex_;  // receiver and epoch: swapped by other threads
    std::shared_ptr<ScanDataReceiver<GenDCScan>> scanReceiver_;
    std::shared_ptr<AcquisitionEpoch> acquisitionEpoch_;
    std::function<void()> dropCounter_;
    std::atomic<uint64_t> dropped_{0};
    std::atomic<bool> crcCheckEnabled_{true};
    std::atomic<bool> dumpCorruptedEnabled_{true};

    // Consumer thread only.
    int maxDumps_ = kMaxDumpsPerConnection;
    int64_t minDumpIntervalMs_ = kMinDumpIntervalMs;
    int dumpCount_ = 0;
    bool haveDumped_ = false;
    int64_t lastDumpMs_ = 0;
    std::atomic<int> publishedDumpCount_{0};
};
