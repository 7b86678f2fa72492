#include "sdk/scan/MedianSmoothing.h"

#include <omp.h>
#include <opencv2/core/hal/hal.hpp>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/foundation/OpenMpTeam.h"

// How it works. Depths are compared as integer keys: the float's bits with
// the magnitude bits of negative values flipped, which orders them as the
// floats compare (-0 just below +0) and maps back by the same operation. A
// point that takes no part (invalid, or z NaN) and every position outside
// the cloud get the key kNone, above every depth's key. Each window is then
// a full K x K block of keys, sorted by a fixed exchange network on a vector
// of neighbouring windows at once; with m keys below kNone the median is the
// sorted key at m / 2.
//
// The rows are cut into chunks that the threads take in turn. A chunk's rows
// are turned into keys once, as they enter its window of K rows, and each row
// is written back as soon as it is done; for K 3 in the same loop that turns
// the next row into keys, so that the cloud streams in while the medians are
// worked out. The rows around a border between
// two chunks are turned into keys before either chunk writes, so every median
// is computed from the unchanged cloud.

// The vector helpers below are internal and inlined: GCC's note that passing
// wide vectors by value changed its ABI long ago does not concern them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

constexpr int32_t kNone = std::numeric_limits<int32_t>::max();

// The float's bits as a key, and back (the same operation).
inline int32_t Key(int32_t bits)
{
    return bits ^ ((bits >> 31) & 0x7FFFFFFF);
}

// Rows below this many are not worth a chunk of their own.
constexpr int kMinChunkRows = 8;

// --- Exchange networks -------------------------------------------------
//
// Built at compile time from Batcher's odd-even merge (any list lengths)
// and cut back to the exchanges whose results reach the outputs needed.

struct Exchange {
    uint8_t lo, hi;
    uint8_t keep; // 1: the smaller value goes on to lo, 2: the larger to hi, 3: both
};

constexpr int kMaxExchanges = 1200; // 656 for the 81 values of K = 9

struct Network {
    int count = 0;
    Exchange at[kMaxExchanges]{};

    constexpr void Add(int lo, int hi) { at[count++] = {static_cast<uint8_t>(lo), static_cast<uint8_t>(hi), 3}; }
};

// Positions first, first + stride, ... (count of them).
struct Positions {
    int first, count, stride;
    constexpr int operator[](int i) const { return first + i * stride; }
    constexpr Positions Even() const { return {first, (count + 1) / 2, 2 * stride}; }
    constexpr Positions Odd() const { return {first + stride, count / 2, 2 * stride}; }
};

// Merges the sorted values at a and at b so that a then b holds them sorted.
constexpr void OddEvenMerge(Positions a, Positions b, Network& net)
{
    if (a.count == 0 || b.count == 0)
        return;
    if (a.count == 1 && b.count == 1) {
        net.Add(a[0], b[0]);
        return;
    }
    OddEvenMerge(a.Even(), b.Even(), net);
    OddEvenMerge(a.Odd(), b.Odd(), net);
    const int n = a.count + b.count;
    auto at = [&](int i) { return i < a.count ? a[i] : b[i - a.count]; };
    for (int i = 1; i + 1 < n; i += 2)
        net.Add(at(i), at(i + 1));
}

// Sorts n values that come as sorted runs of the given length (pairs of
// neighbouring runs merged until one is left), keeping only what the
// smallest `needed` outputs depend on.
constexpr Network MergeRuns(int n, int run, int needed)
{
    Network net;
    int first[96] = {}, length[96] = {};
    int runs = 0;
    for (int i = 0; i < n; i += run, ++runs) {
        first[runs] = i;
        length[runs] = std::min(run, n - i);
    }
    while (runs > 1) {
        int merged = 0;
        for (int r = 0; r < runs; r += 2, ++merged) {
            if (r + 1 < runs) {
                OddEvenMerge({first[r], length[r], 1}, {first[r + 1], length[r + 1], 1}, net);
                length[r] += length[r + 1];
            }
            first[merged] = first[r];
            length[merged] = length[r];
        }
        runs = merged;
    }
    bool live[96] = {};
    for (int i = 0; i < needed; ++i)
        live[i] = true;
    Network kept;
    for (int e = net.count - 1; e >= 0; --e) {
        Exchange x = net.at[e];
        x.keep = static_cast<uint8_t>((live[x.lo] ? 1 : 0) | (live[x.hi] ? 2 : 0));
        if (x.keep == 0)
            continue;
        live[x.lo] = live[x.hi] = true;
        kept.at[kept.count++] = x;
    }
    for (int i = 0; i < kept.count / 2; ++i)
        std::swap(kept.at[i], kept.at[kept.count - 1 - i]);
    return kept;
}

