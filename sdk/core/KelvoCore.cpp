/*
 * Builds one sensor's whole object graph and routes scans through it. The stream module feeds the
 * decoder listener. The listener hands scans either to the processing adapter, whose engine runs
 * the filter steps, or straight to the epoch-gated dispatcher. The dispatcher's receiver is the
 * scan buffer, a frame-callback receiver or, during a shot, the acquisition interface. Every
 * module shares one settings registry, and text commands try that registry before they fall
 * through to the control module. Connect must come before Init, and AcquisitionStart empties
 * queued data before it advances the shared epoch.
 */
#include "sdk/core/KelvoCore.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sdk/control/AcquisitionPriorityHandler.h"
#include "sdk/control/KelvoControlModule.h"
#include "sdk/core/KelvoAcquisitionInterface.h"
#include "sdk/core/KelvoDeviceInformationInterface.h"
#include "sdk/core/TextCommands.h"
#include "sdk/scan/GenDCProcessingAdapter.h"
#include "sdk/scan/MedianFilter.h"
#include "sdk/scan/OutlierFilter.h"
#include "sdk/scan/PointCloudTransformation.h"
#include "sdk/scan/ProcessingEngine.h"
#include "sdk/scan/ScanComponents.h"
#include "sdk/scan/ZFilter.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/scan/GenDCScan.h"
#include "sdk/scan/GenDCScanBuffer.h"
#include "sdk/scan/GenDCScanDecoderListener.h"
#include "sdk/scan/AcquisitionEpoch.h"
#include "sdk/scan/EpochGatedScanDataDispatcher.h"
#include "sdk/stream/StreamModule.h"

// The wiring runs first because RegisterSettings returns early when the settings registry it
// creates does not exist yet.
KelvoCore::KelvoCore() : logger_(&SdkLogger::Instance())
{
    InitSensorDataListeners();
    RegisterSettings();
}

KelvoCore::~KelvoCore()
{
    // Never released with engine threads running, whatever path let go of it.
    Disconnect();
}

void KelvoCore::InitSensorDataListeners()
{
    // Pixel-format key under which the adapter hands components to the point-cloud engine; the
    // frame functions use the same value for range data.
    constexpr int32_t kCoord3D_ABC32f = 0x026000C0;
    settings_ = std::make_shared<SettingsInterface>();
    processingEngine_ = std::make_shared<ProcessingEngine<PointCloud_XYZ32f>>();
    processingAdapter_ = std::make_shared<GenDCProcessingAdapter>();
    processingAdapter_->AddProcessingEngine(kCoord3D_ABC32f, processingEngine_);
    scanBuffer_ = std::make_shared<GenDCScanBuffer>(settings_);
    epoch_ = std::make_shared<AcquisitionEpoch>();
    // Scans reach the scan buffer only through this dispatcher, whose epoch object is shared with
    // the decoder listener and the acquisition interface.
    dispatcher_ = std::make_shared<EpochGatedScanDataDispatcher>();
    dispatcher_->SetAcquisitionEpoch(epoch_);
    dispatcher_->SetScanReceiver(scanBuffer_);
    // Processed scans rejoin the unprocessed path at the dispatcher, so both paths end at the same
    // receiver.
    processingAdapter_->SetScanReceiver(dispatcher_);
    deviceInformation_ = std::make_shared<KelvoDeviceInformationInterface>(settings_);
    acquisitionPriority_ = std::make_shared<AcquisitionPriorityHandler>(settings_);
    transformation_ = std::make_shared<PointCloudTransformation>(settings_);
    median_ = std::make_shared<MedianFilter>(settings_);
    outlier_ = std::make_shared<OutlierFilter>(settings_);
    zFilter_ = std::make_shared<ZFilter>(settings_, deviceInformation_);
    // The order in which the steps run on every cloud.
    processingEngine_->RegisterProcessingStep(zFilter_);
    processingEngine_->RegisterProcessingStep(outlier_);
    processingEngine_->RegisterProcessingStep(median_);
    processingEngine_->RegisterProcessingStep(transformation_);
    // Each change in whether any step is enabled re-chooses the path; the scoped connection ends
    // this callback together with the core.
    dataPathConnection_ = processingEngine_->anyStepEnabledChanged.connect([this](bool) { SelectDataPath(); });
    decoderListener_ = std::make_shared<GenDCScanDecoderListener>();
    decoderListener_->SetAcquisitionEpoch(epoch_);
    // Interim receiver only: the SelectDataPath call at the end settles the real one.
    decoderListener_->SetScanReceiver(dispatcher_);
    controlModule_ = std::make_shared<KelvoControlModule>(settings_);
    streamModule_ = std::make_shared<StreamModule>(settings_, true);
    streamModule_->SetDataListener(decoderListener_);
    // Scans the pipeline drops after the stream delivered them (a bad CRC, a
    // broken container, a full scan buffer) are losses of the SDK too.
    const std::weak_ptr<StreamModule> stream = streamModule_;
    // A weak reference, so the listener and the buffer that hold this counter never keep the
    // stream module alive; once the module is gone the loss is not counted.
    const auto countLoss = [stream] {
        if (auto module = stream.lock()) module->CountPipelineLoss();
    };
    decoderListener_->SetDropCounter(countLoss);
    scanBuffer_->SetDropCounter(countLoss);
    acquisition_ = std::make_shared<KelvoAcquisitionInterface>(settings_, epoch_);
    SelectDataPath();
}

