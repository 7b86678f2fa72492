/*
 * Assembles the parts that talk to one sensor and routes traffic between them. The constructor
 * builds the user-set handler, linearisation table, device descriptor and command handler over one
 * shared settings registry. All of them send through WriteBuffer and check the connection with
 * IsConnected; the constructor then wires the user-set transfer and the network engine's data
 * listener. Incoming containers reach the handlers through listener callbacks on the engine's
 * consumer thread, and those callbacks hold raw pointers, so the handlers must outlive that
 * thread. Init, called once connected, fetches the XML descriptor, registers its settings once and
 * switches on the GenDC data stream.
 */
#include "sdk/control/KelvoControlModule.h"

#include <cstring>

#include "sdk/control/DataListenerTarn_Ravo.h"
#include "sdk/control/DescriptorParser.h"
#include "sdk/control/KelvoCommandHandler.h"
#include "sdk/control/KelvoDeviceDescriptor.h"
#include "sdk/control/KelvoUserSetTransferHandler.h"
#include "sdk/control/LinearisationTable.h"
#include "sdk/control/UserSetHandler.h"
#include "sdk/foundation/SdkLogger.h"

KelvoControlModule::KelvoControlModule(std::shared_ptr<SettingsInterface> settings)
    : KelvoControlModule(std::move(settings), Options{})
{
}

KelvoControlModule::KelvoControlModule(std::shared_ptr<SettingsInterface> settings, const Options& options)
    : logger_(&SdkLogger::Instance()), options_(options), settings_(std::move(settings))
{
    // Every outgoing byte, from commands, database uploads and the descriptor alike, passes
    // through WriteBuffer.
    auto write = [this](const uint8_t* bytes, uint32_t length) {
        return WriteBuffer(bytes, static_cast<int>(length));
    };
    // A request waiting for the sensor ends when the connection does.
    auto connected = [this] { return IsConnected(); };
    // The user-set settings come first: the sensor's own "DeviceReset"
    // from the descriptor joins the handler's wrapper later.
    userSetHandler_ = std::make_shared<UserSetHandler>(settings_);
    linearisationTable_ = std::make_shared<LinearisationTable>(settings_);
    linearisationTable_->SetWriteFunction(write);
    descriptor_ = std::make_shared<KelvoDeviceDescriptor>(settings_);
    descriptor_->SetWriter(write);
    descriptor_->SetConnectionCheck(connected);
    commandHandler_ = std::make_shared<KelvoCommandHandler>();
    commandHandler_->SetWriter(write);
    commandHandler_->SetConnectionCheck(connected);
    // Both calls need the handlers built above: InitUserSetHandling uses the command and user-set
    // handlers, and InitListeners uses every handler plus the transfer handler.
    InitUserSetHandling();
    InitListeners();
}

KelvoControlModule::~KelvoControlModule()
{
    // The consumer thread calls into the handlers: stop it before they go.
    if (engine_)
        engine_->Disconnect();
    // The handlers go before the engine object, which is reset last, after Disconnect above has
    // already stopped its thread.
    transferHandler_.reset();
    commandHandler_.reset();
    linearisationTable_.reset();
    userSetHandler_.reset();
    settings_.reset();
    descriptor_.reset();
    listener_.reset();
    engine_.reset();
}

void KelvoControlModule::InitListeners()
{
    // The engine is created here rather than in the initializer list, so IsConnected reports false
    // until this line has run.
    engine_ = std::make_shared<QurNetworkEngine>(options_.engine);
    engine_->Init();
    listener_ = std::make_shared<DataListenerTarn_Ravo>();
    LinearisationTable* table = linearisationTable_.get();
    // Raw pointers keep the listener from holding the handlers alive; the destructor's Disconnect
    // ensures no callback runs after they are reset.
    listener_->databaseData = [table](const uint8_t* container, int length) {
        table->OnDatabaseData(container, length);
    };
    // Containers of the debug kinds are accepted and discarded.
    listener_->debugMode1 = [](const uint8_t*) {};
    KelvoCommandHandler* handler = commandHandler_.get();
    SdkLogger* logger = logger_;
    listener_->commandAnswer = [handler, logger](const uint8_t* payload, uint32_t length) {
        if (!handler->OnResponse(payload, length))
            logger->Log(SdkLogger::LevelInfo, "%s", "COULD NOT HANDLE SENSOR COMMAND RESPONSE");
    };
    listener_->debugMode2 = [](const uint8_t*) {};
    listener_->debugMode3 = [](const uint8_t*, int) {};
    KelvoDeviceDescriptor* descriptor = descriptor_.get();
    listener_->xmlData = [descriptor](const uint8_t* payload, uint32_t length) {
        descriptor->OnDescriptor(payload, length);
    };
    RegisterUserSetListener();
    // Added last, so the engine sees the listener only after every callback above is set.
    engine_->AddDataListener(listener_);
}

