/*
 * Registers the kernel size and on/off settings with the shared registry, and smooths a cloud's
 * depths in place under the step's mutex, logging the kernel, the OpenMP thread count and the
 * duration in milliseconds.
 */
#include "sdk/scan/MedianFilter.h"

#include "sdk/foundation/RestrictionTypeOdd.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SteadyClock.h"
#include "sdk/scan/MedianSmoothing.h"

#include <omp.h>

#include <cinttypes>
#include <stdexcept>

MedianFilter::MedianFilter(std::shared_ptr<SettingsInterface> settingsRegistry)
    : settings(std::move(settingsRegistry))
{
    RegisterSettings();
}

void MedianFilter::RegisterSettings()
{
    // The kernel is written through the step mutex that Process holds, and the odd restriction
    // keeps values 4, 6 and 8 out of the 3 to 9 range.
    settings->AddSetting("SmoothingFilterKernel",
                         std::make_shared<SettingsInterface::LockableReferenceSetting>(
                             AccessMode::RW, &kernelSize, mutex, std::make_shared<RestrictionTypeOdd>(),
                             SettingLimitRange{int32_t{3}, int32_t{9}}));
    settings->AddSetting("SmoothingFilter", MakeSwitchSetting(enabled, "Set Value has to be integer."));
}

bool MedianFilter::Process(std::shared_ptr<PointCloud_XYZ32f> cloud)
{
    // Held for the whole run, so a settings write waits and the kernel cannot change
    // mid-smoothing.
    std::lock_guard<std::mutex> lock(*mutex);
    const int64_t start = GetSteadyClockMs();
    const int32_t k = kernelSize;
    if (k % 2 == 0)
        throw std::invalid_argument("Malconfiguration. Smoothing Filter Kernel Width has to be odd.");
    SdkLogger::Instance().Log(SdkLogger::LevelInfo, "Run Smoothing Filter - KernelSize: %d - Number Threads: %d", k,
                              omp_get_max_threads());
    // A null cloud is skipped, yet the run still logs and reports true.
    if (cloud) {
        cv::Mat points = cloud->GetMatrix(); // shares the pixels: smoothing is in place
        MedianSmoothDepth(points, k);
    }
    SdkLogger::Instance().Log(SdkLogger::LevelInfo, "Smoothing filter duration: %" PRId64, GetSteadyClockMs() - start);
    return true;
}
