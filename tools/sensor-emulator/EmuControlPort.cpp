/*
 * Splits one client's byte stream into carriage-return-terminated lines and answers each line
 * through the shared scripted I/O queue. OnBytes cuts the stream into lines, and hands the bytes
 * to the user-set handler while that handler expects raw bytes. HandleLine logs each line, then
 * lets the user sets, the faults, the descriptor request and Evaluate decide the answer, which
 * Frame wraps in a container. The feature table, plain commands, faults, hooks and line log share
 * one mutex. The wait methods sleep on a condition variable that HandleLine signals after each
 * logged line, and the hooks and the GenDC callback run only after that mutex is released.
 */
#include "tools/sensor-emulator/EmuControlPort.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/sensor-emulator/EmuOwnFraming.h"

namespace {
constexpr size_t kMaxLine = 1u << 20;     // bytes kept of one line
constexpr size_t kMaxCommand = 4096;      // longer lines are no commands

// Commands are short printable text; anything else (binary data sent to the
// port) is recorded but not answered.
bool IsCommandText(const std::string& line)
{
    // The length check comes before the byte scan, so a large binary blob is rejected without a
    // check of each byte.
    if (line.size() > kMaxCommand)
        return false;
    // Only bytes 0x20 to 0x7E pass, so a tab, a line feed or any byte above 0x7E marks the line as
    // data; an empty line passes.
    for (unsigned char c : line)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// Escapes only the three characters that matter in element content; quotes pass unchanged, since
// output only ever lands between tags.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Example: Tag("return", "-2") gives <return>-2</return>.
std::string Tag(const char* name, const std::string& text)
{
    return std::string("<") + name + ">" + Escape(text) + "</" + name + ">";
}

// A number as the SDK may write it: plain digits, a decimal point, an
// exponent. The whole text must be the number.
bool ParseNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    // errno is cleared first because strtod only sets it on a range error, so a stale ERANGE would
    // reject a valid number.
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // Rejects text with no leading number, values out of double range, and the infinities or NaN
    // that strtod accepts as words.
    if (end == text.c_str() || errno == ERANGE || !std::isfinite(value))
        return false;
    // Trailing spaces are tolerated, so "5 " gives 5, but any other trailing character, as in
    // "5x", fails.
    while (*end == ' ')
        ++end;
    return *end == '\0';
}

// Floats always carry a decimal point, so the SDK reads them as floats.
std::string FormatFloat(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", v);
    std::string s = buffer;
    // Trims trailing zeros but keeps one digit after the point: 5000 prints as 5000.000000 and
    // becomes 5000.0, 0.5 becomes 0.5, and anything below six decimals collapses to 0.0.
    while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.')
        s.pop_back();
    return s;
}
}  // namespace

// Starts with the default features and descriptor, and with two plain commands that answer 0.
EmuControlPort::EmuControlPort() : io_(std::make_shared<EmuScriptedIo>())
{
    SetFeatures(EmuDescriptor::DefaultFeatures());
    descriptor_ = EmuDescriptor::Make();
    plainCommands_["ResetOutputQueue"] = 0;
    plainCommands_["ResetStreamStatistics"] = 0;
    // Raw user-set output keeps its own delay plus the answer delay; user-set command answers are
    // framed like any command answer and use only the answer delay.
    userSets_.SetOutput(
        [this](std::vector<uint8_t> bytes, int delayMs) { io_->Send(std::move(bytes), delayMs + GetAnswerDelay()); },
        [this](const std::string& command, int code) {
            const std::string xml = AnswerXml(command, std::to_string(code));
            io_->Send(Frame(kAnswerId, std::vector<uint8_t>(xml.begin(), xml.end())), GetAnswerDelay());
        });
}

void EmuControlPort::Attach(EmuTcpServer& server)
{
    // The server's output vector is ignored, so every byte sent back goes through io_ and its
    // scripted timing.
    server.SetScriptedIo(io_);
    server.SetReceiveHandler([this](const uint8_t* data, size_t size, std::vector<uint8_t>&) { OnBytes(data, size); });
}

