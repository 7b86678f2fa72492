#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/sensor-emulator/EmuUdpResponder.h"
#include "tools/sensor-emulator/NetNamespace.h"

// Emulated sensors as a network sees them, on one card of a network
// namespace (the sensor side of a NetnsPair): each sensor owns its address
// on that card and, when it has one, a web server on TCP port 80 there; one
// EmuUdpResponder answers discovery and network configuration for all.
//
// A configuration that a sensor accepts moves it before the answer leaves:
// its address leaves the card (unless another sensor still uses it), the
// new one is added, the web server follows, and the next discovery answer
// advertises the new values.
// What a sensor answers to a configuration is set per sensor
// (SetConfigOutcome); so are its authentication flag and in-use text (its
// identity, SetIdentity).
//
//   NetnsPair rig(config);
//   EmuSensorNetwork sensors(rig.Sensor(), NetnsPair::SensorDevice);
//   sensors.AddSensor(sensor);           // before or after Start
//   sensors.Start();                     // check, GetError
class EmuSensorNetwork {
public:
    // The answer to a configuration request.
    enum class Outcome { Ok, Busy, Error, NotAuthorized, NoAnswer };

    EmuSensorNetwork(NetNamespace& ns, const std::string& device);
    ~EmuSensorNetwork();
    EmuSensorNetwork(const EmuSensorNetwork&) = delete;
    EmuSensorNetwork& operator=(const EmuSensorNetwork&) = delete;

    // Puts the sensor on the card (its address with the prefix of its mask)
    // and starts its web server when `web`; -1 with GetError when that
    // fails. Returns the sensor's index.
    int AddSensor(const EmuUdpResponder::Sensor& sensor, bool web = true);
    // Starts the UDP service in the namespace; false with GetError.
    bool Start();
    std::string GetError() const;

    EmuUdpResponder& Responder() { return responder_; }
    // The credential configuration requests must carry.
    void SetCredential(const std::string& credential) { responder_.SetCredential(credential); }
    void SetConfigOutcome(int index, Outcome outcome);
    // Changes what discovery reports (authentication, in-use text, name...);
    // the address stays where it is.
    void SetIdentity(int index, const EmuUdpResponder::Identity& identity);
    EmuUdpResponder::Identity GetIdentity(int index) const { return responder_.GetSensor(index).identity; }

    // The configuration requests ("action" "SET") handled so far, as text.
    std::vector<std::string> ConfigurationRequests() const;
    // Waits until at least `count` were handled; false after timeoutMs.
    bool WaitForConfigurationRequests(size_t count, int timeoutMs) const;
    // Whether the address is on the card now.
    bool HasAddress(const std::string& ip) const;
    // Whether a web server listens on port 80 at the address now.
    bool HasWebServer(const std::string& ip) const;

private:
    struct Web;
    struct Placement {
        std::string ip;
        int prefix = 0;
        bool web = false;
    };

    // Under mutex_: makes the card's addresses and the web servers those of
    // the placements.
    bool SyncLocked();
    void OnMoved(const EmuUdpResponder::Identity& before, const EmuUdpResponder::Identity& after);

    NetNamespace& ns_;
    std::string device_;
    EmuUdpResponder responder_;

    mutable std::mutex mutex_;
    std::vector<Placement> placements_;         // by sensor index
    std::map<std::string, int> addresses_;      // ip -> prefix, as on the card
    std::map<std::string, std::unique_ptr<Web>> webs_;  // ip -> listener
    std::string error_;
};
