/*
 * Implements the UDP exchange with the sensors: OpenSockets binds one broadcast-enabled socket per
 * non-loopback IPv4 address, SendAndCollect sends the request from each and gathers answer
 * datagrams until a one-second window closes, and the Build functions produce the JSON request
 * texts with every field escaped. Sockets live in a fixed array of MaxSockets descriptors whose
 * first count_ entries are open; unused slots hold -1. CloseSockets resets every slot to -1, so a
 * second call, as the destructor makes, closes nothing twice. Each request id is the monotonic
 * clock in milliseconds at the time of sending.
 */
#include "sdk/core/UdpBroadcaster.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "sdk/foundation/SteadyClock.h"

namespace {

constexpr const char* kBroadcastAddress = "255.255.255.255";
constexpr auto kCollectionWindow = std::chrono::seconds(1);

sockaddr_in BroadcastDestination()
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(UdpBroadcaster::SensorPort);
    inet_pton(AF_INET, kBroadcastAddress, &to.sin_addr);
    return to;
}

std::string AddressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    // INET_ADDRSTRLEN holds any dotted IPv4 text with its terminating zero.
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

std::string LocalAddressText(int fd)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Used only in messages; "?" is printed when the socket's address cannot be read.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return "?";
    return AddressText(local);
}

} // namespace

UdpBroadcaster::UdpBroadcaster()
{
    // -1 marks a free slot; CloseSockets relies on it to skip entries never opened.
    for (int& fd : sockets_)
        fd = -1;
}

UdpBroadcaster::~UdpBroadcaster()
{
    CloseSockets();
}

void UdpBroadcaster::CloseSockets()
{
    for (int& fd : sockets_) {
        if (fd != -1)
            ::close(fd);
        fd = -1;
    }
}

bool UdpBroadcaster::OpenSockets()
{
    // Each call starts over: sockets of an earlier call are closed and count_ restarts at 0.
    CloseSockets();
    count_ = 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;

    bool limitReported = false;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Entries without an address, and IPv6 or other families, are passed over.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if (entry->ifa_name != nullptr && std::strcmp(entry->ifa_name, "lo") == 0)
            continue;
        // Once all MaxSockets slots are taken, remaining addresses are dropped; limitReported
        // keeps it to a single message.
        if (count_ == MaxSockets) {
            if (!limitReported)
                std::fprintf(stderr, "More than %d local IPv4 addresses: the further addresses are not used for the broadcast\n",
                             MaxSockets);
            limitReported = true;
            continue;
        }

        // Each failure skips only this address: one unusable interface must
        // not hide the sensors behind the others.
        sockaddr_in local = *reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        // Port 0 lets the system choose a free port, so each socket sends from its own interface
        // address and answers come back to that socket.
        local.sin_port = 0;
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) {
            std::fprintf(stderr, "socket() failed with error code%d for %s\n", errno, AddressText(local).c_str());
            continue;
        }
        int on = 1;
        // SO_BROADCAST is required before sendto may target the broadcast address.
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            std::fprintf(stderr, "setsockopt failed\n");
            ::close(fd);
            continue;
        }
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            std::fprintf(stderr, "Bruvik scan socket bind failed\n");
            ::close(fd);
            continue;
        }
        sockets_[count_++] = fd;
    }
    freeifaddrs(list);
    // Example: one Ethernet address plus loopback gives count_ 1 and true; loopback alone gives
    // false.
    return count_ != 0;
}

bool UdpBroadcaster::SendAndCollect(const std::string& request, std::vector<std::string>& answers)
{
    const sockaddr_in to = BroadcastDestination();
    // The request ends at its first NUL, as a C text would.
    const size_t length = std::strlen(request.c_str());
    // Holds only the sockets whose send succeeded, in socket order; sent counts them and bounds
    // every poll.
    pollfd waiting[MaxSockets];
    nfds_t sent = 0;
    for (int i = 0; i < count_; ++i) {
        ssize_t n = ::sendto(sockets_[i], request.data(), length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n < 0) {
            std::fprintf(stderr, "Broadcast from %s failed with error code%d\n", LocalAddressText(sockets_[i]).c_str(), errno);
            continue;
        }
        waiting[sent].fd = sockets_[i];
        waiting[sent].events = POLLIN;
        waiting[sent].revents = 0;
        ++sent;
    }
    if (sent == 0)
        return false;

    // poll, not select: descriptor numbers of 1024 and above are common in
    // the processes that load us. The window is one second from the sends,
    // however many answers come.
    const auto deadline = std::chrono::steady_clock::now() + kCollectionWindow;
    char buffer[ReceiveBufferSize];
    for (;;) {
        // Rounding up turns a remainder of 0.4 ms into a 1 ms poll instead of 0, which would end
        // the window early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        // poll answers 0 when the time runs out, which ends the collection normally with true.
        int ready = ::poll(waiting, sent, static_cast<int>(left.count()));
        if (ready < 0) {
            // A signal restarts the wait with the time left, not a fresh second.
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "Error in connection or timeout\n");
            return false;
        }
        if (ready == 0)
            return true;
        for (nfds_t i = 0; i < sent; ++i) {
            if (waiting[i].revents == 0)
                continue;
            // Zeroed each time so strnlen below never counts bytes of an earlier datagram.
            std::memset(buffer, 0, sizeof buffer);
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // MSG_DONTWAIT keeps a readiness that has vanished from blocking the loop. One
            // datagram per ready socket is read per pass; further ones stay queued and wake the
            // next poll.
            ssize_t n = ::recvfrom(waiting[i].fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    continue;
                std::fprintf(stderr, "recvfrom() failed with error code%d\n", errno);
                return false;
            }
            // Empty datagrams are dropped.
            if (n == 0)
                continue;
            // A longer datagram arrives cut to the buffer; a NUL ends the text.
            answers.emplace_back(buffer, strnlen(buffer, static_cast<size_t>(n)));
        }
    }
}

