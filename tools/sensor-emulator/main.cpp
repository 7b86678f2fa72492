// sensor-emulator: stands in for a sensor on the stream and control ports.
// With --sensor it is a whole sensor: discovery, control and GenDC scans of
// the synthetic scene while acquiring.
// Streams a file (repeated) or a checkable counter pattern to each client of
// the stream port until interrupted, as raw bytes or framed in the sensor's
// own container format; the control port can echo commands in that format.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>

#include "tools/sensor-emulator/EmuOwnFraming.h"
#include "tools/sensor-emulator/EmuPatterns.h"
#include "tools/sensor-emulator/EmuScene.h"
#include "tools/sensor-emulator/EmuWholeSensor.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace {
void Usage()
{
    std::fprintf(stderr,
                 "usage: sensor-emulator [options]\n"
                 "  --address A          IPv4 address to listen on (127.0.0.1)\n"
                 "  --stream-port P      stream port (32001; 0 = any)\n"
                 "  --control-port P     control port (32000; 0 = any)\n"
                 "  --file F             stream the bytes of file F\n"
                 "  --repeat N           passes of the file per connection (1; 0 = endless)\n"
                 "  --counter BYTES      stream BYTES of the 64-bit counter pattern (0 = endless)\n"
                 "  --rate HZ            units (file passes, 1 MiB counter blocks) per second\n"
                 "  --byte-rate BPS      bytes per second\n"
                 "  --accept-delay MS    delay taking each connection\n"
                 "  --delay-kind K       backlog | drop | refuse (backlog)\n"
                 "  --close-at-end       close the connection when the stream ends\n"
                 "  --own-framing ID     send each unit (file pass, counter block) as a base\n"
                 "                       container 0x0410FFFF holding one nested container ID\n"
                 "  --control-echo ID    answer each command on the control port (text up to a\n"
                 "                       carriage return) with a base container holding a\n"
                 "                       nested container ID with the command text\n"
                 "  --own-crc            end every own-format container with its CRC-32C\n"
                 "  --scene WxH          stream GenDC scans of the synthetic scene (64x48 to\n"
                 "                       2048x1536), Ids from 1; --repeat N scans (0 = endless)\n"
                 "  --scene-moving       a new scene for every scan (default: one still scene)\n"
                 "  --sensor             a whole sensor on --address (127.0.0.2): discovery on UDP\n"
                 "                       33001, control on 32000 and, while acquiring, GenDC scans\n"
                 "                       of the still scene (--scene size, 1280x1024) on 32001\n"
                 "  --udp-address A      with --sensor: where discovery is answered (the address)\n"
                 "  --udp-port P         with --sensor: discovery port (33001)\n"
                 "  --scan-rate HZ       with --sensor: scans per second (AcquisitionFrameRate; 0 =\n"
                 "                       as fast as possible)\n"
                 "  --serial-number S    with --sensor: its serial number (70001)\n"
                 "  --article-number A   with --sensor: its article number, also its model name\n"
                 "                       (kqrt1001); discovery lists the sensor as A_S\n"
                 "  --user-defined-name N  with --sensor: the name a user gave it (emulated)\n"
                 "  --connected-to T     with --sensor: the application it says it is connected to\n"
                 "                       while no client holds its control port (none: free; any\n"
                 "                       other text makes it busy for discovery); while a client\n"
                 "                       holds it, it names that client's address instead\n"
                 "With --sensor it also listens on TCP port 80 of the address (the reachability\n"
                 "probe of discovery; binding it needs root or a low\n"
                 "net.ipv4.ip_unprivileged_port_start).\n");
}

// The whole text must be a number and not negative: "12x" and "-1" fail, and so does "nan", since
// it compares false.
bool ParseNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0;
}

// A 32-bit container id, decimal or 0x-prefixed hexadecimal.
bool ParseId(const char* text, uint32_t& id)
{
    // A leading '-' is refused because strtoull would wrap a negative value into a large unsigned
    // one.
    if (!text || *text == '-' || *text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes "0x410FFFF" as hexadecimal, and also, as strtoull does, a leading 0 as octal,
    // so "010" is 8.
    const unsigned long long value = std::strtoull(text, &end, 0);
    // Values beyond 32 bits and trailing characters make the option invalid, which main turns into
    // the usage text.
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull)
        return false;
    id = static_cast<uint32_t>(value);
    return true;
}

// The unit as the data of one nested container inside a base container.
std::vector<uint8_t> Frame(uint32_t id, const std::vector<uint8_t>& unit, bool crc)
{
    return EmuOwnFraming::BaseContainer({EmuOwnFraming::Nested(id, unit)}, crc);
}
}  // namespace

