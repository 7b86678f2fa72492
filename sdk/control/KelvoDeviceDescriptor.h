#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/control/AnswerWait.h"
#include "sdk/control/UserSettable.h"

// Fetches the sensor's XML descriptor over the control connection: writes
// "GetXmlDescriptor\r", then waits until the control listener hands in the
// descriptor container (OnDescriptor, consumer thread). An answer carries
// nothing that ties it to a request: a descriptor that arrives while nobody
// waits is kept for the next request, and one arriving descriptor satisfies
// one request. Publishes the read-only setting "xmldescriptor", each read of
// which fetches the descriptor again.
class KelvoDeviceDescriptor : public UserSettable {
public:
    using WriteFunction = std::function<int(const uint8_t* bytes, uint32_t length)>;

    static constexpr const char* kSettingName = "xmldescriptor";
    static constexpr uint32_t kSettingTimeoutMs = 10000;

    explicit KelvoDeviceDescriptor(std::shared_ptr<SettingsInterface> registry);
    ~KelvoDeviceDescriptor() override;

    // Install before the first request.
    void SetWriter(WriteFunction writer);
    // The control connection's state, watched while a request waits.
    void SetConnectionCheck(ConnectionCheck connected);
    // 0 with the descriptor in text; -201 (the request could not be written),
    // -3 (nothing arrived in time, or the calling thread's call deadline
    // passed) or -2 (the connection went down meanwhile) with text
    // unchanged. Messages are empty.
    SettingResult GetXmlDescriptor(uint32_t timeoutMs, std::string& text);
    // The payload of a descriptor container; every byte counts.
    void OnDescriptor(const uint8_t* data, uint32_t length);

    void RegisterSettings() override;
    void UnregisterSettings() override {}
    void SetSettingsInterface(std::shared_ptr<SettingsInterface> registry) override;

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string text_;
    bool received_ = false;
    WriteFunction writer_;
    ConnectionCheck connected_;
};
