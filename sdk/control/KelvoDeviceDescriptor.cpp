/*
 * Implements the descriptor fetch. A request writes the fixed command, then sleeps on arrived_
 * under mutex_. OnDescriptor, on the consumer thread, stores the text, sets received_ and wakes
 * it. received_ is the only link between the two sides, and only a request that took the text
 * clears it. Both the constructor and SetSettingsInterface register the read-only setting, whose
 * getter runs a fresh fetch.
 */
#include "sdk/control/KelvoDeviceDescriptor.h"

#include <chrono>

#include "sdk/foundation/CallDeadline.h"

namespace {
// The length sent is sizeof minus one, so the terminating NUL never goes out; the carriage return
// ends the command.
constexpr char kRequest[] = "GetXmlDescriptor\r";
}

KelvoDeviceDescriptor::KelvoDeviceDescriptor(std::shared_ptr<SettingsInterface> registry)
    : UserSettable(std::move(registry))
{
    RegisterSettings();
}

KelvoDeviceDescriptor::~KelvoDeviceDescriptor()
{
    writer_ = nullptr;
    connected_ = nullptr;
}

void KelvoDeviceDescriptor::SetConnectionCheck(ConnectionCheck connected)
{
    connected_ = std::move(connected);
}

void KelvoDeviceDescriptor::SetWriter(WriteFunction writer)
{
    writer_ = std::move(writer);
}

SettingResult KelvoDeviceDescriptor::GetXmlDescriptor(uint32_t timeoutMs, std::string& text)
{
    // Held across the write: a descriptor arriving meanwhile is stored only
    // once this request waits for it.
    if (CallDeadlinePassed())
        return {-3, ""};
    std::unique_lock<std::mutex> lock(mutex_);
    // With no writer installed this counts as a failed write and yields -201.
    const int written = writer_ ? writer_(reinterpret_cast<const uint8_t*>(kRequest), sizeof kRequest - 1) : -1;
    if (written != 0)
        return {-201, ""};
    const AnswerWaitResult waited = WaitForAnswer(timeoutMs, connected_, [&](auto until) {
        return arrived_.wait_until(lock, until, [this] { return received_; });
    });
    if (waited == AnswerWaitResult::ConnectionLost)
        return {-2, ""};
    if (waited == AnswerWaitResult::TimedOut)
        return {-3, ""};
    text = text_;
    // Cleared after the copy and under the same lock, so the consumer thread cannot mark a newer
    // descriptor as received in between.
    received_ = false;
    return {};
}

void KelvoDeviceDescriptor::OnDescriptor(const uint8_t* data, uint32_t length)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A null pointer or zero length still counts as an answer: the waiting request then
        // returns 0 with empty text.
        if (data != nullptr && length > 0)
            text_.assign(reinterpret_cast<const char*>(data), length);
        else
            text_.clear();
        received_ = true;
    }
    arrived_.notify_one();
}

void KelvoDeviceDescriptor::RegisterSettings()
{
    if (!registry_)
        return;
    auto setting = std::make_shared<SettingsInterface::RemoteSetting>(
        AccessMode::RO,
        [this](SettingValue& value) {
            std::string text;
            SettingResult r = GetXmlDescriptor(kSettingTimeoutMs, text);
            if (r.Ok())
                value = std::move(text);
            return r;
        },
        nullptr);
    registry_->AddSetting(kSettingName, setting, false);
}

void KelvoDeviceDescriptor::SetSettingsInterface(std::shared_ptr<SettingsInterface> registry)
{
    registry_ = std::move(registry);
    RegisterSettings();
}
