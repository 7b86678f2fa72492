/*
 * Carries GenDC frames from the decoder thread to a consumer through the bounded DataBuffer,
 * counting losses and rates on the way. Push counts each frame and compares its container Id with
 * the previous one under statsMutex_. It files any gap as an SDK-side loss if NoteLocalLoss set
 * localLoss_ since the last frame, and as a device or network loss otherwise. It then queues the
 * frame, with OnDrop counting overflow drops, and ticks UpdateStatistics. That tick turns counter
 * differences over periods of at least 5000 ms into the snapshot that GetStatistics reads.
 * ResetStatistics only raises a flag; the next tick takes the new baselines.
 */
#include "sdk/stream/GenDCFrameQueue.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SteadyClock.h"

namespace {

// DataBuffer takes an int32_t capacity, so 0 becomes 1 and anything above INT32_MAX is clamped,
// e.g. 2^32 gives 2147483647.
int32_t ClampCapacity(uint64_t capacity) {
    if (capacity == 0) return 1;
    if (capacity > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(capacity);
}

constexpr uint64_t kPeriodMs = 5000;

}  // namespace

GenDCFrameQueue::GenDCFrameQueue(uint64_t capacity, int32_t dropMode)
    : DataBuffer<DataFramePtr>(ClampCapacity(capacity), dropMode),
      clock_([] { return static_cast<uint64_t>(GetSteadyClockMs()); }),
      logger_(SdkLogger::Instance()) {}

GenDCFrameQueue::~GenDCFrameQueue() = default;

uint64_t GenDCFrameQueue::FrameId(const DataFramePtr& frame) {
    // The u64 Id occupies bytes 16 to 23, so a frame needs 24 bytes; memcpy reads it without any
    // alignment requirement.
    if (!frame || frame->size() < 24) return 0;
    uint64_t id;
    std::memcpy(&id, frame->data() + 16, sizeof id);
    return id;
}

void GenDCFrameQueue::SetClock(Clock clock) { clock_ = std::move(clock); }

bool GenDCFrameQueue::Push(DataFramePtr frame) {
    if (!frame) return false;
    receivedFrames_.fetch_add(1, std::memory_order_relaxed);
    receivedBytes_.fetch_add(frame->size(), std::memory_order_relaxed);

    const uint64_t id = FrameId(frame);
    uint64_t missing = 0, previous = 0;
    // Taken for every frame: a local loss explains only the gap right after it.
    const bool localLoss = localLoss_.exchange(false, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> lock(statsMutex_);
        // Only a forward jump of more than one counts: last Id 7 and new Id 10 give missing 2 and
        // previous 7. An equal or lower Id counts nothing and simply becomes the new lastId_.
        if (hasLastId_ && lastId_ < id && id - lastId_ > 1) {
            missing = id - lastId_ - 1;
            previous = lastId_;
        }
        lastId_ = id;
        hasLastId_ = true;
    }
    // Locally lost frames feed SdkLosses together with queue drops, so they appear in
    // lostFramesSdk rather than lostFramesDevice.
    if (missing > 0 && localLoss) {
        locallyLostFrames_.fetch_add(missing, std::memory_order_relaxed);
        logger_.LogWarning("Frame[" + std::to_string(id) + "] - SDK loss - " + std::to_string(missing) +
                           " frame(s) missing since id " + std::to_string(previous) +
                           " (receive ring overrun)");
    } else if (missing > 0) {
        lostFrames_.fetch_add(missing, std::memory_order_relaxed);
        logger_.LogWarning("Frame[" + std::to_string(id) + "] - device/network loss - " +
                           std::to_string(missing) + " frame(s) missing since id " +
                           std::to_string(previous));
    }

    // The frame is counted and its Id checked before queueing, so received and lost counts include
    // frames the drop mode then refuses.
    const bool queued = DataBuffer<DataFramePtr>::Push(std::move(frame));
    UpdateStatistics(Now());
    return queued;
}

bool GenDCFrameQueue::Pop(DataFramePtr& out, int32_t waitMs) {
    DataFramePtr frame;
    // A null frame taken from the buffer is reported as false and leaves out untouched.
    if (!DataBuffer<DataFramePtr>::Pop(frame, waitMs) || !frame) return false;
    out = std::move(frame);
    return true;
}

void GenDCFrameQueue::OnDrop(DataFramePtr& frame) {
    // Drops count as SDK-side losses through SdkLosses.
    droppedFrames_.fetch_add(1, std::memory_order_relaxed);
    logger_.LogWarning("Frame[" + std::to_string(FrameId(frame)) +
                       "] - dropped - GenDC frame queue full (" + std::to_string(CapacityLocked()) +
                       ")");
}

void GenDCFrameQueue::SetCapacity(uint64_t capacity) {
    const int32_t cap = ClampCapacity(capacity);
    // Resize reports how many frames it released; they are only logged, never added to
    // droppedFrames_.
    const size_t trimmed = Resize(cap);
    std::string line = "GenDC frame queue capacity set to " + std::to_string(cap);
    if (trimmed > 0) line += " (trimmed " + std::to_string(trimmed) + " stale frames)";
    logger_.LogInfo(line);
}

void GenDCFrameQueue::UpdateStatistics(uint64_t now) {
    GenDCStreamStatistics snap;
    uint64_t sdkLoss = 0, devLoss = 0;
    {
        std::lock_guard<std::mutex> lock(statsMutex_);
        const uint64_t received = receivedFrames_.load(std::memory_order_relaxed);
        const uint64_t bytes = receivedBytes_.load(std::memory_order_relaxed);
        const uint64_t processed = processedFrames_.load(std::memory_order_relaxed);
        // After a reset, losses are measured from these baselines and the next period starts now.
        // This tick logs nothing.
        if (resetRequested_.exchange(false)) {
            baseReceived_ = received;
            baseProcessed_ = processed;
            baseDropped_ = SdkLosses();
            baseLost_ = lostFrames_.load(std::memory_order_relaxed);
            prevReceived_ = received;
            prevBytes_ = bytes;
            prevProcessed_ = processed;
            prevTime_ = now;
            snapshot_ = GenDCStreamStatistics{};
            lossSeen_ = false;
            started_ = true;
            return;
        }
        // The first tick only opens a period; rates need two points.
        if (!started_) {
            prevReceived_ = received;
            prevBytes_ = bytes;
            prevProcessed_ = processed;
            prevTime_ = now;
            started_ = true;
            return;
        }
        // A clock that stepped back (only an injected one can) completes no period.
        if (now < prevTime_ || now - prevTime_ < kPeriodMs) return;

        // Example: 300 frames and 62,500,000 bytes over 5000 ms give 60 Hz and 62.5e6 x 8 / 5e6 =
        // 100 Mbit/s.
        const float elapsed = static_cast<float>(now - prevTime_);
        const float recvHz = static_cast<float>(received - prevReceived_) * 1000.0f / elapsed;
        const float procHz = static_cast<float>(processed - prevProcessed_) * 1000.0f / elapsed;
        const float mbit = static_cast<float>(bytes - prevBytes_) * 8.0f / (elapsed * 1000.0f);
        sdkLoss = SdkLosses() - baseDropped_;
        devLoss = lostFrames_.load(std::memory_order_relaxed) - baseLost_;
        // lossSeen_ latches, so [LOST] stays set until the next reset.
        if (sdkLoss != 0 || devLoss != 0) lossSeen_ = true;
        snapshot_.receiveFrequency = recvHz;
        snapshot_.receiveBitrate = mbit;
        snapshot_.processFrequency = procHz;
        // Filling means receiving more than 0.5 Hz faster than processing, e.g. 60 Hz against 59
        // Hz.
        snapshot_.filling = recvHz > procHz + 0.5f;
        snapshot_.lostFramesSdk = sdkLoss;
        snapshot_.lostFramesDevice = devLoss;
        snapshot_.lost = lossSeen_;
        snap = snapshot_;
        prevReceived_ = received;
        prevBytes_ = bytes;
        prevProcessed_ = processed;
        prevTime_ = now;
    }

    // The log line is built outside statsMutex_ from the copy in snap.
    const size_t queued = Size();
    char rates[160];
    std::snprintf(rates, sizeof rates, "GenDC stats - recv: %f Hz (%f Mbit/s) proc: %f Hz queue: ",
                  snap.receiveFrequency, snap.receiveBitrate, snap.processFrequency);
    std::string line = rates;
    line += std::to_string(queued) + "/" + std::to_string(GetCapacity()) + " drop total: " +
            std::to_string(sdkLoss + devLoss) + " (sdk: " + std::to_string(sdkLoss) +
            " / dev: " + std::to_string(devLoss) + ")";
    if (snap.filling) line += " [FILLING]";
    if (snap.lost) line += " [LOST]";
    logger_.LogInfo(line);
}

void GenDCFrameQueue::GetStatistics(GenDCStreamStatistics& out) const {
    std::lock_guard<std::mutex> lock(statsMutex_);
    out = snapshot_;
    // While a reset is pending, the baselines are stale, so the zeroed snapshot is returned
    // unchanged.
    if (!resetRequested_.load()) {
        out.lostFramesSdk = SdkLosses() - baseDropped_;
        out.lostFramesDevice = lostFrames_.load(std::memory_order_relaxed) - baseLost_;
        out.lost = lossSeen_ || out.lostFramesSdk != 0 || out.lostFramesDevice != 0;
    }
}

void GenDCFrameQueue::ResetStatistics() {
    // The flag is raised before the lock is taken. Clearing hasLastId_ keeps the first Id after
    // the reset from counting a gap.
    resetRequested_.store(true);
    std::lock_guard<std::mutex> lock(statsMutex_);
    hasLastId_ = false;
    snapshot_ = GenDCStreamStatistics{};
}
