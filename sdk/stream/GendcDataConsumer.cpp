/*
 * Delivers GenDC frames from a shared frame queue to data listeners on its own worker thread. The
 * listener list is copy-on-write: each change builds a new list under the mutex and swaps the
 * pointer in. Delivery takes a snapshot under the mutex and calls listeners outside it, so a
 * change made during a callback affects only later frames. Run pops frames and counts short
 * frames, or frames whose leading signature differs, as rejected. A frame queue must be set before
 * Start, or Run logs an error and returns.
 */
#include "sdk/stream/GendcDataConsumer.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "sdk/foundation/SdkLogger.h"
#include "sdk/stream/GenDCFrameQueue.h"

GendcDataConsumer::GendcDataConsumer()
    : listeners_(std::make_shared<const ListenerList>()), logger_(&SdkLogger::Instance()) {
    worker_.SetName("qtl-gendc-cons");
}

GendcDataConsumer::~GendcDataConsumer() { Stop(); }

void GendcDataConsumer::AddDataListener(std::shared_ptr<DataListener> listener) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    // A copy is built instead of editing in place, because a delivery may still be iterating the
    // old list.
    auto list = std::make_shared<ListenerList>(*listeners_);
    list->push_back(std::move(listener));
    listeners_ = std::move(list);
}

void GendcDataConsumer::SetDataListener(std::shared_ptr<DataListener> listener) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    // Replaces every listener with this one; a null listener is stored but skipped at delivery.
    listeners_ = std::make_shared<const ListenerList>(1, std::move(listener));
}

void GendcDataConsumer::RemoveDataListener(const std::shared_ptr<DataListener>& listener) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    auto list = std::make_shared<ListenerList>(*listeners_);
    // Removes every entry equal to this pointer, including duplicates added twice.
    list->erase(std::remove(list->begin(), list->end(), listener), list->end());
    listeners_ = std::move(list);
}

size_t GendcDataConsumer::GetListenerCount() const {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    return listeners_->size();
}

void GendcDataConsumer::NotifyListeners(uint32_t dataId, const DataFramePtr& frame) {
    std::shared_ptr<const ListenerList> listeners;
    {
        std::lock_guard<std::mutex> lock(listenersMutex_);
        listeners = listeners_;
    }
    for (const auto& listener : *listeners) {
        if (!listener) continue;
        // Exceptions are caught per listener, so one failing listener neither skips the others nor
        // ends the worker thread; each failure is counted and logged.
        try {
            listener->OnData(dataId, frame);
        } catch (const std::exception& e) {
            listenerFailures_.fetch_add(1, std::memory_order_relaxed);
            logger_->LogError(std::string("Data listener failed on a GenDC frame: ") + e.what());
        } catch (...) {
            listenerFailures_.fetch_add(1, std::memory_order_relaxed);
            logger_->LogError("Data listener failed on a GenDC frame: unknown exception");
        }
    }
}

void GendcDataConsumer::Start() {
    worker_.Start([this] { Run(); });
}

void GendcDataConsumer::Stop() {
    // The flag is cleared before the interrupt, matching the order Run relies on. Without a queue
    // there is nothing to interrupt, because Run has already returned.
    worker_.SetRunning(false);
    if (frameQueue_) frameQueue_->Interrupt();
    worker_.Stop();
}

void GendcDataConsumer::Run() {
    worker_.SetActive(true);
    logger_->LogInfo("Start consumer process");
    if (!frameQueue_) {
        logger_->LogError("GenDC consumer started without a frame queue");
        worker_.SetActive(false);
        return;
    }
    GenDCFrameQueue& queue = *frameQueue_;
    for (;;) {
        // Taken before the flag is looked at: Stop clears the flag, then
        // interrupts, so its wake-up cannot fall between the two.
        const uint64_t interrupts = queue.GetInterruptCount();
        if (!worker_.IsRunning()) break;
        queue.Tick();
        DataFramePtr frame;
        // The queue's own Pop without the interrupt count; it refuses null
        // frames on the way in, and they are skipped here all the same.
        if (!queue.DataBuffer<DataFramePtr>::Pop(frame, popWaitMs_, interrupts) || !frame) continue;
        // The size check comes before the signature read, so short frames are counted as rejected
        // without being read.
        if (frame->size() < kMinFrameSize) {
            rejected_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        uint32_t signature;
        // memcpy reads the signature without an alignment requirement; it is compared in native
        // byte order.
        std::memcpy(&signature, frame->data(), sizeof signature);
        if (signature != kDataId) {
            rejected_.fetch_add(1, std::memory_order_relaxed);
            logger_->LogInfo("Container Received Wrong Header");
            continue;
        }
        NotifyListeners(kDataId, frame);
        // Counted as processed only after every listener has returned, and only for frames that
        // were delivered.
        queue.IncrementProcessed();
    }
    logger_->LogInfo("Finish consumer process");
    worker_.SetActive(false);
}
