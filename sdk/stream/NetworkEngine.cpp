#include "sdk/stream/NetworkEngine.h"

#include "sdk/stream/BaseDataConsumer.h"
#include "sdk/stream/BaseDataDecoder.h"
#include "sdk/stream/QurEthProtoDevice.h"
#include "sdk/stream/RingBufferChunk.h"
#include "sdk/stream/RingBufferRAW.h"
#include "sdk/stream/RingRegistry.h"

NetworkEngine::~NetworkEngine() {
    Disconnect();
    // Readers before the writer: the ring memory is released by its last user.
    registry_.reset();
    currentRing_.reset();
    consumer_.reset();
    decoder_.reset();
    device_.reset();
}

int NetworkEngine::Init() {
    if (started_) return -1;
    InitBase(kDefaultRawRingSize);
    return 0;
}

void NetworkEngine::InitBase(int32_t rawRingSize) {
    // Old members go readers first, then the device that owns the raw ring.
    currentRing_.reset();
    consumer_.reset();
    decoder_.reset();
    device_.reset();
    registry_ = std::make_shared<RingRegistry>();
    device_ = std::make_shared<QurEthProtoDevice>(kDeviceName, registry_, rawRingSize);
}

int NetworkEngine::Connect(const std::string& host, uint16_t port) {
    if (!device_ || !decoder_ || !consumer_) return -1;
    if (started_) return 0;
    currentRing_ = device_->GetRawRing();
    device_->SetHost(host);
    device_->SetPort(port);
    decoder_->AttachRawRing(currentRing_ ? currentRing_->GetName() : std::string());
    currentRing_ = decoder_->GetRingBuffer();
    consumer_->Attach(currentRing_ ? currentRing_->GetName() : std::string());
    // Each Start takes its reader's position before it returns, so the
    // decoder sees every byte the socket delivers and the consumer every
    // entry the decoder writes, however late their threads get to run.
    consumer_->Start();
    decoder_->Start();
    device_->Start();
    started_ = true;
    return 0;
}

int NetworkEngine::Disconnect() {
    if (device_) device_->Stop();
    if (decoder_) decoder_->Stop();
    if (consumer_) consumer_->Stop();
    started_ = false;
    return 0;
}

bool NetworkEngine::IsConnected() const { return device_ && device_->IsConnected(); }

void NetworkEngine::DropConnection() {
    if (device_) device_->DropConnection();
}

int NetworkEngine::Send(const void* bytes, int length) {
    if (!device_ || bytes == nullptr || length < 0) return -1;
    return device_->Send(bytes, static_cast<uint32_t>(length));
}
