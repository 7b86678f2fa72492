// CRC-32C throughput of each routine (carry-less-multiply folding, the
// instruction, the table) beside memcpy over the same buffer sizes, in one
// run. The counters "vs_memcpy" give the ratio of each routine's bytes per
// second to memcpy's at that size.
#include "sdk/foundation/Crc32c.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> MakeBuffer(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
}

// Bytes per second of memcpy at one size, measured once per size and run.
double MemcpyRate(size_t n)
{
    auto src = MakeBuffer(n);
    std::vector<unsigned char> dst(n);
    int reps = static_cast<int>(std::max<size_t>(4, (size_t(1) << 30) / n));
    std::memcpy(dst.data(), src.data(), n);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::ClobberMemory();
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return double(n) * reps / s;
}

void Report(benchmark::State& state, size_t n)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
    state.counters["GBps"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

void BM_Memcpy(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    auto src = MakeBuffer(n);
    std::vector<unsigned char> dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::ClobberMemory();
    }
    Report(state, n);
}

template <Crc32cRoute Route>
void BM_Crc(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    auto buf = MakeBuffer(n);
    uint32_t crc = 0xFFFFFFFFu;
    if (!Crc32cUpdateRoute(Route, crc, buf.data(), n, &crc)) {
        state.SkipWithError("this processor lacks the routine");
        for (auto _ : state) {
        }
        return;
    }
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Crc32cUpdateRoute(Route, crc, buf.data(), n, &crc);
        benchmark::DoNotOptimize(crc);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Report(state, n);
    state.counters["vs_memcpy"] = (double(n) * double(state.iterations()) / s) / MemcpyRate(n);
}

} // namespace

BENCHMARK(BM_Memcpy)->Arg(4 << 10)->Arg(256 << 10)->Arg(16 << 20);
BENCHMARK(BM_Crc<Crc32cRoute::Folding>)->Name("BM_Crc32cFolding")->Arg(4 << 10)->Arg(256 << 10)->Arg(16 << 20);
BENCHMARK(BM_Crc<Crc32cRoute::Instruction>)->Name("BM_Crc32cInstruction")->Arg(4 << 10)->Arg(256 << 10)->Arg(16 << 20);
BENCHMARK(BM_Crc<Crc32cRoute::Table>)->Name("BM_Crc32cTable")->Arg(4 << 10)->Arg(256 << 10)->Arg(16 << 20);

BENCHMARK_MAIN();
