/*
 * Builds the user-set frame and runs both transfers over a command writer supplied by the owner. A
 * save is one command whose header gives the frame size, followed by the frame bytes. A load puts
 * a promise into pending_, sends its command and waits on the promise's future. OnUserSetData, on
 * the consumer thread, pops the oldest promise and fulfils it. pending_ under mutex_ is the only
 * state the threads share, and whichever side removes a promise from it is the only one to handle
 * that promise further.
 */
#include "sdk/control/KelvoUserSetTransferHandler.h"

#include <algorithm>
#include <chrono>

#include "sdk/foundation/Crc32c.h"

namespace {

// Little-endian: 0x0410FFFF at offset 0 is stored as FF FF 10 04.
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
    out[at + 2] = static_cast<uint8_t>(v >> 16);
    out[at + 3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

std::optional<std::vector<uint8_t>> WrapUserSetPayload(uint32_t outerId, uint32_t innerId,
                                                       const std::string& payload)
{
    const size_t n = payload.size();
    if (n > KelvoUserSetTransferHandler::kMaxPayload)
        return std::nullopt;
    // Layout for a 3-byte payload: outer id, total 23, inner id, inner length 11, the payload at
    // bytes 16 to 18, and the CRC at 19 to 22.
    std::vector<uint8_t> frame(n + 20);
    PutU32(frame, 0, outerId);
    PutU32(frame, 4, static_cast<uint32_t>(n + 20));
    PutU32(frame, 8, innerId);
    PutU32(frame, 12, static_cast<uint32_t>(n + 8));
    std::copy(payload.begin(), payload.end(), frame.begin() + 16);
    // Covers both headers and the payload, bytes 0 to n+15, but not the CRC's own four bytes.
    PutU32(frame, 16 + n, Crc32cUpdateHardware(0xFFFFFFFFu, frame.data(), n + 16));
    return frame;
}

void KelvoUserSetTransferHandler::SetCommandWriter(CommandWriter writer)
{
    writer_ = std::move(writer);
}

void KelvoUserSetTransferHandler::SetConnectionCheck(ConnectionCheck connected)
{
    connected_ = std::move(connected);
}

SettingResult KelvoUserSetTransferHandler::WriteUserSetFile(int index, const std::string& payload, int timeoutMs)
{
    if (!writer_)
        return {ResultNotSupported, "User set write command callback is not registered."};
    const auto frame = WrapUserSetPayload(kOuterId, kInnerId, payload);
    if (!frame)
        return {-405, "Failed to wrap user set payload into container."};
    std::string command =
        "UserSetFileSave_" + std::to_string(index) + "=" + std::to_string(frame->size()) + "\r\n";
    command.append(reinterpret_cast<const char*>(frame->data()), frame->size());
    // A negative time-out is clamped to 0.
    return writer_(command, "UserSetFileSave", static_cast<uint32_t>(std::max(0, timeoutMs)));
}

SettingResult KelvoUserSetTransferHandler::ReadUserSetFile(int index, std::string& payload, int timeoutMs)
{
    if (!writer_)
        return {ResultNotSupported, "User set read command callback is not registered."};
    // Listed before the command goes out: data may overtake the answer.
    auto read = std::make_shared<std::promise<std::string>>();
    std::future<std::string> data = read->get_future();
    AddPendingRead(read);
    const uint32_t timeout = static_cast<uint32_t>(std::max(0, timeoutMs));
    SettingResult r = writer_("UserSetFileLoad=" + std::to_string(index) + "\r", "UserSetFileLoad", timeout);
    if (!r.Ok()) {
        RemovePendingRead(read);
        return r;
    }
    const AnswerWaitResult waited = WaitForAnswer(timeout, connected_, [&data](auto until) {
        return data.wait_until(until) == std::future_status::ready;
    });
    // The removal decides the outcome: if it fails, the consumer thread already took the promise,
    // so no error is returned and the data are read.
    if (waited != AnswerWaitResult::Answered && RemovePendingRead(read)) {
        if (waited == AnswerWaitResult::ConnectionLost)
            return {-2, "Read user set file: not connected."};
        return {-3, "Read user set file timed out."};
    }
    // Either ready, or taken off the list by the consumer thread at the last
    // moment and about to be fulfilled: the data are this load's.
    payload = data.get();
    return {};
}

bool KelvoUserSetTransferHandler::OnUserSetData(const uint8_t* bytes, int length)
{
    PendingRead read;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.empty())
            return false;
        read = pending_.front();
        pending_.pop_front();
    }
    std::string text;
    // A null pointer or non-positive length fulfils the load with an empty string, which
    // ReadUserSetFile then returns with success.
    if (bytes != nullptr && length > 0)
        text.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    // set_value runs outside the lock, so a reader calling RemovePendingRead is not held up by it.
    read->set_value(std::move(text));
    return true;
}

void KelvoUserSetTransferHandler::AddPendingRead(const PendingRead& read)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(read);
}

bool KelvoUserSetTransferHandler::RemovePendingRead(const PendingRead& read)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t before = pending_.size();
    pending_.remove(read);
    // std::list::remove erases every equal shared_ptr; comparing sizes reports whether this one
    // was present.
    return pending_.size() != before;
}

size_t KelvoUserSetTransferHandler::GetPendingCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}
