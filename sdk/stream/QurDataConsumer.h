#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/control/DataListener.h"
#include "sdk/stream/BaseDataConsumer.h"
#include "sdk/stream/StreamWorker.h"

class QurDeliveryProgress;
struct RingBufHead;
class RingBufferChunk;
class RingBufferRAW;
class RingRegistry;
class SdkLogger;
struct RingChunkEntry;

// The consumer thread of the own-protocol engine: reads the decoder's output
// ring and hands each container, then each container directly nested in it
// (for the ids in nestedIds), to every listener in the order added; each
// listener picks containers by its own ids. The pointers handed on point into
// the raw ring and are valid only during the call.
//
// Nested containers follow the outer container's first 8 bytes back to back,
// each an id, a length (its 8 header bytes included) and its data. The walk
// is one level deep and stops at the first header that cannot be right: a
// length below 8 or one that runs past the outer container.
//
// The listener list may change at any time; a change takes effect from the
// next container. Attach, SetSourceRing and AddNestedContainerId are for a
// stopped worker only.
class QurDataConsumer : public BaseDataConsumer {
public:
    static constexpr uint32_t kNestedOffset = 8;
    static constexpr uint32_t kNestedHeaderSize = 8;

    explicit QurDataConsumer(std::shared_ptr<RingRegistry> registry, std::vector<uint32_t> nestedIds = {});
    ~QurDataConsumer() override;

    // Appends the id unless it is listed already.
    void AddNestedContainerId(uint32_t id);
    std::vector<uint32_t> GetNestedContainerIds() const { return nestedIds_; }

    // A listener added twice receives every container twice.
    void AddDataListener(std::shared_ptr<DataListener> listener);
    // Makes the listener the only one (none for null).
    void SetDataListener(std::shared_ptr<DataListener> listener);
    void RemoveDataListener(const std::shared_ptr<DataListener>& listener);
    size_t GetListenerCount() const;

    // DispatchRawData on every listener in order. A listener that throws is
    // logged and the others still get the container.
    void NotifyListeners(uint32_t id, const uint8_t* data, uint32_t length);
    // The outer container, then its nested ones when its id is listed.
    void DeliverContainer(uint32_t id, const uint8_t* data, uint32_t length);

    // Calls visit(id, pointer, length) for each nested container of the
    // length bytes at data; returns how many were visited.
    template <class Visit>
    static uint32_t WalkNested(const uint8_t* data, uint32_t length, Visit&& visit)
    {
        uint32_t visited = 0;
        uint64_t q = kNestedOffset;
        while (q + kNestedHeaderSize <= length) {
            uint32_t id;
            uint32_t size;
            std::memcpy(&id, data + q, sizeof id);
            std::memcpy(&size, data + q + 4, sizeof size);
            if (size < kNestedHeaderSize || size > length - q)
                break;
            visit(id, data + q, size);
            ++visited;
            q += size;
        }
        return visited;
    }

    // The decoder's output ring.
    void Attach(const std::string& ringName) override;
    // The raw ring that entries point into: with it, a container that the
    // receiver has overwritten is dropped (and logged) instead of delivered.
    void SetSourceRing(const std::string& rawRingName);
    // Shared with the decoder (QurDataDecoder::SetConsumerProgress).
    std::shared_ptr<QurDeliveryProgress> GetProgress() const { return progress_; }

    void Start() override;
    void Stop() override;
    void Run() override;

    // The longest wait for an entry before the worker looks again. The
    // decoder's entries and Stop wake it at once, so this is only a fallback
    // and long by default: an idle connection costs next to nothing. Call
    // only while the worker is stopped.
    static constexpr int32_t kDefaultIdleFallbackMs = 200;
    void SetIdleFallbackMs(int32_t ms) { idleFallbackMs_ = ms; }

    bool IsRunning() const { return worker_.IsRunning(); }
    bool IsActive() const { return worker_.IsActive(); }
    // From Start (once attached to its ring, reading from the write
    // position found then) until the worker ends.
    bool IsReading() const;

    uint64_t GetDeliveredCount() const { return delivered_.load(std::memory_order_relaxed); }
    // Containers the receiver overwrote before (dropped) or during delivery.
    uint64_t GetOverwrittenCount() const { return overwritten_.load(std::memory_order_relaxed); }
    // Entries lost because the decoder lapped this consumer while it was not reading.
    uint64_t GetLostEntries() const { return lostEntries_.load(std::memory_order_relaxed); }
    uint64_t GetListenerFailures() const { return listenerFailures_.load(std::memory_order_relaxed); }

private:
    using ListenerList = std::vector<std::shared_ptr<DataListener>>;

    // Start's preparation, on the calling thread: attaches the rings and
    // takes the read position.
    void TakeReadPosition();
    bool SourceIntact(uint64_t position) const;
    void Deliver(const RingChunkEntry& entry);
    void ReportOverwritten(const char* when);

    StreamWorker worker_;
    std::shared_ptr<RingBufferChunk> inputRing_;
    std::shared_ptr<RingBufferRAW> sourceRing_;
    std::shared_ptr<RingBufHead> sourceHead_;  // while the worker runs
    bool attached_ = false;                    // by Start, for the worker
    std::vector<uint32_t> nestedIds_;
    mutable std::mutex listenersMutex_;
    std::shared_ptr<const ListenerList> listeners_;
    std::shared_ptr<QurDeliveryProgress> progress_;
    SdkLogger* logger_;
    int32_t idleFallbackMs_ = kDefaultIdleFallbackMs;
    std::shared_ptr<RingRegistry> registry_;
    int64_t lastOverwriteLogMs_ = 0;
    uint64_t unreportedOverwrites_ = 0;
    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> overwritten_{0};
    std::atomic<uint64_t> lostEntries_{0};
    std::atomic<uint64_t> listenerFailures_{0};
};
