// The GenDC stream engine against plain baselines, each ratio measured in the
// same run:
//  - BM_EngineThroughput: emulator -> engine -> listener GB/s for 6 MiB and
//    24 MiB containers, in interleaved rounds; "vs_recv_*" is that rate over
//    a plain loopback recv loop reading the same emulator stream into a
//    small, cache-hot buffer, "vs_recv_ring_sized_*" over the same loop into
//    memory as large as the engine's raw ring; "_best" compares best-of
//    rounds, "_med" medians; "cpu_vs_recv" is the CPU time per byte of the
//    engine's threads over that of the recv loop.
//  - BM_DecoderFrames: decoder frames/s on a pre-filled raw ring; "vs_memcpy"
//    is its byte rate over memcpy of the same containers.
//  - BM_Latency: median and p99 microseconds from the sender's last byte to
//    OnData ("median_us", "p99_us") beside the same for a plain recv loop
//    reading the same containers in the same run ("recv_median_us",
//    "recv_p99_us"); "vs_recv" is the engine's median over the loop's (the
//    aim is at most 2). "first_byte_vs_recv" compares the whole transfers,
//    from the first byte sent.
//  - BM_IdleCpu: CPU of one connected, idle engine; "cpu_share" is process
//    CPU time over wall time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/control/DataListener.h"
#include "sdk/stream/GenDCDataDecoder.h"
#include "sdk/stream/GenDCFrameQueue.h"
#include "sdk/stream/GenDCNetworkEngine.h"
#include "sdk/stream/RingBufferRAW.h"
#include "sdk/stream/RingRegistry.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"
#include "tools/sensor-emulator/EmuTcpServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::vector<uint8_t> Container(uint64_t id, uint32_t width, uint32_t height) {
    Emu::EmuScan scan;
    scan.id = id;
    scan.width = width;
    scan.height = height;
    return Emu::EmuGenDCBuilder::Build(scan);
}

// Width and height for about `mib` MiB at 16 bytes per pixel.
std::pair<uint32_t, uint32_t> SizeFor(int64_t mib) {
    return mib >= 24 ? std::pair<uint32_t, uint32_t>{1024, 1536} : std::pair<uint32_t, uint32_t>{512, 768};
}

class CountingListener : public DataListener {
public:
    CountingListener() : DataListener({0x43444E47}) {}
    void OnData(uint32_t, DataFramePtr frame) override {
        lastAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        bytes.fetch_add(frame->size(), std::memory_order_relaxed);
        frames.fetch_add(1, std::memory_order_release);
    }
    void OnRawData(const uint8_t*, uint32_t) override {}
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<int64_t> lastAt{0};
};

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

double ThreadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::vector<int> ThreadIds() {
    std::vector<int> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.push_back(std::atoi(entry.path().filename().c_str()));
    return ids;
}

// CPU seconds run so far by the threads in `ids`.
double ThreadsCpuSeconds(const std::vector<int>& ids) {
    double total = 0;
    for (int id : ids) {
        std::ifstream in("/proc/self/task/" + std::to_string(id) + "/schedstat");
        double ns = 0;
        if (in >> ns) total += ns / 1e9;
    }
    return total;
}

