#pragma once

#include "sdk/foundation/SettingsInterface.h"
#include "sdk/scan/MagicSORFilter.h"
#include "sdk/scan/PointcloudProcessingStep.h"
#include "sdk/scan/ScanComponents.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Statistical outlier step: removes isolated depth outliers and small
// fragments from each cloud (see sdk::MagicSORFilter). Switched by
// "OutlierFilter", tuned by "OutlierFilterSigma" (1 to 4, 2 at start) and
// "OutlierFilterMinCluster" (0 to 100000, 100 at start; 0 or 1 keeps every
// fragment). Starts disabled.
class OutlierFilter : public PointcloudProcessingStep<PointCloud_XYZ32f> {
public:
    explicit OutlierFilter(std::shared_ptr<SettingsInterface> settings);
    ~OutlierFilter() override = default;

    // Filters the cloud in place and answers true. An empty cloud raises the
    // matrix library's assertion error (nothing logged).
    bool Process(std::shared_ptr<PointCloud_XYZ32f> cloud) override;
    bool IsEnabled() override { return enabled.load(); }

private:
    void RegisterSettings();

    std::atomic<bool> enabled{false};
    int32_t minimumClusterSize = 100; // written under the step mutex
    float sigma = 2.0f;               // written under the step mutex
    std::shared_ptr<SettingsInterface> settings;
    // The filter's planes, kept from scan to scan (used under the step mutex).
    sdk::MagicSORFilter::Workspace workspace;
};
