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
    uint64_t lostFramesSdk = 0;     // dropped by the full frame queue
    uint64_t lostFramesDevice = 0;  // missing by gaps in the container Ids
    bool lost = false;              // any loss since the reset
};
