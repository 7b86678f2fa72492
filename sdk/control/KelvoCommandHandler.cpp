/*
 * Runs text commands over the sensor's control connection and pairs each answer with the request
 * waiting for it. A request thread goes through Exchange: it puts a PendingCommandResponse holding
 * the expected command text and a promise into pending_, writes the bytes with writer_, and blocks
 * on the future until an answer, a time-out or a lost connection. The consumer thread hands each
 * answer payload to OnResponse, which parses the XML, maps the return code and lets
 * CompletePending fulfil the first pending entry whose expected text equals the answer's command.
 * pending_ is the only state the two threads share and is touched only under mutex_.
 */
#include "sdk/control/KelvoCommandHandler.h"

#include <tinyxml2.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "sdk/foundation/CallDeadline.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SteadyClock.h"

namespace {
// Result codes returned in SettingResult and in Exchange's detail. The elapsed-time detail is
// never negative, so it cannot be mistaken for one of these.
constexpr int32_t kNotConnected = -2;
constexpr int32_t kTimeout = -3;
constexpr int32_t kInvalidArgument = -103;
constexpr int32_t kSocketCommunication = -201;

// The sensor reads every carriage return as the end of a command: a text
// holding one would send a second command of the text's choosing.
bool EndsCommandEarly(const std::string& text)
{
    return text.find('\r') != std::string::npos;
}

SettingResult RefusedText(const std::string& text)
{
    SdkLogger::Instance().LogError("Command refused, its text holds a carriage return: " + text);
    return {kInvalidArgument, "Command text must not hold a carriage return."};
}

// Decimal integer at the start of text: blanks, an optional sign, digits;
// whatever follows the digits is ignored.
bool ReadLeadingInt(const char* text, int64_t& out)
{
    if (text == nullptr)
        return false;
    const char* p = text;
    // Skips the same blanks strtoll would skip, so the sign and digit check below looks at the
    // first real character.
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    // Checked by hand because strtoll returns 0 without an error for text that has no digits,
    // which would look the same as a real "0".
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (*digits < '0' || *digits > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    // strtoll reads from p with the sign included: " -34ok" gives -34 and stops at "ok".
    const long long v = std::strtoll(p, &end, 10);
    // Values outside 32 bits are rejected rather than clipped: "3000000000" returns false, as does
    // anything strtoll flags as out of range.
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = v;
    return true;
}

// The element's text only when its content begins with text: an element
// that starts with a child element or a comment has none.
const char* TextOf(const tinyxml2::XMLElement* e)
{
    const tinyxml2::XMLNode* first = e ? e->FirstChild() : nullptr;
    return first && first->ToText() ? first->Value() : nullptr;
}

void StoreText(const tinyxml2::XMLDocument& document, const char* name, std::string& field)
{
    // A missing element, or one without leading text, leaves field as it was, which is empty for a
    // fresh CommandResponse.
    if (const char* text = TextOf(document.FirstChildElement(name)))
        field = text;
}
}  // namespace

KelvoCommandHandler::KelvoCommandHandler() = default;

KelvoCommandHandler::~KelvoCommandHandler()
{
    // The write function goes first, then whatever still waits.
    writer_ = nullptr;
    connected_ = nullptr;
    // Clearing drops only the list's references; a request still inside Exchange keeps its own.
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
}

void KelvoCommandHandler::SetWriter(WriteFunction writer)
{
    writer_ = std::move(writer);
}

void KelvoCommandHandler::SetConnectionCheck(ConnectionCheck connected)
{
    connected_ = std::move(connected);
}

void KelvoCommandHandler::AddPending(const std::shared_ptr<PendingCommandResponse>& entry)
{
    // Appending keeps arrival order, which CompletePending relies on to serve the oldest request
    // first.
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(entry);
}

void KelvoCommandHandler::RemovePending(const std::shared_ptr<PendingCommandResponse>& entry)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // remove compares pointers, so only this request's entry goes, even when others wait for the
    // same command text.
    pending_.remove(entry);
}

size_t KelvoCommandHandler::GetPendingCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

