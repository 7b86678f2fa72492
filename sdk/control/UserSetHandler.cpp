/*
 * Saves the registry's read-write settings as a user-set text and applies such a text back, to and
 * from numbered slots through the read and write callbacks, files through file streams, and
 * strings directly. Every save goes through Serialize, which copies the registry map and
 * serializes it. Every load goes through ApplyUserSet, which parses the text and sets its members
 * over up to kPasses rounds, retrying only those that failed. RegisterSettings, run from the
 * constructor, exposes each operation as a registry setting whose getter or setter calls into the
 * handler. currentUserSet_ records the slot last loaded: a slot load stores its index, a file load
 * resets it to -1, and GetCurrentUserSet reports -1 as not available.
 */
#include "sdk/control/UserSetHandler.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "sdk/control/UserSetFormat.h"
#include "sdk/foundation/RegularFile.h"
#include "sdk/foundation/SdkLogger.h"

namespace {

// Result codes of this handler's own failures, returned alongside the registry's Result constants.
constexpr int32_t kDataNotAvailable = -202;
constexpr int32_t kFileWriteError = -403;
constexpr int32_t kFileNotLoaded = -404;
constexpr int32_t kFileFormatInvalid = -405;

// Messages for setters that receive the wrong alternative of SettingValue.
constexpr const char* kIntegerExpected = "Wrong argument type. Integer expected.";
constexpr const char* kStringExpected = "Wrong argument type. String expected. ";
constexpr const char* kNoArgumentExpected = "Wrong argument type. No argument expected.";
constexpr const char* kNotApplicable = "Feature not applicable in a user set.";

// Members with these names are never applied.
const std::unordered_set<std::string>& SkipSet()
{
    // Because this member is skipped, applying a set does not change the slot that
    // LoadDefaultUserSet later picks.
    static const std::unordered_set<std::string> names{"usersetdefault"};
    return names;
}

}  // namespace

UserSetHandler::UserSetHandler(std::shared_ptr<SettingsInterface> registry) : UserSettable(std::move(registry))
{
    // With a null registry nothing is registered, and Serialize and ApplyMember report the
    // registry's absence.
    RegisterSettings();
}

void UserSetHandler::RegisterSettings()
{
    if (!registry_)
        return;
    using S = SettingsInterface;
    // An empty Getter{} or Setter{} is passed for the side that the access mode leaves out.
    auto remote = [](AccessMode mode, S::Getter getter, S::Setter setter) {
        return std::make_shared<S::RemoteSetting>(mode, std::move(getter), std::move(setter));
    };
    // slot(save) builds a setter that converts its value with SettingValueToInt and then saves or
    // loads that slot with kSlotTimeoutMs. For example, a float 2.7 selects slot 2, and a string
    // fails with kIntegerExpected.
    auto slot = [this](bool save) {
        return [this, save](const SettingValue& v) -> SettingResult {
            const auto index = SettingValueToInt(v);
            if (!index)
                return {ResultInvalidArgument, kIntegerExpected};
            return save ? SaveUserSet(*index, kSlotTimeoutMs) : LoadUserSet(*index, kSlotTimeoutMs);
        };
    };
    // withText refuses any value that is not a string before run is called.
    auto withText = [](std::function<SettingResult(const std::string&)> run) {
        return [run = std::move(run)](const SettingValue& v) -> SettingResult {
            if (!std::holds_alternative<std::string>(v))
                return {ResultInvalidArgument, kStringExpected};
            return run(std::get<std::string>(v));
        };
    };

    // On failure v is left untouched, and the kDataNotAvailable result is passed on.
    registry_->AddSetting("UserSetCurrent", remote(AccessMode::RO, [this](SettingValue& v) {
                              int32_t index = 0;
                              SettingResult r = GetCurrentUserSet(index);
                              if (r.Ok())
                                  v = index;
                              return r;
                          }, S::Setter{}));
    // Both settings are write-only: writing a slot number performs the transfer.
    registry_->AddSetting("UserSetLoad", remote(AccessMode::WO, S::Getter{}, slot(false)));
    registry_->AddSetting("UserSetSave", remote(AccessMode::WO, S::Getter{}, slot(true)));
    // Wraps the sensor's own reset (registered later from its descriptor),
    // which runs first; the default user set is loaded only after it.
    registry_->AddSetting("devicereset", std::make_shared<S::WrapperSetting>(
                                             AccessMode::WO, S::Getter{},
                                             [this](const SettingValue& v) -> SettingResult {
                                                 // The reset takes no argument, so only an empty
                                                 // (monostate) value is accepted.
                                                 if (!std::holds_alternative<std::monostate>(v))
                                                     return {ResultInvalidArgument, kNoArgumentExpected};
                                                 return LoadDefaultUserSet();
                                             },
                                             1));
    registry_->AddSetting("SaveUserSetToDisk", remote(AccessMode::WO, S::Getter{}, withText([this](const std::string& p) {
                                                          return SaveUserSetToDisk(p);
                                                      })));
    registry_->AddSetting("LoadUserSetFromDisk", remote(AccessMode::WO, S::Getter{}, withText([this](const std::string& p) {
                                                            return LoadUserSetFromDisk(p);
                                                        })));
    // Each Get serializes the settings afresh; no text is kept between reads.
    registry_->AddSetting("SaveUserSetToString", remote(AccessMode::RO, [this](SettingValue& v) {
                              std::string text;
                              SettingResult r = SaveUserSetToString(text);
                              if (r.Ok())
                                  v = std::move(text);
                              return r;
                          }, S::Setter{}));
    // A text applied here leaves currentUserSet_ as it was, unlike slot and file loads.
    registry_->AddSetting("LoadUserSetFromString", remote(AccessMode::WO, S::Getter{}, withText([this](const std::string& t) {
                                                              return ApplyUserSet(t);
                                                          })));
}

