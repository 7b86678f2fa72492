// Latency of the control path: a small command answer framed in the own
// container stream, from the emulator's write (and from the command's send)
// to the listener call on the own-protocol engine's consumer thread. Beside
// it, in the same run, a plain blocking client sends the same command to an
// identical emulator port and recv()s the same answer; the ratio of the
// medians is printed.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ControlRoundTrip.h"
#include "sdk/control/DataListener.h"
#include "tools/sensor-emulator/EmuOwnFraming.h"
#include "tools/sensor-emulator/EmuTcpServer.h"

namespace {

using namespace control_round_trip;
// The emulator's echo handler frames its answer with this id, and the listener is built with the
// same id, so each answer reaches the listener's OnRawData.
constexpr uint32_t kAnswerId = 0x043A1101;
// Commands sent on each path per benchmark iteration; with Iterations(1) this gives 2000 samples
// per path.
constexpr int kSamples = 2000;
// The answer carries the command without its trailing "\r" (see the size computed below).
const std::string kCommand = "GetExposureTime\r";

// The loop, the emulator's handler and the listener all take their stamps from this one clock, so
// stamps taken on different threads can be subtracted.
int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class TimingListener : public DataListener {
public:
    TimingListener() : DataListener({kAnswerId}) {}
    // The time is stored before the release increment, so a reader that acquires a changed count
    // also sees the new calledNs.
    void OnRawData(const uint8_t*, uint32_t) override
    {
        calledNs.store(NowNs(), std::memory_order_relaxed);
        calls.fetch_add(1, std::memory_order_release);
    }
    std::atomic<int64_t> calledNs{0};
    std::atomic<uint64_t> calls{0};
};

// The emulator's answer handler, stamping the moment before the answer is written.
EmuTcpServer::ReceiveHandler StampingHandler(std::atomic<int64_t>& writeNs)
{
    // The echo handler fills the reply; the wrapper only adds the timestamp.
    auto inner = EmuOwnFraming::MakeCommandEchoHandler(kAnswerId, false);
    return [inner, &writeNs](const uint8_t* data, size_t size, std::vector<uint8_t>& reply) {
        inner(data, size, reply);
        // Stamps only when an answer is produced, after framing and before the server writes it.
        if (!reply.empty())
            writeNs.store(NowNs(), std::memory_order_relaxed);
    };
}

void BM_ControlAnswerRoundTrip(benchmark::State& state)
{
    std::atomic<int64_t> engineEmuWriteNs{0};
    std::atomic<int64_t> plainEmuWriteNs{0};
    EmuTcpServer engineSide;
    EmuTcpServer plainSide;
    engineSide.SetReceiveHandler(StampingHandler(engineEmuWriteNs));
    plainSide.SetReceiveHandler(StampingHandler(plainEmuWriteNs));
    // Port 0 lets the system pick a free port; GetPort reports the one chosen.
    if (!engineSide.Start("127.0.0.1", 0) || !plainSide.Start("127.0.0.1", 0)) {
        state.SkipWithError("emulator ports unavailable");
        return;
    }

    auto engine = MakeEngine();
    auto listener = std::make_shared<TimingListener>();
    engine->SetDataListener(listener);
    engine->Connect("127.0.0.1", engineSide.GetPort());
    const int plain = ConnectPlain(plainSide.GetPort());
    if (!WaitConnected(*engine, std::chrono::seconds(5)) || plain < 0) {
        state.SkipWithError("no connection");
        engine->Disconnect();
        return;
    }
    // The plain client reads exactly this many bytes per answer. For "GetExposureTime\r" (16
    // chars) the payload is the 15 chars before "\r".
    const size_t answerSize =
        EmuOwnFraming::BaseContainer({EmuOwnFraming::Nested(kAnswerId, kCommand.substr(0, kCommand.size() - 1))}, false)
            .size();

    std::vector<double> engineRtt, engineOneWay, plainRtt, plainOneWay;
    std::vector<uint8_t> buffer(answerSize);
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            // Own-protocol engine.
            const uint64_t before = listener->calls.load(std::memory_order_acquire);
            const int64_t t0 = NowNs();
            engine->Send(kCommand.data(), static_cast<int>(kCommand.size()));
            // Busy-waits rather than sleeping so no wake-up delay is added to the measurement;
            // 1000000000 ns is a one-second limit.
            while (listener->calls.load(std::memory_order_acquire) == before) {
                if (NowNs() - t0 > 1000000000) {
                    state.SkipWithError("answer lost");
                    break;
                }
            }
            const int64_t called = listener->calledNs.load(std::memory_order_relaxed);
            // Differences are in nanoseconds; dividing by 1000 gives microseconds.
            engineRtt.push_back((called - t0) / 1000.0);
            engineOneWay.push_back((called - engineEmuWriteNs.load(std::memory_order_relaxed)) / 1000.0);

            // Plain blocking client.
            const int64_t p0 = NowNs();
            // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a short send ends this
            // iteration's sampling.
            if (send(plain, kCommand.data(), kCommand.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kCommand.size()))
                break;
            size_t got = 0;
            // TCP may deliver the answer in pieces, so recv repeats until answerSize bytes have
            // arrived or the socket fails.
            while (got < answerSize) {
                const ssize_t n = recv(plain, buffer.data() + got, answerSize - got, 0);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            const int64_t p1 = NowNs();
            plainRtt.push_back((p1 - p0) / 1000.0);
            plainOneWay.push_back((p1 - plainEmuWriteNs.load(std::memory_order_relaxed)) / 1000.0);
        }
    }
    close(plain);
    engine->Disconnect();
    engineSide.Stop();
    plainSide.Stop();

    const Percentiles er = Summarise(engineRtt), eo = Summarise(engineOneWay);
    const Percentiles pr = Summarise(plainRtt), po = Summarise(plainOneWay);
    state.counters["engine_rtt_median_us"] = er.median;
    state.counters["engine_rtt_p99_us"] = er.p99;
    state.counters["emu_to_listener_median_us"] = eo.median;
    state.counters["emu_to_listener_p99_us"] = eo.p99;
    state.counters["plain_rtt_median_us"] = pr.median;
    state.counters["plain_rtt_p99_us"] = pr.p99;
    state.counters["emu_to_recv_median_us"] = po.median;
    // Guards against a zero plain median; the ratio is then reported as 0.
    state.counters["ratio_rtt_median_vs_plain"] = pr.median > 0 ? er.median / pr.median : 0;
    std::printf("control answer: emulator write -> listener median %.1f us, p99 %.1f us; "
                "send -> listener median %.1f us, p99 %.1f us; plain recv round trip median %.1f us, p99 %.1f us; "
                "ratio of medians %.2f\n",
                eo.median, eo.p99, er.median, er.p99, pr.median, pr.p99, pr.median > 0 ? er.median / pr.median : 0);
}

// One iteration runs all samples; the results come from the counters, not from the framework's
// time.
BENCHMARK(BM_ControlAnswerRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
