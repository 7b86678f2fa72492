#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/foundation/SettingsInterface.h"
#include "sdk/stream/QurNetworkEngine.h"

class DataListenerTarn_Ravo;
class KelvoCommandHandler;
class KelvoDeviceDescriptor;
class KelvoUserSetTransferHandler;
class LinearisationTable;
class SdkLogger;
class UserSetHandler;

// The sensor core's side of the control connection (port 32000): owns the
// own-protocol engine that carries it, the container listener, the command
// handler and the descriptor, and gives each sender the same write function.
// Init fetches the descriptor, builds the sensor's settings from it once per
// module, and switches the sensor's stream to GenDC.
//
// Operations run on the sensor core's callers' threads (one at a time for
// Connect, Disconnect and Init); the installed handlers run on the engine's
// consumer thread.
class KelvoControlModule {
public:
    struct Options {
        QurNetworkEngine::Options engine;
    };

    static constexpr uint32_t kDescriptorTimeoutMs = 20000;
    static constexpr uint32_t kCommandTimeoutMs = 10000;

    explicit KelvoControlModule(std::shared_ptr<SettingsInterface> settings);
    KelvoControlModule(std::shared_ptr<SettingsInterface> settings, const Options& options);
    ~KelvoControlModule();
    KelvoControlModule(const KelvoControlModule&) = delete;
    KelvoControlModule& operator=(const KelvoControlModule&) = delete;

    // Starts the engine; the socket connects in the background.
    void Connect(const std::string& host, uint16_t port);
    void Disconnect();
    bool IsConnected() const;
    // True when the descriptor arrived (and, the first time, parsed as XML)
    // and "SetGenDCDataStream=1" was answered 0. A descriptor whose settings
    // clash with registered ones throws std::invalid_argument from the
    // registry.
    bool Init();
    // Loads the sensor's default user set; a failure is only logged.
    void InitUserSets();
    // The database upload of the SDK's C interface.
    int UploadDatabase(const char* path, void (*progress)(uint16_t));

    SettingResult ExecuteCommand(const std::string& command);
    SettingResult ReadCommand(const std::string& command, SettingValue& value, ValueType type);
    SettingResult SetValue(const std::string& name, const SettingValue& value);
    SettingResult GetValue(const std::string& name, SettingValue& value, ValueType type);

    // 0 when every byte left; -2 not connected (nothing sent or logged);
    // -103 negative length, -101 null bytes (nothing sent, the connection
    // stays); -201 when the send failed, after which the connection is closed: a
    // command cut part-way would make the sensor read the next one as its
    // payload.
    int WriteBuffer(const uint8_t* bytes, int length);

    bool IsDescriptorParsed() const { return descriptorParsed_; }
    std::shared_ptr<QurNetworkEngine> GetEngine() const { return engine_; }
    std::shared_ptr<DataListenerTarn_Ravo> GetListener() const { return listener_; }
    std::shared_ptr<KelvoDeviceDescriptor> GetDescriptor() const { return descriptor_; }
    std::shared_ptr<KelvoCommandHandler> GetCommandHandler() const { return commandHandler_; }
    std::shared_ptr<UserSetHandler> GetUserSetHandler() const { return userSetHandler_; }
    std::shared_ptr<KelvoUserSetTransferHandler> GetTransferHandler() const { return transferHandler_; }
    std::shared_ptr<LinearisationTable> GetLinearisationTable() const { return linearisationTable_; }

private:
    void InitListeners();
    void InitUserSetHandling();
    void RegisterUserSetListener();

    SdkLogger* logger_;
    bool descriptorParsed_ = false;
    Options options_;
    std::shared_ptr<QurNetworkEngine> engine_;
    std::shared_ptr<DataListenerTarn_Ravo> listener_;
    std::shared_ptr<KelvoDeviceDescriptor> descriptor_;
    std::shared_ptr<SettingsInterface> settings_;
    std::shared_ptr<KelvoCommandHandler> commandHandler_;
    std::shared_ptr<UserSetHandler> userSetHandler_;
    std::shared_ptr<LinearisationTable> linearisationTable_;
    std::shared_ptr<KelvoUserSetTransferHandler> transferHandler_;
};
