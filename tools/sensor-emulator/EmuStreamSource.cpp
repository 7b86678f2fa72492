/*
 * Produces GenDC scan containers for the emulator's acquisition by copying a prepared container
 * and patching its Id, its timestamps and its CRC. Prepare builds a container with Id 0 and
 * timestamps 0. It also records, for each bit of a 64-bit field, how that bit changes the CRC.
 * State::Write then XORs those changes for the new values instead of running the CRC over the
 * whole block. Public methods change State under its mutex; the scan writer holds its own
 * reference to State and calls Write for each container, which logs it, may keep a copy, and wakes
 * waiters.
 */
#include "tools/sensor-emulator/EmuStreamSource.h"

#include <array>
#include <chrono>
#include <ctime>

#include "tools/sensor-emulator/EmuGenDCBuilder.h"
#include "tools/sensor-emulator/EmuScene.h"
#include "tools/sensor-emulator/SensorEmulator.h"

namespace Emu {

namespace {

// The reflected CRC-32C polynomial, the feedback for one zero bit in Crc32cShift.
constexpr uint32_t kPolynomial = 0x82F63B78u;
// At most 65536 records; the oldest are dropped.
constexpr size_t kMaxLog = 1u << 16;

// GF(2) 32 x 32 matrices as the images of the 32 unit vectors.
using Matrix = std::array<uint32_t, 32>;

// GF(2) product: XOR of the columns selected by the set bits of v; the loop ends after the highest
// set bit.
uint32_t Times(const Matrix& m, uint32_t v)
{
    uint32_t sum = 0;
    for (int i = 0; v != 0; ++i, v >>= 1)
        if (v & 1u) sum ^= m[i];
    return sum;
}

// Column i of M·M is M applied to column i of M.
Matrix Square(const Matrix& m)
{
    Matrix out{};
    for (int i = 0; i < 32; ++i) out[i] = Times(m, m[i]);
    return out;
}

uint64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Little-endian; at + 8 must lie within b.
void Put64(std::vector<uint8_t>& b, uint64_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t Get64(const std::vector<uint8_t>& b, uint64_t at)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    return v;
}

// Reads all 8 bytes, so at + 8 must lie within b, and keeps the low 32 bits.
uint32_t Get32(const std::vector<uint8_t>& b, uint64_t at)
{
    return static_cast<uint32_t>(Get64(b, at) & 0xFFFFFFFFu);
}

// The CRC change a 64-bit field makes, per set bit of the field's change,
// for one or more places holding the same value.
using FieldTable = std::array<uint32_t, 64>;

// The CRC has no inversions, so XORing a delta into a field changes the register by the CRC of the
// delta alone, advanced over the bytes that follow it. Places sharing one value XOR their changes
// into a single table; e.g. a field at 16 with crcAt 1000 is advanced over 976 bytes.
FieldTable MakeFieldTable(const std::vector<uint64_t>& offsets, uint64_t crcAt)
{
    FieldTable table{};
    for (uint64_t at : offsets) {
        const uint64_t after = crcAt - at - 8;  // zero bytes between the field and the CRC's end
        Matrix shift{};
        // Columns of the shift operator: each unit register advanced over the trailing bytes.
        for (int i = 0; i < 32; ++i) shift[i] = Crc32cShift(1u << i, after);
        for (int bit = 0; bit < 64; ++bit) {
            uint8_t delta[8] = {};
            delta[bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
            // Each bit of the table is the change that bit alone makes.
            table[bit] ^= Times(shift, EmuGenDCBuilder::Crc32c(delta, 8, 0));
        }
    }
    return table;
}

// Linear in delta: XOR the entries of its set bits. The prepared fields are 0, so the delta is the
// new value itself.
uint32_t Change(const FieldTable& table, uint64_t delta)
{
    uint32_t crc = 0;
    for (int bit = 0; delta != 0; ++bit, delta >>= 1)
        if (delta & 1u) crc ^= table[bit];
    return crc;
}

// A container with Id 0 and timestamps 0, and how to patch it.
struct Prepared {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
    uint64_t crcAt = 0;  // the CRC chunk's payload
    FieldTable idTable{}, stampTable{};
    std::vector<uint64_t> stampAt;
};

// The scene is filled for frame 0 and the Id and stamp are forced to 0, so the patch deltas in
// Write equal the new values.
std::shared_ptr<const Prepared> Prepare(uint32_t width, uint32_t height)
{
    auto p = std::make_shared<Prepared>();
    p->width = width;
    p->height = height;
    EmuSceneConfig scene;
    scene.width = width;
    scene.height = height;
    EmuScan scan;
    FillScene(scene, 0, scan);
    scan.id = 0;
    scan.timestampNs = 0;
    p->bytes = EmuGenDCBuilder::Build(scan);
    const uint64_t size = p->bytes.size();
    // The CRC chunk's payload begins 16 bytes before the container's end.
    p->crcAt = size - 16;
    const uint32_t components = Get32(p->bytes, 52);
    // Reads the component count and, from the 8-byte offset table after it, each component's
    // offset; its stamp lies 24 bytes in.
    for (uint32_t i = 0; i < components; ++i) p->stampAt.push_back(Get64(p->bytes, 56 + 8 * i) + 24);
    p->stampAt.push_back(size - EmuGenDCBuilder::kChunkAreaSize);  // the timestamp chunk's payload
    // The Id field is the 8 bytes at 16 that Write patches.
    p->idTable = MakeFieldTable({16}, p->crcAt);
    p->stampTable = MakeFieldTable(p->stampAt, p->crcAt);
    return p;
}

}  // namespace

// The byte operators of 1, 2, 4, 8 … bytes are reached by repeated squaring, and each is applied
// when its bit of zeroBytes is set; e.g. 5 (binary 101) applies the 1-byte and the 4-byte
// operators and skips the 2-byte one.
uint32_t Crc32cShift(uint32_t crc, uint64_t zeroBytes)
{
    // Nothing to shift, or a zero register, which no shift changes.
    if (zeroBytes == 0 || crc == 0) return crc;
    Matrix odd{}, even{};
    // One reflected step: the low bit feeds back the polynomial and every other bit moves down by
    // one.
    odd[0] = kPolynomial;  // one zero bit
    for (int i = 1; i < 32; ++i) odd[i] = 1u << (i - 1);
    even = Square(odd);  // two bits
    odd = Square(even);  // four bits
    for (;;) {
        even = Square(odd);  // 8, 32, 128 .. bits: 1, 4, 16 .. bytes
        if (zeroBytes & 1u) crc = Times(even, crc);
        zeroBytes >>= 1;
        if (zeroBytes == 0) break;
        odd = Square(even);
        if (zeroBytes & 1u) crc = Times(odd, crc);
        zeroBytes >>= 1;
        if (zeroBytes == 0) break;
    }
    return crc;
}

struct EmuStreamSource::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::shared_ptr<const Prepared> normal;
    std::shared_ptr<const Prepared> over;
    std::deque<uint64_t> injected;
    // Counted Ids start at 1.
    uint64_t nextId = 1;
    uint32_t oversizeLeft = 0;
    bool stamp = true;
    // 0 keeps no copies.
    size_t keep = 0;
    std::deque<std::vector<uint8_t>> kept;
    std::deque<Record> log;
    uint64_t sent = 0;

