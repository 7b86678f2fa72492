#include "sdk/stream/FramePool.h"

#include <algorithm>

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
    std::unique_ptr<std::vector<uint8_t>> frame = Take(size);
    if (frame)
        frame->assign(data, data + size);  // overwrites in place: capacity suffices
    else
        frame = std::make_unique<std::vector<uint8_t>>(data, data + size);
    return Wrap(std::move(frame));
}

DataFramePtr FramePool::BeginFrame(size_t size) {
    std::unique_ptr<std::vector<uint8_t>> frame = Take(size);
    if (frame) {
        frame->clear();  // keeps the capacity
    } else {
        frame = std::make_unique<std::vector<uint8_t>>();
        frame->reserve(size);
    }
    return Wrap(std::move(frame));
}

DataFramePtr FramePool::Wrap(std::unique_ptr<std::vector<uint8_t>> frame) {
    std::weak_ptr<FramePool> pool = weak_from_this();
    return DataFramePtr(frame.release(), [pool](std::vector<uint8_t>* v) {
        if (auto owner = pool.lock())
            owner->Return(v);
        else
            delete v;
    });
}

size_t FramePool::GetIdleCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_.size();
}

uint64_t FramePool::GetReuseCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reused_;
}
