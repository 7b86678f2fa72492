// Receive throughput of the TCP device (socket straight into the mirrored raw
// ring) against plain recv loops, all fed over loopback by the sensor
// emulator in the same run. Prints the device's share of the plain loop that
// receives into memory as large as the ring (the data have to land beyond
// the caches either way); the loop into one small, cache-hot buffer is shown
// beside it as the machine's ceiling.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/stream/GenDCNetworkEngine.h"
#include "sdk/stream/QurEthProtoDevice.h"
#include "tools/sensor-emulator/EmuPatterns.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t Chunk = 4u << 20;
constexpr uint64_t Repeats = 1024;  // 4 GiB per run
constexpr uint64_t Total = Chunk * Repeats;
constexpr int32_t RingSize = GenDCNetworkEngine::kStreamRawRingSize;

// Bytes per second, the best of the repetitions (the machine may be busy).
double hotRate = 0;
double plainRate = 0;
double deviceRate = 0;

std::unique_ptr<SensorEmulator> StartEmulator()
{
    SensorEmulator::Config config;
    config.streamPort = 0;
    config.controlPort = 0;
    auto emulator = std::make_unique<SensorEmulator>(config);
    std::vector<uint8_t> chunk;
    EmuPatterns::AppendCounterBytes(0, Chunk, chunk);
    emulator->Stream().SetBytes(std::move(chunk), Repeats);
    emulator->Stream().SetCloseAtEnd(true);
    if (!emulator->Start()) {
        std::fprintf(stderr, "emulator: %s\n", emulator->GetError().c_str());
        return nullptr;
    }
    return emulator;
}

// recv into `into`, which is either one reused block or a ring-sized area
// filled block after block like the device fills its ring (its pages are
// not touched beforehand, like the device's sparse ring).
void PlainRecvLoop(benchmark::State& state, bool ringSized, double& rate)
{
    for (auto _ : state) {
        auto emulator = StartEmulator();
        if (!emulator) {
            state.SkipWithError("no emulator");
            return;
        }
        const size_t area = ringSized ? static_cast<size_t>(RingSize) : QurEthProtoDevice::MaxReceiveBlock;
        void* mapped = mmap(nullptr, area, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            state.SkipWithError("no memory");
            return;
        }
        auto* into = static_cast<uint8_t*>(mapped);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        const int buffer = QurEthProtoDevice::ReceiveBufferBytes;  // the same connection set-up
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(emulator->GetStreamPort());
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        const auto start = Clock::now();
        uint64_t received = 0;
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            size_t offset = 0;
            for (;;) {
                const size_t length = std::min<size_t>(QurEthProtoDevice::MaxReceiveBlock, area - offset);
                const ssize_t n = recv(fd, into + offset, length, 0);
                if (n <= 0)
                    break;
                received += static_cast<uint64_t>(n);
                offset = ringSized ? (offset + static_cast<size_t>(n)) % area : 0;
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        close(fd);
        munmap(mapped, area);
        emulator->Stop();
        if (received != Total) {
            state.SkipWithError("stream incomplete");
            return;
        }
        state.SetIterationTime(seconds);
        rate = std::max(rate, static_cast<double>(received) / seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(Total * state.iterations()));
}

void PlainRecvHotBuffer(benchmark::State& state)
{
    PlainRecvLoop(state, false, hotRate);
}

void PlainRecvRingSized(benchmark::State& state)
{
    PlainRecvLoop(state, true, plainRate);
}

void TcpDevice(benchmark::State& state)
{
    for (auto _ : state) {
        auto emulator = StartEmulator();
        if (!emulator) {
            state.SkipWithError("no emulator");
            return;
        }
        auto registry = std::make_shared<RingRegistry>();
        QurEthProtoDevice device("Tarn", registry, RingSize);
        device.SetHost("127.0.0.1");
        device.SetPort(emulator->GetStreamPort());
        auto ring = device.GetRawRing();
        const auto start = Clock::now();
        device.Start();
        // The connection ends when the emulator has sent everything.
        while (ring->GetWritePosition() < Total && (device.IsActive() || !device.IsConnected()) &&
               Clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const uint64_t received = ring->GetWritePosition();
        device.Stop();
        emulator->Stop();
        if (received != Total) {
            state.SkipWithError("stream incomplete");
            return;
        }
        state.SetIterationTime(seconds);
        deviceRate = std::max(deviceRate, static_cast<double>(received) / seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(Total * state.iterations()));
}

BENCHMARK(PlainRecvHotBuffer)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PlainRecvRingSized)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TcpDevice)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (plainRate > 0 && deviceRate > 0) {
        std::printf("loopback, %llu MiB each: plain recv loop into %d MiB %.2f GB/s, TCP device into its %d MiB "
                    "ring %.2f GB/s: %.1f %% of the plain loop\n",
                    static_cast<unsigned long long>(Total >> 20), RingSize >> 20, plainRate / 1e9, RingSize >> 20,
                    deviceRate / 1e9, 100.0 * deviceRate / plainRate);
    }
    if (hotRate > 0 && deviceRate > 0)
        std::printf("(plain recv loop into one cache-hot %u KiB block: %.2f GB/s; the device reaches %.1f %% of it)\n",
                    QurEthProtoDevice::MaxReceiveBlock >> 10, hotRate / 1e9, 100.0 * deviceRate / hotRate);
    return 0;
}