void UserSetHandler::SetUserSetFileReadCallback(FileReadCallback callback)
{
    // Until this is set, LoadUserSet answers ResultNotSupported.
    readCallback_ = std::move(callback);
}

void UserSetHandler::SetUserSetFileWriteCallback(FileWriteCallback callback)
{
    // Until this is set, SaveUserSet answers ResultNotSupported.
    writeCallback_ = std::move(callback);
}

std::optional<int32_t> UserSetHandler::SettingValueToInt(const SettingValue& value)
{
    if (const auto* i = std::get_if<int32_t>(&value))
        return *i;
    // For example, 3.9f gives 3 and -3.9f gives -3, while 3e9f is out of range and NaN is not
    // finite, so both give no value.
    if (const auto* f = std::get_if<float>(&value)) {
        // Truncation of a NaN or of a value out of range is undefined.
        const double t = std::trunc(static_cast<double>(*f));
        // The comparison is done in double, which holds both int32 bounds exactly.
        if (std::isfinite(t) && t >= INT32_MIN && t <= INT32_MAX)
            return static_cast<int32_t>(t);
    }
    // Strings, monostate and every other alternative give no value.
    return std::nullopt;
}

SettingResult UserSetHandler::GetCurrentUserSet(int32_t& index) const
{
    // -1 means no slot: it is the value at construction and after a file load.
    const int32_t current = currentUserSet_.load();
    if (current == -1)
        return {kDataNotAvailable, "Current user set is not available, yet."};
    index = current;
    return {};
}

std::optional<std::string> UserSetHandler::Serialize() const
{
    // Callers turn this empty result into kFileFormatInvalid.
    if (!registry_)
        return std::nullopt;
    // A copy of the map: the settings' Gets (sensor commands) run without
    // the registry's lock.
    return SerializeSettings(SnapshotSettings(*registry_));
}

SettingResult UserSetHandler::SaveUserSet(int index, int timeoutMs)
{
    // The callback is checked before serializing, so a missing callback costs no setting reads.
    if (!writeCallback_)
        return {ResultNotSupported, "User set file write callback is not registered."};
    const auto text = Serialize();
    if (!text)
        return {kFileFormatInvalid, "Failed to serialize user set to string."};
    // The callback's result is returned unchanged; a save does not change currentUserSet_.
    return writeCallback_(index, *text, timeoutMs);
}

SettingResult UserSetHandler::SaveUserSetToString(std::string& text)
{
    auto serialized = Serialize();
    if (!serialized)
        return {kFileFormatInvalid, "Failed to serialize user set."};
    text = std::move(*serialized);
    return {};
}

SettingResult UserSetHandler::SaveUserSetToDisk(const std::string& path)
{
    const auto text = Serialize();
    if (!text)
        return {kFileFormatInvalid, "Failed to serialize user set."};
    // For example, "set" and "set.txt" both become "set.json". The file is created, or truncated
    // if it exists.
    const std::string file = ForceJsonExtension(path);
    std::ofstream out(file, std::ios::out | std::ios::trunc);
    if (!out.is_open())
        return {kFileWriteError, "Error on saving User Set. Could not create file " + file};
    // The stream is checked after the write and again after close, because buffered data may only
    // fail when it is flushed.
    out << *text;
    if (!out)
        return {kFileWriteError, "Error on saving User Set. Could not write file " + file};
    out.close();
    if (out.fail())
        return {kFileWriteError, "Error on saving User Set. Could not close file " + file};
    return {};
}

std::string UserSetHandler::ForceJsonExtension(const std::string& path)
{
    std::filesystem::path p(path);
    // replace_extension also adds an extension where there is none, for example "a/b" becomes
    // "a/b.json". A name that already ends in ".json" is kept.
    if (p.extension() != ".json")
        p.replace_extension(".json");
    return p.string();
}

