/*
 * Runs one background thread that binds an IPv4 port, may delay taking each connection in one of
 * three ways, and then serves one client at a time until it leaves, is closed or the server stops.
 * Run owns the accept side and hands each accepted socket to Serve. Serve uses a single poll loop
 * to send paced stream units, handler replies and scripted output, and to record what the client
 * sends. Settings and results pass between the caller and the thread under mutex_, with changed_
 * as the one condition variable behind every wait. listener_ and the taken count are guarded by
 * listenerMutex_ instead, and Stop joins the thread before closing the listener.
 */
#include "tools/sensor-emulator/EmuTcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "tools/sensor-emulator/EmuScriptedIo.h"

namespace {
using Clock = std::chrono::steady_clock;

// Queue length used whenever no DropSyn delay is in force.
constexpr int Backlog = 16;
// Cap on received_ (64 MiB); bytes beyond it are counted but not stored.
constexpr size_t MaxRecorded = 64u << 20;
// Largest single send (4 MiB), whatever the byte-rate budget allows.
constexpr size_t MaxSendBlock = 4u << 20;
// Longest poll wait, so that changes to running_, stalled_ and closeRequest_ are seen within about
// 20 ms.
constexpr int IdleStepMs = 20;

// Non-blocking, so an accept4 after poll returns at once with an error instead of blocking when no
// connection is waiting.
void SetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Returns 0 if getsockname fails; it reads the kernel-chosen port after binding port 0, and the
// filler's own port.
uint16_t LocalPort(int fd)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// Returns 0 on failure; it is used only to recognise the filler among accepted connections.
uint16_t PeerPort(int fd)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// Returns an empty string if either getpeername or inet_ntop fails.
std::string PeerAddress(int fd)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    char text[INET_ADDRSTRLEN] = {};
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) == nullptr)
        return std::string();
    return text;
}
}  // namespace

EmuTcpServer::EmuTcpServer() = default;

EmuTcpServer::~EmuTcpServer()
{
    // A joinable std::thread destroyed without a join terminates the program, so the thread is
    // always joined here.
    Stop();
}

std::string EmuTcpServer::GetError() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

bool EmuTcpServer::Start(const std::string& address, uint16_t port)
{
    // A second Start while the thread still runs fails and leaves error_ unchanged.
    if (thread_.joinable())
        return false;
    in_addr parsed{};
    // The address is checked here, so OpenListener can parse it again without checking.
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = "not an IPv4 address: \"" + address + "\"";
        return false;
    }
    address_ = address;
    // Port 0 is stored as given; OpenListener replaces it with the port actually bound.
    port_.store(port);
    if (!OpenListener())
        return false;
    running_.store(true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // ready_ is cleared so the wait below waits for this thread, not an earlier one.
        ready_ = false;
    }
    thread_ = std::thread(&EmuTcpServer::Run, this);
    // Return once the first connection would meet the configured delay, so
    // a client started right after cannot slip in before it.
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns true even if the 30 s run out; Run sets ready_ at whichever delay path it takes.
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return ready_; });
    return true;
}

void EmuTcpServer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // running_ is written under mutex_, so a waiter between its predicate test and its wait
        // cannot miss the notify that follows.
        running_.store(false);
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Only after the join, because Run may close and rebind the listener up to that point.
    CloseListener();
}

// Binds the port without listening yet: connections are refused until
// Run listens.
bool EmuTcpServer::OpenListener()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    // SO_REUSEADDR lets the Refuse path rebind the same port right after closing it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_.load());
    inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = "bind " + address_ + ":" + std::to_string(port_.load()) + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    SetNonBlocking(fd);
    // After a bind to port 0, this keeps the chosen port, so a later rebind and the filler's
    // connect use the same port.
    port_.store(LocalPort(fd));
    // GetArrivedCount polls listener_ under this mutex, so it never sees a descriptor that is
    // being closed.
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listener_ = fd;
    return true;
}

void EmuTcpServer::CloseListener()
{
    std::lock_guard<std::mutex> lock(listenerMutex_);
    // It is harmless to call this more than once.
    if (listener_ >= 0)
        close(listener_);
    listener_ = -1;
}

