// A text command's full round trip through the command handler: request
// written, answer container received by the own-protocol engine, XML parsed,
// waiting request completed and result returned. Beside it, in the same run,
// a plain blocking client exchanges the same byte counts with an identical
// emulator port (send the request, recv the answer's bytes); median, p99 and
// the ratio of the medians are printed.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ControlRoundTrip.h"
#include "sdk/control/DataListenerTarn_Ravo.h"
#include "sdk/control/KelvoCommandHandler.h"
#include "tools/sensor-emulator/EmuControlPort.h"
#include "tools/sensor-emulator/EmuTcpServer.h"

namespace {

using namespace control_round_trip;
constexpr int kSamples = 2000;
const std::string kCommand = "ResetOutputQueue";

double Us(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::micro>(b - a).count();
}

void BM_CommandRoundTrip(benchmark::State& state)
{
    EmuControlPort port;
    EmuTcpServer commandSide;
    port.Attach(commandSide);
    // The plain side answers every request line with the same bytes that
    // the command side sends back.
    const std::string xml = EmuControlPort::AnswerXml(kCommand, "0");
    const std::vector<uint8_t> answer =
        EmuControlPort::Frame(EmuControlPort::kAnswerId, std::vector<uint8_t>(xml.begin(), xml.end()));
    EmuTcpServer plainSide;
    plainSide.SetReceiveHandler([answer](const uint8_t* data, size_t size, std::vector<uint8_t>& reply) {
        for (size_t i = 0; i < size; ++i)
            if (data[i] == '\r')
                reply.insert(reply.end(), answer.begin(), answer.end());
    });
    if (!commandSide.Start("127.0.0.1", 0) || !plainSide.Start("127.0.0.1", 0)) {
        state.SkipWithError("emulator ports unavailable");
        return;
    }

    auto engine = MakeEngine();
    auto listener = std::make_shared<DataListenerTarn_Ravo>();
    KelvoCommandHandler handler;
    handler.SetWriter([&engine](const uint8_t* bytes, uint32_t length) {
        return engine->Send(bytes, static_cast<int>(length)) == static_cast<int>(length) ? 0 : -201;
    });
    listener->commandAnswer = [&handler](const uint8_t* p, uint32_t n) { handler.OnResponse(p, n); };
    engine->AddDataListener(listener);
    engine->Connect("127.0.0.1", commandSide.GetPort());
    const int plain = ConnectPlain(plainSide.GetPort());
    if (!WaitConnected(*engine, std::chrono::seconds(10)) || plain < 0) {
        state.SkipWithError("no connection");
        engine->Disconnect();
        return;
    }

    const std::string request = kCommand + "\r";
    std::vector<uint8_t> buffer(answer.size());
    std::vector<double> commandUs, plainUs;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            const auto c0 = Clock::now();
            if (handler.ExecuteCommand(kCommand, 10000).code != 0) {
                state.SkipWithError("command failed");
                break;
            }
            commandUs.push_back(Us(c0, Clock::now()));

            const auto p0 = Clock::now();
            if (send(plain, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
                break;
            size_t got = 0;
            while (got < buffer.size()) {
                const ssize_t n = recv(plain, buffer.data() + got, buffer.size() - got, 0);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            plainUs.push_back(Us(p0, Clock::now()));
        }
    }
    close(plain);
    engine->Disconnect();
    commandSide.Stop();
    plainSide.Stop();

    const Percentiles c = Summarise(commandUs), p = Summarise(plainUs);
    const double ratio = p.median > 0 ? c.median / p.median : 0;
    state.counters["command_median_us"] = c.median;
    state.counters["command_p99_us"] = c.p99;
    state.counters["plain_median_us"] = p.median;
    state.counters["plain_p99_us"] = p.p99;
    state.counters["ratio_median_vs_plain"] = ratio;
    std::printf("command round trip (%zu request bytes, %zu answer bytes): median %.1f us, p99 %.1f us; "
                "plain ping-pong median %.1f us, p99 %.1f us; ratio of medians %.2f\n",
                request.size(), answer.size(), c.median, c.p99, p.median, p.p99, ratio);
}

BENCHMARK(BM_CommandRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
