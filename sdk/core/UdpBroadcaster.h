#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One request/answer exchange with the sensors' UDP service (port 33001):
// one broadcast socket per local IPv4 address (the interface named "lo" left
// out), one request sent to 255.255.255.255 on all of them, and every
// datagram that comes back within one second collected as raw text. Answers
// are not parsed here. Messages go to standard error.
//
// Use: construct, OpenSockets, exactly one request, destroy.
class UdpBroadcaster {
public:
    static constexpr int MaxSockets = 20;
    static constexpr uint16_t SensorPort = 33001;
    static constexpr size_t ReceiveBufferSize = 8192;

    UdpBroadcaster();
    ~UdpBroadcaster();
    UdpBroadcaster(const UdpBroadcaster&) = delete;
    UdpBroadcaster& operator=(const UdpBroadcaster&) = delete;

    // One socket per usable local IPv4 address, at most MaxSockets (further
    // addresses are ignored with one message). An address whose socket
    // cannot be made or bound is skipped with a message. True when at least
    // one socket is open.
    bool OpenSockets();

    // Sends request on every open socket and appends each datagram that
    // arrives within the collection window, in arrival order. A socket whose
    // send fails is skipped with a message; false when no socket could send,
    // or when waiting or receiving failed (answers so far stay appended).
    bool SendAndCollect(const std::string& request, std::vector<std::string>& answers);

    bool RequestDeviceDetails(std::vector<std::string>& answers);
    // None of the texts may be null. credential goes into both credential
    // fields; neither it nor the request is ever written anywhere.
    bool RequestNetworkConfiguration(std::vector<std::string>& answers, const char* articleNumber,
                                     const char* serialNumber, const char* ip, const char* mask,
                                     const char* gateway, const char* userDefinedName,
                                     const std::string& credential);

    void CloseSockets();
    int GetSocketCount() const { return count_; }

    // The older XML form of network configuration; sends once on every
    // socket and reads no answer.
    bool BroadcastDeviceSetNetwork(const char* mac);

    // The request texts for a given id (the monotonic clock in milliseconds).
    static std::string BuildDeviceDetailsRequest(int64_t id);
    static std::string BuildNetworkConfigurationRequest(int64_t id, const char* articleNumber,
                                                        const char* serialNumber, const char* ip,
                                                        const char* mask, const char* gateway,
                                                        const char* userDefinedName,
                                                        const std::string& credential);
    // The contents of a JSON string holding text (quotes, backslashes and
    // control characters escaped; invalid UTF-8 replaced).
    static std::string JsonEscape(const std::string& text);

private:
    int sockets_[MaxSockets];
    int count_ = 0;
};
