#include "sdk/stream/QurEthProtoDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <exception>

#include "sdk/foundation/SdkLogger.h"
#include "sdk/foundation/SteadyClock.h"
#include "sdk/stream/RingOverwriteScope.h"

namespace {
std::string RingName(const std::string& name, const void* object)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%08" PRIxPTR, reinterpret_cast<uintptr_t>(object));
    return name + "_" + digits;
}
}  // namespace

QurEthProtoDevice::QurEthProtoDevice(const std::string& name, std::shared_ptr<RingRegistry> registry,
                                     int32_t rawRingSize)
    : logger_(&SdkLogger::Instance()), rawRingSize_(rawRingSize), registry_(std::move(registry))
{
    rawRing_ = std::make_shared<RingBufferRAW>(RingName(name, this), registry_);
    errno = 0;
    if (rawRingSize_ <= 0 || rawRing_->Create(static_cast<uint32_t>(rawRingSize_), 1) != 0) {
        logger_->Log(SdkLogger::LevelError, "Failed create RAW ring buffer %s (errno = %d)",
                     rawRing_->GetName().c_str(), errno);
        return;
    }
    // Receives of at most a quarter ring keep readers that lag less than
    // three quarters of a ring trustworthy (RingBuffer::CheckIntact).
    rawRing_->SetWriteBlockLimit(std::min<uint32_t>(MaxReceiveBlock, rawRing_->GetSize() / 4));
}

QurEthProtoDevice::~QurEthProtoDevice()
{
    // Owners stop the device first; a thread still joinable here (one that
    // ended by itself and was never stopped) would end the process when the
    // std::thread is destroyed, and a running one would use a dead object.
    if (thread_.joinable())
        Stop();
}

void QurEthProtoDevice::SetHost(const std::string& host)
{
    std::lock_guard<std::mutex> lock(configMutex_);
    host_ = host;
}

void QurEthProtoDevice::SetPort(uint16_t port)
{
    std::lock_guard<std::mutex> lock(configMutex_);
    port_ = port;
}

void QurEthProtoDevice::Start()
{
    std::lock_guard<std::mutex> control(controlMutex_);
    if (active_.load())
        return;
    // A thread that ended by itself (its connection closed) is still joinable.
    if (thread_.joinable())
        thread_.join();
    running_.store(true);
    connected_.store(false);
    active_.store(true);
    try {
        thread_ = std::thread(&QurEthProtoDevice::ReceiveThread, this);
        pthread_setname_np(thread_.native_handle(), "qtl-receive");
    } catch (const std::exception& e) {
        // Out of threads: report it and stay stopped rather than throw into
        // the consumer's process.
        running_.store(false);
        active_.store(false);
        logger_->Log(SdkLogger::LevelError, "Failed start receive thread: %s", e.what());
    }
}

void QurEthProtoDevice::Stop()
{
    std::lock_guard<std::mutex> control(controlMutex_);
    {
        // Under the wait mutex, so the thread cannot miss the wake-up between
        // its test of running_ and its wait.
        std::lock_guard<std::mutex> lock(waitMutex_);
        running_.store(false);
    }
    wakeUp_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void QurEthProtoDevice::ReceiveThread()
{
    active_.store(true);
    logger_->LogInfo("Start receive process");
    {
        std::lock_guard<std::mutex> lock(configMutex_);
        threadHost_ = host_;
        threadPort_ = port_;
    }
    in_addr address{};
    if (threadHost_.empty() || inet_pton(AF_INET, threadHost_.c_str(), &address) != 1) {
        // Not an address that a retry could ever reach.
        logger_->Log(SdkLogger::LevelError, "Invalid sensor address \"%s\": not connecting", threadHost_.c_str());
        running_.store(false);
    } else if (!rawRing_->IsValid()) {
        logger_->LogError("No raw ring buffer to receive into: not connecting");
        running_.store(false);
    }

    while (running_.load()) {
        if (!CreateSocket()) {
            logger_->LogError("Failed init socket");
        } else {
            SetSocketOptions();
            connectAttempts_.fetch_add(1);
            if (!ConnectSocket(address.s_addr, threadPort_)) {
                logger_->LogError("Failed connect to scanner");
            } else {
                connected_.store(true);
                rawRing_->BeginWrite(writePtr_, writeSpace_);
                rawRing_->PrepareAhead(PrepareAheadBytes);
                logger_->LogInfo("Connected to scanner " + threadHost_ + ":" + std::to_string(threadPort_) +
                                 " SUCCESS");
                while (running_.load() && ReceiveStep()) {
                }
                rawRing_->EndWrite();
                // An established connection that ends is not resumed.
                running_.store(false);
            }
        }
        CloseSocket();
        connected_.store(false);
        if (!running_.load())
            break;
        std::unique_lock<std::mutex> lock(waitMutex_);
        wakeUp_.wait_for(lock, std::chrono::milliseconds(ReconnectWaitMs), [this] { return !running_.load(); });
    }
    logger_->LogInfo("Finish receive process");
    active_.store(false);
}

bool QurEthProtoDevice::CreateSocket()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        logger_->Log(SdkLogger::LevelError, "Failed create TCP socket (errno %d) ", errno);
        return false;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        logger_->Log(SdkLogger::LevelError, "Can't bind socket (errno %d) ", errno);
        close(fd);
        return false;
    }
    SetNonBlocking(fd);
    socket_.store(fd);
    return true;
}

