#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sdk/control/UserSettable.h"

// Saves the sensor core's read-write settings as a user set and loads one
// back: to and from the sensor's numbered slots (through the two file
// callbacks the control module binds to the transfer handler), a ".json"
// file, or a text. Every operation is reached through one of its eight
// settings. A load applies only members that name an existing read-write
// setting, which is exactly what a save writes: a user set never runs a
// command (a slot could otherwise load itself without end, and a text from
// the sensor or the consumer could write files anywhere).
class UserSetHandler : public UserSettable {
public:
    using FileReadCallback = std::function<SettingResult(int index, std::string& payload, int timeoutMs)>;
    using FileWriteCallback = std::function<SettingResult(int index, const std::string& payload, int timeoutMs)>;

    static constexpr int kSlotTimeoutMs = 10000;
    static constexpr int kDefaultSlotTimeoutMs = 20000;
    static constexpr int kPasses = 3;

    explicit UserSetHandler(std::shared_ptr<SettingsInterface> registry);
    ~UserSetHandler() override = default;

    void RegisterSettings() override;
    // The settings stay: they refer to the handler, which lives as long as
    // the registry's owner.
    void UnregisterSettings() override {}
    void SetSettingsInterface(std::shared_ptr<SettingsInterface>) override {}

    void SetUserSetFileReadCallback(FileReadCallback callback);
    void SetUserSetFileWriteCallback(FileWriteCallback callback);

    SettingResult GetCurrentUserSet(int32_t& index) const;
    SettingResult SaveUserSet(int index, int timeoutMs);
    SettingResult SaveUserSetToString(std::string& text);
    SettingResult SaveUserSetToDisk(const std::string& path);
    // Up to three passes over the members; failed members are logged and
    // retried, and never fail the load.
    SettingResult ApplyUserSet(const std::string& text);
    SettingResult LoadUserSet(int index, int timeoutMs);
    // The slot named by the sensor's "usersetdefault".
    SettingResult LoadDefaultUserSet();
    SettingResult LoadUserSetFromDisk(const std::string& path);

    static std::string ForceJsonExtension(const std::string& path);
    // An int as it is, a finite float in range truncated toward zero.
    static std::optional<int32_t> SettingValueToInt(const SettingValue& value);

private:
    std::optional<std::string> Serialize() const;
    SettingResult ApplyMember(const std::string& name, const SettingValue& value);

    std::atomic<int32_t> currentUserSet_{-1};
    FileReadCallback readCallback_;
    FileWriteCallback writeCallback_;
};
