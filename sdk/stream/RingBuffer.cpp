#include "sdk/stream/RingBuffer.h"

#include <algorithm>

#include "sdk/stream/RingBufferPool.h"

RingBuffer::RingBuffer(std::string name, uint32_t kind, std::shared_ptr<RingRegistry> registry)
    : name_(std::move(name)), kind_(kind), registry_(std::move(registry))
{
}

RingBuffer::~RingBuffer()
{
    Detach();
}

std::shared_ptr<RingBufHead> RingBuffer::FindHead() const
{
    return registry_ ? registry_->Find(name_, kind_) : nullptr;
}

void RingBuffer::AddHead(const std::shared_ptr<RingBufHead>& head)
{
    if (registry_ && head)
        registry_->Add(head);
}

int RingBuffer::FinishCreate(std::unique_ptr<RingMemory> memory, uint8_t* base, uint32_t size, uint32_t entrySize)
{
    auto head = std::make_shared<RingBufHead>();
    head->name = name_;
    head->kind = kind_;
    head->users = 1;
    head->size = size;
    head->entrySize = entrySize;
    head->entryCount = size / entrySize;
    head->base = base;
    head->writeSpace = head->entryCount;
    head->memory = std::move(memory);
    // A ring of this name may have been registered since the caller looked.
    if (!registry_->AddUnique(head)) {
        RingBufferPool::Recycle(std::move(head->memory));
        return -1;
    }
    head_ = std::move(head);
    base_ = base;
    readPos_ = 0;
    overruns_ = 0;
    lostEntries_ = 0;
    return 0;
}

int RingBuffer::Attach()
{
    if (base_ || !registry_)
        return -1;
    auto head = registry_->AddUser(name_, kind_);
    if (!head)
        return -1;
    head_ = std::move(head);
    base_ = head_->base;
    mapLength_ = 0;
    return 0;
}

int RingBuffer::Detach()
{
    if (!base_ || !head_)
        return -1;
    std::unique_ptr<RingMemory> released;
    bool registered = registry_->RemoveUser(head_, released);
    base_ = nullptr;
    head_.reset();
    mapLength_ = 0;
    // Outside the registry's lock: kept for a later ring of its size, or
    // unmapped / freed.
    RingBufferPool::Recycle(std::move(released));
    return registered ? 0 : -1;
}

uint8_t* RingBuffer::EntryAddress(uint64_t position) const
{
    return base_ + static_cast<size_t>(position % head_->entryCount) * head_->entrySize;
}

void RingBuffer::Resync(uint64_t writePos)
{
    ++overruns_;
    lostEntries_ += writePos - readPos_;
    readPos_ = writePos;
}

int RingBuffer::SkipToWrite(uint8_t*& ptr, uint32_t& count)
{
    if (!base_)
        return -1;
    readPos_ = head_->writePos.load(std::memory_order_acquire);
    // Nothing is readable yet: the ring start and no entries; the next Read
    // hands back the window at the new position.
    ptr = base_;
    count = 0;
    return 0;
}

int RingBuffer::GetReadable(uint32_t& count) const
{
    if (!base_)
        return -1;
    uint64_t w = head_->writePos.load(std::memory_order_acquire);
    count = static_cast<uint32_t>(std::min<uint64_t>(w - readPos_, head_->entryCount));
    return 0;
}

int RingBuffer::Read(uint8_t*& ptr, uint32_t& count)
{
    if (!base_)
        return -1;
    const uint64_t w = head_->writePos.load(std::memory_order_acquire);
    const uint64_t entries = head_->entryCount;
    if (readPos_ > w)
        readPos_ = w;  // a position taken from another ring: start afresh
    if (w - readPos_ > entries) {
        // The writer has lapped this reader: what lies at its position now is
        // newer data, not the continuation of what it was reading.
        Resync(w);
        ptr = EntryAddress(readPos_);
        count = 0;
        return 0;
    }
    readPos_ += std::min<uint64_t>(count, w - readPos_);
    ptr = EntryAddress(readPos_);
    count = static_cast<uint32_t>(w - readPos_);
    return 0;
}

bool RingBuffer::CheckIntact()
{
    if (!base_)
        return false;
    // A read-modify-write, so the data reads before it cannot move past it;
    // pairs with the writer publishing its claim before it fills the block.
    const uint64_t claim = head_->claimPos.fetch_add(0, std::memory_order_acq_rel);
    if (claim <= readPos_ + head_->entryCount)
        return true;
    Resync(head_->writePos.load(std::memory_order_acquire));
    return false;
}

namespace {
// The block handed to the writer at position pos: up to the ring end, at most
// the limit.
uint32_t WriterSpace(const RingBufHead& head, uint64_t pos)
{
    uint32_t space = head.entryCount - static_cast<uint32_t>(pos % head.entryCount);
    if (head.writeBlockLimit != 0 && space > head.writeBlockLimit)
        space = head.writeBlockLimit;
    return space;
}

void PublishClaim(RingBufHead& head, uint64_t pos, uint32_t space)
{
    head.writeSpace = space;
    // An exchange, so no byte of the new block is written before the claim
    // is visible.
    head.claimPos.exchange(pos + space, std::memory_order_acq_rel);
}
}  // namespace

int RingBuffer::BeginWrite(uint8_t*& ptr, uint32_t& count)
{
    if (!base_)
        return -1;
    RingBufHead& head = *head_;
    head.writing.store(true, std::memory_order_relaxed);
    const uint64_t pos = head.writePos.load(std::memory_order_relaxed);
    const uint32_t space = WriterSpace(head, pos);
    PublishClaim(head, pos, space);
    ptr = EntryAddress(pos);
    count = space;
    return 0;
}

int RingBuffer::CommitWrite(uint8_t*& ptr, uint32_t& count)
{
    if (!base_)
        return -1;
    RingBufHead& head = *head_;
    if (!head.writing.load(std::memory_order_relaxed) || count > head.writeSpace)
        return -1;
    const uint64_t pos = head.writePos.load(std::memory_order_relaxed) + count;
    head.writeIndex.store(static_cast<uint32_t>(pos % head.entryCount), std::memory_order_relaxed);
    head.writePos.store(pos, std::memory_order_release);
    const uint32_t space = WriterSpace(head, pos);
    PublishClaim(head, pos, space);
    ptr = EntryAddress(pos);
    count = space;
    return 0;
}

int RingBuffer::EndWrite()
{
    if (!base_)
        return -1;
    head_->writing.store(false, std::memory_order_release);
    // Nothing is being filled between runs.
    head_->claimPos.store(head_->writePos.load(std::memory_order_relaxed), std::memory_order_release);
    return 0;
}

int RingBuffer::SetWriteBlockLimit(uint32_t entries)
{
    if (!base_)
        return -1;
    head_->writeBlockLimit = entries;
    return 0;
}

uint32_t RingBuffer::GetSize() const { return head_ ? head_->size : 0; }
uint32_t RingBuffer::GetEntryCount() const { return head_ ? head_->entryCount : 0; }
uint32_t RingBuffer::GetEntrySize() const { return head_ ? head_->entrySize : 0; }
uint8_t* RingBuffer::GetBaseAddress() const { return head_ ? head_->base : nullptr; }

uint64_t RingBuffer::GetWritePosition() const
{
    return head_ ? head_->writePos.load(std::memory_order_acquire) : 0;
}