// Bytes per second of a plain recv loop reading `total` bytes into a buffer
// of `bufferSize` bytes, used round and round (4 MiB stays in the caches; a
// ring-sized one lands beyond them as the engine's ring does).
double RecvLoopRate(uint16_t port, uint64_t total, size_t bufferSize = 4 << 20, double* cpuPerGB = nullptr) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) return 0;
    std::vector<uint8_t> buffer(bufferSize);
    size_t at = 0;
    uint64_t got = 0;
    Clock::time_point start;
    double cpu0 = 0;
    bool started = false;
    while (got < total) {
        const ssize_t n = recv(fd, buffer.data() + at, std::min<size_t>(4 << 20, buffer.size() - at), 0);
        if (n <= 0) break;
        at = (at + static_cast<size_t>(n)) % buffer.size();
        if (!started) {
            started = true;
            start = Clock::now();
            cpu0 = ThreadCpuSeconds();
            continue;  // time from the first arrival on, as for the engine
        }
        got += static_cast<uint64_t>(n);
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (cpuPerGB) *cpuPerGB = (ThreadCpuSeconds() - cpu0) / (got / 1e9);
    close(fd);
    return got / s;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Best(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// Bytes per second of a fresh engine (ring first touched in this run, as on
// every new connection) delivering `total` bytes to a listener.
double EngineRate(uint16_t port, uint64_t total, double& sdkLosses, double& cpuPerGB) {
    const std::vector<int> before = ThreadIds();
    auto listener = std::make_shared<CountingListener>();
    auto engine = std::make_shared<GenDCNetworkEngine>();
    engine->Init();
    engine->AddDataListener(listener);
    engine->Connect("127.0.0.1", port);
    while (listener->frames.load() == 0) std::this_thread::sleep_for(100us);
    std::vector<int> engineThreads;  // receive, decoder and consumer threads
    for (int id : ThreadIds())
        if (std::find(before.begin(), before.end(), id) == before.end()) engineThreads.push_back(id);
    const uint64_t firstBytes = listener->bytes.load();
    const double cpu0 = ThreadsCpuSeconds(engineThreads);
    const auto start = Clock::now();
    while (listener->bytes.load() - firstBytes < total) std::this_thread::sleep_for(100us);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t bytes = listener->bytes.load() - firstBytes;
    cpuPerGB = (ThreadsCpuSeconds(engineThreads) - cpu0) / (bytes / 1e9);
    const double rate = bytes / s;
    GenDCStreamStatistics stats;
    engine->GetStatistics(stats);
    sdkLosses += static_cast<double>(stats.lostFramesSdk);
    engine->Disconnect();
    return rate;
}

// Rounds of (recv into a cache-hot buffer, recv into ring-sized memory,
// engine), interleaved so that load from other processes falls on all three
// alike; best-of and median of each, and their ratios. Run pinned (taskset)
// for steadier numbers. QTL_BENCH_ROUNDS sets the rounds (default 5).
void BM_EngineThroughput(benchmark::State& state) {
    const auto [w, h] = SizeFor(state.range(0));
    const auto container = Container(1, w, h);
    const uint64_t total = 2ull << 30;
    const char* roundsText = std::getenv("QTL_BENCH_ROUNDS");
    const int rounds = std::max(1, roundsText ? std::atoi(roundsText) : 5);
    EmuTcpServer server;
    if (!server.Start("127.0.0.1", 0)) {
        state.SkipWithError("emulator did not start");
        return;
    }
    server.SetBytes(container, 0);

    std::vector<double> engine, hot, ringSized, engineCpu, hotCpu;
    double sdkLosses = 0, cpu = 0;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            hot.push_back(RecvLoopRate(server.GetPort(), total, 4 << 20, &cpu));
            hotCpu.push_back(cpu);
            std::this_thread::sleep_for(50ms);
            ringSized.push_back(RecvLoopRate(server.GetPort(), total, GenDCNetworkEngine::Options{}.rawRingSize));
            std::this_thread::sleep_for(50ms);
            engine.push_back(EngineRate(server.GetPort(), total, sdkLosses, cpu));
            engineCpu.push_back(cpu);
            std::this_thread::sleep_for(50ms);
        }
    }
    server.Stop();
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    state.counters["sdk_losses"] = sdkLosses;
    state.counters["engine_GBps_best"] = Best(engine) / 1e9;
    state.counters["engine_GBps_med"] = Median(engine) / 1e9;
    state.counters["recv_GBps_best"] = Best(hot) / 1e9;
    state.counters["recv_ring_GBps_best"] = Best(ringSized) / 1e9;
    state.counters["vs_recv_best"] = ratio(Best(engine), Best(hot));
    state.counters["vs_recv_med"] = ratio(Median(engine), Median(hot));
    state.counters["vs_recv_ring_sized_best"] = ratio(Best(engine), Best(ringSized));
    state.counters["vs_recv_ring_sized_med"] = ratio(Median(engine), Median(ringSized));
    // CPU seconds per GB of the engine's three threads over those of the
    // cache-hot recv loop's thread (medians): the cost side, which load from
    // other processes disturbs less than the rates.
    state.counters["engine_cpu_s_per_GB"] = Median(engineCpu);
    state.counters["recv_cpu_s_per_GB"] = Median(hotCpu);
    state.counters["cpu_vs_recv"] = ratio(Median(engineCpu), Median(hotCpu));
}

