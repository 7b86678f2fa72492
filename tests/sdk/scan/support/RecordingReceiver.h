/*
 * Test receiver for GenDCScan: AddScan stores each scan it is given under a mutex and returns the
 * answer fixed at construction. Tests can then check which scans a pipeline delivered, even while
 * other threads are still adding.
 */
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "sdk/scan/GenDCScan.h"
#include "sdk/scan/ScanDataReceiver.h"

namespace scan_test {

// Keeps every scan it is given and answers a fixed result.
class RecordingReceiver : public ScanDataReceiver<GenDCScan> {
public:
    explicit RecordingReceiver(bool answer = true) : answer_(answer) {}
    bool AddScan(std::shared_ptr<GenDCScan> scan) override {
        std::lock_guard<std::mutex> lock(mutex_);
        scans_.push_back(std::move(scan));
        return answer_;
    }
    // Returns a copy of the list taken under the lock, so a caller can iterate it while AddScan
    // keeps appending.
    std::vector<std::shared_ptr<GenDCScan>> Scans() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return scans_;
    }
    size_t Count() const { return Scans().size(); }

private:
    bool answer_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<GenDCScan>> scans_;
};

}  // namespace scan_test
