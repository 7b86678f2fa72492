/*
 * Builds the own-protocol pipeline on the base network engine. Init runs InitBase with the
 * configured raw ring size, then makes a decoder that cuts containers starting with the base
 * pattern out of the raw ring, and a consumer that walks both nested ids. Listener calls reach the
 * consumer only after Init.
 */
#include "sdk/stream/QurNetworkEngine.h"

#include "sdk/stream/QurDataConsumer.h"
#include "sdk/stream/QurDataDecoder.h"
#include "sdk/stream/QurEthProtoDevice.h"
#include "sdk/stream/RingBufferRAW.h"
#include "sdk/stream/RingChunkEntry.h"

QurNetworkEngine::QurNetworkEngine() : QurNetworkEngine(Options{}) {}

QurNetworkEngine::QurNetworkEngine(const Options& options) : options_(options) {}

QurNetworkEngine::~QurNetworkEngine()
{
    Disconnect();
}

int QurNetworkEngine::Init()
{
    if (started_)
        return -1;
    InitBase(options_.rawRingSize);
    // The output ring size is in bytes: 2048 entries times sizeof(RingChunkEntry).
    auto decoder = std::make_shared<QurDataDecoder>(kDecoderName, registry_,
                                                    kOutputRingEntries * sizeof(RingChunkEntry), options_.checkCrc);
    // Length 4: the whole 32-bit id is matched as its four little-endian bytes.
    decoder->AddSyncPattern(QurDataDecoder::kBaseContainerId, 4);
    decoder->SetMaxContainerLength(options_.maxContainerLength);
    auto consumer = std::make_shared<QurDataConsumer>(registry_);
    consumer->AddNestedContainerId(QurDataDecoder::kBaseContainerId);
    consumer->AddNestedContainerId(kNestedListId);
    // With the shared progress the decoder never laps a reading consumer and wakes it for each
    // entry.
    decoder->SetConsumerProgress(consumer->GetProgress());
    // Without a device the consumer gets no source ring name.
    if (auto raw = device_ ? device_->GetRawRing() : nullptr)
        consumer->SetSourceRing(raw->GetName());
    decoder_ = std::move(decoder);
    consumer_ = std::move(consumer);
    return 0;
}

std::shared_ptr<QurDataDecoder> QurNetworkEngine::GetQurDecoder() const
{
    // Null before Init, or when decoder_ holds another decoder type.
    return std::dynamic_pointer_cast<QurDataDecoder>(decoder_);
}

std::shared_ptr<QurDataConsumer> QurNetworkEngine::GetQurConsumer() const
{
    return std::dynamic_pointer_cast<QurDataConsumer>(consumer_);
}

void QurNetworkEngine::AddDataListener(std::shared_ptr<DataListener> listener)
{
    // Before Init there is no consumer, so the listener is dropped.
    if (auto consumer = GetQurConsumer())
        consumer->AddDataListener(std::move(listener));
}

void QurNetworkEngine::SetDataListener(std::shared_ptr<DataListener> listener)
{
    if (auto consumer = GetQurConsumer())
        consumer->SetDataListener(std::move(listener));
}