std::string UdpBroadcaster::JsonEscape(const std::string& text)
{
    // Dumping a JSON string yields it in quotes with escapes; the replace handler puts U+FFFD in
    // place of invalid UTF-8 instead of throwing. Example: a"b dumps as "a\"b" and is returned as
    // a\"b.
    const std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The dump always has both quotes, so removing the first and last character leaves just the
    // escaped contents.
    return quoted.substr(1, quoted.size() - 2);
}

std::string UdpBroadcaster::BuildDeviceDetailsRequest(int64_t id)
{
    return "{\"action\":\"GET\",\"id\":\"" + std::to_string(id) + "\",\"parameters\":{\"deviceDetails\":null}}";
}

std::string UdpBroadcaster::BuildNetworkConfigurationRequest(int64_t id, const char* articleNumber,
                                                             const char* serialNumber, const char* ip,
                                                             const char* mask, const char* gateway,
                                                             const char* userDefinedName,
                                                             const std::string& credential)
{
    // Escaped once and placed in both credential fields.
    const std::string secret = JsonEscape(credential);
    std::string text;
    text.reserve(512);
    text += "{\"action\":\"SET\",\"articleNumber\":\"";
    text += JsonEscape(articleNumber);
    text += "\",\"serialNumber\":\"";
    text += JsonEscape(serialNumber);
    text += "\",\"id\":\"";
    text += std::to_string(id);
    text += "\",\"parameters\":{\"configuration\":{\"network\":{\"gateway\":\"";
    text += JsonEscape(gateway);
    text += "\",\"ip\":\"";
    text += JsonEscape(ip);
    text += "\",\"mask\":\"";
    text += JsonEscape(mask);
    text += "\",\"method\":\"PERSISTENT_IP\",\"nic_name\":\"\"},\"userDefinedName\":\"";
    text += JsonEscape(userDefinedName);
    text += "\"},\"credentials\":{\"password\":\"";
    text += secret;
    text += "\\n\",\"username\":\"";
    text += secret;
    text += "\\n\"}}}";
    return text;
}

bool UdpBroadcaster::RequestDeviceDetails(std::vector<std::string>& answers)
{
    // Each call takes a fresh id from the steady clock in milliseconds.
    return SendAndCollect(BuildDeviceDetailsRequest(GetSteadyClockMs()), answers);
}

bool UdpBroadcaster::RequestNetworkConfiguration(std::vector<std::string>& answers, const char* articleNumber,
                                                 const char* serialNumber, const char* ip, const char* mask,
                                                 const char* gateway, const char* userDefinedName,
                                                 const std::string& credential)
{
    return SendAndCollect(BuildNetworkConfigurationRequest(GetSteadyClockMs(), articleNumber, serialNumber, ip, mask,
                                                           gateway, userDefinedName, credential),
                          answers);
}

bool UdpBroadcaster::BroadcastDeviceSetNetwork(const char* mac)
{
    if (mac == nullptr)
        return false;
    const std::string text = std::string("<Broadcast DIR=\" Request \" CMD=\" Device_SetNetwork \" ETHADDR=\"") + mac +
                             "\" IPADDR=\" 192.168.100.1 \" GATEWAYIP=\" 192.168.100.154 \" NETMASK=\" 255.255.255.0 \" />";
    const sockaddr_in to = BroadcastDestination();
    for (int i = 0; i < count_; ++i) {
        // Stops at the first failing socket; sockets after it are not sent to.
        if (::sendto(sockets_[i], text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
            return false;
    }
    // With no open sockets nothing is sent and the answer is still true.
    return true;
}
