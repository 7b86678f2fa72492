#pragma once

#include <functional>
#include <string>
#include <vector>

// Test rig for code that must see network interfaces other than loopback
// (broadcast discovery, network-card checks) without touching the host's
// own networks. Needs root and the "ip" tool of iproute2.
//
// A NetNamespace is a fresh, named network namespace ("ip netns"): its
// name works with "ip -n NAME ..." and "ip netns exec NAME program" (for
// code that must run in a child process), and Run() executes a function
// on a thread inside it (sockets made there belong to the namespace and
// stay in it, whichever thread uses them later). The namespace is removed
// when the object dies, also when a test fails; namespaces that a crashed
// test process left behind are removed by the next one.
//
// A NetnsPair is two namespaces joined by a veth pair: a consumer side
// (device ConsumerDevice) for the code under test and a sensor side (device
// SensorDevice) for emulated sensors, with addresses from the documentation
// range 198.51.100.0/24 by default. Typical use:
//
//   NetnsPair rig;                        // check rig.Ok()
//   EmuUdpResponder sensors;              // answers on the sensor side
//   rig.Sensor().Run([&] { sensors.Start(); });
//   rig.Consumer().Run([&] { /* discover */ });
class NetNamespace {
public:
    // Why namespaces cannot be made on this machine (not root, no "ip");
    // empty when they can.
    static std::string Unavailable();
    // Removes the namespaces of test processes that are gone (done once per
    // process by the first NetNamespace).
    static void RemoveLeftovers();

    // tag: a short word that shows in the namespace's name.
    explicit NetNamespace(const std::string& tag);
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool Ok() const { return ok_; }
    // The output of the last failed step.
    const std::string& GetError() const { return error_; }
    const std::string& Name() const { return name_; }

    // Runs "ip -n NAME args..."; false (with GetError) when it fails.
    bool Ip(const std::vector<std::string>& args);
    // cidr like "198.51.100.7/24"; label like "lo:1" (empty: none).
    bool AddAddress(const std::string& cidr, const std::string& device, const std::string& label = "");
    bool RemoveAddress(const std::string& cidr, const std::string& device);

    // Runs fn on a new thread that has entered the namespace and waits for
    // it; false when the thread could not enter (fn then does not run).
    bool Run(const std::function<void()>& fn) const;

private:
    std::string name_;
    bool ok_ = false;
    std::string error_;
};

class NetnsPair {
public:
    static constexpr const char* ConsumerDevice = "qc0";
    static constexpr const char* SensorDevice = "qs0";

    struct Config {
        std::vector<std::string> consumerAddresses{"198.51.100.1/24"};
        std::vector<std::string> sensorAddresses{"198.51.100.2/24"};
    };

    NetnsPair() : NetnsPair(Config{}) {}
    explicit NetnsPair(const Config& config);

    bool Ok() const { return ok_; }
    const std::string& GetError() const { return error_; }
    NetNamespace& Consumer() { return consumer_; }
    NetNamespace& Sensor() { return sensor_; }

private:
    NetNamespace consumer_{"c"};
    NetNamespace sensor_{"s"};
    bool ok_ = false;
    std::string error_;
};

// Runs program with args (found on PATH) and waits for it; its standard
// output and error go to output when given. Answers the exit status (-1
// when it could not be started or was killed).
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// "255.255.255.0" -> 24; -1 for a mask that is not contiguous.
int MaskPrefixLength(const std::string& mask);
