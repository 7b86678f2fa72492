/*
 * Turns the JSON answers to a UDP discovery broadcast into fixed 840-byte SensorInfo records and
 * keeps them in one process-wide list, guarded by its mutex. Discover empties the list,
 * broadcasts, sends each answer through ParseDiscoveryAnswer and keeps only the accepted ones.
 * GetSensorInfo and AnswerListQuery read that same list, so their indices and texts always reflect
 * the latest Discover. SetNetworkConfiguration takes a credential from the environment, broadcasts
 * the request and lets ConfigurationOutcome turn the answers into a result code.
 */
#include "sdk/core/SensorDiscovery.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "sdk/core/CApiGuard.h"
#include "sdk/core/UdpBroadcaster.h"
#include "sdk/foundation/JsonNesting.h"
#include "sdk/foundation/ReleasableInstance.h"
#include "sdk/foundation/SdkLogger.h"

using nlohmann::json;

namespace {

// The smallest record a caller may hand in must reach the authentication byte: offset 836 plus one
// byte gives 837.
constexpr int kMinimumInfoSize = static_cast<int>(offsetof(SensorInfo, authentication) + 1);  // 837

// deviceType must equal one of these exactly; any other type, or a missing one, makes the answer
// Skipped.
const char* const kAcceptedDeviceTypes[] = {"3D Sensor", "Orvane", "Ravo"};

// A member of an object, or null when absent. Taking a member of anything
// but an object is an error of the reader (at() says what it met).
json Member(const json& object, const char* key)
{
    // On null or any other non-object, at() throws the reader's type error. The callers catch it,
    // so a missing parent becomes Malformed rather than an absent member.
    if (!object.is_object())
        return object.at(key);
    auto it = object.find(key);
    return it == object.end() ? json() : *it;
}

// value must be an object: the reader's type error otherwise.
void RequireObject(const json& value)
{
    (void)value.get_ref<const json::object_t&>();
}

// Zeroes the whole field first and copies at most N - 1 bytes, so the field always ends in NUL. A
// 70-character text in a 64-byte field keeps 63 characters; a non-string value leaves the field
// empty.
template <size_t N>
void CopyText(char (&field)[N], const json& value)
{
    std::memset(field, 0, N);
    if (!value.is_string())
        return;
    const std::string& text = value.get_ref<const std::string&>();
    std::memcpy(field, text.c_str(), strnlen(text.c_str(), N - 1));
}

// The "configuration" text in "results" of a configuration answer; false
// with the reader's error text for anything else.
bool ReadConfigurationText(const std::string& answer, std::string& outcome, std::string& error)
{
    // Depth is checked before parsing, so a deeply nested answer never reaches json::parse.
    if (JsonNestsTooDeep(answer)) {
        error = kJsonTooDeepText;
        return false;
    }
    try {
        const json root = json::parse(answer);
        // Succeeds only when results.configuration is a string. A non-object root, a missing
        // "results" or a non-string value throws, and the function returns false with the reader's
        // text.
        outcome = Member(Member(root, "results"), "configuration").get<std::string>();
        return true;
    } catch (const json::exception& e) {
        error = e.what();
        return false;
    }
}

} // namespace

DiscoveryAnswer ParseDiscoveryAnswer(const std::string& text, SensorInfo& record, std::string& error)
{
    // Refused before a value is built: the members are taken by copy.
    if (JsonNestsTooDeep(text)) {
        error = kJsonTooDeepText;
        return DiscoveryAnswer::Malformed;
    }
    try {
        const json root = json::parse(text);
        const json results = Member(root, "results");
        RequireObject(results);
        const json details = Member(results, "deviceDetails");
        RequireObject(details);

        // A missing or null serial number skips the answer without logging; only answers the
        // reader fails on count as Malformed.
        if (Member(details, "serialNumber").is_null())
            return DiscoveryAnswer::Skipped;
        const json network = Member(details, "network");
        // "network" must be an object, so an answer without it is Malformed, while one with a
        // network but no ip is Skipped.
        RequireObject(network);
        if (Member(network, "ip").is_null() || Member(details, "articleNumber").is_null())
            return DiscoveryAnswer::Skipped;

        const json type = Member(details, "deviceType");
        // A missing type becomes the empty string and is rejected below; a non-string type throws
        // and makes the answer Malformed.
        const std::string deviceType = type.is_null() ? std::string() : type.get<std::string>();
        bool accepted = false;
        for (const char* name : kAcceptedDeviceTypes)
            accepted = accepted || deviceType == name;
        if (!accepted)
            return DiscoveryAnswer::Skipped;

        SensorInfo info;
        // Zeroing first leaves absent texts and the padding all zero; size then reports the full
        // 840 bytes.
        std::memset(&info, 0, sizeof info);
        info.size = sizeof(SensorInfo);
        CopyText(info.serialNumber, Member(details, "serialNumber"));
        CopyText(info.articleNumber, Member(details, "articleNumber"));
        CopyText(info.mac, Member(details, "mac"));
        CopyText(info.ip, Member(network, "ip"));
        CopyText(info.mask, Member(network, "mask"));
        CopyText(info.gateway, Member(network, "gateway"));
        CopyText(info.deviceType, type);
        CopyText(info.firmwareVersion, Member(details, "firmwareVersion"));
        CopyText(info.hardwareVersion, Member(details, "hardwareVersion"));
        CopyText(info.userDefinedName, Member(details, "userDefinedName"));
        CopyText(info.qurappConnectedTo, Member(details, "qurappConnectedTo"));
        const json authentication = Member(details, "authentication");
        // Only a JSON true gives 1; the string "true" or the number 1 gives 0.
        info.authentication = authentication.is_boolean() && authentication.get<bool>() ? 1 : 0;
        const json status = Member(details, "deviceStatus");
        // deviceStatus is optional, but when present it must be an object; without it, state stays
        // empty.
        if (!status.is_null()) {
            RequireObject(status);
            CopyText(info.state, Member(status, "state"));
        }
        // record is written only on Accepted, so Skipped or Malformed answers leave the caller's
        // record untouched.
        record = info;
        return DiscoveryAnswer::Accepted;
    } catch (const json::exception& e) {
        error = e.what();
        return DiscoveryAnswer::Malformed;
    }
}