void BM_DecoderFrames(benchmark::State& state) {
    const size_t mib = static_cast<size_t>(state.range(0));
    const auto container = mib == 0 ? Container(1, 64, 48) : Container(1, SizeFor(mib).first, SizeFor(mib).second);
    const uint32_t ringSize = 1u << 30;
    const uint64_t frameCount = std::max<uint64_t>(8, (256ull << 20) / container.size());
    const uint64_t fill = frameCount * container.size();

    double decoderRate = 0, framesPerSecond = 0, memcpyRate = 0;
    for (auto _ : state) {
        auto registry = std::make_shared<RingRegistry>();
        RingBufferRAW writer("raw", registry);
        writer.Create(ringSize, 1);
        writer.SetWriteBlockLimit(64u << 20);
        uint8_t* p;
        uint32_t space;
        writer.BeginWrite(p, space);
        for (uint64_t i = 0; i < frameCount; ++i)
            std::memcpy(writer.GetBaseAddress() + i * container.size(), container.data(), container.size());

        auto queue = std::make_shared<GenDCFrameQueue>(2, 0);
        GenDCDataDecoder decoder("GenDCDec", registry, 16);
        decoder.SetFrameQueue(queue);
        decoder.AttachRawRing("raw");
        decoder.Start();
        while (!decoder.IsReading()) std::this_thread::sleep_for(100us);

        const auto start = Clock::now();
        for (uint64_t done = 0; done < fill;) {
            uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(space, fill - done));
            done += n;
            writer.CommitWrite(p, n);
            space = n;
        }
        while (decoder.GetContainerCount() < frameCount) std::this_thread::yield();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        decoder.Stop();
        writer.EndWrite();
        decoderRate = fill / s;
        framesPerSecond = frameCount / s;

        // memcpy of the same containers into fresh frames of their size.
        const auto m0 = Clock::now();
        for (uint64_t i = 0; i < frameCount; ++i) {
            std::vector<uint8_t> copy(container.size());
            std::memcpy(copy.data(), writer.GetBaseAddress() + i * container.size(), container.size());
            benchmark::DoNotOptimize(copy.data());
        }
        memcpyRate = fill / std::chrono::duration<double>(Clock::now() - m0).count();
    }
    state.counters["frames_per_s"] = framesPerSecond;
    state.counters["decoder_GBps"] = decoderRate / 1e9;
    state.counters["vs_memcpy"] = memcpyRate > 0 ? decoderRate / memcpyRate : 0;
}

// One-connection sender: sends a container, notes when its last byte was
// handed to the kernel, and waits until the receiver saw it.
class LatencySender {
public:
    LatencySender() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(listener_, 1);
    }
    ~LatencySender() {
        if (client_ >= 0) close(client_);
        close(listener_);
    }
    uint16_t Port() const { return port_; }
    void Accept() {
        client_ = accept(listener_, nullptr, nullptr);
        int one = 1;
        setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    // Time at which the last byte was sent; firstAt := when sending began.
    Clock::time_point Send(const std::vector<uint8_t>& bytes, Clock::time_point* firstAt = nullptr) {
        if (firstAt) *firstAt = Clock::now();
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return Clock::now();
    }

private:
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
};

double Percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

