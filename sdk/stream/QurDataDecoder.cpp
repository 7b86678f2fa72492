#include "sdk/stream/QurDataDecoder.h"

#include <algorithm>
#include <cstring>

#include "sdk/foundation/Crc32c.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/stream/QurDeliveryProgress.h"
#include "sdk/stream/RingBufferChunk.h"
#include "sdk/stream/RingBufferRAW.h"
#include "sdk/stream/RingChunkEntry.h"

namespace {
uint32_t LoadU32(const uint8_t* p)
{
    // The stream is little-endian, like the only processors this runs on.
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
}  // namespace

QurDataDecoder::QurDataDecoder(const std::string& name, std::shared_ptr<RingRegistry> registry,
                               uint32_t outputRingSize, bool checkCrc)
    : BaseDataDecoder(name, std::move(registry), sizeof(RingChunkEntry), outputRingSize), checkCrc_(checkCrc)
{
    worker_.SetName("qtl-qur-dec");
}

QurDataDecoder::~QurDataDecoder()
{
    StopWorker();
}

void QurDataDecoder::Start()
{
    BaseDataDecoder::Start();
}

void QurDataDecoder::Stop()
{
    BaseDataDecoder::Stop();
}

bool QurDataDecoder::AddSyncPattern(uint32_t value, uint64_t length)
{
    if (length < 1 || length > 4)
        return false;
    if (syncPatterns_.emplace(value, length).second)
        firstBytes_[value & 0xFFu] = true;
    return true;
}

int64_t QurDataDecoder::FindSyncPattern(const uint8_t* bytes, uint64_t count, uint32_t& value,
                                        uint64_t& length) const
{
    value = 0;
    length = 0;
    if (bytes == nullptr || count <= 3 || syncPatterns_.empty())
        return -1;
    const uint64_t last = count - 4;
    // With one pattern, memchr finds its first byte far faster than a byte loop.
    const bool single = syncPatterns_.size() == 1;
    const uint8_t first = static_cast<uint8_t>(syncPatterns_.begin()->first & 0xFFu);
    uint64_t i = 0;
    while (i <= last) {
        if (single) {
            const void* hit = std::memchr(bytes + i, first, static_cast<size_t>(last - i + 1));
            if (hit == nullptr)
                return -1;
            i = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - bytes);
        } else if (!firstBytes_[bytes[i]]) {
            ++i;
            continue;
        }
        for (const auto& [pattern, len] : syncPatterns_) {
            uint8_t want[4];
            std::memcpy(want, &pattern, sizeof want);
            if (std::memcmp(bytes + i, want, static_cast<size_t>(len)) == 0) {
                value = pattern;
                length = len;
                return static_cast<int64_t>(i);
            }
        }
        ++i;
    }
    return -1;
}

uint32_t QurDataDecoder::ComputeCrc32c(uint32_t initial, const uint8_t* bytes, uint64_t count)
{
    return Crc32cUpdateHardware(initial, bytes, static_cast<size_t>(count));
}

QurDataDecoder::Step QurDataDecoder::Examine(const uint8_t* p, uint64_t count, uint64_t maxLength) const
{
    using Action = Step::Action;
    Step step;
    uint32_t id = 0;
    uint64_t patternLength = 0;
    const int64_t at = FindSyncPattern(p, count, id, patternLength);
    if (at < 0) {
        if (count > 3) {
            // Keep the last three bytes: they may begin a pattern.
            step.action = Action::Consume;
            step.consume = static_cast<uint32_t>(std::min<uint64_t>(count - 3, UINT32_MAX));
        }
        return step;
    }
    if (at > 0) {
        step.action = Action::Consume;
        step.consume = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(at), UINT32_MAX));
        return step;
    }

    const uint64_t header = patternLength + kLengthFieldSize;
    if (count < header) {
        step.needed = header;
        return step;
    }
    const uint32_t length = LoadU32(p + patternLength);
    step.id = id;
    step.length = length;
    // A length that cannot hold its own header (and trailer) or that no
    // transfer reaches is a false pattern in the data: waiting for it could
    // stall the stream for good, delivering it would hand on garbage.
    const uint64_t minimum = header + (checkCrc_ ? kTrailerSize : 0);
    if (length < minimum || length > maxLength) {
        step.action = Action::Skip;
        step.consume = 1;
        return step;
    }
    if (length > count) {
        step.needed = length;  // take the container only when it is whole
        return step;
    }
    if (checkCrc_) {
        const uint32_t computed = ComputeCrc32c(0xFFFFFFFFu, p, length - kTrailerSize);
        const uint32_t received = LoadU32(p + length - kTrailerSize);
        if (computed != received) {
            step.action = Action::BadCrc;
            step.consume = 1;
            step.receivedCrc = received;
            step.computedCrc = computed;
            return step;
        }
    }
    step.action = Action::Container;
    step.consume = length;
    return step;
}

