// Set-up shared by the control-path round-trip benchmarks: the plain blocking
// client they measure against, the wait for the own-protocol engine's
// connection, and the median and p99 of the samples.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "sdk/stream/QurNetworkEngine.h"

namespace control_round_trip {

using Clock = std::chrono::steady_clock;

struct Percentiles {
    double median = 0;
    double p99 = 0;
};

inline Percentiles Summarise(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    if (us.empty())
        return {};
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// A blocking loopback client without Nagle's delay; -1 when it cannot connect.
inline int ConnectPlain(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// An own-protocol engine with a ring large enough for the run.
inline std::shared_ptr<QurNetworkEngine> MakeEngine()
{
    QurNetworkEngine::Options options;
    options.rawRingSize = 64 << 20;
    auto engine = std::make_shared<QurNetworkEngine>(options);
    engine->Init();
    return engine;
}

// True once the engine's socket is up, false after patience.
inline bool WaitConnected(const QurNetworkEngine& engine, std::chrono::seconds patience)
{
    const auto deadline = Clock::now() + patience;
    while (!engine.IsConnected() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return engine.IsConnected();
}

}  // namespace control_round_trip