template <int N, int Run, int Needed>
constexpr auto Exchanges()
{
    constexpr Network net = MergeRuns(N, Run, Needed);
    std::array<Exchange, net.count> out{};
    for (int i = 0; i < net.count; ++i)
        out[static_cast<size_t>(i)] = net.at[i];
    return out;
}

// Sorts a column of K keys.
template <int K>
inline constexpr auto kColumnSort = Exchanges<K, 1, K>();
// From K sorted columns (column j at j K .. j K + K - 1) to the smallest
// K K / 2 + 1 of the window in order: all a median can be.
template <int K>
inline constexpr auto kWindowMerge = Exchanges<K * K, K, K * K / 2 + 1>();

// Work rows of one thread: K sorted column rows and a row of counts, each
// indexed from column -K / 2; room for one window's K K keys.
struct Scratch {
    int32_t* sorted[9];
    int32_t* count;
    int32_t* window;
};

// Any odd K, one point at a time (kernel sizes the filter's setting never
// takes).
void MedianRowAnyK(const int32_t* const* keys, const int32_t* z, int32_t* out, int cols, int k, const Scratch& s)
{
    const int half = k / 2;
    int32_t* const window = s.window;
    for (int c = 0; c < cols; ++c) {
        if (keys[half][c] == kNone) {
            out[c] = z[c];
            continue;
        }
        size_t m = 0;
        for (int i = 0; i < k; ++i)
            for (int j = -half; j <= half; ++j)
                if (keys[i][c + j] != kNone)
                    window[m++] = keys[i][c + j];
        std::nth_element(window, window + m / 2, window + m);
        out[c] = Key(window[m / 2]);
    }
}

// The passes for one kernel size and vector set.
struct RowPasses {
    void (*read)(const int32_t* points, int cols, int32_t* keys, int32_t* z, const int32_t* ahead);
    void (*median)(const int32_t* const* keys, const int32_t* z, int32_t* out, int cols, int k, const Scratch& s);
    void (*write)(int32_t* points, int cols, const int32_t* z);
    // Small K: median and write in one, reading the next row meanwhile
    // (null for the others, which take median and then write).
    void (*smooth)(const int32_t* const* keys, const int32_t* z, int32_t* points, int cols, const int32_t* nextPoints,
                   int32_t* nextKeys, int32_t* nextZ);
    int lanes;
};

// The row passes on each vector instruction set: the same code, compiled for
// each set.

#define QTL_MEDIAN_LANES 4
#define QTL_MEDIAN_SET baseline
#include "sdk/scan/MedianSmoothingRows.inc"
#undef QTL_MEDIAN_SET
#undef QTL_MEDIAN_LANES

// (With GCC. A clang build, such as the fuzzing one, has the baseline set
// only.)
#if defined(__x86_64__) && !defined(__clang__)
#define QTL_MEDIAN_WIDE_SETS 1
#pragma GCC push_options
#pragma GCC target("avx2")
#define QTL_MEDIAN_LANES 8
#define QTL_MEDIAN_SET avx2
#include "sdk/scan/MedianSmoothingRows.inc"
#undef QTL_MEDIAN_SET
#undef QTL_MEDIAN_LANES
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq,avx512bw")
#define QTL_MEDIAN_LANES 16
#define QTL_MEDIAN_SET avx512
#include "sdk/scan/MedianSmoothingRows.inc"
#undef QTL_MEDIAN_SET
#undef QTL_MEDIAN_LANES
#pragma GCC pop_options
#endif

RowPasses PassesFor(int k, [[maybe_unused]] MedianVectorSet set)
{
#ifdef QTL_MEDIAN_WIDE_SETS
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    if ((set == MedianVectorSet::Best || set == MedianVectorSet::Avx512) && avx512)
        return avx512::Passes(k);
    if (set != MedianVectorSet::Baseline && __builtin_cpu_supports("avx2"))
        return avx2::Passes(k);
#endif
    return baseline::Passes(k);
}

// --- The pass over the cloud -------------------------------------------

// Rows of keys (or z bits), each from column -pad to the columns rounded up
// to whole vectors plus pad and one vector more, each starting on a 64-byte
// boundary (as column 0 does: vectors of aligned columns never straddle two
// cache lines). Not cleared: only the padding of key rows is set to kNone.
class RowBuffer {
public:
    RowBuffer(int rows, int cols, int half, int lanes)
        : pad_((half + lanes - 1) / lanes * lanes + lanes),
          width_(static_cast<size_t>(((cols + lanes - 1) / lanes * lanes + 2 * pad_ + lanes + 15) / 16 * 16)),
          cols_(cols), data_(std::make_unique_for_overwrite<int32_t[]>(width_ * static_cast<size_t>(rows) + 16))
    {
    }

