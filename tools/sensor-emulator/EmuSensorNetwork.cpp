/*
 * Places emulated sensors on one card of a network namespace. Each sensor has a Placement
 * (address, prefix, web flag) in the same order as the responder's sensors. SyncLocked makes the
 * card's addresses and the port-80 listeners match the placements: it drops unwanted listeners,
 * then unwanted addresses, then adds missing addresses and their listeners. AddSensor and OnMoved,
 * the responder's address-move callback, both change placements and sync under mutex_. Outcomes
 * and identities are edited by copying a sensor out of the responder, changing it and writing it
 * back.
 */
#include "tools/sensor-emulator/EmuSensorNetwork.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

// A sensor's web server: a listening socket on port 80 of one address.
// Connections are taken from the queue and closed whenever the network
// changes; a probe needs nothing more than the handshake.
struct EmuSensorNetwork::Web {
    // Listening socket, -1 until created; the destructor closes it, so erasing a Web from webs_
    // stops that listener.
    int fd = -1;

    ~Web()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // The socket is nonblocking, so accept4 fails once the backlog is empty and the loop ends;
    // each pending connection is closed at once.
    void Drain() const
    {
        for (int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); c >= 0;
             c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC))
            ::close(c);
    }
};

EmuSensorNetwork::EmuSensorNetwork(NetNamespace& ns, const std::string& device) : ns_(ns), device_(device)
{
    // Without this, removing a sensor's address that happens to be the
    // subnet's primary one takes the other sensors' addresses along.
    ns_.Run([&] {
        // Written inside the namespace, so this sets the device's flag in that namespace, not the
        // host's.
        std::ofstream("/proc/sys/net/ipv4/conf/" + device_ + "/promote_secondaries") << "1\n";
    });
    // Whoever got the answer finds the sensor at its new address at once.
    responder_.SetMoveBeforeAnswer(true);
    // OnMoved takes mutex_ and resyncs, so the card and the listeners follow the new address.
    responder_.SetAddressMover([this](const EmuUdpResponder::Identity& before, const EmuUdpResponder::Identity& after) {
        OnMoved(before, after);
    });
}

// The responder stops first so no move callback can resync while teardown runs; listeners then
// close before their addresses are removed.
EmuSensorNetwork::~EmuSensorNetwork()
{
    responder_.Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    webs_.clear();
    for (const auto& [ip, prefix] : addresses_)
        ns_.RemoveAddress(ip + "/" + std::to_string(prefix), device_);
}

int EmuSensorNetwork::AddSensor(const EmuUdpResponder::Sensor& sensor, bool web)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative prefix rejects the sensor before anything is added, so placements_ and the
    // responder's sensors stay aligned.
    const int prefix = MaskPrefixLength(sensor.identity.mask);
    if (prefix < 0) {
        error_ = "the sensor's mask is not a mask: " + sensor.identity.mask;
        return -1;
    }
    // Placements are pushed in the same order as sensors are added to the responder; OnMoved
    // relies on this when it reads responder sensor i for placement i.
    placements_.push_back({sensor.identity.ip, prefix, web});
    const int index = responder_.AddSensor(sensor);
    // When the sync fails, the sensor stays registered; any later SyncLocked tries its missing
    // address or listener again.
    if (!SyncLocked())
        return -1;
    return index;
}

bool EmuSensorNetwork::Start()
{
    bool started = false;
    // Run executes Start inside the namespace; a false result from Run or from Start reports the
    // responder's error.
    if (!ns_.Run([&] { started = responder_.Start(); }) || !started) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = "the UDP service did not start: " + responder_.GetError();
        return false;
    }
    return true;
}

std::string EmuSensorNetwork::GetError() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void EmuSensorNetwork::SetConfigOutcome(int index, Outcome outcome)
{
    // Copy, change and write back. NoAnswer leaves configAnswers empty.
    EmuUdpResponder::Sensor sensor = responder_.GetSensor(index);
    EmuUdpResponder::ConfigAnswer answer;
    switch (outcome) {
    case Outcome::Ok:
        // The text carries its JSON quotes.
        answer.configuration = "\"OK\"";
        break;
    case Outcome::Busy:
        answer.configuration = "\"BUSY\"";
        break;
    case Outcome::Error:
        answer.configuration = "\"ERROR\"";
        break;
    case Outcome::NotAuthorized:
        answer.configuration = "\"NOT_AUTHORIZED\"";
        break;
    case Outcome::NoAnswer:
        break;
    }
    sensor.configAnswers.clear();
    if (outcome != Outcome::NoAnswer)
        sensor.configAnswers.push_back(answer);
    responder_.SetSensor(index, sensor);
}

