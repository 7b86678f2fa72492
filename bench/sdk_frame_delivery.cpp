// Frames through the SDK's C interface against a plain recv loop, measured in
// the same run: an emulated sensor streams scans as fast as it can to an SDK
// client whose frame callback counts and releases each frame. For 1.3 MP
// (1280 x 1024) and 3 MP (2048 x 1536) scans it prints frames/s and GB/s
// ("fps", "GBps"), the same for a plain loopback recv loop reading the same
// containers from the same emulator server code ("recv_fps", "recv_GBps"),
// their ratio ("vs_recv"), the SDK's "LostFramesSDK" and "LostFramesDevice"
// after the run, and the latency of the first frame after "AcquisitionStart"
// ("first_frame_ms"). The SDK's frames/s are also given apart for the frames
// received in the first lap of its receive ring ("first_lap_fps") and for the
// ones after it ("after_first_lap_fps", "after_first_lap_vs_recv"): the first
// lap writes fresh memory. QTL_BENCH_SECONDS sets the streaming time per size
// (default 3).
//
// A second recv loop writes each receive into the next part of memory as
// large as the SDK's receive ring (committed beforehand), as the SDK does,
// instead of one 4 MiB block that stays in the caches ("recv_ring_fps",
// "vs_recv_ring"). The sender runs in this process and is the limit of both
// loops; the SDK's writes to memory slow it, the cache-resident block's do
// not. Each size runs three times, the SDK and the recv loops in turn: read
// the "_median" lines, a single run moves by a fifth on a busy machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/QuelmarSdk.h"
#include "sdk/foundation/Crc32c.h"
#include "sdk/stream/GenDCNetworkEngine.h"
#include "tools/sensor-emulator/EmuGenDCBuilder.h"
#include "tools/sensor-emulator/LoopbackLease.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// One container built by the emulator; later Ids are patched in and the
// CRC chunk recomputed, so the emulator is not the bottleneck. (Only the
// checksum routine is the SDK's here: the bench measures speed, the tests
// check the decoders against the emulator's own CRC.)
class ContainerTemplate {
public:
    ContainerTemplate(uint32_t width, uint32_t height)
    {
        Emu::EmuScan scan;
        scan.id = 1;
        scan.width = width;
        scan.height = height;
        bytes_ = Emu::EmuGenDCBuilder::Build(scan);
        ok_ = Crc(bytes_) == Stored(bytes_);
    }
    bool Ok() const { return ok_; }
    size_t Size() const { return bytes_.size(); }
    std::vector<uint8_t> Make(uint64_t id) const
    {
        std::vector<uint8_t> out = bytes_;
        std::memcpy(out.data() + kIdOffset, &id, sizeof id);
        const uint64_t crc = Crc(out);
        std::memcpy(out.data() + out.size() - kCrcFromEnd, &crc, sizeof crc);
        return out;
    }

private:
    static constexpr size_t kIdOffset = 16;
    static constexpr size_t kCrcFromEnd = 16;  // payload, then the 8-byte trailer
    static uint64_t Crc(const std::vector<uint8_t>& b)
    {
        return Crc32cUpdateHardware(0xFFFFFFFFu, b.data(), b.size() - kCrcFromEnd);
    }
    static uint64_t Stored(const std::vector<uint8_t>& b)
    {
        uint64_t v = 0;
        std::memcpy(&v, b.data() + b.size() - kCrcFromEnd, sizeof v);
        return v;
    }
    std::vector<uint8_t> bytes_;
    bool ok_ = false;
};

struct Counter {
    static constexpr size_t kMaxStamps = 1 << 16;
    std::atomic<uint64_t> frames{0};
    std::atomic<int64_t> firstNs{0};
    // Arrival time of each frame (the callback runs on one thread).
    std::vector<int64_t> stamps = std::vector<int64_t>(kMaxStamps);
    static void OnFrame(FrameHandle_t* frame, void* user)
    {
        auto* self = static_cast<Counter*>(user);
        const int64_t now = Clock::now().time_since_epoch().count();
        const uint64_t n = self->frames.load(std::memory_order_relaxed);
        if (n == 0) self->firstNs = now;
        if (n < kMaxStamps) self->stamps[n] = now;
        self->frames.store(n + 1, std::memory_order_release);
        Quelmar_ReleaseFrame(frame);
    }
    // Frames per second from frame `from` to frame `to` (indexes of arrival).
    double Fps(uint64_t from, uint64_t to) const
    {
        if (to <= from || to >= kMaxStamps) return 0;
        return static_cast<double>(to - from) / (static_cast<double>(stamps[to] - stamps[from]) / 1e9);
    }
};

// The SDK's receive ring for the stream: its first lap writes fresh memory,
// which some machines back far slower than memory written before.
constexpr uint64_t kRawRingBytes = GenDCNetworkEngine::kStreamRawRingSize;

int64_t ReadInt(SensorHandle_t* h, const char* query)
{
    char buf[64] = {};
    return Quelmar_ReadData(h, query, buf, sizeof buf) == 0 ? std::atoll(buf) : -1;
}

