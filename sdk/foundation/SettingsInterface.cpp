/*
 * Keeps a registry of named settings together with the setting kinds it holds. Each kind checks
 * its access mode first; writes then pass the limits and the restriction in
 * BaseSetting::CheckValue before the value is stored or forwarded. Remote kinds call callbacks,
 * LocalSetting keeps the value, and reference kinds write to a variable of the owner. Names are
 * folded to lower case and the map is guarded by a shared mutex; registering a name twice chains
 * the settings through a WrapperSetting or throws.
 */
#include "sdk/foundation/SettingsInterface.h"

#include "sdk/foundation/SdkLogger.h"

#include <cmath>
#include <stdexcept>

namespace {

constexpr const char* kDuplicateText = "Trying to overwrite existing setting. Use unique setting names!!";

SettingResult NotReadable() { return {ResultNotReadable, SettingMessages::kNotReadable}; }
SettingResult NotWriteable() { return {ResultNotWriteable, SettingMessages::kNotWriteable}; }
SettingResult TypeMismatch() { return {ResultInvalidArgument, SettingMessages::kTypeMismatch}; }

// Truncation toward zero is only defined for values whose integer part fits.
bool FitsInt32(float f)
{
    // 2^31 is exactly representable, so both bounds are exact; 2147483520.0f, the largest float
    // below 2^31, passes.
    return f >= -2147483648.0f && f < 2147483648.0f; // false for NaN
}

} // namespace

// ---- BaseSetting ----

SettingsInterface::BaseSetting::BaseSetting(AccessMode mode, std::shared_ptr<RestrictionType> restriction,
                                            SettingLimits limits)
    : mode_(mode), limits_(std::move(limits)), restriction_(std::move(restriction))
{
}

bool SettingsInterface::BaseSetting::IsReadable() const
{
    return mode_ == AccessMode::RO || mode_ == AccessMode::RW;
}

bool SettingsInterface::BaseSetting::IsWriteable() const
{
    return mode_ == AccessMode::WO || mode_ == AccessMode::RW;
}

SettingResult SettingsInterface::BaseSetting::ReadCheck() const
{
    return IsReadable() ? SettingResult{} : NotReadable();
}

SettingResult SettingsInterface::BaseSetting::WriteCheck() const
{
    return IsWriteable() ? SettingResult{} : NotWriteable();
}

SettingResult SettingsInterface::BaseSetting::CheckValue(const SettingValue& value)
{
    // Limits come before the restriction, so an out-of-range value reports -102 even if the
    // restriction would refuse it too; with limits present, a value that is neither integer nor
    // float gives -103.
    if (limits_) {
        SettingResult r = CheckLimits(*limits_, value);
        if (r.code != ResultSuccess)
            return r;
    }
    if (restriction_)
        return restriction_->Check(value);
    return {};
}

SettingResult SettingsInterface::BaseSetting::GetMin(SettingValue& out)
{
    // Without limits the result is -105, not an empty value.
    if (!limits_)
        return {ResultNotFound, SettingMessages::kNoLimits};
    return GetLimitValue(limits_->min, out);
}

SettingResult SettingsInterface::BaseSetting::GetMax(SettingValue& out)
{
    if (!limits_)
        return {ResultNotFound, SettingMessages::kNoLimits};
    return GetLimitValue(limits_->max, out);
}

// ---- RemoteSetting ----

SettingsInterface::RemoteSetting::RemoteSetting(AccessMode mode, Getter getter, Setter setter,
                                                std::shared_ptr<RestrictionType> restriction, SettingLimits limits)
    : BaseSetting(mode, std::move(restriction), std::move(limits)), getter_(std::move(getter)),
      setter_(std::move(setter))
{
}

SettingResult SettingsInterface::RemoteSetting::Get(SettingValue& out)
{
    if (!IsReadable())
        return NotReadable();
    return getter_(out);
}

SettingResult SettingsInterface::RemoteSetting::Set(const SettingValue& value)
{
    if (!IsWriteable())
        return NotWriteable();
    // setter_ receives only a value that passed the limits and the restriction.
    SettingResult r = CheckValue(value);
    if (r.code != ResultSuccess)
        return r;
    return setter_(value);
}

// ---- WrapperSetting ----

