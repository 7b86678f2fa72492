#include "sdk/scan/EpochGatedScanDataDispatcher.h"

#include <string>

#include "sdk/foundation/SdkLogger.h"

bool EpochGatedScanDataDispatcher::AddScan(std::shared_ptr<GenDCScan> scan) {
    if (!scan) return false;
    const auto epoch = GetAcquisitionEpoch();
    // The epoch only grows, so any other value is an older one.
    if (epoch && scan->GetEpoch() != epoch->Get()) {
        SdkLogger::Instance().LogInfo("Frame[" + std::to_string(scan->GetFrameId()) +
                                      "] - discarded - received before AcquisitionStart");
        return true;
    }
    return Forward(std::move(scan));
}
