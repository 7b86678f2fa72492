// sensor-emulator: stands in for a sensor on the stream and control ports.
// Streams a file (repeated) or a checkable counter pattern to each client of
// the stream port until interrupted.
#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/sensor-emulator/EmuPatterns.h"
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
                 "  --close-at-end       close the connection when the stream ends\n");
}

bool ParseNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0;
}
}  // namespace

int main(int argc, char** argv)
{
    SensorEmulator::Config config;
    std::string file;
    double repeat = 1, counter = -1, rate = 0, byteRate = 0, delay = 0;
    EmuTcpServer::DelayKind kind = EmuTcpServer::DelayKind::Backlog;
    bool closeAtEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        double number = 0;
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
        } else {
            Usage();
            return 2;
        }
    }

    SensorEmulator emulator(config);
    EmuTcpServer& stream = emulator.Stream();
    if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "sensor-emulator: cannot read %s\n", file.c_str());
            return 1;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        stream.SetBytes(std::move(bytes), static_cast<uint64_t>(repeat));
    } else if (counter >= 0) {
        static constexpr uint64_t Block = 1u << 20;
        const uint64_t total = static_cast<uint64_t>(counter);
        stream.SetGenerator(
            [total](uint64_t index, std::vector<uint8_t>& out) {
                const uint64_t offset = index * Block;
                if (total != 0 && offset >= total)
                    return false;
                const uint64_t length = total == 0 ? Block : std::min(Block, total - offset);
                EmuPatterns::AppendCounterBytes(offset, static_cast<size_t>(length), out);
                return true;
            });
    }
    stream.SetUnitRate(rate);
    stream.SetByteRate(byteRate);
    stream.SetCloseAtEnd(closeAtEnd);
    stream.SetAcceptDelay(static_cast<int>(delay), kind);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server threads start

    if (!emulator.Start()) {
        std::fprintf(stderr, "sensor-emulator: %s\n", emulator.GetError().c_str());
        return 1;
    }
    std::printf("sensor-emulator on %s: stream port %u, control port %u\n", config.address.c_str(),
                emulator.GetStreamPort(), emulator.GetControlPort());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    emulator.Stop();
    return 0;
}