uint64_t EmuTcpServer::GetArrivedCount() const
{
    // Under the listener mutex, which the server holds while it takes a
    // connection and counts it: a connection is either waiting or counted.
    std::lock_guard<std::mutex> lock(listenerMutex_);
    uint64_t count = taken_.load();
    // While the filler waits in the queue, a readable listener means the filler, so no client is
    // added.
    if (listener_ >= 0 && !fillerQueued_.load()) {
        pollfd p{listener_, POLLIN, 0};
        // A zero timeout only checks whether a connection is queued.
        if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0)
            ++count;
    }
    return count;
}

// Interruptible sleep: it returns false as soon as Stop runs.
bool EmuTcpServer::WaitForDelay(int milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !running_.load(); });
    return running_.load();
}

// Also returns early when SetAcceptDelay sets 0, but still returns true then, so the connection
// goes ahead.
bool EmuTcpServer::WaitForAcceptDelay(int milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                      [this] { return !running_.load() || delayMs_ == 0; });
    return running_.load();
}

// Only the first call after Start notifies; later calls return at once.
void EmuTcpServer::SetReady()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ready_)
            return;
        ready_ = true;
    }
    changed_.notify_all();
}

void EmuTcpServer::Notify()
{
    // Through the mutex, so a waiter between its test and its wait is not missed.
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
}

void EmuTcpServer::Run()
{
    // True once listen has been called on the current listener. A socket that is bound but not
    // listening refuses connections.
    bool listening = false;
    while (running_.load()) {
        int delay;
        DelayKind kind;
        {
            // Snapshot per connection cycle, so a new delay applies from the next connection.
            std::lock_guard<std::mutex> lock(mutex_);
            delay = delayMs_;
            kind = delayKind_;
        }
        // Refuse: the delay runs while the socket is bound but not listening, so connection
        // attempts are refused for its whole length.
        if (delay > 0 && kind == DelayKind::Refuse) {
            SetReady();
            if (listening) {
                // A listening socket cannot stop listening: bind afresh.
                CloseListener();
                listening = false;
                if (!OpenListener()) {
                    // Bind failed, so the loop retries every 100 ms until Stop.
                    WaitForDelay(100);
                    continue;
                }
            }
            if (!WaitForAcceptDelay(delay))
                break;
        }
        // This is reached after a failed rebind, or when no listener is open.
        if (listener_ < 0 && !OpenListener()) {
            WaitForDelay(100);
            continue;
        }
        uint16_t fillerPort = 0;
        int filler = -1;
        if (delay > 0 && kind == DelayKind::DropSyn) {
            // Fill the accept queue (backlog 0 holds one connection) with a
            // connection of our own: further requests are dropped unanswered
            // and the client keeps retransmitting.
            listen(listener_, 0);
            listening = true;
            fillerQueued_.store(true);  // not a client: GetArrivedCount ignores it
            filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in self{};
            self.sin_family = AF_INET;
            self.sin_port = htons(port_.load());
            inet_pton(AF_INET, address_.c_str(), &self.sin_addr);
            // Non-blocking connect; the poll gives the handshake up to 200 ms, so the filler fills
            // the queue before Start returns.
            connect(filler, reinterpret_cast<sockaddr*>(&self), sizeof self);
            pollfd p{filler, POLLOUT, 0};
            poll(&p, 1, 200);
            // The filler's local port is the peer port seen on the accepted side, so it identifies
            // the filler in the accept loop.
            fillerPort = LocalPort(filler);
            SetReady();
            const bool on = WaitForAcceptDelay(delay);
            // Closing our end leaves the server side in the accept queue; the loop below accepts
            // it, drops it and restores the backlog.
            close(filler);
            if (!on)
                break;
        } else if (!listening) {
            listen(listener_, Backlog);
            listening = true;
        }
        SetReady();
        int client = -1;
        // False only for a Backlog delay. The wait then starts once a connection is queued, so for
        // a 500 ms delay the client's connect succeeds at once and accept happens 500 ms later.
        bool delayed = !(delay > 0 && kind == DelayKind::Backlog);
        while (running_.load() && client < 0) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, IdleStepMs) <= 0)
                continue;
            if (!delayed) {
                // The handshake is done; the emulator takes its time.
                delayed = true;
                // The wait holds no listenerMutex_, so GetArrivedCount counts the queued client
                // during the delay.
                if (!WaitForAcceptDelay(delay))
                    break;
            }
            int fd;
            bool isFiller = false;
            {
                // Taken and counted in one step (see GetArrivedCount).
                std::lock_guard<std::mutex> lock(listenerMutex_);
                // SOCK_NONBLOCK because Serve drives the socket through poll.
                fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                isFiller = fd >= 0 && fillerPort != 0 && PeerPort(fd) == fillerPort;
                if (fd >= 0 && !isFiller)
                    taken_.fetch_add(1);
            }
            // accept4 failed (for example, the queue emptied); the loop polls again.
            if (fd < 0)
                continue;
            if (isFiller) {
                close(fd);
                fillerPort = 0;
                fillerQueued_.store(false);
                // Clients whose requests were dropped get answered on their next retransmission.
                listen(listener_, Backlog);
                continue;
            }
            // Replies to commands go out at once, not after a delayed ACK.
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            client = fd;
        }
        // The loop may have ended with the filler still queued; the normal backlog is restored
        // anyway.
        if (fillerPort != 0)
            listen(listener_, Backlog);
        fillerQueued_.store(false);
        // Serve holds this thread until the client goes; later connections meanwhile wait in the
        // queue.
        if (client >= 0)
            Serve(client);
    }
}

