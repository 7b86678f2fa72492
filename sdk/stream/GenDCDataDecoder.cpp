#include "sdk/stream/GenDCDataDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SteadyClock.h"
#include "sdk/stream/FramePool.h"
#include "sdk/stream/GenDCFrameQueue.h"
#include "sdk/stream/GenDCLayout.h"
#include "sdk/stream/RingBufferRAW.h"

namespace {
constexpr uint64_t kFillWarningPeriodMs = 5000;
}

GenDCDataDecoder::GenDCDataDecoder(const std::string& name, std::shared_ptr<RingRegistry> registry,
                                   uint32_t outputRingSize)
    : BaseDataDecoder(name, std::move(registry), 8, outputRingSize), framePool_(FramePool::Create()) {
    worker_.SetName("qtl-gendc-dec");
}

GenDCDataDecoder::~GenDCDataDecoder() { StopWorker(); }

void GenDCDataDecoder::Start() { BaseDataDecoder::Start(); }
void GenDCDataDecoder::Stop() { BaseDataDecoder::Stop(); }

int64_t GenDCDataDecoder::FindSyncWord(const uint8_t* bytes, uint64_t count) {
    if (bytes == nullptr || count < 4) return -1;
    // The signature's bytes in stream order are "G" "N" "D" "C".
    const uint8_t* p = bytes;
    const uint8_t* last = bytes + count - 4;  // last offset a signature may start at
    while (p <= last) {
        p = static_cast<const uint8_t*>(std::memchr(p, 'G', static_cast<size_t>(last - p) + 1));
        if (p == nullptr) return -1;
        uint32_t word;
        std::memcpy(&word, p, 4);
        if (word == kSyncWord) return p - bytes;
        ++p;
    }
    return -1;
}

GenDCDataDecoder::HeaderCheck GenDCDataDecoder::CheckHeader(const uint8_t* p, uint64_t maxSize) {
    using namespace GenDCLayout;
    HeaderCheck result;
    if (Load<uint32_t>(p + Container::Signature) != kSignature) return result;
    if (Load<uint16_t>(p + Container::HeaderType) != kContainerHeaderType) return result;
    const uint64_t components = Load<uint32_t>(p + Container::ComponentCount);
    const uint64_t descriptorSize = Load<uint32_t>(p + Container::DescriptorSize);
    const uint64_t dataSize = Load<uint64_t>(p + Container::DataSize);
    const uint64_t dataOffset = Load<uint64_t>(p + Container::DataOffset);
    if (descriptorSize < Container::HeaderSizeFor(components)) return result;
    // The data follow the descriptor directly; a container without data may
    // also carry DataOffset 0, as a writer lays out an empty container.
    if (dataOffset != descriptorSize && !(dataSize == 0 && dataOffset == 0)) return result;
    // DescriptorSize is at most 2^32 - 1, so a DataSize that would wrap the
    // sum is already far above any permitted maximum.
    if (dataSize > maxSize) return result;
    const uint64_t size = descriptorSize + dataSize;
    if (size < kMinContainerSize || size > maxSize) return result;
    result.valid = true;
    result.size = size;
    return result;
}

GenDCDataDecoder::Step GenDCDataDecoder::Decide(const uint8_t* p, uint32_t n, uint64_t needed, uint64_t maxSize) {
    Step step;
    if (n < needed || n < kMinContainerSize) {
        step.kind = Step::Wait;
        step.needed = std::max(needed, kMinContainerSize);
        step.arriving = needed > kMinContainerSize && n > 0;
        return step;
    }
    const int64_t at = FindSyncWord(p, n);
    if (at != 0) {
        // Not found: keep the last three bytes, they may begin a signature.
        step.kind = Step::Skip;
        step.consume = at < 0 ? n - 3 : static_cast<uint32_t>(at);
        return step;
    }
    const HeaderCheck header = CheckHeader(p, maxSize);
    if (!header.valid) {
        step.kind = Step::Resync;
        step.consume = 1;
        return step;
    }
    if (header.size > n) {
        step.kind = Step::Wait;
        step.needed = header.size;  // take the container only when it is whole
        step.arriving = true;
        return step;
    }
    step.kind = Step::Container;
    step.size = header.size;
    return step;
}

void GenDCDataDecoder::CopyArrived(DataFramePtr& partial, const uint8_t* p, uint32_t n, uint64_t size) {
    if (!partial) {
        try {
            partial = framePool_->BeginFrame(static_cast<size_t>(size));
        } catch (const std::bad_alloc&) {
            return;  // tried again, and reported, once the container is whole
        }
    }
    // Small pieces are not worth a pass of their own.
    const uint64_t have = FramePool::Filled(partial);
    if (n > have && n - have >= kMinCopyPiece)
        FramePool::Append(partial, p + have, static_cast<size_t>(std::min<uint64_t>(n, size) - have));
}

