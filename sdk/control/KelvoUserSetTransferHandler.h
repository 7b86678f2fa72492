#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/control/AnswerWait.h"
#include "sdk/foundation/SettingValue.h"

// The user-set frame: base container 0x0410FFFF holding one 0x043A1101
// container with the text, and the CRC-32C register (start 0xFFFFFFFF, not
// inverted) over everything before it. No frame for a payload above 65535
// bytes: the sensor's slot frame holds at most 65555.
std::optional<std::vector<uint8_t>> WrapUserSetPayload(uint32_t outerId, uint32_t innerId,
                                                       const std::string& payload);

// Moves user-set texts between the host and the sensor's numbered slots over
// the control connection. A save sends the frame behind its command; a load
// sends its command and then waits for the data, which arrive on the
// consumer thread as their own container. Loads are matched to data by order
// alone: the oldest waiting load takes the next data.
class KelvoUserSetTransferHandler {
public:
    // (command bytes, expected answer command, time-out ms) -> the answer's result.
    using CommandWriter = std::function<SettingResult(const std::string&, const std::string&, uint32_t)>;
    using PendingRead = std::shared_ptr<std::promise<std::string>>;

    static constexpr uint32_t kOuterId = 0x0410FFFF;
    static constexpr uint32_t kInnerId = 0x043A1101;
    static constexpr size_t kMaxPayload = 65535;
    static constexpr size_t kFrameCapacity = 8 + 8 + kMaxPayload + 4;

    // Install before the first transfer; not synchronised with transfers.
    void SetCommandWriter(CommandWriter writer);
    // The control connection's state, watched while a load waits for data.
    void SetConnectionCheck(ConnectionCheck connected);

    SettingResult WriteUserSetFile(int index, const std::string& payload, int timeoutMs);
    // The answer within timeoutMs, then the data within timeoutMs more (0:
    // only data already there; no later than the calling thread's call
    // deadline). -2 when the connection goes down while the data are awaited.
    SettingResult ReadUserSetFile(int index, std::string& payload, int timeoutMs);

    // Payload of one 0x043A1101 container (consumer thread). False when no
    // load is waiting: the data are dropped.
    bool OnUserSetData(const uint8_t* bytes, int length);

    void AddPendingRead(const PendingRead& read);
    // True when the read was still listed (and is not any more).
    bool RemovePendingRead(const PendingRead& read);
    size_t GetPendingCount() const;

private:
    CommandWriter writer_;
    ConnectionCheck connected_;
    mutable std::mutex mutex_;
    std::list<PendingRead> pending_;
};
