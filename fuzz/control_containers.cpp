// What the sensor sends on the control connection: any bytes handed to the
// control listener (wired as the control module wires it: command answers,
// descriptor, user-set data, database), and the same bytes read as a
// descriptor text and as a user-set text, must be handled without fault.
// A request and a user-set load wait during each input, so that answers
// and user-set data reach their matching paths.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "sdk/control/DataListenerTarn_Ravo.h"
#include "sdk/control/DescriptorParser.h"
#include "sdk/control/KelvoCommandHandler.h"
#include "sdk/control/KelvoDeviceDescriptor.h"
#include "sdk/control/KelvoUserSetTransferHandler.h"
#include "sdk/control/LinearisationTable.h"
#include "sdk/control/UserSetHandler.h"
#include "sdk/foundation/SdkLogger.h"

namespace {

struct Control {
    Control()
    {
        SdkLogger::Instance().SetLevel(-1);
        // The descriptor parser reports to standard error: silenced, or the
        // printing would take most of the run.
        std::cerr.rdbuf(nullptr);
        // A few read-write settings for the user-set text to land on.
        registry->AddSetting("Exposure", std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RW, 1.5f));
        registry->AddSetting("Mode", std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RW, int32_t{1}));
        registry->AddSetting("Name",
                             std::make_shared<SettingsInterface::LocalSetting>(AccessMode::RW, std::string("a")));
        listener.commandAnswer = [this](const uint8_t* p, uint32_t n) { commands.OnResponse(p, n); };
        listener.xmlData = [this](const uint8_t* p, uint32_t n) { descriptor.OnDescriptor(p, n); };
        listener.databaseData = [this](const uint8_t* c, int n) { table.OnDatabaseData(c, n); };
        listener.debugMode1 = [](const uint8_t*) {};
        listener.debugMode2 = [](const uint8_t*) {};
        listener.debugMode3 = [](const uint8_t*, int) {};
        listener.RegisterHandler(DataListenerTarn_Ravo::kUserSetDataId, [this](const uint8_t* p, uint32_t n) {
            transfer.OnUserSetData(p, static_cast<int>(n));
        });
    }

    std::shared_ptr<SettingsInterface> registry = std::make_shared<SettingsInterface>();
    KelvoCommandHandler commands;
    KelvoDeviceDescriptor descriptor{registry};
    KelvoUserSetTransferHandler transfer;
    LinearisationTable table{registry};
    UserSetHandler userSets{registry};
    DataListenerTarn_Ravo listener;
};

SettingResult Unanswered(const std::string&, SettingValue&, ValueType)
{
    return {-3, ""};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Control control;

    auto request = std::make_shared<PendingCommandResponse>();
    request->expectedCommand = "GetExposureTime";
    control.commands.AddPending(request);
    auto load = std::make_shared<std::promise<std::string>>();
    control.transfer.AddPendingRead(load);

    control.listener.SetDebugMode(static_cast<int>(size % 4));
    control.listener.OnRawData(data, static_cast<uint32_t>(size));
    control.listener.WalkContainer(data, static_cast<uint32_t>(size));

    control.commands.RemovePending(request);
    control.transfer.RemovePendingRead(load);

    const std::string text(reinterpret_cast<const char*>(data), size);
    auto registry = std::make_shared<SettingsInterface>();
    DescriptorParser parser(registry, Unanswered,
                            [](const std::string&, const SettingValue&) { return SettingResult{-3, ""}; });
    try {
        parser.Parse(text);
    } catch (const std::invalid_argument&) {
        // A name listed twice: the registry refuses it, as it should.
    }
    control.userSets.ApplyUserSet(text);
    return 0;
}
