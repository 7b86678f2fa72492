#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sdk/stream/RingBufferRAW.h"
#include "sdk/stream/RingRegistry.h"

class SdkLogger;

// The socket end of one network engine: a TCP client connection to the
// sensor whose receive thread connects (retrying failed attempts every
// second), then receives the byte stream straight into the engine's raw ring.
// An established connection that ends ends the thread; the device then reports
// not connected until it is stopped and started again. Send writes commands on
// the same connection from any thread.
//
// The owner stops the device before releasing it: the destructor neither stops
// nor joins the thread.
class QurEthProtoDevice {
public:
    static constexpr int32_t ReceiveTimeoutMs = 3000;
    static constexpr int32_t ConnectTimeoutMs = 3000;  // one attempt; also the send time-out
    static constexpr int32_t ReconnectWaitMs = 1000;
    static constexpr int32_t PollStepMs = 100;
    static constexpr int32_t ReceiveBufferBytes = 4194304;
    static constexpr int32_t KeepAliveIdleS = 3;
    static constexpr int32_t KeepAliveCount = 3;
    static constexpr int32_t KeepAliveIntervalS = 1;
    // Largest single receive into the ring.
    static constexpr uint32_t MaxReceiveBlock = 4u << 20;
    // Ring memory the receive thread commits ahead of its receives itself,
    // where no filler (RingBufferRAW::FillAhead) has got to yet, on the
    // memory's first lap; its calls also move the filler on.
    static constexpr uint32_t PrepareAheadBytes = 8u << 20;

    QurEthProtoDevice(const std::string& name, std::shared_ptr<RingRegistry> registry, int32_t rawRingSize);
    ~QurEthProtoDevice();
    QurEthProtoDevice(const QurEthProtoDevice&) = delete;
    QurEthProtoDevice& operator=(const QurEthProtoDevice&) = delete;

    void SetHost(const std::string& host);
    void SetPort(uint16_t port);
    std::shared_ptr<RingBufferRAW> GetRawRing() const { return rawRing_; }

    // Starts the receive thread unless one is inside its body; a thread that
    // ended by itself is joined first.
    void Start();
    // Ends the receive thread and joins it; returns within about one poll step.
    void Stop();
    bool IsConnected() const { return connected_.load(); }
    // The receive thread is inside its body (attempting, connected or waiting).
    bool IsActive() const { return active_.load(); }
    // Sends all length bytes; the byte count, or -1 when the connection is
    // missing or fails, or the bytes are not all out within the send time-out.
    int Send(const void* bytes, uint32_t length);
    // Ends the current connection as the peer closing it would (the receive
    // thread ends, IsConnected turns false); nothing without a connection.
    void DropConnection();

    // The connected socket, -1 when none (diagnostics and tests).
    int GetSocketDescriptor() const { return socket_.load(); }
    // Connection attempts made since construction (diagnostics and tests).
    uint64_t GetConnectAttempts() const { return connectAttempts_.load(); }

private:
    void ReceiveThread();
    bool CreateSocket();
    void SetSocketOptions();
    bool ConnectSocket(uint32_t address, uint16_t port);
    bool ReceiveStep();
    void CloseSocket();
    static bool SetNonBlocking(int fd);

    SdkLogger* logger_;
    std::atomic<bool> connected_{false};
    std::atomic<int> socket_{-1};
    int32_t rawRingSize_;
    std::string host_;
    uint16_t port_ = 0;
    std::mutex configMutex_;  // host_ and port_
    std::string threadHost_;  // the receive thread's copies
    uint16_t threadPort_ = 0;
    std::shared_ptr<RingBufferRAW> rawRing_;
    std::atomic<bool> running_{false};
    std::atomic<bool> active_{false};
    std::atomic<uint64_t> connectAttempts_{0};
    uint8_t* writePtr_ = nullptr;
    uint32_t writeSpace_ = 0;
    std::thread thread_;
    std::mutex controlMutex_;  // Start and Stop
    std::mutex waitMutex_;
    std::condition_variable wakeUp_;
    std::mutex sendMutex_;     // Send, and closing the socket
    std::shared_ptr<RingRegistry> registry_;
};
