/*
 * Consumer thread of the own-protocol pipeline: Start attaches the decoder's output ring and takes
 * the read position on the caller's thread, then Run reads one entry at a time, delivers its
 * container and any listed nested containers to a snapshot of the listener list, and publishes how
 * far it has read. That published position and the reading flag in the shared progress object let
 * the decoder avoid overwriting an entry still in use. Stop clears the running flag, wakes an idle
 * wait and joins the worker.
 */
#include "sdk/stream/QurDataConsumer.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SteadyClock.h"
#include "sdk/stream/QurDeliveryProgress.h"
#include "sdk/stream/RingBufHead.h"
#include "sdk/stream/RingBufferChunk.h"
#include "sdk/stream/RingBufferRAW.h"
#include "sdk/stream/RingChunkEntry.h"
#include "sdk/stream/RingRegistry.h"

namespace {
// Overwrite warnings are limited to one per period; overwrites in between are only counted and
// appear in the next warning.
constexpr int64_t kOverwriteLogPeriodMs = 5000;
}

QurDataConsumer::QurDataConsumer(std::shared_ptr<RingRegistry> registry, std::vector<uint32_t> nestedIds)
    : nestedIds_(std::move(nestedIds)),
      listeners_(std::make_shared<const ListenerList>()),
      progress_(std::make_shared<QurDeliveryProgress>()),
      logger_(&SdkLogger::Instance()),
      registry_(std::move(registry))
{
    worker_.SetName("qtl-qur-cons");
}

QurDataConsumer::~QurDataConsumer()
{
    Stop();
}

void QurDataConsumer::AddNestedContainerId(uint32_t id)
{
    if (std::find(nestedIds_.begin(), nestedIds_.end(), id) == nestedIds_.end())
        nestedIds_.push_back(id);
}

void QurDataConsumer::AddDataListener(std::shared_ptr<DataListener> listener)
{
    std::lock_guard<std::mutex> lock(listenersMutex_);
    // Copy on write: a NotifyListeners already delivering keeps the old list alive through its own
    // shared pointer, so it is never modified under it.
    auto list = std::make_shared<ListenerList>(*listeners_);
    list->push_back(std::move(listener));
    listeners_ = std::move(list);
}

void QurDataConsumer::SetDataListener(std::shared_ptr<DataListener> listener)
{
    std::lock_guard<std::mutex> lock(listenersMutex_);
    auto list = std::make_shared<ListenerList>();
    if (listener)
        list->push_back(std::move(listener));
    listeners_ = std::move(list);
}

void QurDataConsumer::RemoveDataListener(const std::shared_ptr<DataListener>& listener)
{
    std::lock_guard<std::mutex> lock(listenersMutex_);
    auto list = std::make_shared<ListenerList>(*listeners_);
    // Compares pointers, so every entry of that listener object goes, and an unknown listener
    // leaves the list unchanged.
    list->erase(std::remove(list->begin(), list->end(), listener), list->end());
    listeners_ = std::move(list);
}

size_t QurDataConsumer::GetListenerCount() const
{
    std::lock_guard<std::mutex> lock(listenersMutex_);
    return listeners_->size();
}

void QurDataConsumer::NotifyListeners(uint32_t id, const uint8_t* data, uint32_t length)
{
    std::shared_ptr<const ListenerList> listeners;
    {
        std::lock_guard<std::mutex> lock(listenersMutex_);
        // Only the snapshot is taken under the lock; listener calls run without it, so a listener
        // may change the list, which takes effect from the next container.
        listeners = listeners_;
    }
    for (const auto& listener : *listeners) {
        // AddDataListener does not reject null, so null entries can be present and are skipped
        // here.
        if (!listener)
            continue;
        try {
            listener->DispatchRawData(id, data, length);
        } catch (const std::exception& e) {
            listenerFailures_.fetch_add(1, std::memory_order_relaxed);
            logger_->LogError(std::string("Data listener failed on a container: ") + e.what());
        } catch (...) {
            listenerFailures_.fetch_add(1, std::memory_order_relaxed);
            logger_->LogError("Data listener failed on a container: unknown exception");
        }
    }
}

void QurDataConsumer::DeliverContainer(uint32_t id, const uint8_t* data, uint32_t length)
{
    if (data == nullptr)
        return;
    NotifyListeners(id, data, length);
    // The nested walk runs once for each listed id equal to this container's id.
    for (uint32_t nested : nestedIds_) {
        if (nested != id)
            continue;
        WalkNested(data, length,
                   [this](uint32_t nestedId, const uint8_t* p, uint32_t size) { NotifyListeners(nestedId, p, size); });
    }
}

void QurDataConsumer::Attach(const std::string& ringName)
{
    inputRing_ = std::make_shared<RingBufferChunk>(ringName, registry_);
}

void QurDataConsumer::SetSourceRing(const std::string& rawRingName)
{
    sourceRing_ = std::make_shared<RingBufferRAW>(rawRingName, registry_);
}

void QurDataConsumer::Start()
{
    // The read position is taken here, not on the worker: a decoder started
    // after this call may write at once, and the worker may get the
    // processor late; what it writes must not fall before the position.
    worker_.Start([this] { Run(); }, [this] { TakeReadPosition(); });
}

