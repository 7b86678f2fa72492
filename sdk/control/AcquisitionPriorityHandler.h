#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "sdk/control/UserSettable.h"

// The value of "AcquisitionPriority".
enum class AcquisitionPriorityMode : int32_t { Individual = 0, Accurate = 1, Fast = 2 };
// The sensor's 3D acquisition engine ("Engine3D").
enum class AcquisitionEngine3D : int32_t { Stripe = 0, Phase = 1 };

std::optional<AcquisitionPriorityMode> ToAcquisitionPriorityMode(int32_t value);
std::optional<AcquisitionEngine3D> ToAcquisitionEngine3D(int32_t value);

// Owner of "AcquisitionPriority": one integer that picks a preset pair of
// the sensor settings "Decimation" and "StackSize" for the sensor's current
// 3D engine, or leaves them alone (0). It keeps no state: a read derives the
// priority from the sensor's current pair, a write writes the pair.
class AcquisitionPriorityHandler : public UserSettable {
public:
    static constexpr const char* kSettingName = "AcquisitionPriority";

    explicit AcquisitionPriorityHandler(std::shared_ptr<SettingsInterface> registry);
    ~AcquisitionPriorityHandler() override = default;

    void RegisterSettings() override;
    void UnregisterSettings() override;
    void SetSettingsInterface(std::shared_ptr<SettingsInterface> registry) override;

    SettingResult SetAcquisitionPriority(const SettingValue& value);
    SettingResult GetAcquisitionPriority(SettingValue& value);

private:
    bool GetAcquisitionEngine(AcquisitionEngine3D& engine);
    SettingResult SetPhasePriority(AcquisitionPriorityMode mode);
    SettingResult SetStripePriority(AcquisitionPriorityMode mode);
    SettingResult ApplyPreset(int32_t decimation, int32_t stackSize);
    SettingResult ApplyPhaseAccuratePreset() { return ApplyPreset(1, 26); }
    SettingResult ApplyPhaseFastPreset() { return ApplyPreset(2, 14); }
    SettingResult ApplyStripeAccuratePreset() { return ApplyPreset(1, 23); }
    SettingResult ReadDecimationAndStackSize(int32_t& decimation, int32_t& stackSize);
    static int32_t GetPhasePriority(int32_t decimation, int32_t stackSize);
    static int32_t GetStripePriority(int32_t decimation, int32_t stackSize);
};