void KelvoCore::RegisterSettings()
{
    if (!settings_) return;
    using S = SettingsInterface;
    // Write-only with no getter: the value written is the target file path.
    settings_->AddSetting(
        "SaveLastGenDCContainer",
        std::make_shared<S::RemoteSetting>(AccessMode::WO, S::Getter{},
                                           [this](const SettingValue& v) { return SaveLastGenDCContainer(v); }));
    // Write-only trigger: the written value is ignored and a default SettingResult comes back.
    settings_->AddSetting("AcquisitionStart",
                          std::make_shared<S::WrapperSetting>(
                              AccessMode::WO, S::Getter{},
                              [this](const SettingValue&) {
                                  AcquisitionStart();
                                  return SettingResult{};
                              },
                              0));
}

// Example: with only the median filter enabled, any is true and scans go through the adapter and
// engine; with all four disabled they go straight to the dispatcher and skip the engine.
void KelvoCore::SelectDataPath()
{
    // Scans pass the processing adapter only while some step is enabled.
    const bool any = zFilter_->IsEnabled() || outlier_->IsEnabled() || median_->IsEnabled() ||
                     transformation_->IsEnabled();
    if (any) {
        decoderListener_->SetScanReceiver(processingAdapter_);
    } else {
        decoderListener_->SetScanReceiver(dispatcher_);
    }
}

std::optional<std::shared_ptr<GenDCScan>> KelvoCore::AcquireShortShot()
{
    return AcquireShot(false);
}

std::optional<std::shared_ptr<GenDCScan>> KelvoCore::AcquireLongShot()
{
    return AcquireShot(true);
}

// shotMutex_ lets one shot run at a time. For the shot's duration the dispatcher's receiver
// becomes the acquisition interface, and the old receiver is kept. Afterwards the old one is put
// back only if the receiver is still this shot's, so a SetScanCallback made during the shot wins
// and the saved receiver is dropped.
std::optional<std::shared_ptr<GenDCScan>> KelvoCore::AcquireShot(bool longShot)
{
    std::lock_guard<std::mutex> shot(shotMutex_);
    // Held as the receiver type so the very pointer installed here is the one compared when
    // restoring.
    const std::shared_ptr<ScanDataReceiver<GenDCScan>> own = acquisition_;
    auto previous = dispatcher_->ExchangeScanReceiver(own);
    auto scan = longShot ? acquisition_->AcquireLongShot() : acquisition_->AcquireShortShot();
    // A frame callback registered while the shot ran stays.
    dispatcher_->ReplaceScanReceiverIf(own, std::move(previous));
    return scan;
}

