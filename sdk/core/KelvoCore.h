#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/signals2/connection.hpp>

#include "sdk/foundation/SettingsInterface.h"

class KelvoControlModule;
class StreamModule;
class GenDCScan;
class GenDCScanDecoderListener;
class GenDCScanBuffer;
class EpochGatedScanDataDispatcher;
class AcquisitionPriorityHandler;
class GenDCProcessingAdapter;
class KelvoDeviceInformationInterface;
class KelvoAcquisitionInterface;
class MedianFilter;
class OutlierFilter;
class PointCloudTransformation;
class PointCloud_XYZ32f;
class ZFilter;
template <typename T>
class ProcessingEngine;
template <class T>
class ScanDataReceiver;
class AcquisitionEpoch;
class SdkLogger;

// The sensor core behind one SDK handle: creates, wires and owns every module
// of one sensor connection (settings registry, control and stream modules,
// the scan pipeline) and carries the text commands. No thread of its own.
class KelvoCore {
public:
    static constexpr uint16_t kControlPort = 32000;
    static constexpr uint16_t kStreamPort = 32001;

    // Builds and wires everything; throws when two modules register one
    // setting name (no half-wired core escapes).
    KelvoCore();
    // Disconnects (idempotent) as a backstop, then releases the modules.
    ~KelvoCore();

    KelvoCore(const KelvoCore&) = delete;
    KelvoCore& operator=(const KelvoCore&) = delete;

    // Connection and set-up.
    void Connect(const char* address);
    bool IsConnected() const;
    bool Init();
    void Disconnect();
    std::string GetAddress() const;

    // Text commands (names without regard to case, registry first).
    int WriteCommand(const char* text);
    int ReadCommand(const char* text, char* buffer, int size);
    SettingResult ExecuteCommand(const std::string& text);
    SettingResult ReadSensorCommand(const std::string& text, SettingValue& out, ValueType kind);

    // Acquisition and scans.
    void AcquisitionStart();
    SettingResult SaveLastGenDCContainer(const SettingValue& value);
    int WaitForScan(std::shared_ptr<GenDCScan>& out, int timeoutMs);
    int TakeScanData(void* destination, int size);
    int WriteBuffer(const unsigned char* data, int length);
    // Sends a database file to the sensor; progress may be null.
    int UploadDatabase(const char* path, void (*progress)(uint16_t));
    int SetFileLogging(bool on);
    void SetNewScanCallback(std::function<void(void*)> callback, void* userValue);
    void ClearNewScanCallback();
    void LogText(const std::string& text);

    // The dispatcher's receiver: a frame-callback receiver, or the scan buffer.
    int SetScanCallback(std::shared_ptr<ScanDataReceiver<GenDCScan>> receiver);
    int UnsetScanCallback();

    std::shared_ptr<SettingsInterface> GetSettingsInterface() const { return settings_; }
    std::shared_ptr<StreamModule> GetStreamModule() const { return streamModule_; }
    std::shared_ptr<EpochGatedScanDataDispatcher> GetDispatcher() const { return dispatcher_; }
    std::shared_ptr<GenDCScanBuffer> GetScanBuffer() const { return scanBuffer_; }
    std::shared_ptr<GenDCScanDecoderListener> GetDecoderListener() const { return decoderListener_; }
    std::shared_ptr<GenDCProcessingAdapter> GetProcessingAdapter() const { return processingAdapter_; }
    std::shared_ptr<KelvoDeviceInformationInterface> GetDeviceInformation() const { return deviceInformation_; }
    std::shared_ptr<KelvoAcquisitionInterface> GetAcquisitionInterface() const { return acquisition_; }
    // One scan on demand (see KelvoAcquisitionInterface); the dispatcher's
    // receiver is the shot's for its duration and is put back afterwards
    // unless another receiver was set meanwhile. One shot at a time.
    std::optional<std::shared_ptr<GenDCScan>> AcquireShortShot();
    std::optional<std::shared_ptr<GenDCScan>> AcquireLongShot();
    // -4 without a transformation step; else the step's result code.
    int LoadTransformation(const std::string& path);
    uint64_t GetEpoch() const;
    // A scan the frame-callback receiver refused at the user-frame limit:
    // an SDK-side loss of this connection.
    void CountRefusedFrame();
    uint64_t GetRefusedFrames() const { return refusedFrames_.load(); }

private:
    void InitSensorDataListeners();
    void RegisterSettings();
    void SelectDataPath();
    std::optional<std::shared_ptr<GenDCScan>> AcquireShot(bool longShot);

    // Declaration order is the reverse of the release order.
    std::shared_ptr<PointCloudTransformation> transformation_;
    std::shared_ptr<MedianFilter> median_;
    std::shared_ptr<OutlierFilter> outlier_;
    std::shared_ptr<ZFilter> zFilter_;
    std::shared_ptr<KelvoControlModule> controlModule_;
    std::shared_ptr<ProcessingEngine<PointCloud_XYZ32f>> processingEngine_;
    std::shared_ptr<StreamModule> streamModule_;
    std::shared_ptr<GenDCScanDecoderListener> decoderListener_;
    std::shared_ptr<GenDCProcessingAdapter> processingAdapter_;
    std::shared_ptr<GenDCScanBuffer> scanBuffer_;
    std::shared_ptr<SettingsInterface> settings_;
    std::shared_ptr<AcquisitionPriorityHandler> acquisitionPriority_;
    std::shared_ptr<KelvoDeviceInformationInterface> deviceInformation_;
    std::shared_ptr<KelvoAcquisitionInterface> acquisition_;
    std::shared_ptr<EpochGatedScanDataDispatcher> dispatcher_;
    std::shared_ptr<AcquisitionEpoch> epoch_;
    std::atomic<bool> offline_{false};
    mutable std::mutex addressMutex_;  // leaf lock: the registry reads the address
    std::string address_;
    std::mutex disconnectMutex_;  // only try-locked
    std::mutex shotMutex_;        // shots share one arrival flag
    SdkLogger* logger_;
    std::string logFileName_;
    std::string logFolder_;
    std::shared_ptr<GenDCScan> lastScan_;
    std::atomic<uint64_t> refusedFrames_{0};
    // Released first: the engine (which the pipeline may keep) must not call
    // into a core that is gone.
    boost::signals2::scoped_connection dataPathConnection_;
    bool initialisedOnce_ = false;  // a reconnection skips the one-time registrations
};