void QurDataDecoder::Resynced(uint64_t& needed)
{
    resyncs_.fetch_add(1, std::memory_order_relaxed);
    needed = kInitialNeeded;
}

void QurDataDecoder::Run()
{
    RingBufferChunk* out = nullptr;
    uint8_t* outPtr = nullptr;
    uint32_t outSpace = 0;
    // The consumer took its read position when it was started, before this
    // decoder (the engine's order), so it sees every entry written here.
    if (BeginRun()) {
        RingBufferRAW& in = *inputRing_;
        if (outputRing_ && outputRing_->IsValid() && outputRing_->BeginWrite(outPtr, outSpace) == 0)
            out = outputRing_.get();
        const uint64_t outEntries = out ? out->GetEntryCount() : 0;
        const uint64_t maxLength = std::min<uint64_t>(maxContainerLength_, in.GetSize() / 2);
        QurDeliveryProgress* progress = progress_.get();

        uint32_t n = 0;                   // bytes to consume at the next read
        uint64_t needed = kInitialNeeded;  // fewest readable bytes worth a look
        uint64_t overruns = in.GetOverrunCount();
        uint8_t* p = nullptr;

        while (worker_.IsRunning()) {
            // Taken before the look at the readable bytes, so a commit after
            // that look ends the wait below at once.
            const uint32_t commits = in.CommitSequence();
            if (in.Read(p, n) < 0)
                break;
            if (in.GetOverrunCount() != overruns) {
                // The receiver lapped us: the window starts afresh at its position.
                overruns = in.GetOverrunCount();
                Resynced(needed);
            }
            if (n < needed) {
                n = 0;
                // Woken by the receiver's next commit (so a short answer is
                // decoded as soon as it is in) or by Stop.
                WaitForCommit(commits);
                continue;
            }

            const Step step = Examine(p, n, maxLength);
            switch (step.action) {
            case Step::Action::Consume:
                n = step.consume;
                needed = step.needed;
                continue;
            case Step::Action::Wait:
                n = 0;
                needed = step.needed;
                continue;
            case Step::Action::Skip:
                skips_.fetch_add(1, std::memory_order_relaxed);
                n = step.consume;
                needed = step.needed;
                continue;
            case Step::Action::BadCrc:
                n = 0;
                if (!in.CheckIntact()) {
                    // Overwritten while we summed it: not the sender's fault.
                    overruns = in.GetOverrunCount();
                    Resynced(needed);
                    continue;
                }
                crcErrors_.fetch_add(1, std::memory_order_relaxed);
                Logger().Log(SdkLogger::LevelError, "Wrong CRC32 received 0x%.8X expected 0x%.8X", step.receivedCrc,
                             step.computedCrc);
                n = step.consume;
                needed = step.needed;
                continue;
            case Step::Action::Container:
                break;
            }

            // Never lap a consumer that still reads: the slot to be written
            // may hold the entry it works on.
            while (out && progress && progress->IsReading() && worker_.IsRunning() &&
                   out->GetWritePosition() - progress->GetDone() >= outEntries)
                Idle();
            if (!worker_.IsRunning()) {
                n = 0;
                break;
            }
            if (!in.CheckIntact()) {
                overruns = in.GetOverrunCount();
                n = 0;
                Resynced(needed);
                continue;
            }
            if (out) {
                const RingChunkEntry entry{step.id, step.length, p, in.GetReadPosition()};
                std::memcpy(outPtr, &entry, sizeof entry);
                uint32_t committed = 1;
                out->CommitWrite(outPtr, committed);
                outSpace = committed;
                if (progress)
                    progress->Notify();
            }
            containers_.fetch_add(1, std::memory_order_relaxed);
            n = step.consume;
            needed = step.needed;
        }
        if (out)
            out->EndWrite();
    }
    EndRun();
}