void EmuControlPort::OnBytes(const uint8_t* data, size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    // One chunk may hold several lines and may switch between line mode and raw mode, so the mode
    // is checked again at each step.
    while (p < end) {
        // The raw bytes behind a user-set save or a database upload.
        if (userSets_.ExpectsBytes()) {
            // TakeBytes reports how many bytes it consumed, and the rest goes back through the
            // loop, possibly as text again.
            p += userSets_.TakeBytes(reinterpret_cast<const uint8_t*>(p), static_cast<size_t>(end - p));
            continue;
        }
        // Only a carriage return ends a line; every other byte, a line feed included, stays in the
        // line text.
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
        const char* stop = cr ? cr : end;
        // Appends at most what is left of kMaxLine. Once partial_ holds kMaxLine bytes the inner
        // min yields kMaxLine and nothing more is added, so an endless line is cut but still ends
        // at its next carriage return.
        partial_.append(p, std::min(static_cast<size_t>(stop - p), kMaxLine - std::min(kMaxLine, partial_.size())));
        // Without a carriage return, the tail waits in partial_ for the next call.
        if (!cr)
            break;
        std::string line;
        // Swapping empties partial_ before HandleLine runs, so the next line starts fresh.
        line.swap(partial_);
        HandleLine(line);
        p = cr + 1;
    }
}

void EmuControlPort::SetFeatures(const std::vector<EmuDescriptor::Feature>& features)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the whole table, so a feature that is not in the new list answers -2 from then on.
    features_.clear();
    for (const auto& f : features)
        features_[f.name] = f;
}

void EmuControlPort::SetFeature(const EmuDescriptor::Feature& feature)
{
    std::lock_guard<std::mutex> lock(mutex_);
    features_[feature.name] = feature;
}

bool EmuControlPort::GetFeatureValue(const std::string& name, std::string& value) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = features_.find(name);
    if (it == features_.end())
        return false;
    value = it->second.value;
    return true;
}

void EmuControlPort::AddPlainCommand(const std::string& name, int returnCode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    plainCommands_[name] = returnCode;
}

void EmuControlPort::SetDescriptor(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    descriptor_ = text;
}

void EmuControlPort::SetGenDCAnswer(int code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    genDCAnswer_ = code;
}

void EmuControlPort::SetOnGenDC(std::function<void()> open)
{
    std::lock_guard<std::mutex> lock(mutex_);
    onGenDC_ = std::move(open);
}

void EmuControlPort::SetOnWrite(WriteHook hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    onWrite_ = std::move(hook);
}

void EmuControlPort::AddOnWrite(WriteHook hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    moreOnWrite_.push_back(std::move(hook));
}

void EmuControlPort::SetFault(const std::string& command, const Fault& fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[command] = fault;
}

void EmuControlPort::ClearFaults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

void EmuControlPort::SetAnswerDelay(int delayMs)
{
    // Negative delays are clamped to 0; the atomic lets the server thread read the value without
    // the mutex.
    answerDelayMs_.store(std::max(0, delayMs));
}

bool EmuControlPort::TakeFault(const std::string& command, Fault& fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = faults_.find(command);
    if (it == faults_.end())
        return false;
    fault = it->second;
    // A count above zero is used up one answer at a time, and the entry is erased when it reaches
    // zero; times 2 spoils two answers. A count of zero or below keeps the fault for every answer.
    if (it->second.times > 0 && --it->second.times == 0)
        faults_.erase(it);
    return true;
}

std::vector<uint8_t> EmuControlPort::Frame(uint32_t nestedId, const std::vector<uint8_t>& payload)
{
    return EmuOwnFraming::BaseContainer({EmuOwnFraming::Nested(nestedId, payload)}, true);
}

std::string EmuControlPort::AnswerXml(const std::string& command, const std::string& returnText,
                                      const std::string& current, const std::string& min, const std::string& max,
                                      bool values)
{
    // Example: AnswerXml("GetGain", "0", "1", "1", "16", true) gives
    // <command>GetGain</command><return>0</return><current>1</current><min>1</min><max>16</max>;
    // empty bounds are left out, and all three value elements need values.
    std::string x = Tag("command", command) + Tag("return", returnText);
    if (values) {
        x += Tag("current", current);
        if (!min.empty())
            x += Tag("min", min);
        if (!max.empty())
            x += Tag("max", max);
    }
    return x;
}

