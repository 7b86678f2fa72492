#pragma once

#include "sdk/foundation/SettingsInterface.h"
#include "sdk/scan/PointcloudProcessingStep.h"
#include "sdk/scan/ScanComponents.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Depth smoothing step: replaces the z of every valid point by the median of
// the valid depths in a K x K window (see MedianSmoothDepth). Switched by
// "SmoothingFilter", K set by "SmoothingFilterKernel" (odd, 3 to 9; 5 at
// start). Starts disabled.
class MedianFilter : public PointcloudProcessingStep<PointCloud_XYZ32f> {
public:
    explicit MedianFilter(std::shared_ptr<SettingsInterface> settings);
    ~MedianFilter() override = default;

    // Smooths the cloud in place and answers true. Throws
    // std::invalid_argument for an even K (never stored by the setting).
    bool Process(std::shared_ptr<PointCloud_XYZ32f> cloud) override;
    bool IsEnabled() override { return enabled.load(); }

private:
    void RegisterSettings();

    std::atomic<bool> enabled{false};
    int32_t kernelSize = 5; // written under the step mutex
    std::shared_ptr<SettingsInterface> settings;
};
