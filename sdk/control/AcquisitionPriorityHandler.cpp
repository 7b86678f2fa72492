/*
 * Turns one integer setting, "AcquisitionPriority", into pairs of the sensor settings "Decimation"
 * and "StackSize", chosen by the sensor's current "Engine3D" value. The constructor, or
 * SetSettingsInterface, registers a remote setting whose getter and setter lambdas call back into
 * the handler, and the registry then drives GetAcquisitionPriority and SetAcquisitionPriority. The
 * only state is the registry pointer, and each call reads or writes the sensor settings through
 * it. The Phase engine has two presets, (1, 26) for Accurate and (2, 14) for Fast, while Stripe
 * has only (1, 23) for Accurate.
 */
#include "sdk/control/AcquisitionPriorityHandler.h"

#include "sdk/foundation/SdkLogger.h"

namespace {
constexpr const char* kEngineUnreadable = "Couldn't read acquisition engine 3D";
constexpr const char* kNoSettings = "Internal Settings not found";
}  // namespace

// The cast to unsigned turns any negative value into a huge one, so one comparison rejects both
// ends: -1 becomes 0xFFFFFFFF, which is above 2, and gives nullopt, while 0, 1 and 2 pass.
std::optional<AcquisitionPriorityMode> ToAcquisitionPriorityMode(int32_t value)
{
    if (static_cast<uint32_t>(value) > 2u)
        return std::nullopt;
    return static_cast<AcquisitionPriorityMode>(value);
}

std::optional<AcquisitionEngine3D> ToAcquisitionEngine3D(int32_t value)
{
    // The same unsigned trick as above, so only 0 and 1 come through.
    if (static_cast<uint32_t>(value) > 1u)
        return std::nullopt;
    return static_cast<AcquisitionEngine3D>(value);
}

AcquisitionPriorityHandler::AcquisitionPriorityHandler(std::shared_ptr<SettingsInterface> registry)
    : UserSettable(std::move(registry))
{
    // Registration happens at construction, so the setting is reachable as soon as the handler
    // exists; with a null registry it only logs.
    RegisterSettings();
}

void AcquisitionPriorityHandler::RegisterSettings()
{
    if (!registry_) {
        SdkLogger::Instance().LogError("Internal Settings not found. Can't register AcquisitionPriority setting.");
        return;
    }
    // The functions refer to the handler, which outlives its registry entry.
    auto setting = std::make_shared<SettingsInterface::RemoteSetting>(
        AccessMode::RW, [this](SettingValue& v) { return GetAcquisitionPriority(v); },
        [this](const SettingValue& v) { return SetAcquisitionPriority(v); });
    // The key is kSettingName, the same key UnregisterSettings removes.
    registry_->AddSetting(kSettingName, setting, false);
}

void AcquisitionPriorityHandler::UnregisterSettings()
{
    if (!registry_) {
        SdkLogger::Instance().LogError("Internal Settings not found. Can't unregister AcquisitionPriority setting.");
        return;
    }
    registry_->RemoveSetting(kSettingName);
}

void AcquisitionPriorityHandler::SetSettingsInterface(std::shared_ptr<SettingsInterface> registry)
{
    // The new registry is stored first because RegisterSettings checks and uses registry_.
    registry_ = std::move(registry);
    RegisterSettings();
}

// Returns false when there is no registry, when Engine3D can't be read, or when its value is
// neither 0 nor 1; engine is written only on success.
bool AcquisitionPriorityHandler::GetAcquisitionEngine(AcquisitionEngine3D& engine)
{
    if (!registry_)
        return false;
    int32_t value = 0;
    if (!registry_->GetIntSettingValue("Engine3D", value).Ok())
        return false;
    const auto e = ToAcquisitionEngine3D(value);
    if (!e)
        return false;
    engine = *e;
    return true;
}