SettingResult UserSetHandler::ApplyMember(const std::string& name, const SettingValue& value)
{
    // Without a registry, every member is reported as not found, so it is logged and retried.
    if (!registry_)
        return {ResultNotFound, name + SettingMessages::kNotFoundSuffix};
    std::shared_ptr<SettingsInterface::BaseSetting> setting;
    // An unknown name returns the registry's own failure.
    SettingResult r = registry_->GetSetting(name, setting);
    if (!r.Ok())
        return r;
    // What a save writes and nothing else: no command, no write-only file
    // or slot operation, no read-only value.
    if (!setting || setting->GetAccessMode() != AccessMode::RW)
        return {ResultNotWriteable, kNotApplicable};
    // The setting's own result decides whether the member is retried in the next pass.
    return setting->Set(value);
}

SettingResult UserSetHandler::ApplyUserSet(const std::string& text)
{
    std::string why;
    // why is filled only for some failures; when it is empty, the bare message is returned.
    auto parsed = ParseUserSetText(text, &why);
    if (!parsed)
        return {kFileFormatInvalid, why.empty() ? "Failed to parse user set payload"
                                                : "Failed to parse user set payload: " + why};
    SdkLogger& log = SdkLogger::Instance();
    nlohmann::json pending = std::move(*parsed);
    // Each pass retries only the members that failed in the pass before. A member whose Set fails
    // until another member has been applied can therefore succeed in a later pass. A member that
    // fails all three passes is still in pending afterwards.
    for (int pass = 0; pass < kPasses; ++pass) {
        // The loop ends early once nothing is left: null from a pass without failures, or an empty
        // object or array.
        if (pending.is_null() || ((pending.is_object() || pending.is_array()) && pending.empty()))
            break;
        // Failures are collected into a fresh value, so the next pass sees only them.
        nlohmann::json failed;  // null until the first failure
        // An object's members come in byte order of their names; an array's
        // elements as "0", "1", ...; a single value under the empty name.
        for (const auto& member : pending.items()) {
            const std::string name = member.key();
            const nlohmann::json& json = member.value();
            if (SkipSet().count(name) != 0)
                continue;
            SettingValue value;
            switch (JsonToSettingValue(json, value)) {
            // A null member is dropped and not retried.
            case UserSetMember::Null:
                continue;
            case UserSetMember::Unsupported:
                log.LogError("Loading user set unsupported type for feature " + name);
                // An unsupported type fails the same way in every pass, so it is logged again in
                // each remaining pass.
                failed[name] = json;
                continue;
            case UserSetMember::Value:
                break;
            }
            const SettingResult r = ApplyMember(name, value);
            if (!r.Ok()) {
                log.LogError("Loading user set failed for feature " + name + ": " + r.message);
                failed[name] = json;
            }
        }
        // pending becomes null when this pass had no failures, which ends the loop at the next
        // check.
        pending = std::move(failed);
    }
    // Leftovers after the last pass produce one more log line as a whole.
    if (!pending.is_null() && !pending.empty())
        log.LogError("The UserSetFile contains invalid elements and could not be loaded");
    // Only a parse error fails a load; failures of single members reach only the log.
    return {};
}

SettingResult UserSetHandler::LoadUserSet(int index, int timeoutMs)
{
    if (!readCallback_)
        return {ResultNotSupported, "User set file read callback is not registered."};
    std::string payload;
    // If the read fails, nothing is applied and the current slot stays unchanged.
    SettingResult r = readCallback_(index, payload, timeoutMs);
    if (!r.Ok())
        return r;
    r = ApplyUserSet(payload);
    if (!r.Ok())
        return r;
    // The slot is recorded once its text has parsed, even if every member of it failed.
    currentUserSet_.store(index);
    return {};
}

SettingResult UserSetHandler::LoadDefaultUserSet()
{
    std::optional<int32_t> index;
    std::shared_ptr<SettingsInterface::BaseSetting> setting;
    // The default index is read from the sensor's usersetdefault on each call.
    if (registry_ && registry_->GetSetting("usersetdefault", setting).Ok() && setting) {
        // Only the value counts: a failed read leaves it empty.
        SettingValue value;
        setting->Get(value);
        // A float default is truncated; a string, or a value left empty by a failed Get, gives no
        // index.
        index = SettingValueToInt(value);
    }
    if (!index)
        return {kDataNotAvailable, "Default user set ID is not available."};
    // The default slot gets the longer kDefaultSlotTimeoutMs.
    return LoadUserSet(*index, kDefaultSlotTimeoutMs);
}

SettingResult UserSetHandler::LoadUserSetFromDisk(const std::string& path)
{
    // This uses the same extension rule as saving, so a set saved to "a" loads from "a.json".
    const std::string file = ForceJsonExtension(path);
    std::string text;
    switch (ReadRegularFile(file, text)) {
    case RegularFileRead::NotOpened:
        return {kFileNotLoaded, "Error on loading User Set. Could not open file " + file};
    case RegularFileRead::ReadFailed:
        return {kFileNotLoaded, "Error on loading User Set. Could not read file " + file};
    case RegularFileRead::Ok:
        break;
    }
    // A parse failure returns early, leaving the current slot as it was.
    SettingResult r = ApplyUserSet(text);
    if (!r.Ok())
        return r;
    currentUserSet_.store(-1);  // a file belongs to no slot
    return {};
}
