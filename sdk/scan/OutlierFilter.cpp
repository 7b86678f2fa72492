/*
 * Registers the step's sigma, minimum-cluster and on/off settings, the first two bound to this
 * object's fields under the step mutex. Process runs the outlier filter in place over the pixels
 * the cloud's matrix shares. The filter is built anew for each cloud from the cloud's size and the
 * current settings, but it reuses the member workspace. The step mutex is held for the whole run,
 * so a settings write waits until the filter is done.
 */
#include "sdk/scan/OutlierFilter.h"

#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SteadyClock.h"

#include <cinttypes>

OutlierFilter::OutlierFilter(std::shared_ptr<SettingsInterface> settingsRegistry)
    : settings(std::move(settingsRegistry))
{
    RegisterSettings();
}

void OutlierFilter::RegisterSettings()
{
    settings->AddSetting("OutlierFilterMinCluster",
                         std::make_shared<SettingsInterface::LockableReferenceSetting>(
                             AccessMode::RW, &minimumClusterSize, mutex, nullptr,
                             SettingLimitRange{int32_t{0}, int32_t{100000}}));
    settings->AddSetting("OutlierFilterSigma", std::make_shared<SettingsInterface::LockableReferenceSetting>(
                                                   AccessMode::RW, &sigma, mutex, nullptr,
                                                   SettingLimitRange{int32_t{1}, int32_t{4}}));
    settings->AddSetting("OutlierFilter", MakeSwitchSetting(enabled, ""));
}

bool OutlierFilter::Process(std::shared_ptr<PointCloud_XYZ32f> cloud)
{
    std::lock_guard<std::mutex> lock(*mutex);
    const int64_t start = GetSteadyClockMs();
    cv::Mat points = cloud ? cloud->GetMatrix() : cv::Mat(); // shares the pixels: filtering is in place
    // A negative cluster size is clamped to 0, because converting it to uint64_t would wrap it to
    // an enormous count.
    sdk::MagicSORFilter filter({static_cast<uint64_t>(points.cols), static_cast<uint64_t>(points.rows),
                                static_cast<uint64_t>(minimumClusterSize < 0 ? 0 : minimumClusterSize), sigma},
                               0, &workspace);
    filter.RemoveStatisticalOutliers(points);
    SdkLogger::Instance().Log(SdkLogger::LevelInfo, "Statistical Outlier Filter finished. Processing Time: %" PRId64,
                              GetSteadyClockMs() - start);
    return true;
}