void GenDCDataDecoder::Run() {
    if (BeginRun()) {
        RingBufferRAW& ring = *inputRing_;
        const uint64_t ringSize = ring.GetSize();
        const uint64_t ringEntries = ring.GetEntryCount();
        // A container must fit well inside the ring, or the writer overtakes
        // the decoder while it waits for the container's end.
        const uint64_t maxSize = std::min<uint64_t>(maxContainerSize_, ringSize / 2);
        uint32_t n = 0;                      // bytes to consume at the next read
        uint64_t needed = kMinContainerSize;  // fewest readable bytes worth a look
        uint64_t lastWarning = 0;
        uint64_t overruns = ring.GetOverrunCount();
        uint8_t* p = nullptr;
        DataFramePtr partial;  // the container at the read position, copied so far

        while (worker_.IsRunning()) {
            uint32_t readable = 0;
            if (ring.GetReadable(readable) == 0 && uint64_t{readable} * 10 > ringEntries * 7) {
                const uint64_t now = static_cast<uint64_t>(GetSteadyClockMs());
                if (now - lastWarning >= kFillWarningPeriodMs) {
                    Logger().LogWarning("Raw ring buffer " + std::to_string(uint64_t{readable} * 100 / ringEntries) +
                                        "% full \xE2\x80\x94 decoder falling behind network writer");
                    lastWarning = now;
                }
            }

            // Taken before the look at the readable bytes, so a commit after
            // that look ends the wait below at once.
            const uint32_t commits = ring.CommitSequence();
            if (ring.Read(p, n) < 0) break;
            if (ring.GetOverrunCount() != overruns) {
                // The writer lapped us: the window starts afresh at the write position.
                overruns = ring.GetOverrunCount();
                resyncs_.fetch_add(1, std::memory_order_relaxed);
                if (frameQueue_) frameQueue_->NoteLocalLoss();
                needed = kMinContainerSize;
                partial.reset();
            }
            const Step step = Decide(p, n, needed, maxSize);
            needed = step.needed;
            switch (step.kind) {
                case Step::Wait: {
                    // A container whose header checked out is arriving: copy
                    // what is here while it is still in the caches. The read
                    // position stays at its start, so the check after the
                    // last piece covers every byte copied.
                    const bool arriving = step.arriving && step.needed > kMinContainerSize;
                    const uint64_t wakeAt =
                        arriving ? ring.GetReadPosition() + std::min<uint64_t>(step.needed, uint64_t{n} + kWakeStep) : 0;
                    if (arriving && frameQueue_)
                        CopyArrived(partial, p, n, step.needed);
                    else
                        partial.reset();
                    n = 0;
                    // Commit ring pages ahead of the writer while waiting
                    // (first lap only), so its receives take no page faults.
                    ring.PrepareAhead(kPrepareAheadBytes);
                    // Woken by the writer's commit that brings what is
                    // waited for, or by Stop; the timed wait is only the
                    // fallback.
                    WaitForCommit(commits, wakeAt);
                    continue;
                }
                case Step::Skip:
                case Step::Resync:
                    if (step.kind == Step::Resync) resyncs_.fetch_add(1, std::memory_order_relaxed);
                    skippedBytes_.fetch_add(step.consume, std::memory_order_relaxed);
                    partial.reset();
                    n = step.consume;
                    continue;
                case Step::Container:
                    break;
            }
            DataFramePtr frame;
            if (frameQueue_) {
                if (partial && partial->size() == step.size && FramePool::Filled(partial) <= step.size) {
                    const size_t have = FramePool::Filled(partial);
                    FramePool::Append(partial, p + have, static_cast<size_t>(step.size) - have);
                    frame = std::move(partial);
                } else {
                    partial.reset();
                    try {
                        frame = framePool_->MakeFrame(p, step.size);
                    } catch (const std::bad_alloc&) {
                        // Out of memory for this container: drop it, keep decoding.
                        Logger().LogError("Frame[" + std::to_string(GenDCLayout::Load<uint64_t>(p + 16)) +
                                          "] - dropped - no memory for " + std::to_string(step.size) + " bytes");
                        frameQueue_->NoteLocalLoss();
                    }
                }
            }
            if (!ring.CheckIntact()) {
                // The writer reached these bytes while we copied them.
                overruns = ring.GetOverrunCount();
                resyncs_.fetch_add(1, std::memory_order_relaxed);
                if (frameQueue_) frameQueue_->NoteLocalLoss();
                n = 0;
                needed = kMinContainerSize;
                continue;
            }
            containers_.fetch_add(1, std::memory_order_relaxed);
            if (frame) frameQueue_->Push(std::move(frame));
            n = static_cast<uint32_t>(step.size);
        }
    }
    EndRun();
}