    // Takes the Id and the prepared container under the lock, copies and patches outside it, then
    // logs under the lock again. Injected Ids go before counted ones.
    void Write(std::vector<uint8_t>& out)
    {
        std::shared_ptr<const Prepared> p;
        uint64_t id;
        bool stampNow;
        bool oversize = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!injected.empty()) {
                id = injected.front();
                injected.pop_front();
            } else {
                id = nextId++;
            }
            p = normal;
            // Oversize needs a prepared over container. SetSize drops it, so any oversize still
            // pending stops until OversizeNext prepares one again.
            if (oversizeLeft > 0 && over) {
                --oversizeLeft;
                p = over;
                oversize = true;
            }
            stampNow = stamp;
        }
        out.assign(p->bytes.begin(), p->bytes.end());
        // Last, so that the stamp is as close to sending as it can be.
        const uint64_t stampNs = stampNow ? MonotonicNs() : id * 1000000ull;
        Put64(out, 16, id);
        for (uint64_t at : p->stampAt) Put64(out, at, stampNs);
        // The prepared CRC is that of Id 0 and stamps 0, so XORing in the changes for id and
        // stampNs gives the patched container's CRC.
        const uint32_t crc = Get32(out, p->crcAt) ^ Change(p->idTable, id) ^ Change(p->stampTable, stampNs);
        Put64(out, p->crcAt, crc);
        {
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back({id, stampNs, out.size(), oversize});
            if (log.size() > kMaxLog) log.pop_front();
            if (keep > 0) {
                // Whole container copied; beyond keep the oldest copies go.
                kept.push_back(out);
                while (kept.size() > keep) kept.pop_front();
            }
            ++sent;
        }
        // Notified after the lock is released; WaitForSent rechecks sent.
        changed.notify_all();
    }
};