// data points into the shared byte sequence or into scratch, and stays valid until the next call.
bool EmuTcpServer::NextUnit(Source& source, uint64_t index, std::vector<uint8_t>& scratch,
                            const uint8_t*& data, size_t& size)
{
    if (source.bytes) {
        // index counts passes here. With repeat 3, indices 0, 1 and 2 yield the sequence and index
        // 3 ends the stream; repeat 0 has no limit.
        if (source.repeat != 0 && index >= source.repeat)
            return false;
        // An empty sequence ends the stream at once, whatever repeat says.
        if (source.bytes->empty())
            return false;
        data = source.bytes->data();
        size = source.bytes->size();
        return true;
    }
    if (source.generator) {
        if (source.count != 0 && index >= source.count)
            return false;
        scratch.clear();
        // A generator may return true with an empty unit; Serve counts that unit as sent at once.
        if (!source.generator(index, scratch))
            return false;
        data = scratch.data();
        size = scratch.size();
        return true;
    }
    // No source configured: the stream ends at once.
    return false;
}

void EmuTcpServer::Serve(int fd)
{
    Source source;
    std::shared_ptr<EmuScriptedIo> script;
    ClientHook clientHook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Snapshot: setter calls made during this connection take effect only for the next one.
        source = source_;
        script = script_;
        clientHook = clientHook_;
        // Cleared so that WaitForStreamEnd waits for this connection's stream.
        streamEnded_ = false;
    }
    if (script)
        script->OnConnect();
    // A CloseClient call made while no client was connected is discarded here.
    closeRequest_.store(0);
    // The hook runs before hasClient_ is set, as the header promises.
    if (clientHook)
        clientHook(PeerAddress(fd));
    accepts_.fetch_add(1);
    hasClient_.store(true);
    Notify();

    const Clock::time_point start = Clock::now();
    uint64_t index = 0;
    uint64_t connectionBytes = 0;
    std::vector<uint8_t> scratch;
    const uint8_t* data = nullptr;
    size_t size = 0, offset = 0;
    bool ended = false;
    std::vector<uint8_t> reply;
    size_t replyOffset = 0;
    std::vector<uint8_t> incoming(64 * 1024);
    bool linger0 = false;

    while (running_.load()) {
        // exchange consumes the request, so each CloseClient closes at most one connection.
        if (const int request = closeRequest_.exchange(0)) {
            linger0 = request == 2;
            break;
        }
        // Nothing is polled while stalled, so unread data stays in the kernel and the client's
        // sends back up.
        if (stalled_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        double unitRate, byteRate;
        bool closeAtEnd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            unitRate = unitRate_;
            byteRate = byteRate_;
            closeAtEnd = closeAtEnd_;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        int waitMs = IdleStepMs;
        // A new unit is taken only when the reply and the current unit have gone out completely.
        if (replyOffset == reply.size() && offset == size && !ended) {
            // Unit index is due at index/unitRate seconds after connecting; at 10 units/s, unit 5
            // is due at 0.5 s.
            const double due = unitRate > 0 ? static_cast<double>(index) / unitRate : 0;
            if (due <= elapsed) {
                offset = size = 0;
                if (NextUnit(source, index, scratch, data, size)) {
                    ++index;
                    // No send will complete an empty unit, so it is counted here.
                    if (size == 0)
                        unitsSent_.fetch_add(1);
                } else {
                    ended = true;
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        streamEnded_ = true;
                    }
                    Notify();
                    if (closeAtEnd)
                        break;
                }
            } else {
                // Sleeps until the unit is due, between 1 and 20 ms; 3.4 ms left gives 3.
                waitMs = std::clamp(static_cast<int>((due - elapsed) * 1000), 1, IdleStepMs);
            }
        }
        size_t readCap = incoming.size();
        if (script) {
            // The reply buffer is reset only when fully sent, so an unsent tail is kept and new
            // output is appended after it.
            if (replyOffset == reply.size()) {
                reply.clear();
                replyOffset = 0;
            }
            script->TakeDue(reply);
            waitMs = script->MsUntilNext(waitMs);
            // The script can lower the read cap to 0, which stops reading.
            readCap = std::min(readCap, script->ReadAllowance());
        }
        size_t allowance = MaxSendBlock;
        if (byteRate > 0) {
            // Budget = elapsed × rate + 64 KiB of burst − bytes sent. At 1,000,000 B/s after 0.5 s
            // with 400,000 sent, that is 165,536 bytes.
            const double budget = elapsed * byteRate + 65536.0 - static_cast<double>(connectionBytes);
            allowance = budget <= 0 ? 0 : std::min(MaxSendBlock, static_cast<size_t>(budget));
            if (allowance == 0)
                waitMs = 1;
        }
        const bool haveOutput = replyOffset < reply.size() || offset < size;
        // With no events requested, poll still reports POLLHUP and POLLERR.
        pollfd p{fd, static_cast<short>(readCap > 0 ? POLLIN : 0), 0};
        if (haveOutput && allowance > 0)
            p.events |= POLLOUT;
        if (poll(&p, 1, waitMs) <= 0)
            continue;
        // This is the only way to notice the client leaving while nothing is read.
        if (readCap == 0 && (p.revents & (POLLHUP | POLLERR)))
            break;  // not reading, and the connection is gone
        if (readCap > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = recv(fd, incoming.data(), readCap, 0);
            if (n == 0)
                break;  // the client closed
            // EAGAIN, EWOULDBLOCK and EINTR are ignored, and the loop goes on.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (n > 0) {
                ReceiveHandler handler;
                {
                    // The count rises in the same step as the bytes are
                    // recorded: a waiter that sees the count sees the bytes.
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Stores only what fits under the cap: with received_ at 64 MiB − 10 and n =
                    // 100, keep is 10, while bytesReceived_ still grows by 100.
                    const size_t keep = std::min(static_cast<size_t>(n), MaxRecorded - std::min(MaxRecorded, received_.size()));
                    received_.insert(received_.end(), incoming.data(), incoming.data() + keep);
                    bytesReceived_.fetch_add(static_cast<uint64_t>(n));
                    handler = handler_;
                }
                Notify();
                if (handler) {
                    if (replyOffset == reply.size()) {
                        reply.clear();
                        replyOffset = 0;
                    }
                    // The handler runs without mutex_ held, so it can call the setters that lock
                    // it.
                    handler(incoming.data(), static_cast<size_t>(n), reply);
                }
                if (script)
                    script->Consumed(static_cast<size_t>(n));
            }
        }
        if (p.revents & POLLOUT) {
            // Replies, including scripted output, always go out before stream data.
            const bool isReply = replyOffset < reply.size();
            const uint8_t* from = isReply ? reply.data() + replyOffset : data + offset;
            size_t length = std::min(allowance, isReply ? reply.size() - replyOffset : size - offset);
            if (script)
                length = std::min(length, script->MaxSendSize());
            // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
            // SIGPIPE.
            const ssize_t n = send(fd, from, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (n > 0) {
                connectionBytes += static_cast<uint64_t>(n);
                bytesSent_.fetch_add(static_cast<uint64_t>(n));
                if (isReply) {
                    replyOffset += static_cast<size_t>(n);
                } else {
                    offset += static_cast<size_t>(n);
                    // A unit is counted when its last byte has gone out.
                    if (offset == size)
                        unitsSent_.fetch_add(1);
                }
            }
        }
    }
    if (linger0) {
        // Lingering with a zero timeout makes close send RST instead of FIN.
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(fd);
    // The hook hears "" before hasClient_ drops, so a waiter on HasClient sees its effect.
    if (clientHook)
        clientHook(std::string());
    hasClient_.store(false);
    Notify();
}