void QurEthProtoDevice::SetSocketOptions()
{
    const int fd = socket_.load();
    timeval receive{ReceiveTimeoutMs / 1000, (ReceiveTimeoutMs % 1000) * 1000};
    timeval send{ConnectTimeoutMs / 1000, (ConnectTimeoutMs % 1000) * 1000};
    const int buffer = ReceiveBufferBytes;
    const int one = 1;
    const int idle = KeepAliveIdleS, count = KeepAliveCount, interval = KeepAliveIntervalS;
    // Failures are not fatal: the connection works with the defaults.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

bool QurEthProtoDevice::ConnectSocket(uint32_t address, uint16_t port)
{
    const int fd = socket_.load();
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    peer.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;  // the caller closes the socket
    const int64_t deadline = GetSteadyClockMs() + ConnectTimeoutMs;
    while (running_.load()) {
        const int64_t remaining = deadline - GetSteadyClockMs();
        if (remaining <= 0)
            break;
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(PollStepMs, remaining)));
        if (ready <= 0)
            continue;  // time step over, or interrupted
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return false;
        return error == 0;
    }
    return false;
}

bool QurEthProtoDevice::ReceiveStep()
{
    const int fd = socket_.load();
    ssize_t n;
    {
        [[maybe_unused]] RingOverwriteScope overwrite;
        n = recv(fd, writePtr_, writeSpace_, 0);
    }
    if (n > 0) {
        uint32_t count = static_cast<uint32_t>(n);
        // The commit also wakes a decoder waiting for these bytes, so it
        // starts on them now, not at the end of its timed sleep.
        rawRing_->CommitWrite(writePtr_, count);  // count: committed in, next space out
        writeSpace_ = count;
        rawRing_->PrepareAhead(PrepareAheadBytes);
        return true;
    }
    if (n == 0) {
        logger_->Log(SdkLogger::LevelInfo, "ip: %s port: %s closed connection, error: %d", threadHost_.c_str(),
                     std::to_string(threadPort_).c_str(), errno);
        return false;
    }
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        logger_->Log(SdkLogger::LevelInfo, "Failed receive data (errno %d) ", errno);
        return false;
    }
    // Nothing to read: wait one step, so that Stop is seen in time.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, PollStepMs) < 0 && errno != EINTR) {
        logger_->Log(SdkLogger::LevelInfo, "Failed select data (errno %d) ", errno);
        return false;
    }
    return true;
}

void QurEthProtoDevice::CloseSocket()
{
    const int fd = socket_.load();
    if (fd < 0)
        return;
    // Shutting down first ends a Send waiting on this socket, so the lock
    // below is not held for a whole send time-out. With the descriptor gone
    // first, new Sends return without the lock: a thread sending in a loop
    // cannot keep this one from taking it.
    shutdown(fd, SHUT_RDWR);
    socket_.store(-1);
    std::lock_guard<std::mutex> lock(sendMutex_);
    close(fd);
}

bool QurEthProtoDevice::SetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void QurEthProtoDevice::DropConnection()
{
    // Under the send mutex the descriptor cannot be closed (and reused)
    // between reading it and shutting it down.
    std::lock_guard<std::mutex> lock(sendMutex_);
    const int fd = socket_.load();
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

int QurEthProtoDevice::Send(const void* bytes, uint32_t length)
{
    if (length == 0)
        return 0;
    if (bytes == nullptr || length > static_cast<uint32_t>(INT_MAX))
        return -1;
    if (socket_.load() < 0)
        return -1;  // checked again under the lock
    std::lock_guard<std::mutex> lock(sendMutex_);
    const int fd = socket_.load();
    if (fd < 0 || !connected_.load())
        return -1;
    const auto* p = static_cast<const uint8_t*>(bytes);
    const int64_t deadline = GetSteadyClockMs() + ConnectTimeoutMs;
    uint32_t sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL: a peer that has gone must not raise SIGPIPE in the
        // consumer's process.
        const ssize_t n = send(fd, p + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        const int64_t remaining = deadline - GetSteadyClockMs();
        if (remaining <= 0) {
            logger_->Log(SdkLogger::LevelWarn, "Send timed out after %u of %u bytes", sent, length);
            return -1;
        }
        pollfd w{fd, POLLOUT, 0};
        poll(&w, 1, static_cast<int>(remaining));
    }
    return static_cast<int>(sent);
}
