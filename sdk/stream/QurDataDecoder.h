#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "sdk/stream/BaseDataDecoder.h"

class QurDeliveryProgress;

// Finds the containers of the maker's own container stream in the raw ring
// and writes one RingChunkEntry per container into its output ring. A
// container starts with a registered sync pattern (1 to 4 bytes, the
// little-endian bytes of the pattern value, which is also the container id),
// then a 32-bit little-endian length of the whole container, and may end in a
// CRC-32C trailer (start 0xFFFFFFFF, no final inversion) that is checked when
// checkCrc is set. Container bytes are never copied: entries point into the
// raw ring.
class QurDataDecoder : public BaseDataDecoder {
public:
    static constexpr uint32_t kBaseContainerId = 0x0410FFFF;
    static constexpr uint32_t kLengthFieldSize = 4;
    static constexpr uint32_t kTrailerSize = 4;
    // Fewest readable bytes worth a search: a 4-byte pattern and its length.
    static constexpr uint64_t kInitialNeeded = 8;
    // Largest container taken: the control connection's biggest transfers
    // (descriptor, user sets, sensor database) stay far below it. The stream
    // connection raises it for whole scans.
    static constexpr uint64_t kDefaultMaxContainerLength = 64ull << 20;

    // What to do with the readable bytes at the read position.
    struct Step {
        enum class Action {
            Consume,    // garbage before a pattern (or no pattern): consume and look again
            Wait,       // nothing to consume; look again with at least `needed` bytes
            Skip,       // a pattern with an impossible length: skip its first byte
            BadCrc,     // a whole container whose trailer does not match: skip its first byte
            Container,  // a whole container of `length` bytes at the read position
        };
        Action action = Action::Wait;
        uint32_t consume = 0;               // bytes to consume at the next read
        uint64_t needed = kInitialNeeded;   // fewest readable bytes for the next look
        uint32_t id = 0;                    // pattern value (Skip, BadCrc, Container)
        uint32_t length = 0;                // length field (Skip, BadCrc, Container)
        uint32_t receivedCrc = 0;           // BadCrc
        uint32_t computedCrc = 0;           // BadCrc
    };

    // outputRingSize in bytes (entries of sizeof(RingChunkEntry)).
    QurDataDecoder(const std::string& name, std::shared_ptr<RingRegistry> registry, uint32_t outputRingSize,
                   bool checkCrc);
    ~QurDataDecoder() override;

    // Registers a pattern of length 1 to 4 bytes; a value already registered
    // keeps its first length. False when the length is out of range. Call
    // only while the worker is stopped.
    bool AddSyncPattern(uint32_t value, uint64_t length);
    // The first match (lowest position, at a position the patterns by
    // ascending value) among positions 0 .. count - 4: its position, value
    // and length; -1 (value and length 0) when none or count <= 3.
    int64_t FindSyncPattern(const uint8_t* bytes, uint64_t count, uint32_t& value, uint64_t& length) const;
    // CRC-32C continued from initial, without final inversion.
    static uint32_t ComputeCrc32c(uint32_t initial, const uint8_t* bytes, uint64_t count);

    // The decision for the count readable bytes at p. A container's length
    // must hold its pattern, its length field and (with checkCrc) its trailer,
    // and must not exceed maxLength; otherwise the pattern is skipped.
    Step Examine(const uint8_t* p, uint64_t count, uint64_t maxLength) const;

    void SetCheckCrc(bool check) { checkCrc_ = check; }
    bool GetCheckCrc() const { return checkCrc_; }
    // Longer containers count as false patterns. The worker also caps it at
    // half the raw ring, so the receiver cannot overtake a container that is
    // still arriving. Call while stopped.
    void SetMaxContainerLength(uint64_t bytes) { maxContainerLength_ = bytes; }
    uint64_t GetMaxContainerLength() const { return maxContainerLength_; }
    // The consumer's progress: with it the decoder never laps a consumer
    // that is reading, and wakes it for every entry. Call while stopped.
    void SetConsumerProgress(std::shared_ptr<QurDeliveryProgress> progress) { progress_ = std::move(progress); }

    void Start() override;
    void Stop() override;
    void Run() override;

    uint64_t GetContainerCount() const { return containers_.load(std::memory_order_relaxed); }
    uint64_t GetCrcErrorCount() const { return crcErrors_.load(std::memory_order_relaxed); }
    // Patterns skipped for an impossible length.
    uint64_t GetSkipCount() const { return skips_.load(std::memory_order_relaxed); }
    // Times the receiver overtook the decoder (data lost, search restarted).
    uint64_t GetResyncCount() const { return resyncs_.load(std::memory_order_relaxed); }

private:
    void Resynced(uint64_t& needed);

    std::map<uint32_t, uint64_t> syncPatterns_;
    bool firstBytes_[256] = {};  // first bytes of the registered patterns
    bool checkCrc_;
    uint64_t maxContainerLength_ = kDefaultMaxContainerLength;
    std::shared_ptr<QurDeliveryProgress> progress_;
    std::atomic<uint64_t> containers_{0};
    std::atomic<uint64_t> crcErrors_{0};
    std::atomic<uint64_t> skips_{0};
    std::atomic<uint64_t> resyncs_{0};
};