// Frames per second of a plain loopback recv loop reading the same
// containers from an emulator server for about `seconds`: into one 4 MiB
// block, or (ringSized) into memory as large as the SDK's receive ring, each
// receive of at most 4 MiB after the one before, as the SDK's receive thread
// writes.
double RecvLoopFps(const std::string& address, const ContainerTemplate& tpl, double seconds, bool ringSized)
{
    EmuTcpServer server;
    server.SetGenerator([&](uint64_t index, std::vector<uint8_t>& out) {
        out = tpl.Make(index + 1);
        return true;
    });
    if (!server.Start(address, 0)) return 0;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.GetPort());
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        server.Stop();
        return 0;
    }
    constexpr size_t kBlock = 4 << 20;
    const size_t bytes = ringSized ? kRawRingBytes : kBlock;
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        server.Stop();
        return 0;
    }
    auto* memory = static_cast<uint8_t*>(mapped);
    std::memset(memory, 0, bytes);  // committed, as the SDK's ring is after its first lap
    uint64_t got = 0;
    size_t at = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        const ssize_t n = recv(fd, memory + at, std::min(kBlock, bytes - at), 0);
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
        at = (at + static_cast<size_t>(n)) % bytes;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    munmap(mapped, bytes);
    close(fd);
    server.Stop();
    return elapsed > 0 ? (static_cast<double>(got) / static_cast<double>(tpl.Size())) / elapsed : 0;
}

// args: width, height
void BM_SdkFrameDelivery(benchmark::State& state)
{
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    const char* secondsText = std::getenv("QTL_BENCH_SECONDS");
    const double seconds = secondsText ? std::max(0.5, std::atof(secondsText)) : 3.0;
    const ContainerTemplate tpl(width, height);
    if (!tpl.Ok()) {
        state.SkipWithError("the template's CRC does not match the emulator's");
        return;
    }
    LoopbackLease lease;
    if (!lease.Ok()) {
        state.SkipWithError("no loopback address free");
        return;
    }
    double fps = 0, firstMs = 0, firstLapFps = 0, laterFps = 0;
    int64_t lostSdk = 0, lostDevice = 0;
    const uint64_t lapFrames = kRawRingBytes / tpl.Size() + 1;
    for (auto _ : state) {
        SensorEmulator::Config config;
        config.address = lease.Address();
        config.acquisition = true;
        SensorEmulator emulator(config);
        emulator.Acquisition().Attach(emulator.ControlPort(), emulator.Stream(),
                                      [&](uint64_t id) { return tpl.Make(id); });
        emulator.Acquisition().SetRateOverride(0);
        if (!emulator.Start()) {
            state.SkipWithError("emulator did not start");
            return;
        }
        SensorHandle_t* h = Quelmar_Connect(lease.Address().c_str(), 5000);
        if (!h) {
            emulator.Stop();
            state.SkipWithError("no connection");
            return;
        }
        Counter counter;
        Quelmar_RegisterFrameCallback(h, &Counter::OnFrame, &counter);
        const auto startedAt = Clock::now();
        Quelmar_WriteData(h, "SetAcquisitionStart=1");
        while (counter.frames.load() == 0 && Clock::now() - startedAt < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        firstMs = std::chrono::duration<double, std::milli>(
                      Clock::time_point(Clock::duration(counter.firstNs.load())) - startedAt)
                      .count();
        const uint64_t from = counter.frames.load();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const uint64_t to = counter.frames.load(std::memory_order_acquire);
        fps = static_cast<double>(to - from) / std::chrono::duration<double>(Clock::now() - t0).count();
        // Frames whose bytes the receiver wrote in the ring's first lap, and
        // the ones after them.
        firstLapFps = counter.Fps(0, std::min(lapFrames, to - 1));
        laterFps = to > lapFrames + 1 ? counter.Fps(lapFrames, to - 1) : 0;
        Quelmar_WriteData(h, "SetAcquisitionStop=0");
        lostSdk = ReadInt(h, "GetLostFramesSDK");
        lostDevice = ReadInt(h, "GetLostFramesDevice");
        Quelmar_UnregisterFrameCallback(h);
        Quelmar_Disconnect(h);
        emulator.Stop();
    }
    const double recvFps = RecvLoopFps(lease.Address(), tpl, seconds, false);
    const double recvRingFps = RecvLoopFps(lease.Address(), tpl, seconds, true);
    const double gb = static_cast<double>(tpl.Size()) / 1e9;
    state.counters["fps"] = fps;
    state.counters["GBps"] = fps * gb;
    state.counters["recv_fps"] = recvFps;
    state.counters["recv_GBps"] = recvFps * gb;
    state.counters["vs_recv"] = recvFps > 0 ? fps / recvFps : 0;
    state.counters["recv_ring_fps"] = recvRingFps;
    state.counters["vs_recv_ring"] = recvRingFps > 0 ? fps / recvRingFps : 0;
    state.counters["first_lap_fps"] = firstLapFps;
    state.counters["after_first_lap_fps"] = laterFps;
    state.counters["after_first_lap_vs_recv"] = recvFps > 0 ? laterFps / recvFps : 0;
    state.counters["LostFramesSDK"] = static_cast<double>(lostSdk);
    state.counters["LostFramesDevice"] = static_cast<double>(lostDevice);
    state.counters["first_frame_ms"] = firstMs;
}

BENCHMARK(BM_SdkFrameDelivery)
    ->Args({1280, 1024})
    ->Args({2048, 1536})
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