namespace {
// Allocated by the lambda given to Get in Instance and ended by Release, which
// ReleaseSdkProcessState reaches through ReleaseInstance.
constinit ReleasableInstance<DiscoveryList> g_discoveryList;
}  // namespace

DiscoveryList& DiscoveryList::Instance()
{
    return g_discoveryList.Get([] { return new DiscoveryList; });
}

void DiscoveryList::ReleaseInstance()
{
    g_discoveryList.Release();
}

size_t DiscoveryList::Size()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
}

int DiscoveryList::Discover(int* count)
{
    if (count == nullptr)
        return QUELMAR_ARGUMENT_NULLPTR;
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before broadcasting: after a socket failure the list is empty and *count is not
    // written.
    records_.clear();

    std::vector<std::string> answers;
    UdpBroadcaster broadcaster;
    if (!broadcaster.OpenSockets() || !broadcaster.RequestDeviceDetails(answers))
        return QUELMAR_SOCKET_COMMUNICATION;

    for (const std::string& answer : answers) {
        SensorInfo record;
        std::string error;
        switch (ParseDiscoveryAnswer(answer, record, error)) {
        case DiscoveryAnswer::Accepted:
            records_.push_back(record);
            break;
        case DiscoveryAnswer::Malformed:
            SdkLogger::Instance().Log(SdkLogger::LevelError, "Skipping malformed device discovery response: %s",
                                      error.c_str());
            break;
        case DiscoveryAnswer::Skipped:
            break;
        }
    }
    *count = static_cast<int>(records_.size());
    return QUELMAR_OK;
}

int DiscoveryList::GetSensorInfo(int index, SensorInfo* info)
{
    if (info == nullptr)
        return QUELMAR_ARGUMENT_NULLPTR;
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative size must not pass as a huge one: the record would be
    // written in full whatever the caller really holds.
    const int32_t size = info->size;
    if (index < 0 || static_cast<size_t>(index) >= records_.size() || size < kMinimumInfoSize)
        return QUELMAR_ARGUMENT_INVALID;
    // A caller size of 837 copies 837 bytes and reports 837. A size of 1000 copies and reports
    // only 840, the record's full size.
    const size_t n = std::min(static_cast<size_t>(size), sizeof(SensorInfo));
    std::memcpy(info, &records_[static_cast<size_t>(index)], n);
    info->size = static_cast<int32_t>(n);
    return QUELMAR_OK;
}

int DiscoveryList::AnswerListQuery(const char* query, char* buffer, int size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Holding the list's mutex keeps a concurrent Discover from clearing the records while the
    // answer is being built.
    return ::AnswerListQuery(records_, query, buffer, size);
}

bool IsDiscoveryListQuery(const char* query)
{
    // Substring matches, so any query containing one of the names counts, wherever it appears.
    return query != nullptr && (std::strstr(query, "GetCameraSerialList") != nullptr ||
                                std::strstr(query, "GetIPList") != nullptr ||
                                std::strstr(query, "GetArticleList") != nullptr);
}