int KelvoCore::LoadTransformation(const std::string& path)
{
    if (!transformation_) return ResultNotSupported;
    return transformation_->LoadTransformation(path).code;
}

// A null address changes nothing. The address is stored before the offline check, so GetAddress
// and the default log file name see offline addresses too.
void KelvoCore::Connect(const char* address)
{
    if (!address) return;
    {
        std::lock_guard<std::mutex> lock(addressMutex_);
        address_ = address;
    }
    const std::string text(address);
    // Offline mode opens no connection, and Disconnect then returns without touching the modules.
    if (text == "OfflineMode" || text == "0.0.0.0") {
        offline_ = true;
        return;
    }
    offline_ = false;
    // IsConnected needs both links, so a caller polling it waits for whichever comes up last.
    controlModule_->Connect(text, kControlPort);
    streamModule_->Connect(text, kStreamPort);
}

bool KelvoCore::IsConnected() const
{
    return controlModule_->IsConnected() && streamModule_->IsConnected();
}

bool KelvoCore::Init()
{
    // Control initialisation gates the rest: if it fails, neither the Z filter nor the user sets
    // are touched and false is returned.
    const bool ready = controlModule_->Init();
    if (ready) {
        // The working-area bounds come from the sensor's descriptor.
        zFilter_->Init();
        // The settings stored in the sensor's default slot; a failure is
        // only logged, the sensor stays connected.
        controlModule_->InitUserSets();
        initialisedOnce_ = true;
    }
    return ready;
}