// The lambda copies the shared_ptr, so State stays alive as long as the writer is installed.
EmuStreamSource::EmuStreamSource(SensorEmulator& emulator) : state_(std::make_shared<State>()), emulator_(emulator)
{
    // Prepares the 64 x 48 container and sets the size features before the writer is installed.
    SetSize(64, 48);
    std::shared_ptr<State> state = state_;
    emulator_.Acquisition().SetScanWriter([state](uint64_t, std::vector<uint8_t>& out) { state->Write(out); });
}

EmuStreamSource::~EmuStreamSource() = default;

uint64_t EmuStreamSource::ContainerSize(uint32_t width, uint32_t height)
{
    return EmuGenDCBuilder::ContainerSize(width, height, true);
}

uint64_t EmuStreamSource::MaxContainerSize(uint32_t width, uint32_t height)
{
    // E.g. 64 x 48 is 3072 pixels: 49152 bytes of pixel data plus 64 bytes of chunks plus the
    // descriptor.
    return EmuGenDCBuilder::DescriptorSize(true) + static_cast<uint64_t>(width) * height * 16 + 64;
}

void EmuStreamSource::SetSize(uint32_t width, uint32_t height)
{
    // The full container is built outside the lock; a Write in progress keeps the shared_ptr it
    // already took.
    auto prepared = Prepare(width, height);
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->normal = std::move(prepared);
        // The oversize container was prepared for the old size.
        state_->over.reset();
    }
    // Behaviour's Derive will never report less than this, even after later region writes.
    emulator_.Behaviour().SetLeastPayload(MaxContainerSize(width, height));
    using EmuDescriptor::Kind;
    EmuControlPort& port = emulator_.ControlPort();
    port.SetFeature({"Width", Kind::Int, std::to_string(width), "", "", "RO"});
    port.SetFeature({"Height", Kind::Int, std::to_string(height), "", "", "RO"});
    port.SetFeature({"PayloadSize", Kind::Int, std::to_string(MaxContainerSize(width, height)), "", "", "RO"});
}

void EmuStreamSource::SetRate(double scansPerSecond)
{
    // Negative rates clamp to 0, the as-fast-as-possible rate.
    emulator_.Acquisition().SetRateOverride(scansPerSecond < 0 ? 0 : scansPerSecond);
}

void EmuStreamSource::InjectIds(std::vector<uint64_t> ids)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (uint64_t id : ids) state_->injected.push_back(id);
    // Counting resumes after the last injected Id, e.g. {7, 8, 8, 9} then 10.
    if (!ids.empty()) state_->nextId = ids.back() + 1;
}

void EmuStreamSource::SetNextId(uint64_t id)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->nextId = id;
}

void EmuStreamSource::OversizeNext(uint32_t count, uint32_t extraRows)
{
    uint32_t width, height;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        width = state_->normal->width;
        height = state_->normal->height;
    }
    // extraRows 0 counts as 1, so an oversize container is always at least one row taller.
    auto prepared = Prepare(width, height + (extraRows == 0 ? 1 : extraRows));
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->over = std::move(prepared);
    // Replaces any count still pending.
    state_->oversizeLeft = count;
}

void EmuStreamSource::SetSendStamp(bool on)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stamp = on;
}

void EmuStreamSource::DelayAnswer(const std::string& command, int delayMs, int times)
{
    EmuControlPort::Fault fault;
    fault.delayMs = delayMs;
    fault.times = times;
    emulator_.ControlPort().SetFault(command, fault);
}

void EmuStreamSource::KeepSent(size_t count)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->keep = count;
    while (state_->kept.size() > count) state_->kept.pop_front();
}

uint64_t EmuStreamSource::Sent() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->sent;
}

bool EmuStreamSource::WaitForSent(uint64_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    // Returns true at once when count is already reached; the predicate guards against spurious
    // wakes.
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return state_->sent >= count; });
}

std::vector<EmuStreamSource::Record> EmuStreamSource::Log() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return {state_->log.begin(), state_->log.end()};
}

std::vector<std::vector<uint8_t>> EmuStreamSource::TakeSent()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Copies are moved out, oldest first, and the kept list is emptied.
    std::vector<std::vector<uint8_t>> out(std::make_move_iterator(state_->kept.begin()),
                                          std::make_move_iterator(state_->kept.end()));
    state_->kept.clear();
    return out;
}

}  // namespace Emu
