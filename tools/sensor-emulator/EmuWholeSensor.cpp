#include "tools/sensor-emulator/EmuWholeSensor.h"

#include <cstdio>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "tools/sensor-emulator/EmuDescriptor.h"

namespace Emu {

namespace {

// The mask of the card that holds the address, as a sensor reports its own;
// loopback addresses that no card lists have the loopback network's.
std::string MaskOf(const std::string& address)
{
    in_addr wanted{};
    if (inet_pton(AF_INET, address.c_str(), &wanted) != 1)
        return "255.255.255.0";
    std::string mask;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* at = list; at != nullptr && mask.empty(); at = at->ifa_next) {
            if (at->ifa_addr == nullptr || at->ifa_netmask == nullptr || at->ifa_addr->sa_family != AF_INET)
                continue;
            if (reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr != wanted.s_addr)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(at->ifa_netmask)->sin_addr, text, sizeof text);
            mask = text;
        }
        freeifaddrs(list);
    }
    if (!mask.empty())
        return mask;
    return (ntohl(wanted.s_addr) >> 24) == 127 ? "255.0.0.0" : "255.255.255.0";
}

// A locally administered MAC made of the address, so that sensors side by
// side differ.
std::string MacOf(const std::string& address)
{
    in_addr a{};
    inet_pton(AF_INET, address.c_str(), &a);
    const uint32_t v = ntohl(a.s_addr);
    char text[24];
    std::snprintf(text, sizeof text, "02:00:%02X:%02X:%02X:%02X", (v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF,
                  v & 0xFF);
    return text;
}

}  // namespace

EmuWholeSensor::EmuWholeSensor(Config config) : config_(std::move(config))
{
    SensorEmulator::Config c;
    c.address = config_.address;
    c.streamPort = config_.streamPort;
    c.controlPort = config_.controlPort;
    c.acquisition = true;
    emulator_ = std::make_unique<SensorEmulator>(c);
    // A probe by address reads the same identity that discovery lists.
    emulator_->ControlPort().SetDescriptor(EmuDescriptor::Build(
        EmuDescriptor::DefaultFeatures(), EmuDescriptor::Variant::Default,
        EmuDescriptor::Identity{config_.articleNumber, config_.serialNumber}));
    scans_ = std::make_unique<EmuStreamSource>(*emulator_);
    scans_->SetSize(config_.width, config_.height);
    if (config_.rate >= 0) scans_->SetRate(config_.rate);
    // The reachability probe needs the handshake only.
    web_.SetCloseAtEnd(true);
    EmuUdpResponder::Sensor sensor;
    sensor.identity.serialNumber = config_.serialNumber;
    sensor.identity.articleNumber = config_.articleNumber;
    sensor.identity.userDefinedName = config_.userDefinedName;
    sensor.identity.qurappConnectedTo = config_.connectedTo;
    sensor.identity.mac = MacOf(config_.address);
    sensor.identity.ip = config_.address;
    sensor.identity.mask = MaskOf(config_.address);
    sensor.identity.gateway = "0.0.0.0";
    const int index = udp_.AddSensor(sensor);
    // A sensor serves one control client at a time and tells discovery who
    // holds it, so that a second consumer sees it busy instead of queueing
    // behind the first.
    emulator_->Control().SetClientHook([this, index](const std::string& client) {
        udp_.SetConnectedTo(index, client.empty() ? config_.connectedTo : client);
    });
}

EmuWholeSensor::~EmuWholeSensor()
{
    Stop();
}

bool EmuWholeSensor::Start()
{
    error_.clear();
    warning_.clear();
    if (!emulator_->Start()) {
        error_ = emulator_->GetError();
        return false;
    }
    const std::string udpAddress = config_.udpAddress.empty() ? config_.address : config_.udpAddress;
    if (!udp_.Start(udpAddress, config_.udpPort, udpAddress == "0.0.0.0")) {
        error_ = "discovery port: " + udp_.GetError();
        emulator_->Stop();
        return false;
    }
    if (config_.web && !web_.Start(config_.address, WebPort))
        warning_ = "no web port: " + web_.GetError() + "; discovery lists this sensor as not reachable";
    started_ = true;
    return true;
}

void EmuWholeSensor::Stop()
{
    if (!started_) return;
    started_ = false;
    web_.Stop();
    udp_.Stop();
    emulator_->Stop();
}

}  // namespace Emu
