#pragma once

#include <memory>

// One stage of the scan pipeline as the stage before it sees it. A stage
// knows only its next stage through this interface, so the pipeline can be
// rewired at run time.
template <typename T>
class ScanDataReceiver {
public:
    virtual ~ScanDataReceiver() = default;
    // True when the stage took the scan (kept, delivered, or dropped as
    // stale); false when it refused it. Called on the stream engine's
    // consumer thread.
    virtual bool AddScan(std::shared_ptr<T> scan) = 0;
};
