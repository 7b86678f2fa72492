#pragma once

#include "sdk/foundation/RestrictionType.h"
#include "sdk/foundation/SettingValue.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <variant>

// The registry of the named settings of one sensor connection, and the
// setting kinds it holds. Names are matched without regard to ASCII case.
class SettingsInterface {
public:
    using SettingValue = ::SettingValue;
    using SettingResult = ::SettingResult;
    using AccessMode = ::AccessMode;
    using ValueType = ::ValueType;
    using LimitValue = ::LimitValue;
    using SettingLimitRange = ::SettingLimitRange;
    using SettingLimits = ::SettingLimits;
    using RestrictionType = ::RestrictionType;

    using Getter = std::function<SettingResult(SettingValue&)>;
    using Setter = std::function<SettingResult(const SettingValue&)>;
    using KelvoGetter = std::function<SettingResult(const std::string& name, SettingValue&, ValueType)>;
    using KelvoSetter = std::function<SettingResult(const std::string& name, const SettingValue&)>;
    // What a reference setting reads and writes: a variable of its owner.
    using ReferenceTarget = std::variant<int32_t*, float*, std::string*>;

    class BaseSetting {
    public:
        BaseSetting(AccessMode mode, std::shared_ptr<RestrictionType> restriction = {}, SettingLimits limits = {});
        virtual ~BaseSetting() = default;

        virtual SettingResult Get(SettingValue& out) = 0;
        // The setting's own limits; -105 without limits. No access check.
        virtual SettingResult GetMin(SettingValue& out);
        virtual SettingResult GetMax(SettingValue& out);
        virtual SettingResult Set(const SettingValue& value) = 0;

        bool IsReadable() const;
        bool IsWriteable() const;
        AccessMode GetAccessMode() const { return mode_; }
        // Limits, then the restriction.
        SettingResult CheckValue(const SettingValue& value);

    protected:
        SettingResult ReadCheck() const;
        SettingResult WriteCheck() const;

        AccessMode mode_;
        SettingLimits limits_;
        std::shared_ptr<RestrictionType> restriction_;
    };

    // A value that lives in functions of the owning module.
    class RemoteSetting : public BaseSetting {
    public:
        RemoteSetting(AccessMode mode, Getter getter, Setter setter, std::shared_ptr<RestrictionType> restriction = {},
                      SettingLimits limits = {});
        SettingResult Get(SettingValue& out) override;
        SettingResult Set(const SettingValue& value) override;

    protected:
        Getter getter_;
        Setter setter_;
    };

    // Stands in the registry under the name of another setting and runs its
    // own functions before (order 0) or after (any other order) it.
    class WrapperSetting : public RemoteSetting {
    public:
        WrapperSetting(AccessMode mode, Getter getter, Setter setter, int32_t order,
                       std::shared_ptr<RestrictionType> restriction = {}, SettingLimits limits = {});
        SettingResult Get(SettingValue& out) override;
        SettingResult Set(const SettingValue& value) override;

        void SetWrappedSetting(std::shared_ptr<BaseSetting> wrapped);
        std::shared_ptr<BaseSetting> GetWrappedSetting() const;
        int32_t GetOrder() const { return order_; }

    private:
        const int32_t order_;
        mutable std::mutex wrappedMutex_; // set by the registry while others may read
        std::shared_ptr<BaseSetting> wrapped_;
    };

    // A value that lives in the sensor; the functions receive the sensor-side name.
    class RemoteSettingKelvo : public BaseSetting {
    public:
        RemoteSettingKelvo(std::string name, AccessMode mode, KelvoGetter getter, KelvoSetter setter,
                           std::shared_ptr<RestrictionType> restriction = {}, SettingLimits limits = {});
        SettingResult Get(SettingValue& out) override;
        // Asked of the sensor; the own limits are not consulted.
        SettingResult GetMin(SettingValue& out) override;
        SettingResult GetMax(SettingValue& out) override;
        SettingResult Set(const SettingValue& value) override;
        const std::string& GetName() const { return name_; }

    private:
        KelvoGetter getter_;
        KelvoSetter setter_;
        std::string name_;
    };

    // A value held by the setting itself; a write may change its type.
    class LocalSetting : public BaseSetting {
    public:
        LocalSetting(AccessMode mode, SettingValue initial, std::shared_ptr<RestrictionType> restriction = {},
                     SettingLimits limits = {});
        SettingResult Get(SettingValue& out) override;
        SettingResult Set(const SettingValue& value) override;

    private:
        std::mutex valueMutex_;
        SettingValue value_;
    };

    // Reads and writes a typed variable of the owner.
    class ReferenceSetting : public BaseSetting {
    public:
        ReferenceSetting(AccessMode mode, ReferenceTarget target, std::shared_ptr<RestrictionType> restriction = {},
                         SettingLimits limits = {});
        SettingResult Get(SettingValue& out) override;
        SettingResult Set(const SettingValue& value) override;

    protected:
        ReferenceTarget target_;
    };

    // A reference setting whose writes hold the owner's mutex; reads do not.
    class LockableReferenceSetting : public ReferenceSetting {
    public:
        LockableReferenceSetting(AccessMode mode, ReferenceTarget target, std::shared_ptr<std::mutex> mutex,
                                 std::shared_ptr<RestrictionType> restriction = {}, SettingLimits limits = {});
        SettingResult Set(const SettingValue& value) override;

    private:
        std::shared_ptr<std::mutex> mutex_;
    };

    SettingsInterface() = default;
    SettingsInterface(const SettingsInterface&) = delete;
    SettingsInterface& operator=(const SettingsInterface&) = delete;

    // Registers a setting. A wrapper and the setting it wraps may come in
    // either order. A plain duplicate throws std::invalid_argument (after one
    // ERROR log line) unless overwrite is set.
    void AddSetting(const std::string& name, std::shared_ptr<BaseSetting> setting, bool overwrite = false);
    // -105 "<name> not found in FeatureMap" when absent; out is then unchanged.
    SettingResult GetSetting(const std::string& name, std::shared_ptr<BaseSetting>& out) const;
    // A missing name is not an error.
    void RemoveSetting(const std::string& name);
    // Visits (lower-cased key, setting) in ascending key order under the
    // shared lock: the visitor must not register or remove settings.
    void ForEachSetting(const std::function<void(const std::string&, const std::shared_ptr<BaseSetting>&)>& visitor) const;

    // The setting's Get (outside the registry lock); -103 when not an integer.
    SettingResult GetIntSettingValue(const std::string& name, int32_t& out) const;
    // The setting's Get into out (outside the registry lock).
    SettingResult GetSettingValue(const std::string& name, SettingValue& out) const;
    // The setting's Set (outside the registry lock).
    SettingResult SetSettingValue(const std::string& name, const SettingValue& value) const;

    // ASCII lower case, the key rule of the registry.
    static std::string ToKey(const std::string& name);

private:
    mutable std::shared_mutex lock_;
    std::map<std::string, std::shared_ptr<BaseSetting>> settings_;
};
