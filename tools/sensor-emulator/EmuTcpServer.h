#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class EmuScriptedIo;

// One listening TCP port of the sensor emulator, serving one client at a
// time. To each client it streams the configured source (a byte sequence
// repeated, or the units a generator makes: GenDC containers, test patterns)
// at a given rate or as fast as possible, and it records what the client
// sends (a handler may answer). It can delay taking a connection, stall, and
// close the connection on request.
class EmuTcpServer {
public:
    // How a delayed accept looks to the client.
    enum class DelayKind {
        Backlog,  // the handshake completes at once; the emulator takes the connection late
        DropSyn,  // the connection request goes unanswered (full accept queue) until the delay ends
        Refuse,   // nothing listens until the delay ends: connections are refused
    };

    // Fills out with unit number index (counted from 0 per connection);
    // false ends the stream.
    using Generator = std::function<bool(uint64_t index, std::vector<uint8_t>& out)>;
    // Called on the server thread with bytes received from the client;
    // anything put into reply is sent before further stream data.
    using ReceiveHandler = std::function<void(const uint8_t* data, size_t size, std::vector<uint8_t>& reply)>;
    // Called on the server thread with the client's IPv4 address when a
    // client is taken, and with "" once it has gone; HasClient changes only
    // after the hook returned, so a waiter on it sees the hook's effect.
    using ClientHook = std::function<void(const std::string& clientAddress)>;

    EmuTcpServer();
    ~EmuTcpServer();
    EmuTcpServer(const EmuTcpServer&) = delete;
    EmuTcpServer& operator=(const EmuTcpServer&) = delete;

    // Binds address:port (port 0 picks a free one) and starts serving.
    // False with a reason in GetError when the address cannot be used.
    bool Start(const std::string& address, uint16_t port);
    void Stop();
    uint16_t GetPort() const { return port_.load(); }
    std::string GetError() const;

    // Sources; each connection streams the source from its start.
    // repeat 0 repeats for ever.
    void SetBytes(std::vector<uint8_t> bytes, uint64_t repeat = 1);
    // count 0: until the generator returns false.
    void SetGenerator(Generator generator, uint64_t count = 0);
    void ClearSource();
    // Units (one pass of the byte sequence, one generated unit) per second;
    // 0 = as fast as possible.
    void SetUnitRate(double unitsPerSecond);
    // Bytes per second; 0 = as fast as possible.
    void SetByteRate(double bytesPerSecond);
    // Close the connection once the source is exhausted (default: keep it).
    void SetCloseAtEnd(bool close);

    // Applies from the next connection on (0 = no delay); 0 also ends a
    // delay in progress at once.
    void SetAcceptDelay(int milliseconds, DelayKind kind);
    // A stalled connection neither sends nor reads (the client's sends then
    // back up), but stays open.
    void SetStalled(bool stalled);
    // Closes the current connection; reset sends RST instead of FIN.
    void CloseClient(bool reset = false);

    void SetReceiveHandler(ReceiveHandler handler);
    void SetClientHook(ClientHook hook);
    // Output queued on the script goes out after replies, in its segment
    // size, and reading follows its pace; from the next connection on.
    void SetScriptedIo(std::shared_ptr<EmuScriptedIo> script);

    bool HasClient() const { return hasClient_.load(); }
    bool WaitForClient(int timeoutMs) const;
    // Waits until the current connection's source is exhausted.
    bool WaitForStreamEnd(int timeoutMs) const;
    bool WaitForReceived(uint64_t bytes, int timeoutMs) const;
    uint64_t GetAcceptCount() const { return accepts_.load(); }
    // Client connections taken so far, plus one when a client's connection
    // is established but not taken yet (the accept queue is not empty):
    // the connections a client has made, as far as it can tell. Equals the
    // accept count once the server has set the last one up.
    uint64_t GetArrivedCount() const;
    uint64_t GetBytesSent() const { return bytesSent_.load(); }
    uint64_t GetUnitsSent() const { return unitsSent_.load(); }
    uint64_t GetBytesReceived() const { return bytesReceived_.load(); }
    // The first bytes received since the last ClearReceived (up to 64 MiB).
    std::vector<uint8_t> GetReceived() const;
    void ClearReceived();

private:
    struct Source {
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        uint64_t repeat = 1;
        Generator generator;
        uint64_t count = 0;
    };

    void Run();
    bool OpenListener();
    void CloseListener();
    bool WaitForDelay(int milliseconds);
    // As WaitForDelay; also ends when the accept delay is set to 0.
    bool WaitForAcceptDelay(int milliseconds);
    void Serve(int fd);
    bool NextUnit(Source& source, uint64_t index, std::vector<uint8_t>& scratch,
                  const uint8_t*& data, size_t& size);
    void Notify();
    void SetReady();

    std::string address_;
    std::atomic<uint16_t> port_{0};
    int listener_ = -1;  // changed under listenerMutex_; read by the server thread freely
    mutable std::mutex listenerMutex_;
    std::atomic<bool> fillerQueued_{false};  // the DropSyn filler waits in the accept queue
    std::atomic<uint64_t> taken_{0};  // clients accepted (accepts_ follows once each is set up)
    std::thread thread_;
    std::atomic<bool> running_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string error_;
    Source source_;
    double unitRate_ = 0;
    double byteRate_ = 0;
    bool closeAtEnd_ = false;
    int delayMs_ = 0;
    DelayKind delayKind_ = DelayKind::Backlog;
    ReceiveHandler handler_;
    ClientHook clientHook_;
    std::shared_ptr<EmuScriptedIo> script_;
    std::vector<uint8_t> received_;
    bool streamEnded_ = false;
    bool ready_ = false;  // the first connection will meet the configured delay

    std::atomic<bool> stalled_{false};
    std::atomic<int> closeRequest_{0};  // 0 none, 1 close, 2 reset
    std::atomic<bool> hasClient_{false};
    std::atomic<uint64_t> accepts_{0};
    std::atomic<uint64_t> bytesSent_{0};
    std::atomic<uint64_t> unitsSent_{0};
    std::atomic<uint64_t> bytesReceived_{0};
};