void EmuTcpServer::SetBytes(std::vector<uint8_t> bytes, uint64_t repeat)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Each setter replaces the whole Source, so only one kind of source is active. Connections
    // copy the shared pointer, not the bytes.
    source_ = Source{};
    source_.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    source_.repeat = repeat;
}

void EmuTcpServer::SetGenerator(Generator generator, uint64_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = Source{};
    source_.generator = std::move(generator);
    source_.count = count;
}

void EmuTcpServer::ClearSource()
{
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = Source{};
}

void EmuTcpServer::SetUnitRate(double unitsPerSecond)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero or negative means as fast as possible.
    unitRate_ = unitsPerSecond > 0 ? unitsPerSecond : 0;
}

void EmuTcpServer::SetByteRate(double bytesPerSecond)
{
    std::lock_guard<std::mutex> lock(mutex_);
    byteRate_ = bytesPerSecond > 0 ? bytesPerSecond : 0;
}

void EmuTcpServer::SetCloseAtEnd(bool close)
{
    std::lock_guard<std::mutex> lock(mutex_);
    closeAtEnd_ = close;
}

void EmuTcpServer::SetAcceptDelay(int milliseconds, DelayKind kind)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A negative delay is treated as 0.
        delayMs_ = std::max(0, milliseconds);
        delayKind_ = kind;
    }
    changed_.notify_all();  // a delay set to 0 ends the one in progress
}

