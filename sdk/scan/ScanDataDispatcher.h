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

    // Sets receiver and answers the one it replaced, in one holding of the
    // mutex.
    std::shared_ptr<ScanDataReceiver<T>> ExchangeScanReceiver(std::shared_ptr<ScanDataReceiver<T>> receiver) {
        std::lock_guard<std::mutex> lock(mutex_);
        scanReceiver_.swap(receiver);
        return receiver;
    }

    // Sets receiver only while expected is the current one; false otherwise
    // (someone else set a receiver meanwhile, and it stays).
    bool ReplaceScanReceiverIf(const std::shared_ptr<ScanDataReceiver<T>>& expected,
                               std::shared_ptr<ScanDataReceiver<T>> receiver) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (scanReceiver_ != expected) return false;
            scanReceiver_.swap(receiver);
        }
        // receiver now holds the old one, released outside the mutex.
        return true;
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
