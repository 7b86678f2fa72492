#pragma once

#include <cstdint>

// Snapshot of the GenDC stream's measurements. The rates are those of the
// last completed measuring period; the loss counts are totals since the last
// reset.
struct GenDCStreamStatistics {
    float receiveFrequency = 0.0f;  // frames received per second
    float receiveBitrate = 0.0f;    // megabits received per second
    float processFrequency = 0.0f;  // frames delivered per second
    bool filling = false;           // receiving faster than delivering
    // Lost inside the SDK: dropped by the full frame queue, or missing after
    // the receive ring was lapped or a container could not be copied; the
    // stream module adds the frames the scan pipeline dropped.
    uint64_t lostFramesSdk = 0;
    uint64_t lostFramesDevice = 0;  // other gaps in the container Ids
    bool lost = false;              // any loss since the reset
    uint64_t resyncs = 0;           // signatures given up (bad header, overwritten, lapped ring)
    uint64_t skippedBytes = 0;      // bytes passed over while looking for a signature
};
