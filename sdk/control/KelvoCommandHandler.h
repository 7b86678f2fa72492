#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/control/AnswerWait.h"
#include "sdk/foundation/SettingValue.h"

namespace tinyxml2 {
class XMLDocument;
}

// One parsed command answer of the sensor.
struct CommandResponse {
    std::string command;
    int32_t code = 0;
    std::string current;
    std::string min;
    std::string max;
};

// A request waiting for its answer; shared by the pending list and the
// waiting request, so removing it from the list never pulls it from under
// the request.
struct PendingCommandResponse {
    std::string expectedCommand;
    std::promise<CommandResponse> promise;
};

// Text commands on the control connection: builds the command text, writes
// it, and blocks the caller until the answer whose command text matches
// arrives on the consumer thread (OnResponse) or the time-out passes. Several
// requests may wait at once; an answer completes the oldest request waiting
// for its command text. A request waiting when the connection closes or fails
// ends at once with -2 (not connected); one made after the calling thread's
// call deadline has passed is not sent and times out at once (-3).
class KelvoCommandHandler {
public:
    // 0 when every byte was written; anything else is a failed write.
    using WriteFunction = std::function<int(const uint8_t* bytes, uint32_t length)>;

    static constexpr uint32_t kSetTimeoutMs = 10000;
    static constexpr uint32_t kReadTimeoutMs = 10000;

    KelvoCommandHandler();
    ~KelvoCommandHandler();
    KelvoCommandHandler(const KelvoCommandHandler&) = delete;
    KelvoCommandHandler& operator=(const KelvoCommandHandler&) = delete;

    // Install before the first request; not synchronised with requests.
    void SetWriter(WriteFunction writer);
    // The control connection's state, watched while a request waits.
    void SetConnectionCheck(ConnectionCheck connected);

    // Writes text unchanged and waits for the answer command expected.
    SettingResult WriteCommand(const std::string& text, const std::string& expected, uint32_t timeoutMs);
    SettingResult SendCommand(const std::string& text, const std::string& expected, uint32_t timeoutMs);
    // The four below refuse a name, value or text holding a carriage return
    // with -103 and send nothing: the sensor would read a second command.
    // "Set<name>=<value>\r" ("Set<name>\r" for an empty value text).
    SettingResult SetValue(const std::string& name, const SettingValue& value);
    // "Get<name>\r"; the answer's minimum, maximum or current value into value.
    SettingResult GetValue(const std::string& name, SettingValue& value, ValueType type);
    // text + "\r", expecting the text before its first "=".
    SettingResult ExecuteCommand(const std::string& text, uint32_t timeoutMs);
    // text + "\r", expecting text; waits 10 s.
    SettingResult ReadCommand(const std::string& text, SettingValue& value, ValueType type);

    // The payload of one answer container (consumer thread). True when the
    // answer was valid and handed on.
    bool OnResponse(const uint8_t* payload, uint32_t length);
    static bool ParseResponse(const tinyxml2::XMLDocument& document, CommandResponse& response);
    void CompletePending(const CommandResponse& response);
    void AddPending(const std::shared_ptr<PendingCommandResponse>& entry);
    void RemovePending(const std::shared_ptr<PendingCommandResponse>& entry);

    // The sensor's return value as an SDK result code.
    static int32_t MapReturnCode(int64_t value);
    size_t GetPendingCount() const;

private:
    // Registers the entry, writes, waits. True with the answer and the
    // elapsed milliseconds in detail; false with -201 (write failed), -3
    // (time-out) or -2 (the connection went down meanwhile) in detail.
    bool Exchange(const std::string& bytes, const std::string& expected, uint32_t timeoutMs,
                  CommandResponse& response, int32_t& detail);

    mutable std::mutex mutex_;
    std::list<std::shared_ptr<PendingCommandResponse>> pending_;
    // Declared after the list: destroyed before the waiting entries.
    WriteFunction writer_;
    ConnectionCheck connected_;
};
