// Scans from the emulated sensor to the consumer's EventGetData through
// QuelmarTL.cti, for 1280 x 1024 and 2048 x 1536 scans sent as fast as the
// emulator can, against plain loopback recv loops of the same bytes from the
// same emulator in the same run: one into a small cache-hot block (the
// machine's ceiling) and one into memory as large as the SDK's raw ring (the
// data have to land beyond the caches either way). Prints frames/s and GB/s
// of each and the producer's share of each plain loop.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "sdk/stream/GenDCNetworkEngine.h"
#include "tools/consumer/GenTLSession.h"
#include "tools/sensor-emulator/EmuWholeSensor.h"
#include "tools/sensor-emulator/LoopbackLease.h"

namespace {

using Clock = std::chrono::steady_clock;

// Used two ways: as the whole area of the cache-hot loop and as the most that any one recv call
// asks for in either loop.
constexpr size_t kHotBlock = 4u << 20;
// The ring-sized loop spreads the bytes over this much memory, so they land beyond the caches as
// they do in the SDK's raw ring.
constexpr size_t kRingSize = GenDCNetworkEngine::kStreamRawRingSize;

struct Size {
    uint32_t width, height, scans;
};
// Only the intervals between scans are timed, so each rate comes from scans - 1 intervals: 100
// scans over 2 s give 49.5 frames/s.
constexpr Size kSizes[] = {{1280, 1024, 100}, {2048, 1536, 40}};

// Frames per second, the best of the repetitions (the machine may be busy),
// by path and scan size.
std::map<std::string, double> best;

// A missing key is created as 0 by best[key], so the first repetition's rate is always stored, and
// later ones replace it only when higher.
void Record(const std::string& key, double fps)
{
    best[key] = std::max(best[key], fps);
}

// For example "gentl 1280x1024"; main builds the same keys to read the results back.
std::string Key(const char* path, const Size& size)
{
    return std::string(path) + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
}

// A whole sensor on a leased loopback address, streaming as fast as it can.
struct Sensor {
    LoopbackLease lease;
    std::unique_ptr<Emu::EmuWholeSensor> sensor;