void EmuTcpServer::SetStalled(bool stalled)
{
    stalled_.store(stalled);
}

void EmuTcpServer::CloseClient(bool reset)
{
    // 2 asks Serve to reset the connection; Serve acts on it within one pass of its loop.
    closeRequest_.store(reset ? 2 : 1);
}

void EmuTcpServer::SetReceiveHandler(ReceiveHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

void EmuTcpServer::SetClientHook(ClientHook hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clientHook_ = std::move(hook);
}

void EmuTcpServer::SetScriptedIo(std::shared_ptr<EmuScriptedIo> script)
{
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
}

bool EmuTcpServer::WaitForClient(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns the predicate's value, so a timeout with no client gives false.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return hasClient_.load(); });
}

bool EmuTcpServer::WaitForStreamEnd(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return streamEnded_; });
}

bool EmuTcpServer::WaitForReceived(uint64_t bytes, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // bytesReceived_ keeps counting past the 64 MiB cap and is never cleared, so the threshold is
    // a total since construction.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this, bytes] { return bytesReceived_.load() >= bytes; });
}

std::vector<uint8_t> EmuTcpServer::GetReceived() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void EmuTcpServer::ClearReceived()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // bytesReceived_ is left as it is, so byte counts and stored bytes can differ after this.
    received_.clear();
}