SettingsInterface::WrapperSetting::WrapperSetting(AccessMode mode, Getter getter, Setter setter, int32_t order,
                                                  std::shared_ptr<RestrictionType> restriction, SettingLimits limits)
    : RemoteSetting(mode, std::move(getter), std::move(setter), std::move(restriction), std::move(limits)),
      order_(order)
{
}

void SettingsInterface::WrapperSetting::SetWrappedSetting(std::shared_ptr<BaseSetting> wrapped)
{
    std::lock_guard<std::mutex> guard(wrappedMutex_);
    wrapped_ = std::move(wrapped);
}

std::shared_ptr<SettingsInterface::BaseSetting> SettingsInterface::WrapperSetting::GetWrappedSetting() const
{
    std::lock_guard<std::mutex> guard(wrappedMutex_);
    return wrapped_;
}

SettingResult SettingsInterface::WrapperSetting::Get(SettingValue& out)
{
    if (!IsReadable())
        return NotReadable();
    // Copied under the mutex, so the wrapped setting stays alive for this call even if it is
    // replaced meanwhile.
    const auto wrapped = GetWrappedSetting();
    if (!wrapped)
        return RemoteSetting::Get(out);
    // A non-zero order_ runs the wrapped setting first and zero runs this one first. Both write
    // into the same out, so the caller gets the later call's value; a failure stops before the
    // second call.
    if (order_ != 0) {
        SettingResult r = wrapped->Get(out);
        if (r.code != ResultSuccess)
            return r;
        return RemoteSetting::Get(out);
    }
    SettingResult r = RemoteSetting::Get(out);
    if (r.code != ResultSuccess)
        return r;
    return wrapped->Get(out);
}

SettingResult SettingsInterface::WrapperSetting::Set(const SettingValue& value)
{
    if (!IsWriteable())
        return NotWriteable();
    const auto wrapped = GetWrappedSetting();
    if (!wrapped)
        return RemoteSetting::Set(value);
    // The first step is not undone when the second fails; with order_ non-zero, the wrapped
    // setting keeps a value that this setting's own checks may then refuse.
    if (order_ != 0) {
        SettingResult r = wrapped->Set(value);
        if (r.code != ResultSuccess)
            return r;
        return RemoteSetting::Set(value);
    }
    SettingResult r = RemoteSetting::Set(value);
    if (r.code != ResultSuccess)
        return r;
    return wrapped->Set(value);
}

// ---- RemoteSettingKelvo ----

SettingsInterface::RemoteSettingKelvo::RemoteSettingKelvo(std::string name, AccessMode mode, KelvoGetter getter,
                                                          KelvoSetter setter,
                                                          std::shared_ptr<RestrictionType> restriction,
                                                          SettingLimits limits)
    : BaseSetting(mode, std::move(restriction), std::move(limits)), getter_(std::move(getter)),
      setter_(std::move(setter)), name_(std::move(name))
{
}

SettingResult SettingsInterface::RemoteSettingKelvo::Get(SettingValue& out)
{
    if (!IsReadable())
        return NotReadable();
    // The name goes with every call, so one getter can serve many settings.
    return getter_(name_, out, ValueType::Current);
}

// Unlike BaseSetting, the bounds come from the getter with Minimum or Maximum, not from limits_;
// limits_ still governs writes through CheckValue.
SettingResult SettingsInterface::RemoteSettingKelvo::GetMin(SettingValue& out)
{
    if (!IsReadable())
        return NotReadable();
    return getter_(name_, out, ValueType::Minimum);
}

SettingResult SettingsInterface::RemoteSettingKelvo::GetMax(SettingValue& out)
{
    if (!IsReadable())
        return NotReadable();
    return getter_(name_, out, ValueType::Maximum);
}

SettingResult SettingsInterface::RemoteSettingKelvo::Set(const SettingValue& value)
{
    if (!IsWriteable())
        return NotWriteable();
    SettingResult r = CheckValue(value);
    if (r.code != ResultSuccess)
        return r;
    return setter_(name_, value);
}

// ---- LocalSetting ----

SettingsInterface::LocalSetting::LocalSetting(AccessMode mode, SettingValue initial,
                                              std::shared_ptr<RestrictionType> restriction, SettingLimits limits)
    : BaseSetting(mode, std::move(restriction), std::move(limits)), value_(std::move(initial))
{
}

