#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class EmuControlPort;
class EmuTcpServer;

// The sensor's acquisition on the stream port: nothing is streamed before
// "SetGenDCDataStream=1" nor outside "SetAcquisitionStart" ..
// "SetAcquisitionStop". In free run (TriggerSource 0) scans follow at the
// rate (AcquisitionFrameRate unless overridden; 0 = as fast as possible);
// with TriggerSource 1 one scan per "SetTriggerSoftware" or
// "SetSoftwareTrigger=" (or Trigger()).
// A new stream connection starts idle, as a sensor does after a reconnect.
class EmuAcquisition {
public:
    // Makes the container of the scan with that Id (counting from 1).
    using ScanMaker = std::function<std::vector<uint8_t>(uint64_t id)>;
    // Writes the container of the scan with that Id into out (the stream
    // port's reused buffer, so large scans cost no allocation).
    using ScanWriter = std::function<void(uint64_t id, std::vector<uint8_t>& out)>;

    // Installs itself as the stream server's source and the control port's
    // write hook; the maker defaults to 64 x 48 scans with chunks.
    void Attach(EmuControlPort& port, EmuTcpServer& stream, ScanMaker maker = {});

    // Takes the place of the maker while set (EmuStreamSource).
    void SetScanWriter(ScanWriter writer);

    // Negative: follow AcquisitionFrameRate; 0: as fast as possible.
    void SetRateOverride(double scansPerSecond);
    // One scan now, whatever the trigger source (while acquiring).
    void Trigger();
    // Opens the GenDC gate as the command would.
    void OpenGate();

    bool IsAcquiring() const { return acquiring_.load(); }
    uint64_t GetScansSent() const { return sent_.load(); }
    bool WaitForScansSent(uint64_t count, int timeoutMs) const;

private:
    bool Next(uint64_t index, std::vector<uint8_t>& out);
    void OnWrite(const std::string& name, const std::string& value, int code);
    double CurrentRate() const;

    EmuControlPort* port_ = nullptr;
    EmuTcpServer* stream_ = nullptr;
    ScanMaker maker_;
    ScanWriter writer_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool gateOpen_ = false;
    std::atomic<bool> acquiring_{false};
    bool triggerMode_ = false;
    uint64_t pendingTriggers_ = 0;
    double rateOverride_ = -1;
    uint64_t nextId_ = 1;
    // The stream connections made when acquisition last started (taken or
    // still waiting to be taken): a start that came after the client made
    // the current connection stands, even when the server took it later.
    uint64_t startAccepts_ = 0;
    double nextDueSec_ = 0;
    std::atomic<uint64_t> sent_{0};
};
