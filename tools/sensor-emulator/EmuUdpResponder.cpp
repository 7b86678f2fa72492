/*
 * Answers JSON requests arriving on one UDP socket on behalf of a list of emulated sensors. A GET
 * that asks for deviceDetails gets one discovery answer per non-silent sensor. A SET addressed by
 * article and serial number gets that sensor's configured answers and, when one of them is "OK",
 * updates the sensor's network identity. One background thread waits on the socket and a wake
 * pipe, passes each datagram to Handle, sends the answers back to the sender, calls the address
 * mover for each identity change before or after answering, and records the request. The sensor
 * list, credential, mover and recorded requests are shared with the caller under mutex_.
 */
#include "tools/sensor-emulator/EmuUdpResponder.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// A missing key or a non-string value gives "", so a value of the wrong type compares as empty.
std::string Text(const json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Follows nested keys and returns nullptr if any step is not an object or lacks the key; an empty
// list returns root.
const json* Path(const json& root, std::initializer_list<const char*> keys)
{
    const json* at = &root;
    for (const char* key : keys) {
        if (!at->is_object())
            return nullptr;
        auto it = at->find(key);
        if (it == at->end())
            return nullptr;
        at = &*it;
    }
    return at;
}

} // namespace

EmuUdpResponder::~EmuUdpResponder()
{
    Stop();
}

bool EmuUdpResponder::Start(const std::string& address, uint16_t port, bool shared)
{
    // Calling Start again stops the running thread and closes the old descriptors first.
    Stop();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = "not an IPv4 address: " + address;
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    int on = 1;
    // SO_BROADCAST allows sending to broadcast addresses; shared sets SO_REUSEADDR so several
    // sockets can bind the same port.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        (shared && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        // errno comes from whichever call failed.
        error_ = std::string("cannot serve UDP on ") + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    socket_ = fd;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void EmuUdpResponder::Stop()
{
    if (thread_.joinable()) {
        char stop = 1;
        (void)!::write(wake_[1], &stop, 1);
        thread_.join();
    }
    // Each descriptor is reset to -1, so repeated Stop calls close nothing twice.
    for (int* fd : {&socket_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

std::string EmuUdpResponder::GetError() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

int EmuUdpResponder::AddSensor(const Sensor& sensor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sensors_.push_back(sensor);
    // Sensors are only appended, so a returned index stays valid for SetSensor, GetSensor and
    // SetConnectedTo.
    return static_cast<int>(sensors_.size()) - 1;
}

void EmuUdpResponder::SetSensor(int index, const Sensor& sensor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // at throws std::out_of_range for an unknown index.
    sensors_.at(static_cast<size_t>(index)) = sensor;
}

EmuUdpResponder::Sensor EmuUdpResponder::GetSensor(int index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sensors_.at(static_cast<size_t>(index));
}

void EmuUdpResponder::SetConnectedTo(int index, const std::string& application)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sensors_.at(static_cast<size_t>(index)).identity.qurappConnectedTo = application;
}

void EmuUdpResponder::SetCredential(const std::string& credential)
{
    std::lock_guard<std::mutex> lock(mutex_);
    credential_ = credential;
}

void EmuUdpResponder::SetAddressMover(AddressMover mover)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mover_ = std::move(mover);
}

void EmuUdpResponder::SetMoveBeforeAnswer(bool first)
{
    std::lock_guard<std::mutex> lock(mutex_);
    moveFirst_ = first;
}

std::vector<std::string> EmuUdpResponder::GetRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool EmuUdpResponder::WaitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return received_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

void EmuUdpResponder::Run()
{
    // 64 KiB holds any UDP datagram.
    std::vector<char> buffer(65536);
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Waits without a timeout; EINTR is retried and any other poll error ends the thread.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The pipe is checked first, so a stop wins over a pending datagram.
        if (fds[1].revents != 0)
            return;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
        // A failed receive is skipped.
        if (n < 0)
            continue;
        const std::string request(buffer.data(), static_cast<size_t>(n));
        std::vector<Outgoing> out;
        std::vector<std::pair<Identity, Identity>> moves;
        // Handle fills out and moves under mutex_; sending and moving happen here without the
        // lock.
        Handle(request, out, moves);
        AddressMover mover;
        bool moveFirst = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            mover = mover_;
            moveFirst = moveFirst_;
        }
        auto move = [&] {
            for (const auto& m : moves) {
                if (mover)
                    mover(m.first, m.second);
            }
        };
        // moveFirst lets the mover change the sensor's address first, so the answers already leave
        // from the new one.
        if (moveFirst)
            move();
        for (const Outgoing& datagram : out)
            ::sendto(socket_, datagram.bytes.data(), datagram.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                     fromLength);
        // Otherwise the answers left from the old address; now the sensor moves.
        if (!moveFirst)
            move();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The request is recorded only after the answers were sent, so a WaitForRequests that
            // returns finds them already out.
            requests_.push_back(request);
        }
        received_.notify_all();
    }
}

