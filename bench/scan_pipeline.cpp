// The scan path against plain baselines, each ratio measured in the same run:
//  - BM_ListenerCost: nanoseconds per container of the decoder listener
//    (parse, CRC check, scan, epoch gate, hand-over) for 6, 21 and 50 MB
//    containers; "vs_crc" is that over one CRC-32C pass over the same bytes
//    (the goal: about 1), "vs_memcpy" over one memcpy of them (the listener
//    copies nothing, so it should stay near vs_crc x crc/memcpy).
//  - BM_EmulatorToScanBuffer: emulator -> stream engine -> listener -> gate
//    -> scan buffer (taken by a consumer thread) in GB/s; "vs_recv" is that
//    over a plain loopback recv loop into a cache-hot buffer, "vs_recv_ring"
//    over the same loop into memory as large as the engine's raw ring.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/foundation/Crc32c.h"
#include "sdk/scan/EpochGatedScanDataDispatcher.h"
#include "sdk/scan/GenDCScanBuffer.h"
#include "sdk/scan/GenDCScanDecoderListener.h"
#include "sdk/stream/GenDCNetworkEngine.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"
#include "tools/sensor-emulator/EmuTcpServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Width and height for containers of about 6, 21 and 50 MB (16 bytes a pixel).
std::pair<uint32_t, uint32_t> SizeFor(int64_t mb) {
    if (mb >= 50) return {2048, 1536};
    if (mb >= 21) return {1280, 1024};
    return {512, 768};
}

std::vector<uint8_t> Container(int64_t mb) {
    Emu::EmuScan scan;
    scan.id = 1;
    std::tie(scan.width, scan.height) = SizeFor(mb);
    return Emu::EmuGenDCBuilder::Build(scan);
}

class CountingReceiver : public ScanDataReceiver<GenDCScan> {
public:
    bool AddScan(std::shared_ptr<GenDCScan> scan) override {
        bytes += scan->GetDataSize();
        ++scans;
        return true;
    }
    uint64_t bytes = 0;
    uint64_t scans = 0;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double Nanoseconds(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

void BM_ListenerCost(benchmark::State& state) {
    auto frame = std::make_shared<std::vector<uint8_t>>(Container(state.range(0)));
    std::vector<uint8_t> destination(frame->size());
    auto epoch = std::make_shared<AcquisitionEpoch>();
    auto gate = std::make_shared<EpochGatedScanDataDispatcher>();
    auto end = std::make_shared<CountingReceiver>();
    gate->SetAcquisitionEpoch(epoch);
    gate->SetScanReceiver(end);
    GenDCScanDecoderListener listener;
    listener.SetAcquisitionEpoch(epoch);
    listener.SetScanReceiver(gate);
    // Warm the pages of both buffers once.
    std::memcpy(destination.data(), frame->data(), frame->size());

    std::vector<double> listenerNs, crcNs, memcpyNs;
    for (auto _ : state) {
        // Interleaved, so load from elsewhere falls on all three alike.
        listenerNs.push_back(Nanoseconds([&] { listener.OnData(0x43444E47, frame); }));
        crcNs.push_back(Nanoseconds([&] {
            benchmark::DoNotOptimize(Crc32cUpdateHardware(0xFFFFFFFFu, frame->data(), frame->size()));
        }));
        memcpyNs.push_back(Nanoseconds([&] {
            std::memcpy(destination.data(), frame->data(), frame->size());
            benchmark::ClobberMemory();
        }));
    }
    if (end->scans != listenerNs.size()) state.SkipWithError("a container was dropped");
    const double l = Median(listenerNs), c = Median(crcNs), m = Median(memcpyNs);
    state.counters["MB"] = frame->size() / 1e6;
    state.counters["listener_ms"] = l / 1e6;
    state.counters["crc_ms"] = c / 1e6;
    state.counters["memcpy_ms"] = m / 1e6;
    state.counters["vs_crc"] = c > 0 ? l / c : 0;
    state.counters["vs_memcpy"] = m > 0 ? l / m : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame->size()));
}
BENCHMARK(BM_ListenerCost)->Arg(6)->Arg(21)->Arg(50)->Iterations(20)->Unit(benchmark::kMillisecond);

int ConnectLoopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int rcv = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    return fd;
}

// Bytes per second of a plain recv loop reading `total` bytes into a buffer
// of `bufferSize` bytes used round and round.
double RecvLoopRate(uint16_t port, uint64_t total, size_t bufferSize) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) return 0;
    std::vector<uint8_t> buffer(bufferSize);
    size_t at = 0;
    uint64_t got = 0;
    Clock::time_point start;
    bool started = false;
    while (got < total) {
        const ssize_t n = recv(fd, buffer.data() + at, std::min<size_t>(4 << 20, buffer.size() - at), 0);
        if (n <= 0) break;
        at = (at + static_cast<size_t>(n)) % buffer.size();
        if (!started) {
            started = true;
            start = Clock::now();
            continue;  // from the first arrival on, as for the pipeline
        }
        got += static_cast<uint64_t>(n);
    }
    close(fd);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    return s > 0 ? got / s : 0;
}

// Bytes per second of scans taken out of the scan buffer of a fresh
// connection, from the first scan on.
double PipelineRate(uint16_t port, uint64_t total, uint64_t& lostSdk) {
    auto epoch = std::make_shared<AcquisitionEpoch>();
    auto buffer = std::make_shared<GenDCScanBuffer>(nullptr);
    auto gate = std::make_shared<EpochGatedScanDataDispatcher>();
    gate->SetAcquisitionEpoch(epoch);
    gate->SetScanReceiver(buffer);
    auto listener = std::make_shared<GenDCScanDecoderListener>();
    listener->SetAcquisitionEpoch(epoch);
    listener->SetScanReceiver(gate);
    auto engine = std::make_shared<GenDCNetworkEngine>();
    engine->Init();
    engine->AddDataListener(listener);
    engine->Connect("127.0.0.1", port);

    GenDCScanPtr scan;
    while (!buffer->Pop(scan, 1000)) {
    }
    uint64_t bytes = 0;
    const auto start = Clock::now();
    while (bytes < total) {
        if (!buffer->Pop(scan, 5000)) break;
        bytes += scan->GetDataSize();
        scan.reset();
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    GenDCStreamStatistics stats;
    engine->GetStatistics(stats);
    lostSdk += stats.lostFramesSdk;
    engine->Disconnect();
    return s > 0 ? bytes / s : 0;
}

void BM_EmulatorToScanBuffer(benchmark::State& state) {
    const auto container = Container(state.range(0));
    const uint64_t total = 2ull << 30;
    EmuTcpServer server;
    if (!server.Start("127.0.0.1", 0)) {
        state.SkipWithError("emulator did not start");
        return;
    }
    server.SetBytes(container, 0);
    std::vector<double> pipeline, hot, ringSized;
    uint64_t lost = 0;
    for (auto _ : state) {
        hot.push_back(RecvLoopRate(server.GetPort(), total, 4 << 20));
        std::this_thread::sleep_for(50ms);
        ringSized.push_back(RecvLoopRate(server.GetPort(), total, GenDCNetworkEngine::Options{}.rawRingSize));
        std::this_thread::sleep_for(50ms);
        pipeline.push_back(PipelineRate(server.GetPort(), total, lost));
        std::this_thread::sleep_for(50ms);
    }
    server.Stop();
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    state.counters["scan_buffer_GBps"] = Median(pipeline) / 1e9;
    state.counters["recv_GBps"] = Median(hot) / 1e9;
    state.counters["recv_ring_GBps"] = Median(ringSized) / 1e9;
    state.counters["vs_recv"] = ratio(Median(pipeline), Median(hot));
    state.counters["vs_recv_ring"] = ratio(Median(pipeline), Median(ringSized));
    state.counters["sdk_losses"] = static_cast<double>(lost);
}
BENCHMARK(BM_EmulatorToScanBuffer)->Arg(6)->Arg(21)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
