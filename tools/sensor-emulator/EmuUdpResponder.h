#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The sensors' UDP service (port 33001) for any number of emulated sensors
// behind one socket: a discovery request ("action" "GET") is answered once
// per sensor, a network configuration ("action" "SET") only by the sensor
// whose article and serial number it names. Answers go by unicast to the
// request's source address and port. Answer shapes are set per sensor,
// including broken ones, to check the SDK's handling of them.
class EmuUdpResponder {
public:
    static constexpr uint16_t DefaultPort = 33001;

    struct Identity {
        std::string serialNumber = "70001";
        std::string articleNumber = "kqrt1001";
        std::string mac = "02:00:00:00:00:01";
        std::string deviceType = "3D Sensor";
        std::string firmwareVersion = "2.4.1";
        std::string hardwareVersion = "B";
        std::string userDefinedName = "emulated";
        std::string qurappConnectedTo = "None";
        std::string ip = "198.51.100.2";
        std::string mask = "255.255.255.0";
        std::string gateway = "198.51.100.254";
        bool authentication = false;
        std::string state = "READY";  // empty: no "deviceStatus" member
    };

    // How the discovery answer of a sensor looks.
    enum class Discovery {
        Normal,
        Silent,              // no answer
        MalformedJson,       // cut off in the middle
        DeviceTypeNumber,    // "deviceType": 5
        SerialNumberNumber,  // "serialNumber": 12
        AuthenticationText,  // "authentication": "true"
        Empty,               // a datagram of 0 bytes
        NulInMiddle,         // the answer, a NUL byte, then junk
        Oversized,           // the answer padded beyond 8192 bytes
    };

    // Whether an answer carries a member naming the request or the sensor.
    enum class Tag { Echo, Omit, Other };

    // One datagram answering a network configuration.
    struct ConfigAnswer {
        std::string configuration = "\"OK\"";  // the outcome text
        std::string raw;                       // when not empty, sent as it is instead
        Tag id = Tag::Echo;
        Tag serialNumber = Tag::Omit;
    };

    struct Sensor {
        Identity identity;
        Discovery discovery = Discovery::Normal;
        // Sent in order to an authorised request; empty: no answer at all.
        std::vector<ConfigAnswer> configAnswers{ConfigAnswer{}};
    };

    // Called on the responder thread after the sensor took a new network
    // configuration (an answer "\"OK\"" was sent): before holds the old
    // identity, after the new one, which discovery advertises from now on.
    using AddressMover = std::function<void(const Identity& before, const Identity& after)>;

    EmuUdpResponder() = default;
    ~EmuUdpResponder();
    EmuUdpResponder(const EmuUdpResponder&) = delete;
    EmuUdpResponder& operator=(const EmuUdpResponder&) = delete;

    // Binds address:port (the socket belongs to the calling thread's network
    // namespace) and starts answering. False with GetError on failure.
    // shared: other responders may bind the same address and port, and each
    // gets its own copy of a broadcast (emulated sensors side by side on one
    // network, each answering for itself).
    bool Start(const std::string& address = "0.0.0.0", uint16_t port = DefaultPort, bool shared = false);
    void Stop();
    std::string GetError() const;

    // Returns the sensor's index.
    int AddSensor(const Sensor& sensor);
    void SetSensor(int index, const Sensor& sensor);
    Sensor GetSensor(int index) const;
    // What the sensor's discovery answer names as the application connected
    // to it; the rest of the sensor stays as it is.
    void SetConnectedTo(int index, const std::string& application);
    // The credential that configuration requests must carry (each credential
    // field holds it followed by a line feed). A wrong one is answered with
    // "\"NOT_AUTHORIZED\"".
    void SetCredential(const std::string& credential);
    void SetAddressMover(AddressMover mover);
    // Moves a sensor before its answer leaves instead of after it, so that
    // the sensor is at its new address by the time the requester has its
    // answer (for tests that look there at once).
    void SetMoveBeforeAnswer(bool first);

    // Every request datagram received so far, as text.
    std::vector<std::string> GetRequests() const;
    bool WaitForRequests(size_t count, int timeoutMs) const;

private:
    struct Outgoing {
        std::string bytes;
    };

    void Run();
    void Handle(const std::string& request, std::vector<Outgoing>& out, std::vector<std::pair<Identity, Identity>>& moves);
    static std::string DiscoveryAnswer(const Sensor& sensor, const std::string& id);

    int socket_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable received_;
    std::vector<Sensor> sensors_;
    std::string credential_;
    AddressMover mover_;
    bool moveFirst_ = false;
    std::vector<std::string> requests_;
    std::string error_;
};