    // Rate 0 asks the emulator for scans as fast as it can send them. If the lease or Start fails,
    // sensor stays or becomes null, so Ok() is false and no emulator is left running.
    explicit Sensor(const Size& size)
    {
        if (!lease.Ok()) return;
        Emu::EmuWholeSensor::Config config;
        config.address = lease.Address();
        config.width = size.width;
        config.height = size.height;
        config.rate = 0;
        sensor = std::make_unique<Emu::EmuWholeSensor>(config);
        if (!sensor->Start()) {
            std::fprintf(stderr, "emulator: %s\n", sensor->GetError().c_str());
            sensor.reset();
        }
    }
    bool Ok() const { return sensor != nullptr; }
};

// Returns -1 when socket or connect fails; a failed socket gives fd -1, which skips the connect
// and is returned as it is.
int Connect(const std::string& address, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The sensor's stream read by a bare recv loop: the containers' bytes, one
// after the other, into one reused block or through ring-sized memory.
void PlainRecv(benchmark::State& state, bool ringSized)
{
    const Size& size = kSizes[state.range(0)];
    const uint64_t container = Emu::EmuStreamSource::ContainerSize(size.width, size.height);
    for (auto _ : state) {
        Sensor sensor(size);
        if (!sensor.Ok()) {
            state.SkipWithError("no emulator");
            return;
        }
        // Anonymous private memory; its pages are faulted in by the first recv that writes to
        // them.
        const size_t area = ringSized ? kRingSize : kHotBlock;
        void* mapped = mmap(nullptr, area, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            state.SkipWithError("no memory");
            return;
        }
        auto* into = static_cast<uint8_t*>(mapped);
        const std::string& address = sensor.lease.Address();
        const int control = Connect(address, SensorEmulator::DefaultControlPort);
        const int stream = Connect(address, SensorEmulator::DefaultStreamPort);
        // Both connections are open, and the emulator has its stream client, before the start
        // commands go out on the control connection.
        sensor.sensor->Emulator().Stream().WaitForClient(30000);
        const std::string start = "SetGenDCDataStream=1\rSetAcquisitionStart\r";
        uint64_t received = 0;
        Clock::time_point first, last;
        uint32_t frames = 0;
        if (control >= 0 && stream >= 0 &&
            send(control, start.data(), start.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(start.size())) {
            size_t offset = 0;
            while (frames < size.scans) {
                // In the hot loop offset is always 0, so every recv fills the same 4 MiB. In the
                // ring loop the length is clipped at the end of the mapping: with 1 MiB left
                // before the end, at most 1 MiB is read, and the offset then wraps to 0.
                const size_t length = std::min<size_t>(kHotBlock, area - offset);
                const ssize_t n = recv(stream, into + offset, length, 0);
                if (n <= 0) break;
                received += static_cast<uint64_t>(n);
                offset = ringSized ? (offset + static_cast<size_t>(n)) % area : 0;
                // A container is whole when its last byte is in.
                while (frames < size.scans && received >= (frames + 1) * container) {
                    last = Clock::now();
                    if (frames++ == 0) first = last;
                }
            }
        }
        if (control >= 0) close(control);
        if (stream >= 0) close(stream);
        munmap(mapped, area);
        // The time runs from the first completed container to the last one, so connecting and
        // starting the stream are left out.
        const double seconds = std::chrono::duration<double>(last - first).count();
        // A short read, a closed socket or a failed connection leaves frames below the target, and
        // the run is reported as skipped.
        if (frames < size.scans || seconds <= 0) {
            state.SkipWithError("stream incomplete");
            return;
        }
        state.SetIterationTime(seconds);
        Record(Key(ringSized ? "recv-ring" : "recv-hot", size), (frames - 1) / seconds);
    }
    // Counts scans - 1 containers per iteration, which matches the span that SetIterationTime was
    // given.
    state.SetBytesProcessed(static_cast<int64_t>(container * (size.scans - 1) * state.iterations()));
}

void PlainRecvHotBlock(benchmark::State& state)
{
    PlainRecv(state, false);
}

void PlainRecvRingSized(benchmark::State& state)
{
    PlainRecv(state, true);
}

// The producer, loaded as a consumer loads it.
struct Producer {
    void* library = nullptr;
    QtlConsumer::Api api;
    TL_HANDLE tl = nullptr;
    std::string interfaceId;

    Producer()
    {
        // The producer is loaded with RTLD_LOCAL from its built path and used only through the
        // entry points that api.Load resolves, as an outside consumer would use it.
        library = dlopen(QTL_CTI_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr || !api.Load(library) || api.GCInitLib() != GC_ERR_SUCCESS) return;
        char id[512] = {};
        size_t size = sizeof id;
        // Each step runs only if the one before it succeeded. The interface list is refreshed with
        // a 1000 ms timeout, and only the first interface is taken.
        if (api.Check(api.TLOpen(&tl), "TLOpen") &&
            api.Check(api.TLUpdateInterfaceList(tl, nullptr, 1000), "TLUpdateInterfaceList") &&
            api.Check(api.TLGetInterfaceID(tl, 0, id, &size), "TLGetInterfaceID"))
            interfaceId = id;
    }
    // The TL is closed before GCCloseLib, and the library is unloaded last, so no call reaches
    // code that is already gone.
    ~Producer()
    {
        if (tl != nullptr) api.TLClose(tl);
        if (library != nullptr) {
            api.GCCloseLib();
            dlclose(library);
        }
    }
    // Ready only when an interface Id was read, which requires that every step in the constructor
    // succeeded.
    bool Ok() const { return !interfaceId.empty(); }
};

void GenTLEventGetData(benchmark::State& state)
{
    const Size& size = kSizes[state.range(0)];
    const uint64_t container = Emu::EmuStreamSource::ContainerSize(size.width, size.height);
    // The producer is loaded once for all iterations; each iteration gets a new sensor and a new
    // session.
    Producer producer;
    if (!producer.Ok()) {
        state.SkipWithError("cannot load the producer");
        return;
    }
    for (auto _ : state) {
        Sensor sensor(size);
        if (!sensor.Ok()) {
            state.SkipWithError("no emulator");
            return;
        }
        QtlConsumer::Session session(producer.api);
        uint32_t payload = 0;
        if (!session.Open(producer.tl, producer.interfaceId, sensor.lease.Address()) ||
            !session.ReadPayloadSize(payload) || !session.OpenStream(4, payload) || !session.Start()) {
            state.SkipWithError("cannot stream through the producer");
            return;
        }
        Clock::time_point first, last;
        uint32_t frames = 0;
        for (; frames < size.scans; ++frames) {
            QtlConsumer::Delivered d;
            // A buffer that is not exactly one whole container ends the run, which leaves frames
            // below the target.
            if (!session.Next(30000, d) || d.filled != container) break;
            // The time is stamped when the buffer is delivered, before Requeue, so the last
            // requeue falls outside the timed span.
            last = Clock::now();
            if (frames == 0) first = last;
            if (!session.Requeue(d.buffer)) break;
        }
        // The session is closed before the checks, so a failed run does not leave it open.
        session.Close();
        const double seconds = std::chrono::duration<double>(last - first).count();
        if (frames < size.scans || seconds <= 0) {
            state.SkipWithError("stream incomplete");
            return;
        }
        state.SetIterationTime(seconds);
        Record(Key("gentl", size), (frames - 1) / seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(container * (size.scans - 1) * state.iterations()));
}

// Each loop runs three times for each kSizes index (0 and 1). Record keeps the fastest of the
// three, so a busy moment on the machine lowers only the other runs.
BENCHMARK(PlainRecvHotBlock)->DenseRange(0, 1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PlainRecvRingSized)->DenseRange(0, 1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(GenTLEventGetData)->DenseRange(0, 1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Paths that were skipped or left out by a filter read as 0 frames/s here.
    for (const Size& size : kSizes) {
        const double bytes = static_cast<double>(Emu::EmuStreamSource::ContainerSize(size.width, size.height));
        const double hot = best[Key("recv-hot", size)];
        const double ring = best[Key("recv-ring", size)];
        const double gentl = best[Key("gentl", size)];
        std::printf("%ux%u scans (%.1f MB): plain recv into a hot block %.1f frames/s (%.2f GB/s), into ring-sized "
                    "memory %.1f frames/s (%.2f GB/s); EventGetData %.1f frames/s (%.2f GB/s)",
                    size.width, size.height, bytes / 1e6, hot, hot * bytes / 1e9, ring, ring * bytes / 1e9, gentl,
                    gentl * bytes / 1e9);
        // The shares are printed only when all three paths produced a rate, which keeps a division
        // by zero out of the figures.
        if (gentl > 0 && ring > 0 && hot > 0)
            std::printf(": %.1f %% of the ring-sized loop, %.1f %% of the hot one", 100.0 * gentl / ring,
                        100.0 * gentl / hot);
        std::printf("\n");
    }
    return 0;
}
