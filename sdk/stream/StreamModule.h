#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/foundation/SettingsInterface.h"
#include "sdk/stream/GenDCNetworkEngine.h"
#include "sdk/stream/GenDCStreamStatistics.h"
#include "sdk/stream/QurNetworkEngine.h"

class DataListener;
class NetworkEngine;
class SdkLogger;

// Owns the network engine of a sensor's stream connection (GenDC by default,
// or the maker's own container stream) and publishes the stream's statistics
// and input queue as settings of the sensor's registry:
//   "toggle_stream_engine" (WO), "StreamReceiveFrequency", "StreamReceiveBitrate",
//   "StreamProcessFrequency", "LostFramesSDK", "LostFramesDevice" (RO),
//   "ResetStreamStatistics" (WO), "InputQueueSize" (RW, int 1 to 20),
//   "InputQueueCounter", "LostFramesTotal" (RO).
//
// An engine switch disconnects the old engine, builds the other kind, hands it
// the data listener and connects it to the remembered address when the module
// was connected. IsConnected always reports the current engine's state.
//
// Callers serialise calls on one module (the sensor core holds its mutex); the
// engine pointer itself is guarded, so a state query never sees it half
// replaced. Settings registered by a module that is gone answer -4.
class StreamModule {
public:
    // Room for the largest scan the sensor sends in the own container stream.
    static constexpr uint64_t kStreamMaxContainerLength = 256ull << 20;

    struct Options {
        GenDCNetworkEngine::Options gendc;
        QurNetworkEngine::Options qur = [] {
            QurNetworkEngine::Options o;
            o.maxContainerLength = kStreamMaxContainerLength;
            return o;
        }();
    };

    StreamModule(std::shared_ptr<SettingsInterface> settings, bool useGenDC);
    StreamModule(std::shared_ptr<SettingsInterface> settings, bool useGenDC, const Options& options);
    ~StreamModule();

    StreamModule(const StreamModule&) = delete;
    StreamModule& operator=(const StreamModule&) = delete;

    // Connects the engine (in the background) and remembers the address.
    void Connect(const std::string& host, uint16_t port);
    int Disconnect();
    bool IsConnected() const;

    // A new engine of that kind replaces the current one (the old one is
    // disconnected first), is initialised and gets the data listener.
    void CreateGenDCEngine();
    void CreateQurEngine();
    void ToggleStreamEngine();
    // Makes engine (not yet initialised) the current one, as the two
    // creators do; for engines built elsewhere.
    void SetEngine(std::shared_ptr<NetworkEngine> engine);

    // The engine's only listener, also for every later engine.
    void SetDataListener(std::shared_ptr<DataListener> listener);

    void ClearInputQueue();
    void ResetStatistics();
    // A frame the pipeline behind the engine dropped (a bad CRC, a broken
    // container, a full scan buffer, the user holding too many frames): an
    // SDK-side loss in "LostFramesSDK" and "LostFramesTotal".
    void CountPipelineLoss();
    bool GetStatistics(GenDCStreamStatistics& out) const;

    std::shared_ptr<NetworkEngine> GetEngine() const;
    bool IsGenDCEngine() const;

    // Registers the ten settings (a second registration throws, as the
    // registry does for duplicates).
    void RegisterSettings();

private:
    GenDCStreamStatistics ReadStatistics() const;

    SdkLogger* logger_;
    Options options_;
    mutable std::mutex engineMutex_;  // the pointer only
    std::shared_ptr<NetworkEngine> engine_;
    std::shared_ptr<SettingsInterface> settings_;
    std::shared_ptr<DataListener> listener_;
    std::string host_;
    uint16_t port_ = 0;
    bool connectRequested_ = false;
    std::atomic<uint64_t> pipelineLosses_{0};
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