void BM_Latency(benchmark::State& state) {
    const auto container = Container(1, 320, 240);
    const int samples = 300;
    std::vector<double> engineUs, engineFromFirstUs, recvUs, recvFromFirstUs;
    for (auto _ : state) {
        engineUs.clear();
        engineFromFirstUs.clear();
        recvUs.clear();
        recvFromFirstUs.clear();
        {
            LatencySender sender;
            auto listener = std::make_shared<CountingListener>();
            auto engine = std::make_shared<GenDCNetworkEngine>();
            engine->Init();
            engine->AddDataListener(listener);
            engine->Connect("127.0.0.1", sender.Port());
            sender.Accept();
            std::this_thread::sleep_for(20ms);
            for (int i = 0; i < samples; ++i) {
                const uint64_t before = listener->frames.load();
                Clock::time_point first;
                const auto sent = sender.Send(container, &first);
                while (listener->frames.load(std::memory_order_acquire) == before) std::this_thread::yield();
                const Clock::time_point got{Clock::duration(listener->lastAt.load())};
                engineUs.push_back(std::chrono::duration<double, std::micro>(got - sent).count());
                engineFromFirstUs.push_back(std::chrono::duration<double, std::micro>(got - first).count());
                std::this_thread::sleep_for(2ms);
            }
            engine->Disconnect();
        }
        {
            LatencySender sender;
            std::atomic<int64_t> lastAt{0};
            std::atomic<int> seen{0};
            std::atomic<int> clientFd{-1};
            std::thread client([&] {
                const int fd = ConnectLoopback(sender.Port());
                clientFd.store(fd);
                std::vector<uint8_t> buffer(4 << 20);
                size_t inFrame = 0;
                while (fd >= 0) {
                    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
                    if (n <= 0) break;
                    inFrame += static_cast<size_t>(n);
                    while (inFrame >= container.size()) {
                        inFrame -= container.size();
                        lastAt.store(Clock::now().time_since_epoch().count());
                        seen.fetch_add(1, std::memory_order_release);
                    }
                }
                close(fd);
            });
            sender.Accept();
            for (int i = 0; i < samples; ++i) {
                const int before = seen.load();
                Clock::time_point first;
                const auto sent = sender.Send(container, &first);
                while (seen.load(std::memory_order_acquire) == before) std::this_thread::yield();
                const Clock::time_point got{Clock::duration(lastAt.load())};
                recvUs.push_back(std::chrono::duration<double, std::micro>(got - sent).count());
                recvFromFirstUs.push_back(std::chrono::duration<double, std::micro>(got - first).count());
                std::this_thread::sleep_for(2ms);
            }
            shutdown(clientFd.load(), SHUT_RDWR);  // ends the client's recv
            client.join();
        }
    }
    const double median = Percentile(engineUs, 0.5);
    const double recvMedian = Percentile(recvUs, 0.5);
    const double fromFirst = Percentile(engineFromFirstUs, 0.5);
    const double recvFromFirst = Percentile(recvFromFirstUs, 0.5);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = Percentile(engineUs, 0.99);
    state.counters["recv_median_us"] = recvMedian;
    state.counters["recv_p99_us"] = Percentile(recvUs, 0.99);
    state.counters["vs_recv"] = recvMedian > 0 ? median / recvMedian : 0;
    state.counters["first_byte_median_us"] = fromFirst;
    state.counters["recv_first_byte_median_us"] = recvFromFirst;
    state.counters["first_byte_vs_recv"] = recvFromFirst > 0 ? fromFirst / recvFromFirst : 0;
}

double ProcessCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void BM_IdleCpu(benchmark::State& state) {
    // A peer that accepts and sends nothing, with no thread of its own, so
    // that the process CPU time is the engine's.
    LatencySender peer;
    double share = 0;
    for (auto _ : state) {
        auto engine = std::make_shared<GenDCNetworkEngine>();
        engine->Init();
        engine->Connect("127.0.0.1", peer.Port());
        peer.Accept();
        while (!engine->IsConnected()) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(100ms);
        const double cpu0 = ProcessCpuSeconds();
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(2s);
        share = (ProcessCpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - wall0).count();
        engine->Disconnect();
    }
    state.counters["cpu_share"] = share;
}

}  // namespace

BENCHMARK(BM_EngineThroughput)->Arg(6)->Arg(24)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecoderFrames)->Arg(0)->Arg(6)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Latency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
