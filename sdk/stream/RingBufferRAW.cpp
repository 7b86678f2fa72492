#include "sdk/stream/RingBufferRAW.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "sdk/stream/RingBufferPool.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {
constexpr uint64_t MaxRawSize = 0x80000000ull;  // twice the size must fit 32 bits

// The memory file and its two mappings, with what has been committed of it.
// Lives as long as its ring, then possibly in the RingBufferPool for the
// next ring of its size: what was committed stays committed.
class MirroredMemory : public RingMemory {
public:
    ~MirroredMemory() override
    {
        StopFiller();
        if (base != nullptr)
            munmap(base, 2 * size);
        if (fd >= 0)
            close(fd);
    }

    uint64_t ReusableSize() const override { return base != nullptr ? size : 0; }

    // What is committed stays committed; the next ring's FillAhead starts a
    // new filler.
    void Quiesce() override
    {
        StopFiller();
        std::lock_guard<std::mutex> lock(fillMutex);
        fillStop = false;
        fillTarget.store(0, std::memory_order_relaxed);
        fillAhead.store(0, std::memory_order_relaxed);
    }

    // Claims the next step of at most `step` bytes of pages to commit, below
    // `limit`; false when everything below it is claimed. Whoever claims a
    // step commits it, so users never commit the same pages twice.
    bool Claim(uint64_t limit, uint64_t step, uint64_t& from, uint64_t& length)
    {
        limit = std::min(limit, size);
        from = prepared.load(std::memory_order_relaxed);
        while (from < limit) {
            length = std::min(step, size - from);
            if (prepared.compare_exchange_weak(from, from + length, std::memory_order_relaxed))
                return true;
        }
        return false;
    }

    // Only fills missing pages (never changes data), so a writer or reader
    // inside the range meanwhile is not disturbed. A kernel without the
    // advice (or out of memory): nothing more is committed ahead, pages
    // fault in as written.
    void Commit(uint64_t from, uint64_t length)
    {
        if (madvise(base + from, length, MADV_POPULATE_WRITE) != 0)
            prepared.store(size, std::memory_order_relaxed);
    }

    bool Done() const { return prepared.load(std::memory_order_relaxed) >= size; }

    // Starts the filler unless one runs (or has finished the ring) already.
    bool StartFiller()
    {
        std::lock_guard<std::mutex> lock(fillMutex);
        if (filler.joinable())
            return true;
        try {
            filler = std::thread(&MirroredMemory::Fill, this);
            pthread_setname_np(filler.native_handle(), "qtl-ring-fill");
        } catch (const std::exception&) {
            return false;  // no thread: pages are committed by the ring's users as before
        }
        return true;
    }

    // Lets the filler commit up to `target` bytes from the ring start. It is
    // woken only when the target moved on by a whole step (or reached the
    // end), so the writer's calls after each commit cost a comparison.
    void RaiseFillTarget(uint64_t target)
    {
        target = std::min(target, size);
        uint64_t current = fillTarget.load(std::memory_order_relaxed);
        if (target <= current || (target < size && target - current < RingBufferRAW::kFillStep))
            return;
        if (!fillTarget.compare_exchange_strong(current, target, std::memory_order_relaxed))
            return;  // another user raised it at the same moment
        {
            // Pairs with the filler's test under the mutex: it cannot miss
            // this raise between its test and its wait.
            std::lock_guard<std::mutex> lock(fillMutex);
        }
        fillWake.notify_one();
    }

    int fd = -1;
    uint8_t* base = nullptr;
    uint64_t size = 0;  // one ring length; mapped twice from base
    // Bytes from the ring start whose pages are committed or claimed by a
    // user that is committing them now.
    std::atomic<uint64_t> prepared{0};
    // How far the filler follows the write position (0: no filler).
    std::atomic<uint64_t> fillAhead{0};

private:
    void Fill()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(fillMutex);
                fillWake.wait(lock, [this] {
                    return fillStop || prepared.load(std::memory_order_relaxed) <
                                           std::min(fillTarget.load(std::memory_order_relaxed), size);
                });
                if (fillStop)
                    return;
            }
            uint64_t from = 0, length = 0;
            while (!fillStop.load(std::memory_order_relaxed) &&
                   Claim(fillTarget.load(std::memory_order_relaxed), RingBufferRAW::kFillStep, from, length))
                Commit(from, length);
            if (Done())
                return;  // the whole ring is committed: nothing is left to do
        }
    }

    void StopFiller()
    {
        {
            std::lock_guard<std::mutex> lock(fillMutex);
            fillStop = true;
        }
        fillWake.notify_one();
        // The filler stops after the step it is committing.
        if (filler.joinable())
            filler.join();
    }

    std::atomic<uint64_t> fillTarget{0};
    std::atomic<bool> fillStop{false};
    std::mutex fillMutex;
    std::condition_variable fillWake;
    std::thread filler;
};

MirroredMemory* Mirrored(const std::shared_ptr<RingBufHead>& head)
{
    return head ? dynamic_cast<MirroredMemory*>(head->memory.get()) : nullptr;
}
}  // namespace

RingBufferRAW::RingBufferRAW(std::string name, std::shared_ptr<RingRegistry> registry)
    : RingBuffer(std::move(name), KindRaw, std::move(registry))
{
}

int RingBufferRAW::GetFd() const
{
    const MirroredMemory* memory = mapLength_ != 0 ? Mirrored(head_) : nullptr;
    return memory != nullptr ? memory->fd : -1;
}