// The type and range checks come before the engine read, so a bad value is refused with
// ResultInvalidArgument even when Engine3D is unreadable.
SettingResult AcquisitionPriorityHandler::SetAcquisitionPriority(const SettingValue& value)
{
    if (!std::holds_alternative<int32_t>(value))
        return {ResultInvalidArgument, "Set Acquisition Priority value has to be integer."};
    const auto mode = ToAcquisitionPriorityMode(std::get<int32_t>(value));
    if (!mode)
        return {ResultInvalidArgument, "Acquisition Priority value has to be 0, 1 or 2."};
    AcquisitionEngine3D engine;
    if (!GetAcquisitionEngine(engine)) {
        SdkLogger::Instance().LogError(kEngineUnreadable);
        return {ResultNotSupported, kEngineUnreadable};
    }
    // Every engine other than Phase goes to the Stripe path, and after ToAcquisitionEngine3D that
    // can only be Stripe.
    return engine == AcquisitionEngine3D::Phase ? SetPhasePriority(*mode) : SetStripePriority(*mode);
}

SettingResult AcquisitionPriorityHandler::SetPhasePriority(AcquisitionPriorityMode mode)
{
    switch (mode) {
    case AcquisitionPriorityMode::Accurate: return ApplyPhaseAccuratePreset();
    case AcquisitionPriorityMode::Fast: return ApplyPhaseFastPreset();
    // Individual (0) lands here and returns the empty result that the getters use for success,
    // leaving Decimation and StackSize as they are.
    default: return {};
    }
}

SettingResult AcquisitionPriorityHandler::SetStripePriority(AcquisitionPriorityMode mode)
{
    switch (mode) {
    case AcquisitionPriorityMode::Accurate: return ApplyStripeAccuratePreset();
    case AcquisitionPriorityMode::Fast:
        SdkLogger::Instance().LogError("Fast acquisition preset not available for Stripe acquisition engine.");
        // Stripe has no Fast pair, so mode 2 is refused here even though ToAcquisitionPriorityMode
        // accepted it.
        return {ResultInvalidArgument, "Specfied AcquisitionPriority not available."};
    default: return {};
    }
}

SettingResult AcquisitionPriorityHandler::ApplyPreset(int32_t decimation, int32_t stackSize)
{
    if (!registry_)
        return {ResultNotSupported, kNoSettings};
    // Decimation is written before StackSize; if the StackSize write fails, the new Decimation
    // stays in place and that failure is returned.
    SettingResult r = registry_->SetSettingValue("Decimation", SettingValue(decimation));
    if (!r.Ok())
        return r;
    return registry_->SetSettingValue("StackSize", SettingValue(stackSize));
}

SettingResult AcquisitionPriorityHandler::ReadDecimationAndStackSize(int32_t& decimation, int32_t& stackSize)
{
    if (!registry_)
        return {ResultNotSupported, kNoSettings};
    if (!registry_->GetIntSettingValue("Decimation", decimation).Ok())
        return {ResultNotReadable, "Couldn't read decimation"};
    if (!registry_->GetIntSettingValue("StackSize", stackSize).Ok())
        return {ResultNotReadable, "Couldn't read stacksize"};
    return {};
}

// A read-back counts only an exact preset pair. For example, (1, 14) gives 0, and writing 0 after
// Accurate still reads back 1 because the pair was left unchanged.
int32_t AcquisitionPriorityHandler::GetPhasePriority(int32_t decimation, int32_t stackSize)
{
    if (decimation == 1 && stackSize == 26)
        return 1;
    if (decimation == 2 && stackSize == 14)
        return 2;
    return 0;
}

int32_t AcquisitionPriorityHandler::GetStripePriority(int32_t decimation, int32_t stackSize)
{
    // Only (1, 23) maps to Accurate; every other pair reads as 0.
    return decimation == 1 && stackSize == 23 ? 1 : 0;
}

SettingResult AcquisitionPriorityHandler::GetAcquisitionPriority(SettingValue& value)
{
    AcquisitionEngine3D engine;
    // The engine is read first because it decides which pair table applies to the values read
    // next.
    if (!GetAcquisitionEngine(engine)) {
        SdkLogger::Instance().LogError(kEngineUnreadable);
        return {ResultNotSupported, kEngineUnreadable};
    }
    int32_t decimation = 0, stackSize = 0;
    SettingResult r = ReadDecimationAndStackSize(decimation, stackSize);
    if (!r.Ok())
        return r;
    value = engine == AcquisitionEngine3D::Phase ? GetPhasePriority(decimation, stackSize)
                                                 : GetStripePriority(decimation, stackSize);
    return {};
}
