#include "sdk/stream/NetworkEngine.h"

#include <chrono>
#include <thread>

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
    consumer_->Start();
    decoder_->Start();
    // The decoder starts reading at the ring's write position: let it get
    // there before the socket delivers, or the first bytes of the new
    // connection would be skipped. The bound only guards against a decoder
    // that neither reads nor ends; a loaded machine may take a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!decoder_->IsReading() && decoder_->IsActive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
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