namespace {
// A memory file of `size` bytes mapped twice back to back; null on failure,
// with errno from the failing call and nothing left behind.
std::unique_ptr<MirroredMemory> MapMirrored(const std::string& name, uint64_t size)
{
    auto memory = std::make_unique<MirroredMemory>();
    const auto failed = [&memory] {
        const int error = errno;
        memory.reset();  // undoes the reservation and the file
        errno = error;
        return nullptr;
    };
    // The kernel limits memfd names; the name only helps when reading /proc.
    memory->fd = memfd_create(name.substr(0, 200).c_str(), MFD_CLOEXEC);
    if (memory->fd < 0 || ftruncate(memory->fd, static_cast<off_t>(size)) != 0)
        return failed();
    // Reserve twice the size, then lay the file over both halves.
    void* reserved = mmap(nullptr, 2 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED)
        return failed();
    memory->base = static_cast<uint8_t*>(reserved);
    memory->size = size;
    for (int half = 0; half < 2; ++half) {
        uint8_t* want = memory->base + half * size;
        if (mmap(want, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, memory->fd, 0) != want)
            return failed();
    }
    return memory;
}
}  // namespace

int RingBufferRAW::Create(uint32_t size, uint32_t /*entrySize*/)
{
    if (base_ || !registry_ || FindHead())
        return -1;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t rounded = (static_cast<uint64_t>(size) + page - 1) / page * page;
    if (rounded == 0 || rounded >= MaxRawSize) {
        errno = EINVAL;
        return -1;
    }
    std::unique_ptr<MirroredMemory> memory;
    if (rounded >= RingBufferPool::kMinKeptBytes) {
        // The memory of a released ring of this size, its pages committed as
        // far as its rings got: no fresh mapping, no page faults again.
        std::unique_ptr<RingMemory> kept = RingBufferPool::Instance().Take(rounded);
        if (auto* mirrored = dynamic_cast<MirroredMemory*>(kept.get())) {
            kept.release();
            memory.reset(mirrored);
        }
    }
    if (!memory) {
        memory = MapMirrored(name_, rounded);
        if (!memory)
            return -1;
    }
    uint8_t* base = memory->base;
    if (FinishCreate(std::move(memory), base, static_cast<uint32_t>(rounded), 1) != 0)
        return -1;
    mapLength_ = 2 * rounded;
    return 0;
}

int RingBufferRAW::CommitWrite(uint8_t*& ptr, uint32_t& count)
{
    const int rc = RingBuffer::CommitWrite(ptr, count);
    Signal(false);
    return rc;
}

uint32_t RingBufferRAW::CommitSequence() const
{
    return head_ ? head_->commits.load(std::memory_order_seq_cst) : 0;
}

void RingBufferRAW::NotifyCommit()
{
    Signal(true);
}

void RingBufferRAW::Signal(bool always)
{
    if (!head_)
        return;
    RingBufHead& head = *head_;
    // seq_cst on both sides: either these loads see the sleeper and its
    // target, or the sleeper's look at `commits` (and the kernel's) sees the
    // increment and it does not sleep.
    head.commits.fetch_add(1, std::memory_order_seq_cst);
    if (head.sleepers.load(std::memory_order_seq_cst) == 0)
        return;
    if (!always &&
        head.writePos.load(std::memory_order_seq_cst) < head.wakeAt.load(std::memory_order_seq_cst))
        return;  // the reader waits for more: this commit counts, the wake would not
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&head.commits), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr,
            0);
}

void RingBufferRAW::WaitForCommit(uint32_t seen, int64_t timeoutUs, uint64_t wakeAt)
{
    if (!head_ || timeoutUs <= 0)
        return;
    RingBufHead& head = *head_;
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word");
    // The target before the sleeper count: a writer that sees the count
    // sees the target too.
    head.wakeAt.store(wakeAt, std::memory_order_seq_cst);
    head.sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (head.commits.load(std::memory_order_seq_cst) == seen) {
        timespec timeout{static_cast<time_t>(timeoutUs / 1000000), static_cast<long>(timeoutUs % 1000000) * 1000};
        // Returns at a wake, at the time-out, at a signal, or at once when
        // the word no longer holds `seen`; each is fine for the caller.
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&head.commits), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr,
                0);
    }
    head.sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

void RingBufferRAW::PrepareAhead(uint32_t ahead)
{
    MirroredMemory* memory = base_ != nullptr ? Mirrored(head_) : nullptr;
    if (memory == nullptr || memory->Done())
        return;
    const uint64_t pos = head_->writePos.load(std::memory_order_relaxed);
    if (const uint64_t fill = memory->fillAhead.load(std::memory_order_relaxed); fill != 0)
        memory->RaiseFillTarget(pos + fill);
    // The caller's own steps, for what no filler has reached yet (none runs,
    // or it falls behind on a busy machine).
    uint64_t from = 0, length = 0;
    while (memory->Claim(pos + ahead, kPrepareStep, from, length))
        memory->Commit(from, length);
}

int RingBufferRAW::FillAhead(uint64_t ahead)
{
    MirroredMemory* memory = base_ != nullptr ? Mirrored(head_) : nullptr;
    if (memory == nullptr || ahead == 0)
        return -1;
    memory->fillAhead.store(ahead, std::memory_order_relaxed);
    if (memory->Done())
        return 0;
    memory->RaiseFillTarget(head_->writePos.load(std::memory_order_relaxed) + ahead);
    return memory->StartFiller() ? 0 : -1;
}

uint64_t RingBufferRAW::GetPreparedBytes() const
{
    const MirroredMemory* memory = base_ != nullptr ? Mirrored(head_) : nullptr;
    return memory != nullptr ? memory->prepared.load(std::memory_order_relaxed) : 0;
}