int AnswerListQuery(const std::vector<SensorInfo>& records, const char* query, char* buffer, int size)
{
    if (query == nullptr || buffer == nullptr)
        return QUELMAR_ARGUMENT_NULLPTR;
    if (size < 0)
        return QUELMAR_ARGUMENT_INVALID;
    const bool serials = std::strstr(query, "GetCameraSerialList") != nullptr;
    // Serials win over IPs, and anything else answers article numbers. A query naming both
    // GetIPList and GetCameraSerialList lists serials.
    const bool ips = !serials && std::strstr(query, "GetIPList") != nullptr;
    std::string answer;
    for (const SensorInfo& record : records) {
        if (!answer.empty())
            answer += '\r';
        const char* field = serials ? record.serialNumber : ips ? record.ip : record.articleNumber;
        // All three fields are 64 bytes, so the serialNumber size bounds whichever field was
        // chosen.
        answer.append(field, strnlen(field, sizeof record.serialNumber));
    }
    // The buffer needs room for the text plus its NUL. Serials "A1" and "B2" give "A1\rB2", 5
    // characters, so size must be at least 6. An empty list with size 0 is still too small.
    if (answer.size() >= static_cast<size_t>(size))
        return QUELMAR_RETURN_BUFFER_TOO_SMALL;
    std::memcpy(buffer, answer.c_str(), answer.size() + 1);
    return QUELMAR_OK;
}

int ConfigurationOutcome(const std::vector<std::string>& answers)
{
    // The texts keep their quote characters, so a configuration value matches only if it itself
    // carries the quotes.
    static const struct {
        const char* text;
        int code;
    } kOutcomes[] = {
        {"\"ERROR\"", QUELMAR_UNHANDLED},
        {"\"BUSY\"", QUELMAR_DEVICE_BUSY},
        {"\"INVALID_USER_NAME\"", QUELMAR_ARGUMENT_OUT_OF_RANGE},
        {"\"INVALID_NETWORK_CONFIG\"", QUELMAR_ARGUMENT_OUT_OF_RANGE},
        {"\"NOT_AUTHORIZED\"", QUELMAR_NOT_AUTHORIZED},
    };
    // Nothing ties an answer to the request: sensors do not all echo its id,
    // and one that took the new address must not be reported as failed.
    for (const std::string& answer : answers) {
        std::string outcome;
        std::string error;
        // An unreadable answer is logged and passed over; the next answer may still decide.
        if (!ReadConfigurationText(answer, outcome, error)) {
            SdkLogger::Instance().Log(SdkLogger::LevelError, "Skipping malformed device configuration response: %s",
                                      error.c_str());
            continue;
        }
        for (const auto& known : kOutcomes) {
            if (outcome == known.text)
                return known.code;
        }
        // The first readable answer decides: an unlisted text counts as success, and later answers
        // are not examined.
        return QUELMAR_OK;
    }
    // Reached only when every answer was unreadable.
    return QUELMAR_SOCKET_COMMUNICATION;
}

const char* NetworkCredential()
{
    const char* credential = std::getenv(kNetworkCredentialVariable);
    // An empty variable counts as no credential, as if it were unset.
    return credential == nullptr || *credential == '\0' ? nullptr : credential;
}

int SetNetworkConfiguration(const char* articleNumber, const char* serialNumber, const char* ip,
                            const char* mask, const char* gateway, const char* userDefinedName)
{
    if (articleNumber == nullptr || serialNumber == nullptr || ip == nullptr || mask == nullptr ||
        gateway == nullptr || userDefinedName == nullptr)
        return QUELMAR_ARGUMENT_NULLPTR;
    // Read at every call, so that a changed credential applies at once. The
    // value is never logged, and neither is the request that carries it.
    const char* credential = NetworkCredential();
    if (credential == nullptr) {
        SdkLogger::Instance().Log(SdkLogger::LevelError,
                                  "Network configuration not sent: no credential in the environment variable %s",
                                  kNetworkCredentialVariable);
        return QUELMAR_NOT_AUTHORIZED;
    }
    std::vector<std::string> answers;
    UdpBroadcaster broadcaster;
    if (!broadcaster.OpenSockets() ||
        !broadcaster.RequestNetworkConfiguration(answers, articleNumber, serialNumber, ip, mask, gateway,
                                                 userDefinedName, credential))
        return QUELMAR_SOCKET_COMMUNICATION;
    // A broadcast that succeeded but drew no answer is still reported as a socket communication
    // failure.
    if (answers.empty())
        return QUELMAR_SOCKET_COMMUNICATION;
    return ConfigurationOutcome(answers);
}

extern "C" int Quelmar_DiscoverSensors(int* count)
{
    // Every entry point goes through the same Instance, so an index passed to
    // Quelmar_GetSensorInfo refers to the records of the last Quelmar_DiscoverSensors.
    return GuardedCall("Quelmar_DiscoverSensors", [&] { return DiscoveryList::Instance().Discover(count); });
}

extern "C" int Quelmar_GetSensorInfo(int index, SensorInfo* info)
{
    return GuardedCall("Quelmar_GetSensorInfo", [&] { return DiscoveryList::Instance().GetSensorInfo(index, info); });
}

extern "C" int Quelmar_SetNetworkConfiguration(const char* articleNumber, const char* serialNumber, const char* ip,
                                               const char* mask, const char* gateway, const char* userDefinedName)
{
    return GuardedCall("Quelmar_SetNetworkConfiguration", [&] {
        return SetNetworkConfiguration(articleNumber, serialNumber, ip, mask, gateway, userDefinedName);
    });
}