bool KelvoCommandHandler::Exchange(const std::string& bytes, const std::string& expected, uint32_t timeoutMs,
                                   CommandResponse& response, int32_t& detail)
{
    // Past the caller's deadline nothing more is asked: the answer could
    // not be waited for anyway.
    if (CallDeadlinePassed()) {
        detail = kTimeout;
        return false;
    }
    const int64_t start = GetSteadyClockMs();
    // A fresh entry is made for each call because a promise can be fulfilled only once. The future
    // is taken before the entry is shared.
    auto entry = std::make_shared<PendingCommandResponse>();
    entry->expectedCommand = expected;
    std::future<CommandResponse> future = entry->promise.get_future();
    // In the list before the bytes leave: the answer may come at once.
    AddPending(entry);
    // A missing writer counts as a failed write, and so does any nonzero return.
    const int written = writer_ ? writer_(reinterpret_cast<const uint8_t*>(bytes.data()),
                                          static_cast<uint32_t>(bytes.size()))
                                : -1;
    if (written != 0) {
        // Taken out again so no later answer tries to complete a request nobody waits for.
        RemovePending(entry);
        detail = kSocketCommunication;
        return false;
    }
    // WaitForAnswer gets the time-out, the connection check and a predicate that waits on the
    // future up to a given time point.
    const AnswerWaitResult waited = WaitForAnswer(timeoutMs, connected_, [&future](auto until) {
        return future.wait_until(until) == std::future_status::ready;
    });
    if (waited != AnswerWaitResult::Answered) {
        RemovePending(entry);
        // The consumer thread may have completed the entry between the end
        // of the wait and the removal: its answer still counts.
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // A wait that timed out and one cut short by a lost connection leave with different
            // codes.
            detail = waited == AnswerWaitResult::ConnectionLost ? kNotConnected : kTimeout;
            return false;
        }
    }
    // Reached both on a normal answer and on one that slipped in after the wait ended.
    response = future.get();
    // Elapsed milliseconds since before the entry was registered: sent at 1000 ms and answered at
    // 1042 ms gives 42.
    detail = static_cast<int32_t>(GetSteadyClockMs() - start);
    return true;
}

SettingResult KelvoCommandHandler::WriteCommand(const std::string& text, const std::string& expected,
                                                uint32_t timeoutMs)
{
    SdkLogger& log = SdkLogger::Instance();
    CommandResponse response;
    int32_t detail = 0;
    // Any failure other than a failed write or a lost connection, including a passed call
    // deadline, is reported as a time-out.
    if (!Exchange(text, expected, timeoutMs, response, detail)) {
        if (detail == kSocketCommunication) {
            log.LogError("WriteCommand " + text + " Socket Error");
            return {kSocketCommunication, "Write " + text + " socket error"};
        }
        if (detail == kNotConnected) {
            log.LogError("WriteCommand " + text + " Connection Lost");
            return {kNotConnected, "Write " + text + " not connected"};
        }
        log.LogError("WriteCommand " + text + " Response Timeout");
        return {kTimeout, "Write " + text + " timed out"};
    }
    log.Log(SdkLogger::LevelInfo, "%s Response received after %i [ms]", text.c_str(), detail);
    // Success only means an answer arrived; its code is the sensor's mapped return value and may
    // itself be an error.
    return {response.code, "Write " + text + " to sensor "};
}

SettingResult KelvoCommandHandler::SendCommand(const std::string& text, const std::string& expected,
                                               uint32_t timeoutMs)
{
    return WriteCommand(text, expected, timeoutMs);
}

SettingResult KelvoCommandHandler::SetValue(const std::string& name, const SettingValue& value)
{
    // Both pieces are checked before any text is sent, so a refused request puts nothing on the
    // connection.
    const std::string valueText = SettingValueToString(value);
    if (EndsCommandEarly(name) || EndsCommandEarly(valueText))
        return RefusedText(name + "=" + valueText);
    // With name "Gain" and value text "4" this sends "SetGain=4\r" and waits for an answer whose
    // command is "SetGain".
    const std::string command = valueText.empty() ? "Set" + name + "\r" : "Set" + name + "=" + valueText + "\r";
    return WriteCommand(command, "Set" + name, kSetTimeoutMs);
}

SettingResult KelvoCommandHandler::GetValue(const std::string& name, SettingValue& value, ValueType type)
{
    // Not checked here: ReadCommand runs the carriage-return check on the full "Get…" text.
    return ReadCommand("Get" + name, value, type);
}

