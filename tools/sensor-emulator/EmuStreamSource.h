#pragma once
// Streaming knobs of the emulated sensor: what its acquisition sends.
//
//   SensorEmulator::Config config;
//   config.address = lease.Address();
//   config.acquisition = true;              // scans only while acquiring
//   SensorEmulator emu(config);
//   Emu::EmuStreamSource scans(emu);        // installs itself (before or after Start)
//   scans.SetSize(64, 48);                  // scan size; the Width, Height and PayloadSize
//                                           // features follow (PayloadSize = MaxContainerSize)
//   scans.SetRate(200);                     // scans per second while acquiring; 0: as fast as possible
//   scans.InjectIds({7, 8, 8, 9});          // the next containers carry these Ids (repeats, gaps,
//                                           // decreases), then counting goes on from 10
//   scans.OversizeNext(1);                  // the next container has rows beyond the advertised
//                                           // height: larger than PayloadSize
//   scans.SetSendStamp(true);               // (default) timestamp = CLOCK_MONOTONIC ns at sending
//   scans.DelayAnswer("GetLostFramesTotal", 5000);  // that command's next answer 5 s late;
//                                           // scans and other answers go on meanwhile
//   scans.KeepSent(8);                      // keep copies of the last 8 containers sent
//   scans.WaitForSent(n, ms); scans.Sent(); scans.TakeSent(); scans.Log();
//
// Acquisition itself follows the sensor's commands as EmuAcquisition does:
// "SetGenDCDataStream=1", then "SetAcquisitionStart" .. "SetAcquisitionStop".
// Containers are EmuGenDCBuilder scans of the still synthetic scene (with
// chunks): the Id, the timestamps and the CRC chunk change per container.
// Each container is one copy of a prepared one with those fields patched
// (the CRC updated, not recomputed), so large scans stream at a high rate.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SensorEmulator;

namespace Emu {

class EmuStreamSource {
public:
    // What was sent, per container.
    struct Record {
        uint64_t id = 0;
        uint64_t stampNs = 0;  // the timestamp chunk's value
        uint64_t size = 0;     // container bytes
        bool oversize = false;
    };

    // Installs itself as the emulator's scan source (the emulator must have
    // been made with Config::acquisition) and sets size 64 x 48.
    explicit EmuStreamSource(SensorEmulator& emulator);
    ~EmuStreamSource();
    EmuStreamSource(const EmuStreamSource&) = delete;
    EmuStreamSource& operator=(const EmuStreamSource&) = delete;

    // Applies from the next container; sets the Width, Height and PayloadSize features.
    void SetSize(uint32_t width, uint32_t height);
    void SetRate(double scansPerSecond);
    void InjectIds(std::vector<uint64_t> ids);
    // The Id the next counted container carries (after any injected ones).
    void SetNextId(uint64_t id);
    void OversizeNext(uint32_t count, uint32_t extraRows = 1);
    void SetSendStamp(bool on);
    void DelayAnswer(const std::string& command, int delayMs, int times = 1);
    void KeepSent(size_t count);

    // The size a scan container of that size has (chunks on), and the size
    // the sensor advertises as PayloadSize: GenDC descriptor plus 16 bytes
    // per pixel plus 64 bytes of chunk data.
    static uint64_t ContainerSize(uint32_t width, uint32_t height);
    static uint64_t MaxContainerSize(uint32_t width, uint32_t height);

    uint64_t Sent() const;
    bool WaitForSent(uint64_t count, int timeoutMs) const;
    std::vector<Record> Log() const;                    // every container sent, in order
    std::vector<std::vector<uint8_t>> TakeSent();       // the kept copies, oldest first

private:
    struct State;  // shared with the sending thread
    std::shared_ptr<State> state_;
    SensorEmulator& emulator_;
};

// Zero-byte shift of a CRC-32C register (reflected polynomial, no
// inversions): the register after n more zero bytes. Patching a field in a
// CRC-covered block then costs O(log n) instead of a pass over the block.
uint32_t Crc32cShift(uint32_t crc, uint64_t zeroBytes);

}  // namespace Emu
