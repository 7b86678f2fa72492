#include "sdk/core/SdkRelease.h"

#include "sdk/core/SensorDiscovery.h"
#include "sdk/core/SensorRegistry.h"
#include "sdk/core/UserFrameMap.h"
#include "sdk/foundation/SdkLogger.h"

void ReleaseSdkProcessState() noexcept
{
    try {
        // The cores first: their threads deliver frames and log.
        SensorRegistry::ReleaseInstance();
        UserFrameMap::ReleaseInstance();
        DiscoveryList::ReleaseInstance();
        ReleaseGlobalSettings();
        SdkLogger::ReleaseInstance();
    } catch (...) {
        // A failing release leaves the rest allocated; nothing may leave an
        // exit step.
    }
}