    int32_t* Row(int i)
    {
        int32_t* base = data_.get() + (16 - reinterpret_cast<uintptr_t>(data_.get()) / 4 % 16) % 16;
        return base + width_ * static_cast<size_t>(i) + pad_;
    }

    // Sets the padding of row i to kNone (whole row when `all`).
    void PadKeys(int i, bool all = false)
    {
        int32_t* row = Row(i);
        std::fill(row - pad_, all ? row + (width_ - pad_) : row, kNone);
        std::fill(row + cols_, row + (width_ - pad_), kNone);
    }

private:
    int pad_;
    size_t width_;
    int cols_;
    std::unique_ptr<int32_t[]> data_;
};

// The rows around one border between two chunks (K / 2 above, K / 2 below)
// as keys, read once by whichever of the two chunks needs them first and
// before either writes there.
struct Border {
    int first = 0; // cloud row of key row 0
    std::atomic<int> state{0}; // 0 not read, 1 being read, 2 read
};

struct Pass {
    int32_t* points = nullptr;
    int rows = 0, cols = 0, half = 0;
    RowPasses passes{};
    int chunkRows = 0, chunks = 0;
    std::unique_ptr<Border[]> borders; // border b lies above chunk b (b >= 1)
    std::unique_ptr<RowBuffer> borderKeys; // 2 K / 2 rows per border
    std::atomic<int> nextChunk{0};

    int32_t* Row(int r) const { return points + 3 * static_cast<size_t>(r) * cols; }
};

// One thread's working rows: a ring of K cloud rows as keys and z bits, a
// row of keys kNone for outside the cloud, the output row, and the sorted
// columns with their counts.
class Worker {
public:
    explicit Worker(const Pass& pass)
        : k_(2 * pass.half + 1), rows_(3 * k_ + 5, pass.cols, pass.half, pass.passes.lanes)
    {
        for (int i = 0; i <= k_; ++i) {
            rows_.PadKeys(KeysRow(i));
            rows_.PadKeys(ZRow(i)); // z padding is never read back into the cloud; kept defined
        }
        rows_.PadKeys(kNoneRow, true);
        for (int i = 0; i < std::min(k_, 9); ++i)
            scratch_.sorted[i] = rows_.Row(kSortedRows + i);
        scratch_.count = rows_.Row(kSortedRows + k_);
        window_.resize(static_cast<size_t>(k_));
        windowKeys_.resize(static_cast<size_t>(k_) * k_);
        scratch_.window = windowKeys_.data();
    }

    // Keys of the cloud rows at a border, read before either chunk writes.
    void ReadBorder(Pass& pass, int b)
    {
        Border& border = pass.borders[b];
        int expected = 0;
        if (border.state.load(std::memory_order_acquire) == 2)
            return;
        if (border.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            for (int i = 0; i < 2 * pass.half; ++i) {
                const int r = border.first + i;
                if (r >= 0 && r < pass.rows)
                    pass.passes.read(pass.Row(r), pass.cols, pass.borderKeys->Row(b * 2 * pass.half + i),
                                     rows_.Row(kOutRow), pass.Row(r));
            }
            border.state.store(2, std::memory_order_release);
            return;
        }
        while (border.state.load(std::memory_order_acquire) != 2)
            std::this_thread::yield();
    }

