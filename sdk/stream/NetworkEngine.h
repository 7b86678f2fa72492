#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/stream/GenDCStreamStatistics.h"

class BaseDataConsumer;
class BaseDataDecoder;
class DataListener;
class QurEthProtoDevice;
class RingBuffer;
class RingRegistry;

// One TCP connection to the sensor with the pipeline that turns its byte
// stream into containers for data listeners: the TCP device and its receive
// thread, the raw ring, a decoder thread and a consumer thread.
//
// Calling order: create (shared), Init, add or set listeners, Connect; then
// IsConnected, Send, statistics and input-queue calls; Disconnect; Connect
// again if wanted. Connect, Disconnect, Init and the listener operations are
// called by the owner on one thread at a time. Destroying an engine
// disconnects it first.
class NetworkEngine {
public:
    static constexpr const char* kDeviceName = "Tarn";
    static constexpr int32_t kDefaultRawRingSize = 1610612736;  // 1.5 GiB

    virtual ~NetworkEngine();

    NetworkEngine(const NetworkEngine&) = delete;
    NetworkEngine& operator=(const NetworkEngine&) = delete;

    // Builds (or rebuilds) the members; no thread runs afterwards. The base
    // makes a new ring registry and a new device. Refused with -1 while
    // connected; 0 on success.
    virtual int Init();

    virtual void AddDataListener(std::shared_ptr<DataListener> listener) = 0;
    virtual void SetDataListener(std::shared_ptr<DataListener> listener) = 0;

    // Engines without statistics or input queue answer false / 0 / nothing.
    virtual bool GetStatistics(GenDCStreamStatistics& out) { return false; }
    virtual void ResetStatistics() {}
    virtual void ClearInputQueue() {}
    virtual void SetInputQueueSize(int size) {}
    virtual int GetInputQueueSize() { return 0; }
    virtual int GetInputQueueCount() { return 0; }

    // Attaches the decoder to the device's raw ring and the consumer to the
    // decoder's output ring, then starts consumer, decoder and device in
    // this order; each reader is in place when its Start returns, so nothing
    // the new connection delivers is skipped. The socket connects in the
    // background (IsConnected turns true when it has).
    // 0; -1 before Init. Connect on a connected engine does nothing.
    int Connect(const std::string& host, uint16_t port);
    // Stops and joins device, decoder and consumer, in this order. Always 0.
    int Disconnect();
    bool IsConnected() const;
    // The byte count sent, or -1 (no device, no connection, failure).
    int Send(const void* bytes, int length);
    // Ends the connection (a command stream cut part-way through a command
    // must not go on); the engine stays started and reports not connected.
    void DropConnection();

    // True between Connect and Disconnect (the threads were started).
    bool IsStarted() const { return started_; }

    std::shared_ptr<QurEthProtoDevice> GetDevice() const { return device_; }
    std::shared_ptr<BaseDataDecoder> GetDecoder() const { return decoder_; }
    std::shared_ptr<BaseDataConsumer> GetConsumer() const { return consumer_; }

protected:
    NetworkEngine() = default;

    // The base part of Init with the given raw ring size.
    void InitBase(int32_t rawRingSize);

    std::shared_ptr<QurEthProtoDevice> device_;
    std::shared_ptr<BaseDataDecoder> decoder_;
    std::shared_ptr<BaseDataConsumer> consumer_;
    std::shared_ptr<RingBuffer> currentRing_;
    std::shared_ptr<RingRegistry> registry_;
    bool started_ = false;
};
