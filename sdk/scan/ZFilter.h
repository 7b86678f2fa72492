#pragma once

#include <atomic>
#include <memory>

#include "sdk/core/DeviceInformationInterface.h"
#include "sdk/foundation/SettingsInterface.h"
#include "sdk/scan/PointcloudProcessingStep.h"
#include "sdk/scan/ScanComponents.h"

// Working-area filter: sets every valid point whose z lies outside
// [CMin, CMax] to (0, 0, 0), the mark of a missing point. The bounds start as
// the sensor's C-axis range (Init) and can be narrowed within it through
// "WorkingAreaCMin" and "WorkingAreaCMax"; "WorkingAreaCFilter" switches the
// filter. A point is invalid when x, y and z are all zero; NaN makes it valid
// (and a NaN z is never outside).
class ZFilter : public PointcloudProcessingStep<PointCloud_XYZ32f> {
public:
    ZFilter(std::shared_ptr<SettingsInterface> settings, std::shared_ptr<DeviceInformationInterface> deviceInformation);
    ~ZFilter() override = default;

    bool Process(std::shared_ptr<PointCloud_XYZ32f> cloud) override;
    bool IsEnabled() override { return enabled.load(); }

    // Takes the bounds from the sensor's C-axis range and registers the
    // settings; false, registering nothing, while the sensor does not report
    // both limits. Again after a reconnection it takes the new range (and
    // narrows the bounds to it) and keeps the settings it registered before.
    bool Init();

    float GetCMin() const { return CMin.load(); }
    float GetCMax() const { return CMax.load(); }
    // No lock, no signal.
    void SetEnabled(bool on) { enabled.store(on); }

private:
    void RegisterSettings();

    // Written under the step mutex; read by the settings without it.
    std::atomic<float> CMin{0.0f};
    std::atomic<float> CMax{5000.0f};
    std::atomic<bool> enabled{false};
    // The sensor's range, the fixed outer limits of the bound settings.
    std::atomic<float> sensorMin_{0.0f};
    std::atomic<float> sensorMax_{5000.0f};
    bool registered_ = false;

    std::shared_ptr<SettingsInterface> settings_;
    std::shared_ptr<DeviceInformationInterface> deviceInformation_;
};
