#include "sdk/stream/FramePool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "sdk/foundation/Crc32c.h"
#include "sdk/foundation/StreamingCopy.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

std::shared_ptr<FramePool> FramePool::Create(size_t maxFrames, uint64_t maxBytes) {
    return std::shared_ptr<FramePool>(new FramePool(maxFrames, maxBytes));
}

std::unique_ptr<std::vector<uint8_t>> FramePool::Take(size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The smallest idle vector that holds the size without regrowing.
    auto best = idle_.end();
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if ((*it)->capacity() >= size && (best == idle_.end() || (*it)->capacity() < (*best)->capacity()))
            best = it;
    }
    if (best == idle_.end()) return nullptr;
    std::unique_ptr<std::vector<uint8_t>> frame = std::move(*best);
    idle_.erase(best);
    idleBytes_ -= frame->capacity();
    ++reused_;
    return frame;
}

void FramePool::Return(std::vector<uint8_t>* raw) {
    std::unique_ptr<std::vector<uint8_t>> frame(raw);
    std::vector<std::unique_ptr<std::vector<uint8_t>>> released;  // freed outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t size = frame->capacity();
    if (size > maxBytes_ || maxFrames_ == 0) return;
    // Larger vectors are worth more (they serve any smaller container):
    // make room by evicting smaller idle ones, never larger ones.
    while (idle_.size() >= maxFrames_ || idleBytes_ + size > maxBytes_) {
        auto smallest = std::min_element(idle_.begin(), idle_.end(), [](const auto& a, const auto& b) {
            return a->capacity() < b->capacity();
        });
        if (smallest == idle_.end() || (*smallest)->capacity() >= size) return;
        idleBytes_ -= (*smallest)->capacity();
        released.push_back(std::move(*smallest));
        idle_.erase(smallest);
    }
    idleBytes_ += size;
    idle_.push_back(std::move(frame));
}

DataFramePtr FramePool::MakeFrame(const uint8_t* data, size_t size) {
    DataFramePtr frame = BeginFrame(size);
    Append(frame, data, size);
    return frame;
}

size_t FramePool::Filled(const DataFramePtr& frame) {
    if (!frame) return 0;
    const Recycler* recycler = std::get_deleter<Recycler>(frame);
    return recycler != nullptr && recycler->filling ? static_cast<size_t>(recycler->crc.covered) : frame->size();
}

void FramePool::Append(const DataFramePtr& frame, const uint8_t* data, size_t size) {
    if (!frame || size == 0) return;
    Recycler* recycler = std::get_deleter<Recycler>(frame);
    if (recycler == nullptr || !recycler->filling || recycler->crc.covered + size > frame->size()) {
        // Not a frame being filled through the pool, or more than it was
        // begun with: appended as to any vector, and its CRC read afresh.
        if (recycler != nullptr && recycler->filling) {
            frame->resize(static_cast<size_t>(recycler->crc.covered));
            recycler->filling = false;
            recycler->crc.used = true;
        }
        frame->insert(frame->end(), data, data + size);
        return;
    }
    // Block by block, up to the next mark: each block is summed right after
    // it is copied, while the source is still in the caches. A source the
    // receiver overwrote meanwhile is noticed by the decoder, which then
    // drops the frame.
    CrcMarks& crc = recycler->crc;
    const uint8_t* end = data + size;
    while (data < end) {
        const size_t block =
            std::min<size_t>(static_cast<size_t>(end - data), kCrcBlock - static_cast<size_t>(crc.covered % kCrcBlock));
        // The frame is read again only after it has long left the caches.
        CopyStreaming(frame->data() + crc.covered, data, block);
        crc.running = Crc32cUpdateHardware(crc.running, data, block);
        crc.covered += block;
        if (crc.covered % kCrcBlock == 0) crc.marks.push_back(crc.running);
        data += block;
    }
    if (crc.covered == frame->size()) recycler->filling = false;
}

uint32_t FramePool::Crc32c(const DataFramePtr& frame, size_t length) {
    if (!frame) return 0xFFFFFFFFu;
    length = std::min(length, frame->size());
    uint32_t crc = 0xFFFFFFFFu;
    size_t from = 0;
    Recycler* recycler = std::get_deleter<Recycler>(frame);
    if (recycler != nullptr && !recycler->crc.used && !recycler->filling && recycler->crc.covered == frame->size()) {
        CrcMarks& marks = recycler->crc;
        marks.used = true;
        if (length == marks.covered) return marks.running;
        const size_t whole = std::min(length / kCrcBlock, marks.marks.size());
        if (whole > 0) {
            crc = marks.marks[whole - 1];
            from = whole * kCrcBlock;
        }
    }
    return Crc32cUpdateHardware(crc, frame->data() + from, length - from);
}

DataFramePtr FramePool::BeginFrame(size_t size) {
    std::unique_ptr<std::vector<uint8_t>> frame = Take(size);
    if (!frame) {
        frame = std::make_unique<std::vector<uint8_t>>();
        frame->reserve(Capacity(size));
    }
    // Backed up to the size: a new vector, or one back from the pool whose
    // storage reaches beyond its last container (Capacity).
    if (size > frame->size()) Populate(frame->data() + frame->size(), size - frame->size());
    // Sized at once, so that Append writes straight into place. A vector
    // back from the pool holds its last container, usually of this size:
    // nothing to write then.
    frame->resize(size);
    DataFramePtr wrapped = Wrap(std::move(frame));
    Recycler* recycler = std::get_deleter<Recycler>(wrapped);
    recycler->crc.marks.reserve(size / kCrcBlock);
    recycler->filling = size != 0;
    return wrapped;
}

size_t FramePool::Capacity(size_t size) {
    // glibc maps a block of its own for any request of at least its mapping
    // threshold, which never exceeds 32 MiB on a 64-bit system, and unmaps it
    // at free; smaller blocks come from its arenas once the threshold has
    // risen (it rises with every large block freed) and stay there after
    // free. A scan-sized frame asks for at least that much, so its memory
    // goes back to the system when it ends. Its pages beyond the container
    // are never touched: they cost address space only.
    constexpr size_t kAlwaysMapped = size_t{32} << 20;
    return size >= kMinPopulated && size < kAlwaysMapped ? kAlwaysMapped : size;
}

void FramePool::Populate(uint8_t* data, size_t size) {
    // Fresh memory is backed page by page as it is first written, which some
    // machines do at a small fraction of their copy speed; one call backs it
    // in one go. Only whole pages inside the block, only large blocks (small
    // ones are not worth a system call); a kernel without the advice leaves
    // the pages to be backed as written.
    if (data == nullptr || size < kMinPopulated) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) / page * page;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

void FramePool::Recycler::operator()(std::vector<uint8_t>* frame) const {
    if (auto owner = pool.lock())
        owner->Return(frame);
    else
        delete frame;
}

DataFramePtr FramePool::Wrap(std::unique_ptr<std::vector<uint8_t>> frame) {
    return DataFramePtr(frame.release(), Recycler{weak_from_this(), {}});
}

size_t FramePool::GetIdleCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_.size();
}

uint64_t FramePool::GetReuseCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reused_;
}