std::string EmuUdpResponder::DiscoveryAnswer(const Sensor& sensor, const std::string& id)
{
    const Identity& who = sensor.identity;
    json details = {
        {"serialNumber", who.serialNumber},
        {"articleNumber", who.articleNumber},
        {"mac", who.mac},
        {"deviceType", who.deviceType},
        {"firmwareVersion", who.firmwareVersion},
        {"hardwareVersion", who.hardwareVersion},
        {"userDefinedName", who.userDefinedName},
        {"qurappConnectedTo", who.qurappConnectedTo},
        {"network", {{"ip", who.ip}, {"mask", who.mask}, {"gateway", who.gateway}}},
        {"authentication", who.authentication},
    };
    // deviceStatus appears only when state is set.
    if (!who.state.empty())
        details["deviceStatus"] = {{"state", who.state}};
    // These variants give one field a value of the wrong JSON type.
    switch (sensor.discovery) {
    case Discovery::DeviceTypeNumber:
        details["deviceType"] = 5;
        break;
    case Discovery::SerialNumberNumber:
        details["serialNumber"] = 12;
        break;
    case Discovery::AuthenticationText:
        details["authentication"] = "true";
        break;
    default:
        break;
    }
    json answer = {{"id", id}, {"results", {{"deviceDetails", details}}}};
    if (sensor.discovery == Discovery::Oversized)
        answer["padding"] = std::string(9000, 'p');
    // The replace handler substitutes invalid UTF-8 in identity strings instead of throwing.
    std::string text = answer.dump(-1, ' ', false, json::error_handler_t::replace);
    switch (sensor.discovery) {
    case Discovery::MalformedJson:
        // Half of a valid answer, so it is cut inside the JSON.
        return text.substr(0, text.size() / 2);
    case Discovery::Empty:
        return std::string();
    case Discovery::NulInMiddle:
        return text + std::string(1, '\0') + "}junk";
    default:
        return text;
    }
}

void EmuUdpResponder::Handle(const std::string& request, std::vector<Outgoing>& out,
                             std::vector<std::pair<Identity, Identity>>& moves)
{
    json root;
    try {
        root = json::parse(request);
    } catch (const json::exception&) {
        // A request that is not valid JSON gets no answer and no identity change, but Run still
        // records it.
        return;  // a sensor stays silent on what it cannot read
    }
    if (!root.is_object())
        return;
    const std::string action = Text(root, "action");
    const std::string id = Text(root, "id");

    // The lock covers sensors_ and credential_ for the rest of the request.
    std::lock_guard<std::mutex> lock(mutex_);
    if (action == "GET") {
        const json* asked = Path(root, {"parameters"});
        // A GET must carry a parameters object containing deviceDetails; otherwise nobody answers.
        if (asked == nullptr || !asked->is_object() || !asked->contains("deviceDetails"))
            return;
        for (const Sensor& sensor : sensors_) {
            if (sensor.discovery != Discovery::Silent)
                out.push_back({DiscoveryAnswer(sensor, id)});
        }
        return;
    }
    if (action != "SET")
        return;

    const json* network = Path(root, {"parameters", "configuration", "network"});
    const json* configuration = Path(root, {"parameters", "configuration"});
    const json* credentials = Path(root, {"parameters", "credentials"});
    for (Sensor& sensor : sensors_) {
        // Both numbers must match; every matching sensor answers, and missing fields match only
        // empty ones.
        if (sensor.identity.articleNumber != Text(root, "articleNumber") ||
            sensor.identity.serialNumber != Text(root, "serialNumber"))
            continue;
        // Both username and password must equal the credential followed by a newline.
        const std::string expected = credential_ + "\n";
        const bool authorised = credentials != nullptr && credentials->is_object() &&
                                Text(*credentials, "password") == expected &&
                                Text(*credentials, "username") == expected;
        auto tagged = [&](const ConfigAnswer& spec, const std::string& outcome) {
            json answer = {{"results", {{"configuration", outcome}}}};
            // Echo copies the request's id or the serial number, Other appends "7" to it, and any
            // other tag leaves the field out.
            if (spec.id == Tag::Echo)
                answer["id"] = id;
            else if (spec.id == Tag::Other)
                answer["id"] = id + "7";
            if (spec.serialNumber == Tag::Echo)
                answer["serialNumber"] = sensor.identity.serialNumber;
            else if (spec.serialNumber == Tag::Other)
                answer["serialNumber"] = sensor.identity.serialNumber + "7";
            return answer.dump();
        };
        if (!authorised) {
            // A refusal uses the tags of a default-constructed ConfigAnswer.
            out.push_back({tagged(ConfigAnswer{}, "\"NOT_AUTHORIZED\"")});
            continue;
        }
        bool accepted = false;
        for (const ConfigAnswer& spec : sensor.configAnswers) {
            // A non-empty raw is sent verbatim; otherwise configuration is placed into a tagged
            // answer.
            out.push_back({spec.raw.empty() ? tagged(spec, spec.configuration) : spec.raw});
            // Accepted when at least one non-raw answer has configuration "\"OK\""; raw answers
            // never count.
            accepted = accepted || (spec.raw.empty() && spec.configuration == "\"OK\"");
        }
        // Missing network fields become empty strings in the new identity.
        if (accepted && network != nullptr && network->is_object()) {
            Identity before = sensor.identity;
            sensor.identity.ip = Text(*network, "ip");
            sensor.identity.mask = Text(*network, "mask");
            sensor.identity.gateway = Text(*network, "gateway");
            if (configuration != nullptr && configuration->is_object())
                sensor.identity.userDefinedName = Text(*configuration, "userDefinedName");
            // Old and new identity are handed to Run, which calls the mover with them.
            moves.emplace_back(before, sensor.identity);
        }
    }
}