SettingResult SettingsInterface::LocalSetting::Get(SettingValue& out)
{
    if (!IsReadable())
        return NotReadable();
    std::lock_guard<std::mutex> guard(valueMutex_);
    // Copying a shared_ptr alternative shares the object, so the caller and this setting see the
    // same intrinsics or matrix.
    out = value_;
    return {};
}

SettingResult SettingsInterface::LocalSetting::Set(const SettingValue& value)
{
    if (!IsWriteable())
        return NotWriteable();
    // Checked outside the lock; whatever alternative passes the checks is stored, so without
    // limits or restriction a text can replace a number.
    SettingResult r = CheckValue(value);
    if (r.code != ResultSuccess)
        return r;
    std::lock_guard<std::mutex> guard(valueMutex_);
    value_ = value;
    return {};
}

// ---- ReferenceSetting ----

SettingsInterface::ReferenceSetting::ReferenceSetting(AccessMode mode, ReferenceTarget target,
                                                      std::shared_ptr<RestrictionType> restriction,
                                                      SettingLimits limits)
    : BaseSetting(mode, std::move(restriction), std::move(limits)), target_(target)
{
}

SettingResult SettingsInterface::ReferenceSetting::Get(SettingValue& out)
{
    if (!IsReadable())
        return NotReadable();
    // A null target pointer, or a target kind with no branch here, yields -103.
    if (auto p = std::get_if<int32_t*>(&target_); p && *p)
        out = **p;
    else if (auto q = std::get_if<float*>(&target_); q && *q)
        out = **q;
    else if (auto s = std::get_if<std::string*>(&target_); s && *s)
        out = **s;
    else
        return TypeMismatch(); // no target variable
    return {};
}

SettingResult SettingsInterface::ReferenceSetting::Set(const SettingValue& value)
{
    if (!IsWriteable())
        return NotWriteable();
    SettingResult r = CheckValue(value);
    if (r.code != ResultSuccess)
        return r;

    if (auto p = std::get_if<int32_t*>(&target_); p && *p) {
        if (const auto* i = std::get_if<int32_t>(&value)) {
            **p = *i;
            return {};
        }
        if (const auto* f = std::get_if<float>(&value)) {
            // A float written to an integer variable is truncated toward zero, so 3.9 gives 3 and
            // -3.9 gives -3; NaN or a value outside int32 gives -102 and leaves the variable
            // unchanged.
            if (!FitsInt32(*f))
                return OutOfBoundsResult(value);
            **p = static_cast<int32_t>(*f);
            return {};
        }
    } else if (auto q = std::get_if<float*>(&target_); q && *q) {
        if (const auto* i = std::get_if<int32_t>(&value)) {
            **q = static_cast<float>(*i);
            return {};
        }
        if (const auto* f = std::get_if<float>(&value)) {
            **q = *f;
            return {};
        }
    } else if (auto s = std::get_if<std::string*>(&target_); s && *s) {
        if (const auto* t = std::get_if<std::string>(&value)) {
            **s = *t;
            return {};
        }
    }
    // Reached for a value the target cannot take, such as text for a number, or when the target
    // pointer is null.
    return TypeMismatch();
}

// ---- LockableReferenceSetting ----

SettingsInterface::LockableReferenceSetting::LockableReferenceSetting(AccessMode mode, ReferenceTarget target,
                                                                      std::shared_ptr<std::mutex> mutex,
                                                                      std::shared_ptr<RestrictionType> restriction,
                                                                      SettingLimits limits)
    : ReferenceSetting(mode, target, std::move(restriction), std::move(limits)), mutex_(std::move(mutex))
{
}

SettingResult SettingsInterface::LockableReferenceSetting::Set(const SettingValue& value)
{
    // Without a mutex the write is unguarded. With one, the lock covers the checks and the write,
    // while reads through ReferenceSetting::Get do not take it.
    if (!mutex_)
        return ReferenceSetting::Set(value);
    std::lock_guard<std::mutex> guard(*mutex_);
    return ReferenceSetting::Set(value);
}

// ---- Registry ----

