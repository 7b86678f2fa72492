#include "sdk/core/SdkRelease.h"

#include "sdk/core/SensorDiscovery.h"
#include "sdk/core/SensorRegistry.h"
#include "sdk/core/UserFrameMap.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/stream/RingBufferPool.h"

void ReleaseSdkProcessState() noexcept
{
    try {
        // The cores first: their threads deliver frames and log.
        SensorRegistry::ReleaseInstance();
        // The rings the cores released, kept for later streams.
        RingBufferPool::ReleaseInstance();
        UserFrameMap::ReleaseInstance();
        DiscoveryList::ReleaseInstance();
        ReleaseGlobalSettings();
        SdkLogger::ReleaseInstance();
    } catch (...) {
        // A failing release leaves the rest allocated; nothing may leave an
        // exit step.
    }
}

void ReleaseSdkKeptRings() noexcept
{
    try {
        RingBufferPool::ReleaseIdle();
    } catch (...) {
        // The rings stay kept until the unload then; nothing may leave here.
    }
}