void KelvoControlModule::InitUserSetHandling()
{
    transferHandler_ = std::make_shared<KelvoUserSetTransferHandler>();
    transferHandler_->SetConnectionCheck([this] { return IsConnected(); });
    KelvoCommandHandler* commands = commandHandler_.get();
    // User-set files travel as ordinary text commands through the command handler's SendCommand,
    // with its time-out and connection handling.
    transferHandler_->SetCommandWriter(
        [commands](const std::string& text, const std::string& expected, uint32_t timeoutMs) {
            return commands->SendCommand(text, expected, timeoutMs);
        });
    KelvoUserSetTransferHandler* transfer = transferHandler_.get();
    userSetHandler_->SetUserSetFileReadCallback([transfer](int index, std::string& payload, int timeoutMs) {
        return transfer->ReadUserSetFile(index, payload, timeoutMs);
    });
    userSetHandler_->SetUserSetFileWriteCallback([transfer](int index, const std::string& payload, int timeoutMs) {
        return transfer->WriteUserSetFile(index, payload, timeoutMs);
    });
}

void KelvoControlModule::RegisterUserSetListener()
{
    // Called from InitListeners only after both exist; without either there is nothing to route.
    if (!listener_ || !transferHandler_)
        return;
    KelvoUserSetTransferHandler* transfer = transferHandler_.get();
    SdkLogger* logger = logger_;
    listener_->RegisterHandler(DataListenerTarn_Ravo::kUserSetDataId,
                               [transfer, logger](const uint8_t* payload, uint32_t length) {
                                   if (!transfer->OnUserSetData(payload, static_cast<int>(length)))
                                       logger->Log(SdkLogger::LevelInfo, "%s", "COULD NOT HANDLE USER SET RESPONSE");
                               });
}

void KelvoControlModule::InitUserSets()
{
    // A failure is only logged; the module stays usable without the default user set.
    if (!userSetHandler_->LoadDefaultUserSet().Ok())
        logger_->LogError("Initialization of user sets failed");
}

int KelvoControlModule::UploadDatabase(const char* path, void (*progress)(uint16_t))
{
    return linearisationTable_->UploadDatabase(path, progress);
}

void KelvoControlModule::Connect(const std::string& host, uint16_t port)
{
    engine_->Connect(host, port);
}

void KelvoControlModule::Disconnect()
{
    engine_->Disconnect();
}

bool KelvoControlModule::IsConnected() const
{
    return engine_ && engine_->IsConnected();
}

int KelvoControlModule::WriteBuffer(const uint8_t* bytes, int length)
{
    // Checked first, so a closed connection gives -2 even when the arguments are bad.
    if (!engine_->IsConnected())
        return -2;
    // A caller's bad arguments are refused before the send: answered as a
    // failed send they would close a healthy connection.
    if (length < 0)
        return -103;
    if (bytes == nullptr && length > 0)
        return -101;
    // A zero length with null bytes still goes to Send; if Send reports 0 bytes, the call counts
    // as success.
    const int r = engine_->Send(bytes, length);
    // Binary payloads show up to their first zero byte, never past length.
    const size_t shown = bytes && length > 0 ? strnlen(reinterpret_cast<const char*>(bytes), length) : 0;
    logger_->Log(SdkLogger::LevelInfo, "Writing to socket %.*s, result = %d", static_cast<int>(shown),
                 bytes ? reinterpret_cast<const char*>(bytes) : "", r);
    // Any other return is a failure: for length 20, a Send result of 12 or -1 drops the connection
    // and gives -201.
    if (r == length)
        return 0;
    // The sensor has part of a command: it would read what comes next as
    // the rest of it. Start over on a new connection instead.
    engine_->DropConnection();
    return -201;
}

bool KelvoControlModule::Init()
{
    std::string text;
    // Without the descriptor nothing is parsed, and descriptorParsed_ keeps its value.
    if (!descriptor_->GetXmlDescriptor(kDescriptorTimeoutMs, text).Ok())
        return false;
    if (!descriptorParsed_) {
        KelvoCommandHandler* handler = commandHandler_.get();
        // The parser gets the command handler's GetValue and SetValue, so each sensor setting
        // reads with "Get<name>" and writes with "Set<name>=…".
        DescriptorParser parser(
            settings_,
            [handler](const std::string& name, SettingValue& value, ValueType type) {
                return handler->GetValue(name, value, type);
            },
            [handler](const std::string& name, const SettingValue& value) { return handler->SetValue(name, value); });
        // A descriptor that is not XML (garbled or empty) leaves the sensor
        // without its settings: not ready, and the next Init tries again.
        if (!parser.Parse(text))
            return false;
    }
    // Set even when parsing was skipped. A later Init after a reconnect fetches the descriptor
    // again but does not add its settings again, which the registry would refuse for names already
    // registered.
    descriptorParsed_ = true;
    // Init's result is the stream switch; if it fails, the next Init repeats only the fetch and
    // this command.
    return commandHandler_->ExecuteCommand("SetGenDCDataStream=1", kCommandTimeoutMs).Ok();
}

SettingResult KelvoControlModule::ExecuteCommand(const std::string& command)
{
    // These pass-throughs add only the module's fixed command time-out; reads use the handler's
    // own 10 s.
    return commandHandler_->ExecuteCommand(command, kCommandTimeoutMs);
}

SettingResult KelvoControlModule::ReadCommand(const std::string& command, SettingValue& value, ValueType type)
{
    return commandHandler_->ReadCommand(command, value, type);
}

SettingResult KelvoControlModule::SetValue(const std::string& name, const SettingValue& value)
{
    return commandHandler_->SetValue(name, value);
}

SettingResult KelvoControlModule::GetValue(const std::string& name, SettingValue& value, ValueType type)
{
    return commandHandler_->GetValue(name, value, type);
}
