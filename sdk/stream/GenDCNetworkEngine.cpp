/*
 * Wires the GenDC stream path: Init makes one frame queue and hands it to both a new GenDC decoder
 * and a GendcDataConsumer, so containers the decoder cuts out reach the consumer through that
 * queue. Listener calls are forwarded to the consumer, and queue and statistics calls go to the
 * queue. Before Init has made these objects, each call does nothing or returns false or 0. The
 * decoder's resync and skipped-byte counters are never cleared; statistics report them relative to
 * bases taken at the last reset.
 */
#include "sdk/stream/GenDCNetworkEngine.h"

#include "sdk/stream/GenDCFrameQueue.h"
#include "sdk/stream/GendcDataConsumer.h"
#include "sdk/stream/QurEthProtoDevice.h"
#include "sdk/stream/RingBufferRAW.h"

GenDCNetworkEngine::GenDCNetworkEngine() : GenDCNetworkEngine(Options{}) {}

GenDCNetworkEngine::GenDCNetworkEngine(const Options& options) : options_(options) {}

GenDCNetworkEngine::~GenDCNetworkEngine() {
    Disconnect();
    // Disconnect runs first, while the engine still holds the frame queue.
    frameQueue_.reset();
}

int GenDCNetworkEngine::Init() {
    if (started_) return -1;
    // Releases a queue from an earlier Init before InitBase runs, so the old queue is not kept
    // alive next to the new one.
    frameQueue_.reset();
    InitBase(options_.rawRingSize);
    // Fill-ahead is started only for a valid ring and a nonzero option; 0 leaves page commits to
    // the receive thread.
    if (const auto raw = device_->GetRawRing(); raw && raw->IsValid() && options_.ringFillAhead != 0)
        raw->FillAhead(options_.ringFillAhead);
    frameQueue_ = std::make_shared<GenDCFrameQueue>(options_.queueCapacity, options_.dropMode);
    auto decoder = std::make_shared<GenDCDataDecoder>("GenDCDec", registry_, 16);
    auto consumer = std::make_shared<GendcDataConsumer>();
    decoder->SetMaxContainerSize(options_.maxContainerSize);
    // Decoder and consumer get the same queue, which is the only link between them.
    decoder->SetFrameQueue(frameQueue_);
    consumer->SetFrameQueue(frameQueue_);
    decoder_ = std::move(decoder);
    consumer_ = std::move(consumer);
    // The decoder is new, so its counts start from zero and the bases are cleared to match.
    resyncBase_.store(0);
    skippedBase_.store(0);
    return 0;
}

std::shared_ptr<GenDCDataDecoder> GenDCNetworkEngine::GetGenDCDecoder() const {
    // Yields empty before Init or when decoder_ holds another decoder type; callers must check.
    return std::dynamic_pointer_cast<GenDCDataDecoder>(decoder_);
}

std::shared_ptr<GendcDataConsumer> GenDCNetworkEngine::GetGenDCConsumer() const {
    return std::dynamic_pointer_cast<GendcDataConsumer>(consumer_);
}

void GenDCNetworkEngine::AddDataListener(std::shared_ptr<DataListener> listener) {
    if (auto consumer = GetGenDCConsumer()) consumer->AddDataListener(std::move(listener));
}

void GenDCNetworkEngine::SetDataListener(std::shared_ptr<DataListener> listener) {
    if (auto consumer = GetGenDCConsumer()) consumer->SetDataListener(std::move(listener));
}

bool GenDCNetworkEngine::GetStatistics(GenDCStreamStatistics& out) {
    if (!frameQueue_) return false;
    frameQueue_->GetStatistics(out);
    if (const auto decoder = GetGenDCDecoder()) {
        // Unsigned difference from the base: a reset at 5 resyncs and a decoder count of 12 report
        // 7.
        out.resyncs = decoder->GetResyncCount() - resyncBase_.load();
        out.skippedBytes = decoder->GetSkippedBytes() - skippedBase_.load();
    }
    return true;
}

void GenDCNetworkEngine::ResetStatistics() {
    if (frameQueue_) frameQueue_->ResetStatistics();
    if (const auto decoder = GetGenDCDecoder()) {
        resyncBase_.store(decoder->GetResyncCount());
        skippedBase_.store(decoder->GetSkippedBytes());
    }
}

void GenDCNetworkEngine::ClearInputQueue() {
    if (frameQueue_) frameQueue_->Clear();
}

void GenDCNetworkEngine::SetInputQueueSize(int size) {
    // The size is checked as positive before the cast, so -1 never becomes a huge capacity.
    if (frameQueue_ && size > 0) frameQueue_->SetCapacity(static_cast<uint64_t>(size));
}

int GenDCNetworkEngine::GetInputQueueSize() { return frameQueue_ ? frameQueue_->GetCapacity() : 0; }

int GenDCNetworkEngine::GetInputQueueCount() {
    return frameQueue_ ? static_cast<int>(frameQueue_->GetCount()) : 0;
}