void EmuControlPort::SendRaw(const std::vector<uint8_t>& bytes, int delayMs)
{
    io_->Send(bytes, delayMs);
}

void EmuControlPort::SendAnswerPayload(const std::string& payload, int delayMs)
{
    io_->Send(Frame(kAnswerId, std::vector<uint8_t>(payload.begin(), payload.end())), delayMs);
}

void EmuControlPort::SendDescriptor(const std::string& text, int delayMs)
{
    io_->Send(Frame(kDescriptorId, std::vector<uint8_t>(text.begin(), text.end())), delayMs);
}

void EmuControlPort::SendDatabaseContainer(const std::vector<uint8_t>& data)
{
    io_->Send(Frame(kDatabaseId, data));
}

void EmuControlPort::SendDebugContainer(const std::vector<uint8_t>& data)
{
    io_->Send(Frame(kDebugId, data));
}

int EmuControlPort::SetFeatureValue(EmuDescriptor::Feature& f, bool hasValue, const std::string& text)
{
    using EmuDescriptor::Kind;
    // Checks run in a fixed order: read-only gives -1, a command feature gives 0 whatever the
    // value, and a missing value gives -22. Strings are stored as they are. Numbers must parse, be
    // whole for Int and lie within the bounds, else -22 or -34. For Gain (1 to 16): "3" is stored,
    // "2.5" gives -22, "17" gives -34.
    if (f.access == "RO")
        return -1;
    if (f.kind == Kind::Command)
        return 0;
    if (!hasValue)
        return -22;
    if (f.kind == Kind::String) {
        f.value = text;
        return 0;
    }
    double v = 0;
    if (!ParseNumber(text, v))
        return -22;
    // Int values must be whole and within plus or minus 2147483647, so the cast to long long below
    // is exact.
    if (f.kind == Kind::Int && (v != std::floor(v) || std::fabs(v) > 2147483647.0))
        return -22;
    double bound = 0;
    // A bound that is empty or does not parse imposes no limit.
    if ((ParseNumber(f.min, bound) && v < bound) || (ParseNumber(f.max, bound) && v > bound))
        return -34;
    if (f.kind == Kind::Int) {
        // Stored text is normalized: "3.0" written to an Int feature is kept as "3".
        f.value = std::to_string(static_cast<long long>(v));
    } else {
        f.value = FormatFloat(v);
    }
    return 0;
}

EmuControlPort::Answer EmuControlPort::Evaluate(const std::string& line)
{
    Answer a;
    // The command is the text before the first '=', or the whole line without one.
    const size_t equals = line.find('=');
    a.command = line.substr(0, equals);
    std::function<void()> open;
    WriteHook written;
    std::vector<WriteHook> more;
    std::string writtenName, writtenValue;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A Get line only counts as a read without '='; "GetGain=1" falls through to the
        // plain-command lookup.
        if (line.compare(0, 3, "Get") == 0 && equals == std::string::npos) {
            const auto it = features_.find(line.substr(3));
            if (it == features_.end()) {
                a.code = -2;
            } else if (it->second.access == "WO" || it->second.kind == EmuDescriptor::Kind::Command) {
                a.code = -1;
            } else {
                a.values = true;
                a.current = it->second.value;
                a.min = it->second.min;
                a.max = it->second.max;
            }
            // Reads return here without calling any hook.
            return a;
        }
        if (line.compare(0, 3, "Set") == 0) {
            const std::string name = a.command.substr(3);
            // A Set line without '=' gets an empty value and hasValue false, so a writable value
            // feature answers -22.
            const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
            if (name == "GenDCDataStream") {
                // Only the value "1" is accepted, and the callback is taken only when the
                // configured answer is 0.
                a.code = value == "1" ? genDCAnswer_ : -22;
                if (a.code == 0)
                    open = onGenDC_;
            } else {
                const auto it = features_.find(name);
                a.code = it == features_.end() ? -2 : SetFeatureValue(it->second, equals != std::string::npos, value);
            }
            writtenName = name;
            writtenValue = value;
        } else {
            const auto it = plainCommands_.find(a.command);
            // Unknown commands answer -2.
            a.code = it == plainCommands_.end() ? -2 : it->second;
            writtenName = a.command;
        }
        // Hooks are copied so they can run after the lock is released; a hook may then call back
        // into this port, for example SetFeature, without locking the same mutex twice.
        written = onWrite_;
        more = moreOnWrite_;
    }
    // The GenDC callback runs before the write hooks.
    if (open)
        open();
    if (written)
        written(writtenName, writtenValue, a.code);
    for (const WriteHook& hook : more)
        hook(writtenName, writtenValue, a.code);
    return a;
}