int main(int argc, char** argv)
{
    SensorEmulator::Config config;
    std::string file;
    // counter stays -1 unless --counter is given, which tells "not requested" apart from 0,
    // meaning endless.
    double repeat = 1, counter = -1, rate = 0, byteRate = 0, delay = 0;
    EmuTcpServer::DelayKind kind = EmuTcpServer::DelayKind::Backlog;
    bool closeAtEnd = false;
    bool ownFraming = false, controlEcho = false, ownCrc = false;
    uint32_t sceneWidth = 0, sceneHeight = 0;
    bool sceneMoving = false;
    uint32_t framingId = 0, echoId = 0;
    bool wholeSensor = false, addressGiven = false;
    std::string udpAddress;
    double udpPort = EmuUdpResponder::DefaultPort, scanRate = -1;
    Emu::EmuWholeSensor::Config whole;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The next argument, or null at the end; a branch increments i only when it uses the
        // value.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        double number = 0;
        // The value is consumed only when it parses, and it is written straight into the target,
        // which is why several branches below have empty bodies.
        auto numeric = [&](double& into) {
            if (!value || !ParseNumber(value, number))
                return false;
            into = number;
            ++i;
            return true;
        };
        double port = 0;
        if (arg == "--address" && value) {
            config.address = value;
            addressGiven = true;
            ++i;
        } else if (arg == "--stream-port" && numeric(port) && port <= 65535) {
            config.streamPort = static_cast<uint16_t>(port);
        } else if (arg == "--control-port" && numeric(port) && port <= 65535) {
            config.controlPort = static_cast<uint16_t>(port);
        } else if (arg == "--file" && value) {
            file = value;
            ++i;
        } else if (arg == "--repeat" && numeric(repeat)) {
        } else if (arg == "--counter" && numeric(counter)) {
        } else if (arg == "--rate" && numeric(rate)) {
        } else if (arg == "--byte-rate" && numeric(byteRate)) {
        } else if (arg == "--accept-delay" && numeric(delay)) {
        } else if (arg == "--delay-kind" && value) {
            const std::string k = value;
            ++i;
            if (k == "backlog")
                kind = EmuTcpServer::DelayKind::Backlog;
            else if (k == "drop")
                kind = EmuTcpServer::DelayKind::DropSyn;
            else if (k == "refuse")
                kind = EmuTcpServer::DelayKind::Refuse;
            else {
                Usage();
                return 2;
            }
        } else if (arg == "--close-at-end") {
            closeAtEnd = true;
        } else if (arg == "--own-framing" && ParseId(value, framingId)) {
            ownFraming = true;
            ++i;
        } else if (arg == "--control-echo" && ParseId(value, echoId)) {
            controlEcho = true;
            ++i;
        } else if (arg == "--own-crc") {
            ownCrc = true;
        } else if (arg == "--scene" && value &&
                   std::sscanf(value, "%ux%u", &sceneWidth, &sceneHeight) == 2 && sceneWidth >= 1 &&
                   sceneHeight >= 1 && sceneWidth <= 4096 && sceneHeight <= 3072) {
            ++i;
        } else if (arg == "--scene-moving") {
            sceneMoving = true;
        } else if (arg == "--sensor") {
            wholeSensor = true;
        } else if (arg == "--udp-address" && value) {
            udpAddress = value;
            ++i;
        } else if (arg == "--udp-port" && numeric(udpPort) && udpPort <= 65535) {
        } else if (arg == "--scan-rate" && numeric(scanRate)) {
        } else if (arg == "--serial-number" && value && *value != '\0') {
            whole.serialNumber = value;
            ++i;
        } else if (arg == "--article-number" && value && *value != '\0') {
            whole.articleNumber = value;
            ++i;
        } else if (arg == "--user-defined-name" && value) {
            whole.userDefinedName = value;
            ++i;
        } else if (arg == "--connected-to" && value) {
            whole.connectedTo = value;
            ++i;
        } else {
            Usage();
            return 2;
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Server threads inherit this mask, so SIGINT and SIGTERM are left pending for sigwait below
    // instead of ending the process before Stop runs.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server threads start

    if (wholeSensor) {
        whole.address = addressGiven ? config.address : "127.0.0.2";
        whole.udpAddress = udpAddress;
        whole.udpPort = static_cast<uint16_t>(udpPort);
        whole.streamPort = config.streamPort;
        whole.controlPort = config.controlPort;
        // The scene size overrides the sensor's own only when --scene was given.
        if (sceneWidth != 0) {
            whole.width = sceneWidth;
            whole.height = sceneHeight;
        }
        whole.rate = scanRate;
        Emu::EmuWholeSensor sensor(whole);
        if (!sensor.Start()) {
            std::fprintf(stderr, "sensor-emulator: %s\n", sensor.GetError().c_str());
            return 1;
        }
        // The ports are read back from the running servers, so a port requested as 0 shows the one
        // actually bound.
        std::printf("sensor-emulator: sensor on %s: stream port %u, control port %u, discovery on UDP %u, "
                    "scans %ux%u, listed as %s_%s\n",
                    whole.address.c_str(), sensor.Emulator().GetStreamPort(), sensor.Emulator().GetControlPort(),
                    whole.udpPort, whole.width, whole.height, whole.articleNumber.c_str(), whole.serialNumber.c_str());
        std::fflush(stdout);
        if (!sensor.GetWarning().empty())
            std::fprintf(stderr, "sensor-emulator: %s\n", sensor.GetWarning().c_str());
        int received = 0;
        // Blocks until SIGINT or SIGTERM arrives, then shuts the sensor down and exits with 0.
        sigwait(&signals, &received);
        sensor.Stop();
        return 0;
    }

    SensorEmulator emulator(config);
    EmuTcpServer& stream = emulator.Stream();
    // A file wins over --scene, and --scene over --counter; with none of them no stream source is
    // set here.
    if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "sensor-emulator: cannot read %s\n", file.c_str());
            return 1;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (ownFraming) {
            // The container lengths are 32-bit.
            if (bytes.size() > 0xFFFFFFFFull - 20) {
                std::fprintf(stderr, "sensor-emulator: %s is too large for one container\n", file.c_str());
                return 1;
            }
            // The whole file becomes one unit, so each pass sent by --repeat is one complete
            // framed container.
            bytes = Frame(framingId, bytes, ownCrc);
        }
        // A fractional count is truncated; 0 means endless passes.
        stream.SetBytes(std::move(bytes), static_cast<uint64_t>(repeat));
    } else if (sceneWidth != 0) {
        Emu::EmuStreamPlan plan;
        plan.scene.width = sceneWidth;
        plan.scene.height = sceneHeight;
        plan.count = static_cast<uint64_t>(repeat);
        plan.stillScene = !sceneMoving;
        // Held in a shared_ptr because the generator lambda is copied, and every copy must advance
        // the same scene stream.
        auto scenes = std::make_shared<Emu::EmuSceneStream>(plan);
        stream.SetGenerator([scenes](uint64_t index, std::vector<uint8_t>& out) { return scenes->Next(index, out); });
    } else if (counter >= 0) {
        // 1 MiB per generated unit, the block that --rate counts.
        static constexpr uint64_t Block = 1u << 20;
        const uint64_t total = static_cast<uint64_t>(counter);
        stream.SetGenerator(
            [total, ownFraming, framingId, ownCrc](uint64_t index, std::vector<uint8_t>& out) {
                // With --counter 2621440 (2.5 MiB), index 1 starts at 1048576 with a full block,
                // index 2 at 2097152 with the remaining 524288 bytes, and index 3 at 3145728 is
                // past the total and ends the stream.
                const uint64_t offset = index * Block;
                if (total != 0 && offset >= total)
                    return false;
                // A total of 0 means endless, so every block is a full 1 MiB.
                const uint64_t length = total == 0 ? Block : std::min(Block, total - offset);
                if (!ownFraming) {
                    // The absolute byte offset is passed, not the position within the block.
                    EmuPatterns::AppendCounterBytes(offset, static_cast<size_t>(length), out);
                    return true;
                }
                std::vector<uint8_t> unit;
                EmuPatterns::AppendCounterBytes(offset, static_cast<size_t>(length), unit);
                // With framing each block is a separate container holding one nested container
                // with the block's bytes.
                EmuOwnFraming::Append(out, Frame(framingId, unit, ownCrc));
                return true;
            });
    }
    // These settings apply whichever source was chosen, including none.
    stream.SetUnitRate(rate);
    stream.SetByteRate(byteRate);
    stream.SetCloseAtEnd(closeAtEnd);
    stream.SetAcceptDelay(static_cast<int>(delay), kind);
    // The echo handler replaces the control port's default command answers for this run.
    if (controlEcho)
        emulator.Control().SetReceiveHandler(EmuOwnFraming::MakeCommandEchoHandler(echoId, ownCrc));

    if (!emulator.Start()) {
        std::fprintf(stderr, "sensor-emulator: %s\n", emulator.GetError().c_str());
        return 1;
    }
    std::printf("sensor-emulator on %s: stream port %u, control port %u\n", config.address.c_str(),
                emulator.GetStreamPort(), emulator.GetControlPort());
    std::fflush(stdout);
    int received = 0;
    // Same shutdown path as the whole sensor: wait for SIGINT or SIGTERM, then stop both ports and
    // exit with 0.
    sigwait(&signals, &received);
    emulator.Stop();
    return 0;
}
