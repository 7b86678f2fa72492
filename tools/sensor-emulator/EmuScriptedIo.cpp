/*
 * Queues scripted byte runs, each with a due time and a held flag, under one mutex, and paces
 * reading. Send, SetHold and ReleaseHeld shape the queue, and TakeDue drains the items that are
 * due. MsUntilNext tells a polling caller how long to wait, and ReadAllowance with Consumed meters
 * reading in chunks with pauses between them. Each queue change that can matter to a waiter
 * notifies changed_, which WaitForHeld and WaitForEmpty wait on.
 */
#include "tools/sensor-emulator/EmuScriptedIo.h"

#include <algorithm>
#include <limits>
#include <random>

void EmuScriptedIo::Send(std::vector<uint8_t> bytes, int delayMs)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A negative delay counts as zero. The item is held if hold was on when it was sent, so
        // SetHold affects only later sends.
        queue_.push_back(Item{Clock::now() + std::chrono::milliseconds(std::max(0, delayMs)), std::move(bytes), hold_});
    }
    changed_.notify_all();
}

void EmuScriptedIo::SetHold(bool hold)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
}

void EmuScriptedIo::ReleaseHeld(bool shuffle, uint32_t seed)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Items that are not held keep their places. Released items go after them, in sending
        // order or, with shuffle, in an order fixed by seed. They keep their due times, so any
        // already due leave on the next TakeDue.
        hold_ = false;
        std::vector<Item> held;
        std::deque<Item> rest;
        for (auto& item : queue_) {
            if (item.held)
                held.push_back(std::move(item));
            else
                rest.push_back(std::move(item));
        }
        if (shuffle)
            std::shuffle(held.begin(), held.end(), std::mt19937(seed));
        for (auto& item : held) {
            item.held = false;
            rest.push_back(std::move(item));
        }
        queue_ = std::move(rest);
    }
    changed_.notify_all();
}

size_t EmuScriptedIo::GetHeldCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(queue_.begin(), queue_.end(), [](const Item& i) { return i.held; }));
}

// With a count of 0 this returns true at once, since the predicate is checked before waiting.
bool EmuScriptedIo::WaitForHeld(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return static_cast<size_t>(std::count_if(queue_.begin(), queue_.end(),
                                                 [](const Item& i) { return i.held; })) >= count;
    });
}

void EmuScriptedIo::SetSegmentSize(size_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A size of 0 means no limit, which MaxSendSize reports as the largest size_t.
    segment_ = bytes;
}

void EmuScriptedIo::SetReading(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reading_ = on;
}

void EmuScriptedIo::SetReadChunk(size_t bytes, int pauseMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    readChunk_ = bytes;
    readPauseMs_ = std::max(0, pauseMs);
    // Changing the chunking drops any pause under way.
    readPausedUntil_ = Clock::time_point{};
}

void EmuScriptedIo::OnConnect()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A new connection discards everything queued for the previous one, held items included.
        queue_.clear();
        readPausedUntil_ = Clock::time_point{};
    }
    changed_.notify_all();
}

void EmuScriptedIo::TakeDue(std::vector<uint8_t>& out)
{
    bool took = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = Clock::now();
        // Due items leave in queue order; a delayed one lets later ones pass.
        for (auto it = queue_.begin(); it != queue_.end();) {
            // Held items never leave here, whatever their due time; only ReleaseHeld frees them.
            if (!it->held && it->due <= now) {
                out.insert(out.end(), it->bytes.begin(), it->bytes.end());
                it = queue_.erase(it);
                took = true;
            } else {
                ++it;
            }
        }
    }
    if (took)
        changed_.notify_all();
}

size_t EmuScriptedIo::MaxSendSize() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return segment_ == 0 ? std::numeric_limits<size_t>::max() : segment_;
}

size_t EmuScriptedIo::ReadAllowance() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reading_)
        return 0;
    if (readChunk_ == 0)
        return std::numeric_limits<size_t>::max();
    return Clock::now() < readPausedUntil_ ? 0 : readChunk_;
}

void EmuScriptedIo::Consumed(size_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // In chunk mode any nonzero read starts a pause of readPauseMs_, during which ReadAllowance
    // returns 0.
    if (readChunk_ != 0 && bytes > 0)
        readPausedUntil_ = Clock::now() + std::chrono::milliseconds(readPauseMs_);
}

int EmuScriptedIo::MsUntilNext(int cap) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    auto next = now + std::chrono::milliseconds(cap);
    // Held items are skipped, since only ReleaseHeld can make them due.
    for (const auto& item : queue_)
        if (!item.held)
            next = std::min(next, item.due);
    if (readChunk_ != 0 && readPausedUntil_ > now)
        next = std::min(next, readPausedUntil_);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    // Overdue items give 0, and the result never exceeds cap.
    return static_cast<int>(std::clamp<int64_t>(ms, 0, cap));
}

bool EmuScriptedIo::WaitForEmpty(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Held items count as queued, so the queue is not empty while anything is held.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return queue_.empty(); });
}
