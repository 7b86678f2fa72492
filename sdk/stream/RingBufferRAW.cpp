#include "sdk/stream/RingBufferRAW.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {
class MirroredMemory : public RingMemory {
public:
    ~MirroredMemory() override
    {
        if (base != nullptr)
            munmap(base, length);
        if (fd >= 0)
            close(fd);
    }
    int fd = -1;
    uint8_t* base = nullptr;
    size_t length = 0;
};

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

constexpr uint64_t MaxRawSize = 0x80000000ull;  // twice the size must fit 32 bits
}  // namespace

RingBufferRAW::RingBufferRAW(std::string name, std::shared_ptr<RingRegistry> registry)
    : RingBuffer(std::move(name), KindRaw, std::move(registry))
{
}

int RingBufferRAW::GetFd() const
{
    if (mapLength_ == 0 || !head_ || !head_->memory)
        return -1;
    return static_cast<const MirroredMemory*>(head_->memory.get())->fd;
}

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
    auto memory = std::make_unique<MirroredMemory>();
    // The kernel limits memfd names; the name only helps when reading /proc.
    memory->fd = memfd_create(name_.substr(0, 200).c_str(), MFD_CLOEXEC);
    if (memory->fd < 0)
        return -1;
    if (ftruncate(memory->fd, static_cast<off_t>(rounded)) != 0)
        return -1;
    // Reserve twice the size, then lay the file over both halves.
    void* reserved = mmap(nullptr, 2 * rounded, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED)
        return -1;
    memory->base = static_cast<uint8_t*>(reserved);
    memory->length = 2 * rounded;
    for (int half = 0; half < 2; ++half) {
        uint8_t* want = memory->base + half * rounded;
        void* got = mmap(want, rounded, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, memory->fd, 0);
        if (got != want)
            return -1;  // memory's destructor undoes the reservation and the file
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
    NotifyCommit();
    return rc;
}

uint32_t RingBufferRAW::CommitSequence() const
{
    return head_ ? head_->commits.load(std::memory_order_seq_cst) : 0;
}

void RingBufferRAW::NotifyCommit()
{
    if (!head_)
        return;
    RingBufHead& head = *head_;
    // seq_cst on both sides: either this load sees the sleeper, or the
    // sleeper's look at `commits` (and the kernel's) sees the increment.
    head.commits.fetch_add(1, std::memory_order_seq_cst);
    if (head.sleepers.load(std::memory_order_seq_cst) != 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&head.commits), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
                nullptr, 0);
}

void RingBufferRAW::WaitForCommit(uint32_t seen, int64_t timeoutUs)
{
    if (!head_ || timeoutUs <= 0)
        return;
    RingBufHead& head = *head_;
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word");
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
    if (!base_ || !head_)
        return;
    RingBufHead& head = *head_;
    const uint64_t size = head.size;
    const uint64_t want = std::min<uint64_t>(size, head.writePos.load(std::memory_order_relaxed) + ahead);
    uint64_t backed = head.backed.load(std::memory_order_relaxed);
    while (backed < want) {
        // Steps small enough that `backed` follows the real progress closely
        // (a writer that catches up with another user's step faults its
        // pages in itself) and large enough to be worth a system call.
        const uint64_t length = std::min<uint64_t>(size - backed, kPrepareStep);
        if (!head.backed.compare_exchange_weak(backed, backed + length, std::memory_order_relaxed))
            continue;  // another user took this step; backed holds the new mark
        // Only fills missing pages (never changes data), so a writer or
        // reader inside the range meanwhile is not disturbed. An older
        // kernel without the advice: pages simply fault in as written.
        if (madvise(base_ + backed, length, MADV_POPULATE_WRITE) != 0) {
            head.backed.store(size, std::memory_order_relaxed);
            return;
        }
        backed += length;
    }
}