SettingResult KelvoCommandHandler::ExecuteCommand(const std::string& text, uint32_t timeoutMs)
{
    if (EndsCommandEarly(text))
        return RefusedText(text);
    const size_t equals = text.find('=');
    // Answers carry only the command part: "SetGenDCDataStream=1" waits for "SetGenDCDataStream",
    // and a text without "=" waits for itself.
    const std::string expected = equals == std::string::npos ? text : text.substr(0, equals);
    return WriteCommand(text + "\r", expected, timeoutMs);
}

SettingResult KelvoCommandHandler::ReadCommand(const std::string& text, SettingValue& value, ValueType type)
{
    if (EndsCommandEarly(text))
        return RefusedText(text);
    SdkLogger& log = SdkLogger::Instance();
    CommandResponse response;
    int32_t detail = 0;
    if (!Exchange(text + "\r", text, kReadTimeoutMs, response, detail)) {
        if (detail == kSocketCommunication) {
            log.LogError("ReadCommand " + text + " Socket Error");
            return {kSocketCommunication, "Read " + text + " socket error"};
        }
        if (detail == kNotConnected) {
            log.LogError("ReadCommand " + text + " Connection Lost");
            return {kNotConnected, "Read " + text + " not connected"};
        }
        log.LogError("ReadCommand " + text + " Response Timeout");
        return {kTimeout, "Read " + text + " timed out"};
    }
    log.Log(SdkLogger::LevelInfo, "%s Response received after %i [ms]", text.c_str(), detail);
    // Only the requested part of the answer is converted. For any other type, value is left
    // unchanged, yet the result still carries the sensor's code.
    switch (type) {
    case ValueType::Minimum:
        value = StringToSettingValue(response.min);
        break;
    case ValueType::Maximum:
        value = StringToSettingValue(response.max);
        break;
    case ValueType::Current:
        value = StringToSettingValue(response.current);
        break;
    default:
        break;
    }
    return {response.code, "Read " + text + " from sensor "};
}

int32_t KelvoCommandHandler::MapReturnCode(int64_t value)
{
    // Six sensor values are translated to SDK codes; every other value passes through, so 0 stays
    // 0 and -5 stays -5.
    switch (value) {
    case -1: return -109;
    case -2: return -105;
    case -4: return -303;
    case -16: return -108;
    case -22: return -103;
    case -34: return -102;
    default: return static_cast<int32_t>(value);
    }
}

bool KelvoCommandHandler::ParseResponse(const tinyxml2::XMLDocument& document, CommandResponse& response)
{
    // The answer needs a top-level "return" element with an integer at the start of its text, so
    // "<return>-22</return>" maps to -103. command, current, min and max are optional.
    const tinyxml2::XMLElement* ret = document.FirstChildElement("return");
    if (ret == nullptr)
        return false;
    int64_t value = 0;
    if (!ReadLeadingInt(TextOf(ret), value))
        return false;
    response.code = MapReturnCode(value);
    StoreText(document, "command", response.command);
    StoreText(document, "current", response.current);
    StoreText(document, "min", response.min);
    StoreText(document, "max", response.max);
    return true;
}

bool KelvoCommandHandler::OnResponse(const uint8_t* payload, uint32_t length)
{
    SdkLogger& log = SdkLogger::Instance();
    try {
        // Read as text: a zero byte inside ends it.
        std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
        if (length > 0 && payload != nullptr)
            std::memcpy(text.data(), payload, length);
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        CommandResponse response;
        // Anything but a well-formed answer is dropped here and no pending request is touched; its
        // waiter runs into its own time-out.
        if (document.Parse(text.data()) != tinyxml2::XML_SUCCESS || !ParseResponse(document, response)) {
            log.Log(SdkLogger::LevelInfo, "Invalid Response Received");
            return false;
        }
        log.Log(SdkLogger::LevelInfo, "Response Received: %s %i", response.command.c_str(), response.code);
        CompletePending(response);
        return true;
    } catch (const std::exception& e) {
        log.LogError(std::string("Command response not handled: ") + e.what());
        return false;
    }
}

void KelvoCommandHandler::CompletePending(const CommandResponse& response)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A front-to-back search finds the oldest request for this command text; a second answer with
    // the same text then serves the next one.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if ((*it)->expectedCommand == response.command) {
            // Fulfilled and removed in one locked step: a promise is set once.
            (*it)->promise.set_value(response);
            pending_.erase(it);
            return;
        }
    }
    // An answer for a request that already gave up, or that was never sent, ends here.
    SdkLogger::Instance().Log(SdkLogger::LevelInfo, "No associated pending command found, response discarded");
}
