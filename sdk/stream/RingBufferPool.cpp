/*
 * Keeps released ring memory in one process-wide pool that ReleasableInstance makes on first use.
 * Recycle filters by size before it touches the pool. Keep quiesces the memory, then appends it
 * unless kMaxIdlePerSize of that size are idle already. Take removes the first idle memory of
 * exactly the requested size. Every access to idle_ holds mutex_.
 */
#include "sdk/stream/RingBufferPool.h"

#include <algorithm>

#include "sdk/foundation/ReleasableInstance.h"

namespace {
constinit ReleasableInstance<RingBufferPool> g_pool;
}

RingBufferPool& RingBufferPool::Instance()
{
    return g_pool.Get([] { return new RingBufferPool(); });
}

void RingBufferPool::ReleaseInstance()
{
    g_pool.Release();
}

void RingBufferPool::ReleaseIdle()
{
    RingBufferPool& pool = Instance();
    std::vector<std::unique_ptr<RingMemory>> released;  // unmapped after the lock is let go
    std::lock_guard<std::mutex> lock(pool.mutex_);
    // The lock_guard is declared after released, so it unlocks first, and the swapped-out memory
    // is destroyed outside the lock.
    released.swap(pool.idle_);
}

RingBufferPool::~RingBufferPool() = default;

std::unique_ptr<RingMemory> RingBufferPool::Take(uint64_t size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(idle_.begin(), idle_.end(), [size](const auto& m) { return m->ReusableSize() == size; });
    if (it == idle_.end())
        return nullptr;
    std::unique_ptr<RingMemory> memory = std::move(*it);
    idle_.erase(it);
    return memory;
}

void RingBufferPool::Recycle(std::unique_ptr<RingMemory> memory)
{
    // Because the size is tested here, memory that is too small never creates the pool; null or
    // unusable memory (ReusableSize 0) is destroyed on return.
    if (memory && memory->ReusableSize() >= kMinKeptBytes)
        Instance().Keep(std::move(memory));
}

void RingBufferPool::Keep(std::unique_ptr<RingMemory> memory)
{
    // Declared before the lock, so memory that is not kept is released
    // (unmapped) after the lock is let go.
    std::unique_ptr<RingMemory> released = std::move(memory);
    if (!released || released->ReusableSize() < kMinKeptBytes)
        return;
    // Idle memory has no thread working on it.
    released->Quiesce();
    const uint64_t size = released->ReusableSize();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto same = std::count_if(idle_.begin(), idle_.end(), [size](const auto& m) { return m->ReusableSize() == size; });
    if (static_cast<size_t>(same) < kMaxIdlePerSize)
        idle_.push_back(std::move(released));
}

size_t RingBufferPool::GetIdleCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_.size();
}