void KelvoCore::Disconnect()
{
    // Try-lock: while another Disconnect is running, for instance from the destructor or another
    // thread, this call returns at once instead of waiting or disconnecting twice.
    std::unique_lock<std::mutex> lock(disconnectMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (offline_) return;
    if (controlModule_) controlModule_->Disconnect();
    if (streamModule_) streamModule_->Disconnect();
}

std::string KelvoCore::GetAddress() const
{
    std::lock_guard<std::mutex> lock(addressMutex_);
    return address_;
}

int KelvoCore::WriteCommand(const char* text)
{
    // The callback lets TextCommands send text the registry does not handle on to the sensor
    // through ExecuteCommand.
    return TextCommands::Write(settings_.get(), text,
                               [this](const std::string& cut) { return ExecuteCommand(cut); });
}

int KelvoCore::ReadCommand(const char* text, char* buffer, int size)
{
    // The same for reads: queries the registry does not answer go to ReadSensorCommand.
    return TextCommands::Read(settings_.get(), text, buffer, size,
                              [this](const std::string& t, SettingValue& v, ValueType k) {
                                  return ReadSensorCommand(t, v, k);
                              });
}

SettingResult KelvoCore::ExecuteCommand(const std::string& text)
{
    if (!controlModule_) return {ResultNotSupported, "Missing control engine."};
    return controlModule_->ExecuteCommand(text);
}

SettingResult KelvoCore::ReadSensorCommand(const std::string& text, SettingValue& out, ValueType kind)
{
    if (!controlModule_) return {ResultNotSupported, "Missing control engine."};
    return controlModule_->ReadCommand(text, out, kind);
}

void KelvoCore::AcquisitionStart()
{
    // Queued input and buffered scans are dropped before the epoch moves on, and the stream
    // statistics restart last, so the new acquisition starts with empty queues and fresh counts.
    streamModule_->ClearInputQueue();
    scanBuffer_->Clear();
    epoch_->Advance();
    streamModule_->ResetStatistics();
}

int KelvoCore::UploadDatabase(const char* path, void (*progress)(uint16_t))
{
    if (!controlModule_) return ResultNotSupported;
    return controlModule_->UploadDatabase(path, progress);
}

uint64_t KelvoCore::GetEpoch() const
{
    return epoch_->Get();
}

SettingResult KelvoCore::SaveLastGenDCContainer(const SettingValue& value)
{
    // Only a string value, the path, is accepted; any other type returns ResultInvalidArgument.
    if (!std::holds_alternative<std::string>(value)) return {ResultInvalidArgument, ""};
    // Checked before the file is touched: a write without a stored scan must
    // not create or empty the file the caller named.
    std::shared_ptr<GenDCScan> scan = lastScan_;
    if (!scan) return {-202, ""};
    // trunc replaces an existing file rather than appending to it.
    std::ofstream file(std::get<std::string>(value), std::ios::binary | std::ios::trunc);
    if (!file) return {-403, " Couldn't create file with specified name and path."};
    const auto& bytes = scan->GetContainerData();
    file.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    if (!file) return {-403, " Couldn't write to file."};
    return {};
}

int KelvoCore::WaitForScan(std::shared_ptr<GenDCScan>& out, int timeoutMs)
{
    // Blocks for up to timeoutMs on the buffer; returns 0 when a scan was popped and -202
    // otherwise.
    return scanBuffer_->Pop(out, timeoutMs) ? 0 : -202;
}

int KelvoCore::TakeScanData(void* destination, int size)
{
    std::shared_ptr<GenDCScan> scan;
    // Non-blocking: returns -202 at once when the buffer is empty.
    if (!scanBuffer_->TryPop(scan)) return -202;
    if (size < 0) return ResultInvalidArgument;
    // The non-negative int becomes the scan's unsigned capacity, and the scan's own result is
    // returned.
    return scan->GetRawData(destination, static_cast<uint32_t>(size));
}

int KelvoCore::WriteBuffer(const unsigned char* data, int length)
{
    return controlModule_->WriteBuffer(data, length);
}

int KelvoCore::SetFileLogging(bool on)
{
    if (!on) {
        logger_->CloseLogFile();
        return 1;
    }
    std::string name = logFileName_;
    // Without a set name, the name is built from the local time to the minute and the stored
    // address, so a core that was never connected gets an empty address part.
    if (name.empty()) name = SdkLogger::FormatLocalTime("%Y-%m-%d_%H-%M") + "_Quelmar_" + GetAddress() + ".log";
    // Example: folder "logs" with name "a.log" gives "logs/a.log" using the platform's separator;
    // an empty folder leaves the name relative to the working directory.
    const std::string path = logFolder_.empty() ? name : (std::filesystem::path(logFolder_) / name).string();
    return logger_->OpenLogFile(path) ? 1 : 0;
}

void KelvoCore::SetNewScanCallback(std::function<void(void*)> callback, void* userValue)
{
    scanBuffer_->SetNewScanCallback(std::move(callback), userValue);
}

void KelvoCore::ClearNewScanCallback()
{
    scanBuffer_->ClearNewScanCallback();
}

void KelvoCore::LogText(const std::string& text)
{
    logger_->LogDebug(text);
}

void KelvoCore::CountRefusedFrame()
{
    // Counted here for GetRefusedFrames and also in the stream module's statistics as a pipeline
    // loss.
    refusedFrames_.fetch_add(1);
    streamModule_->CountPipelineLoss();
}

int KelvoCore::SetScanCallback(std::shared_ptr<ScanDataReceiver<GenDCScan>> receiver)
{
    // Replaces whatever receiver was set, whether the scan buffer or an earlier callback; always
    // returns 0.
    dispatcher_->SetScanReceiver(std::move(receiver));
    return 0;
}

int KelvoCore::UnsetScanCallback()
{
    // Puts the scan buffer back, so WaitForScan and TakeScanData receive scans again.
    dispatcher_->SetScanReceiver(scanBuffer_);
    return 0;
}
