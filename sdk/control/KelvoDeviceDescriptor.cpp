#include "sdk/control/KelvoDeviceDescriptor.h"

#include <chrono>

namespace {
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
}

void KelvoDeviceDescriptor::SetWriter(WriteFunction writer)
{
    writer_ = std::move(writer);
}

SettingResult KelvoDeviceDescriptor::GetXmlDescriptor(uint32_t timeoutMs, std::string& text)
{
    // Held across the write: a descriptor arriving meanwhile is stored only
    // once this request waits for it.
    std::unique_lock<std::mutex> lock(mutex_);
    const int written = writer_ ? writer_(reinterpret_cast<const uint8_t*>(kRequest), sizeof kRequest - 1) : -1;
    if (written != 0)
        return {-201, ""};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!arrived_.wait_until(lock, deadline, [this] { return received_; }))
        return {-3, ""};
    text = text_;
    received_ = false;
    return {};
}

void KelvoDeviceDescriptor::OnDescriptor(const uint8_t* data, uint32_t length)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