std::string SettingsInterface::ToKey(const std::string& name)
{
    std::string key = name;
    // Only ASCII capitals are folded, so "Gain" and "GAIN" share a key while other bytes stay as
    // they are.
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

void SettingsInterface::AddSetting(const std::string& name, std::shared_ptr<BaseSetting> setting, bool overwrite)
{
    // Thrown before the registry lock is taken.
    if (!setting)
        throw std::invalid_argument("Setting " + name + " is empty.");
    const std::string key = ToKey(name);
    std::unique_lock<std::shared_mutex> guard(lock_);
    auto it = settings_.find(key);
    if (it == settings_.end()) {
        settings_.emplace(key, std::move(setting));
        return;
    }
    // A new WrapperSetting takes the existing setting, whatever its kind, as its wrapped one and
    // replaces it, so registering wrappers repeatedly builds a chain.
    if (auto wrapper = std::dynamic_pointer_cast<WrapperSetting>(setting)) {
        wrapper->SetWrappedSetting(it->second);
        it->second = std::move(setting);
        return;
    }
    // An existing wrapper instead takes the new setting as its wrapped one and drops what it
    // wrapped before; in both wrapper cases overwrite is ignored.
    if (auto oldWrapper = std::dynamic_pointer_cast<WrapperSetting>(it->second)) {
        oldWrapper->SetWrappedSetting(std::move(setting));
        return;
    }
    if (overwrite) {
        it->second = std::move(setting);
        return;
    }
    // Logged while the registry lock is held; the guard releases it as the exception leaves.
    SdkLogger::Instance().LogError("Settings Exception on: " + name + " - " + kDuplicateText);
    throw std::invalid_argument(kDuplicateText);
}

SettingResult SettingsInterface::GetSetting(const std::string& name, std::shared_ptr<BaseSetting>& out) const
{
    const std::string key = ToKey(name);
    std::shared_lock<std::shared_mutex> guard(lock_);
    auto it = settings_.find(key);
    // The message uses the name as given, not its folded key.
    if (it == settings_.end())
        return {ResultNotFound, name + SettingMessages::kNotFoundSuffix};
    // The caller holds its own reference, so the setting stays usable after RemoveSetting.
    out = it->second;
    return {};
}

void SettingsInterface::RemoveSetting(const std::string& name)
{
    const std::string key = ToKey(name);
    std::shared_ptr<BaseSetting> removed; // released after the lock
    std::unique_lock<std::shared_mutex> guard(lock_);
    auto it = settings_.find(key);
    if (it != settings_.end()) {
        removed = std::move(it->second);
        settings_.erase(it);
    }
}

void SettingsInterface::ForEachSetting(
    const std::function<void(const std::string&, const std::shared_ptr<BaseSetting>&)>& visitor) const
{
    std::shared_lock<std::shared_mutex> guard(lock_);
    // The visitor runs under the shared lock and sees folded keys; calling AddSetting or
    // RemoveSetting from it would need the exclusive lock while this thread holds the shared one.
    for (const auto& [key, setting] : settings_)
        visitor(key, setting);
}

SettingResult SettingsInterface::GetIntSettingValue(const std::string& name, int32_t& out) const
{
    SettingValue value;
    SettingResult r = GetSettingValue(name, value);
    if (r.code != ResultSuccess)
        return r;
    const auto* i = std::get_if<int32_t>(&value);
    // Only the int32 alternative is accepted; a float value gives -103 with the get mismatch text
    // rather than a conversion.
    if (i == nullptr)
        return {ResultInvalidArgument, SettingMessages::kGetTypeMismatch};
    out = *i;
    return {};
}

SettingResult SettingsInterface::GetSettingValue(const std::string& name, SettingValue& out) const
{
    std::shared_ptr<BaseSetting> setting;
    SettingResult r = GetSetting(name, setting);
    if (r.code != ResultSuccess)
        return r;
    // The registry lock has been released here, so the setting's callbacks may use the registry
    // themselves.
    return setting->Get(out);
}

SettingResult SettingsInterface::SetSettingValue(const std::string& name, const SettingValue& value) const
{
    std::shared_ptr<BaseSetting> setting;
    SettingResult r = GetSetting(name, setting);
    if (r.code != ResultSuccess)
        return r;
    return setting->Set(value);
}