void QurDataConsumer::TakeReadPosition()
{
    // Cleared first so that a failed attach makes Run end at once without touching the rings.
    attached_ = false;
    if (!inputRing_ || (!inputRing_->IsValid() && inputRing_->Attach() != 0))
        return;
    attached_ = true;
    uint8_t* p = nullptr;
    uint32_t n = 0;
    // Moves the read position to the current write position, so entries written before Start are
    // never delivered.
    inputRing_->SkipToWrite(p, n);
    // Without an attached raw ring, sourceHead_ stays empty and SourceIntact reports every
    // container as intact.
    if (sourceRing_ && (sourceRing_->IsValid() || sourceRing_->Attach() == 0))
        sourceHead_ = sourceRing_->FindHead();
    // The done position is published before the reading flag, so the decoder's lap check never
    // sees reading with an old position.
    progress_->SetDone(inputRing_->GetReadPosition());
    progress_->SetReading(true);
}

void QurDataConsumer::Stop()
{
    // Cleared before the wake-up, so the woken worker finds it false and leaves its loop.
    worker_.SetRunning(false);
    progress_->Notify();  // cut an idle wait short
    worker_.Stop();
}

bool QurDataConsumer::IsReading() const
{
    return progress_->IsReading();
}

bool QurDataConsumer::SourceIntact(uint64_t position) const
{
    if (!sourceHead_)
        return true;
    // Pairs with the receiver publishing its claim before it fills a block.
    std::atomic_thread_fence(std::memory_order_acquire);
    // Intact while the receiver's claim is at most one ring of entries past the container; with
    // entryCount 1000 and position 500, a claim of 1500 passes and 1501 fails.
    return sourceHead_->claimPos.load(std::memory_order_relaxed) <= position + sourceHead_->entryCount;
}

void QurDataConsumer::ReportOverwritten(const char* when)
{
    overwritten_.fetch_add(1, std::memory_order_relaxed);
    ++unreportedOverwrites_;
    const int64_t now = GetSteadyClockMs();
    // The first overwrite is always logged; with a log at T and overwrites at T+1000, T+3000 and
    // T+6000, the last logs "3 since the last report".
    if (lastOverwriteLogMs_ != 0 && now - lastOverwriteLogMs_ < kOverwriteLogPeriodMs)
        return;
    lastOverwriteLogMs_ = now;
    logger_->LogWarning(std::string("Container overwritten by the receiver ") + when + " (" +
                        std::to_string(unreportedOverwrites_) + " since the last report) - consumer falling behind");
    unreportedOverwrites_ = 0;
}

void QurDataConsumer::Deliver(const RingChunkEntry& entry)
{
    // Checked before delivery so listeners never get bytes already overwritten, and again after to
    // count those overwritten while listeners read them.
    if (!SourceIntact(entry.position)) {
        ReportOverwritten("before delivery");
        return;
    }
    DeliverContainer(entry.id, entry.data, entry.length);
    delivered_.fetch_add(1, std::memory_order_relaxed);
    if (!SourceIntact(entry.position))
        ReportOverwritten("during delivery");
}

void QurDataConsumer::Run()
{
    worker_.SetActive(true);
    logger_->LogInfo("Start consumer process");
    uint8_t* p = nullptr;
    uint32_t n = 0;  // Start placed the reader: nothing consumed yet
    // Read once here; Start wrote it before the worker began.
    const bool attached = attached_;
    if (!attached)
        worker_.SetRunning(false);

    try {
        uint64_t lost = attached ? inputRing_->GetLostEntries() : 0;
        while (worker_.IsRunning()) {
            // Taken before the read, so a decoder notify between the read and the wait ends the
            // wait at once instead of being missed.
            const uint64_t seen = progress_->GetSequence();
            if (inputRing_->Read(p, n) < 0)
                break;
            // The read released the previous entry, so publishing the new position lets the
            // decoder reuse that slot.
            progress_->SetDone(inputRing_->GetReadPosition());
            if (inputRing_->GetLostEntries() != lost) {
                lostEntries_.fetch_add(inputRing_->GetLostEntries() - lost, std::memory_order_relaxed);
                lost = inputRing_->GetLostEntries();
            }
            if (n == 0) {
                // Woken by the decoder's next entry or by Stop (which clears
                // the flag before it wakes: a wake-up taken in `seen`
                // already finds it cleared here).
                if (worker_.IsRunning())
                    progress_->WaitFor(seen, idleFallbackMs_);
                continue;
            }
            RingChunkEntry entry;
            std::memcpy(&entry, p, sizeof entry);
            Deliver(entry);
            // The entry's slot is released only by the next Read, after delivery has finished.
            n = 1;  // consumed at the next read
        }
    } catch (...) {
        // Never leave the decoder waiting for a consumer that is gone.
        logger_->LogError("Consumer process failed");
    }

    // Reading is cleared first so the decoder no longer waits for this consumer to release slots.
    if (attached) {
        progress_->SetReading(false);
        sourceHead_.reset();
        if (sourceRing_ && sourceRing_->IsValid())
            sourceRing_->Detach();
        inputRing_->Detach();
    }
    logger_->LogInfo("Finish consumer process");
    worker_.SetActive(false);
}