    void SmoothChunk(Pass& pass, int chunk)
    {
        const int first = chunk * pass.chunkRows;
        const int end = std::min(first + pass.chunkRows, pass.rows);
        const int half = pass.half;
        if (chunk > 0 && half > 0)
            ReadBorder(pass, chunk);
        if (chunk + 1 < pass.chunks && half > 0)
            ReadBorder(pass, chunk + 1);
        // Rows above and below the chunk come from the borders, its own rows
        // from the cloud as they enter the window (each written only after
        // the K / 2 rows below it have been read).
        auto keys = [&](int r) -> const int32_t* {
            if (r < 0 || r >= pass.rows)
                return rows_.Row(kNoneRow);
            if (r < first)
                return pass.borderKeys->Row(chunk * 2 * half + r - pass.borders[chunk].first);
            if (r >= end)
                return pass.borderKeys->Row((chunk + 1) * 2 * half + r - pass.borders[chunk + 1].first);
            return rows_.Row(KeysRow(r));
        };
        int next = first;
        for (int r = first; r < end; ++r) {
            for (; next < end && next <= r + half; ++next)
                pass.passes.read(pass.Row(next), pass.cols, rows_.Row(KeysRow(next)), rows_.Row(ZRow(next)),
                                 pass.Row(next + 1 < end ? next + 1 : next));
            for (int i = 0; i < k_; ++i)
                window_[static_cast<size_t>(i)] = keys(r - half + i);
            if (pass.passes.smooth != nullptr) {
                // Row next (r + K / 2 + 1) goes to the ring's spare slot.
                const bool more = next < end;
                pass.passes.smooth(window_.data(), rows_.Row(ZRow(r)), pass.Row(r), pass.cols,
                                   more ? pass.Row(next) : nullptr, rows_.Row(KeysRow(next)), rows_.Row(ZRow(next)));
                next += more ? 1 : 0;
                continue;
            }
            int32_t* out = rows_.Row(kOutRow);
            pass.passes.median(window_.data(), rows_.Row(ZRow(r)), out, pass.cols, k_, scratch_);
            pass.passes.write(pass.Row(r), pass.cols, out);
        }
    }

private:
    static constexpr int kNoneRow = 0;
    static constexpr int kOutRow = 1;
    static constexpr int kSortedRows = 2; // K sorted rows, then the counts
    // Rings of K + 1 rows (keys, z bits) for cloud row r: K for the window
    // and one for the row read meanwhile.
    int KeysRow(int r) const { return kSortedRows + k_ + 1 + r % (k_ + 1); }
    int ZRow(int r) const { return kSortedRows + 2 * k_ + 2 + r % (k_ + 1); }

    int k_;
    RowBuffer rows_;
    Scratch scratch_{};
    std::vector<const int32_t*> window_;
    std::vector<int32_t> windowKeys_;
};


} // namespace

void MedianSmoothDepth(cv::Mat& cloud, int kernelSize)
{
    MedianSmoothDepth(cloud, kernelSize, MedianVectorSet::Best);
}

void MedianSmoothDepth(cv::Mat& cloud, int kernelSize, MedianVectorSet set)
{
    if (kernelSize < 1 || kernelSize % 2 == 0)
        throw std::invalid_argument("Malconfiguration. Smoothing Filter Kernel Width has to be odd.");
    CV_Assert(cloud.type() == CV_32FC3 && cloud.dims <= 2);
    if (cloud.empty())
        return;
    CV_Assert(cloud.isContinuous());
    CV_Assert(cloud.total() <= std::numeric_limits<uint32_t>::max());

    Pass pass;
    pass.points = cloud.ptr<int32_t>();
    pass.rows = cloud.rows;
    pass.cols = cloud.cols;
    pass.half = kernelSize / 2;
    pass.passes = PassesFor(kernelSize, set);
    // One chunk per thread would leave all waiting for the slowest; four
    // per thread, but none under kMinChunkRows rows, nor under K / 2 (the
    // rows around a border must belong to the two chunks beside it).
    const int threads = std::max(omp_get_max_threads(), 1);
    pass.chunkRows = threads == 1 ? pass.rows
                                  : std::max({kMinChunkRows, pass.half, (pass.rows + 4 * threads - 1) / (4 * threads)});
    pass.chunks = (pass.rows + pass.chunkRows - 1) / pass.chunkRows;
    if (pass.chunks > 1 && pass.half > 0) {
        pass.borders = std::make_unique<Border[]>(static_cast<size_t>(pass.chunks));
        for (int b = 1; b < pass.chunks; ++b)
            pass.borders[b].first = b * pass.chunkRows - pass.half;
        pass.borderKeys =
            std::make_unique<RowBuffer>(2 * pass.half * pass.chunks, pass.cols, pass.half, pass.passes.lanes);
        for (int i = 0; i < 2 * pass.half * pass.chunks; ++i)
            pass.borderKeys->PadKeys(i);
    }
    // Everything is allocated here, so that nothing throws once threads
    // write: the cloud is smoothed whole or not at all.
    std::vector<std::unique_ptr<Worker>> workers(static_cast<size_t>(std::min(threads, pass.chunks)));
    for (auto& worker : workers)
        worker = std::make_unique<Worker>(pass);
    // Chunks are taken in order as threads get to them (nothing in a chunk
    // throws), so a thread the system holds back costs at most the chunk it
    // holds.
    openmp_team::Run(static_cast<int>(workers.size()), [&](int thread, int) {
        Worker& worker = *workers[static_cast<size_t>(thread)];
        for (int chunk; (chunk = pass.nextChunk.fetch_add(1)) < pass.chunks;)
            worker.SmoothChunk(pass, chunk);
    });
}
