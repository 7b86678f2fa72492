#pragma once

#include <memory>
#include <mutex>

#include "sdk/scan/ScanDataReceiver.h"

// Forwards every scan to one exchangeable receiver. The mutex is held across
// the forwarded AddScan, so once SetScanReceiver has returned no further scan
// reaches the old receiver; a receiver must therefore never read or change
// the receiver of the dispatcher that is calling it.
template <typename T>
class ScanDataDispatcher : public ScanDataReceiver<T> {
public:
    void SetScanReceiver(std::shared_ptr<ScanDataReceiver<T>> receiver) {
        std::shared_ptr<ScanDataReceiver<T>> old;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old.swap(scanReceiver_);
            scanReceiver_ = std::move(receiver);
        }
        // The last reference to the old receiver may run any destructor.
    }

    std::shared_ptr<ScanDataReceiver<T>> GetScanReceiver() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return scanReceiver_;
    }

    // False without a receiver.
    bool AddScan(std::shared_ptr<T> scan) override { return Forward(std::move(scan)); }

protected:
    bool Forward(std::shared_ptr<T> scan) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!scanReceiver_) return false;
        return scanReceiver_->AddScan(std::move(scan));
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ScanDataReceiver<T>> scanReceiver_;
};