void EmuControlPort::HandleLine(const std::string& line)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every line is logged, binary data too, but only its first kMaxCommand + 1 bytes: enough
        // to keep any command whole and to tell a longer line apart from it.
        lines_.push_back(line.substr(0, kMaxCommand + 1));
    }
    // Waiters are woken after the lock is released.
    changed_.notify_all();
    if (!IsCommandText(line))
        return;
    // A line the user-set handler claims gets no other answer, and faults do not apply to it.
    if (userSets_.HandleLine(line))
        return;

    const std::string command = line.substr(0, line.find('='));
    Fault fault;
    // A matching fault is used up here, even when it then drops the answer.
    const bool faulty = TakeFault(command, fault);
    if (faulty && fault.drop)
        return;
    // Example: a fault delay of 100 and an answer delay of 50 send the answer 150 ms after the
    // line.
    const int delay = (faulty ? fault.delayMs : 0) + GetAnswerDelay();

    // The descriptor request takes only a fault's drop and delay; it never reaches Evaluate, so no
    // hook runs.
    if (line == "GetXmlDescriptor") {
        std::string text;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            text = descriptor_;
        }
        SendDescriptor(text, delay);
        return;
    }

    const Answer a = Evaluate(line);
    const std::string commandText = faulty && fault.replaceCommand ? fault.commandText : a.command;
    const std::string returnText = faulty && fault.replaceReturn ? fault.returnText : std::to_string(a.code);
    std::string xml;
    // An empty replacement command gives an answer with a return element only.
    if (faulty && fault.replaceCommand && commandText.empty())
        xml = Tag("return", returnText);
    else
        xml = AnswerXml(commandText, returnText, a.current, a.min, a.max, a.values);
    std::vector<uint8_t> payload(xml.begin(), xml.end());
    // Payload faults reshape the bytes after the XML is built; Normal and any other value send the
    // bytes unchanged.
    switch (faulty ? fault.payload : Fault::Payload::Normal) {
    case Fault::Payload::NotXml: {
        // The same fields as key=value text instead of elements.
        const std::string junk = "return=" + returnText + " command=" + commandText;
        payload.assign(junk.begin(), junk.end());
        break;
    }
    case Fault::Payload::NulInside: {
        // The zero byte cuts the answer before its return element.
        const std::string head = Tag("command", commandText);
        payload.assign(head.begin(), head.end());
        payload.push_back(0);
        const std::string tail = Tag("return", returnText);
        payload.insert(payload.end(), tail.begin(), tail.end());
        break;
    }
    case Fault::Payload::Empty:
        // The answer container is still sent, with an empty payload.
        payload.clear();
        break;
    case Fault::Payload::RootWrapped: {
        // Wraps the unchanged XML, value elements included, in one extra root element.
        const std::string wrapped = "<answer>" + xml + "</answer>";
        payload.assign(wrapped.begin(), wrapped.end());
        break;
    }
    default:
        break;
    }
    io_->Send(Frame(kAnswerId, payload), delay);
}

std::vector<std::string> EmuControlPort::GetLines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller can hold it while new lines arrive.
    return lines_;
}

void EmuControlPort::ClearLines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Does not notify waiters; the next line wakes them.
    lines_.clear();
}

size_t EmuControlPort::CountLines(const std::string& line) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts exact matches of the logged text, which may be truncated.
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
}

bool EmuControlPort::WaitForLines(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // count is a total, not a number of new lines: lines logged before the call count too, so call
    // ClearLines first to wait for fresh ones. Returns false on timeout.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lines_.size() >= count; });
}

bool EmuControlPort::WaitForLine(const std::string& line, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // True at once when the line was already logged before the call.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
}