// Every identity field is replaced except ip and mask, so the address on the card and its
// placement stay as they are.
void EmuSensorNetwork::SetIdentity(int index, const EmuUdpResponder::Identity& identity)
{
    EmuUdpResponder::Sensor sensor = responder_.GetSensor(index);
    const std::string ip = sensor.identity.ip;
    const std::string mask = sensor.identity.mask;
    sensor.identity = identity;
    sensor.identity.ip = ip;
    sensor.identity.mask = mask;
    responder_.SetSensor(index, sensor);
}

std::vector<std::string> EmuSensorNetwork::ConfigurationRequests() const
{
    std::vector<std::string> set;
    for (const std::string& request : responder_.GetRequests()) {
        // Parsing without exceptions: malformed text gives a value that is not an object, and it
        // is skipped.
        const nlohmann::json root = nlohmann::json::parse(request, nullptr, false);
        if (root.is_object() && root.value("action", std::string()) == "SET")
            set.push_back(request);
    }
    return set;
}

bool EmuSensorNetwork::WaitForConfigurationRequests(size_t count, int timeoutMs) const
{
    // Polls the responder's request list every 5 ms until enough "SET" requests appear or the
    // deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ConfigurationRequests().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool EmuSensorNetwork::HasAddress(const std::string& ip) const
{
    std::string output;
    RunProgram({"ip", "-n", ns_.Name(), "-4", "-o", "address", "show", "dev", device_}, &output);
    return output.find(" " + ip + "/") != std::string::npos;
}

bool EmuSensorNetwork::HasWebServer(const std::string& ip) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return webs_.count(ip) != 0;
}

// Finds sensors by article and serial number, and every match takes the new address. A mask that
// is not a mask falls back to prefix 32.
void EmuSensorNetwork::OnMoved(const EmuUdpResponder::Identity&, const EmuUdpResponder::Identity& after)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < placements_.size(); ++i) {
        const EmuUdpResponder::Identity now = responder_.GetSensor(static_cast<int>(i)).identity;
        if (now.articleNumber != after.articleNumber || now.serialNumber != after.serialNumber)
            continue;
        const int prefix = MaskPrefixLength(after.mask);
        placements_[i].ip = after.ip;
        placements_[i].prefix = prefix < 0 ? 32 : prefix;
    }
    SyncLocked();
}

bool EmuSensorNetwork::SyncLocked()
{
    // Keyed by address: two sensors on one address make one entry (emplace keeps the first
    // prefix), so the address stays while any sensor still uses it.
    std::map<std::string, int> wanted;
    std::set<std::string> wantedWebs;
    for (const Placement& p : placements_) {
        wanted.emplace(p.ip, p.prefix);
        if (p.web)
            wantedWebs.insert(p.ip);
    }
    bool ok = true;
    // Web servers leave before their address does, and come after it.
    for (auto it = webs_.begin(); it != webs_.end();) {
        it->second->Drain();
        it = wantedWebs.count(it->first) == 0 ? webs_.erase(it) : std::next(it);
    }
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        if (wanted.count(it->first) != 0) {
            ++it;
            continue;
        }
        // The entry leaves addresses_ even when removal fails; the failure only turns ok false.
        ok = ns_.RemoveAddress(it->first + "/" + std::to_string(it->second), device_) && ok;
        it = addresses_.erase(it);
    }
    for (const auto& [ip, prefix] : wanted) {
        if (addresses_.count(ip) != 0)
            continue;
        // A failed add records the error and goes on, so the other addresses are still placed.
        if (!ns_.AddAddress(ip + "/" + std::to_string(prefix), device_)) {
            error_ = ns_.GetError();
            ok = false;
            continue;
        }
        addresses_.emplace(ip, prefix);
    }
    for (const std::string& ip : wantedWebs) {
        // A listener is made only on an address that is on the card, so an address whose add
        // failed gets none.
        if (webs_.count(ip) != 0 || addresses_.count(ip) == 0)
            continue;
        auto web = std::make_unique<Web>();
        std::string failure;
        // Created inside the namespace so the socket binds to the sensor's address there.
        ns_.Run([&] {
            web->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(80);
            inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
            const int on = 1;
            ::setsockopt(web->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            // SO_REUSEADDR lets a new listener bind port 80 right after an earlier one on that
            // address closed. On failure, errno goes into the message and the Web's destructor
            // closes any socket.
            if (web->fd < 0 || ::bind(web->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                ::listen(web->fd, 128) != 0)
                failure = std::string("web server on ") + ip + ":80: " + std::strerror(errno);
        });
        if (!failure.empty()) {
            error_ = failure;
            ok = false;
            continue;
        }
        webs_.emplace(ip, std::move(web));
    }
    return ok;
}
