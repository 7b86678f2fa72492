#pragma once

#include <memory>
#include <mutex>

#include "sdk/scan/AcquisitionEpoch.h"
#include "sdk/scan/GenDCScan.h"
#include "sdk/scan/ScanDataDispatcher.h"

// The dispatcher in front of the pipeline's end: scans whose decoding began
// before the latest acquisition start are dropped here (counted as taken).
class EpochGatedScanDataDispatcher : public ScanDataDispatcher<GenDCScan> {
public:
    // Without an epoch every scan passes.
    void SetAcquisitionEpoch(std::shared_ptr<AcquisitionEpoch> epoch) {
        std::lock_guard<std::mutex> lock(epochMutex_);
        acquisitionEpoch_ = std::move(epoch);
    }

    // False for an empty scan and without a receiver; true for a stale scan
    // (one INFO line); else the receiver's answer.
    bool AddScan(std::shared_ptr<GenDCScan> scan) override;

private:
    std::shared_ptr<AcquisitionEpoch> GetAcquisitionEpoch() const {
        std::lock_guard<std::mutex> lock(epochMutex_);
        return acquisitionEpoch_;
    }

    // Apart from the dispatcher's mutex: the gate must not wait for a
    // delivery in progress.
    mutable std::mutex epochMutex_;
    std::shared_ptr<AcquisitionEpoch> acquisitionEpoch_;
};
