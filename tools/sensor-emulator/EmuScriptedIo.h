#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// Scripted input and output of one emulator port (EmuTcpServer::SetScriptedIo):
// what the port sends goes through a queue in which each item can be delayed,
// withheld until released (in order or shuffled) or sent without a request,
// and is written in segments of a chosen size; the port's reading can be
// slowed down or stopped. Any thread may script; the server thread takes the
// due output and asks how much it may read.
class EmuScriptedIo {
public:
    using Clock = std::chrono::steady_clock;

    // Queues bytes to be sent once delayMs has passed (and, while holding,
    // once released). Items keep their order unless delays reorder them.
    void Send(std::vector<uint8_t> bytes, int delayMs = 0);
    // While on, newly queued items are withheld until ReleaseHeld.
    void SetHold(bool hold);
    // Releases the withheld items, in queue order or shuffled (seeded), and
    // turns holding off.
    void ReleaseHeld(bool shuffle = false, uint32_t seed = 1);
    size_t GetHeldCount() const;
    // Waits until at least count items are withheld.
    bool WaitForHeld(size_t count, int timeoutMs) const;
    // Largest single send; 0 = no limit. 1 writes every byte on its own.
    void SetSegmentSize(size_t bytes);

    // Reading: off reads nothing (the client's sends back up); a chunk size
    // above 0 reads at most that many bytes, then pauses pauseMs.
    void SetReading(bool on);
    void SetReadChunk(size_t bytes, int pauseMs);

    // Server-thread hooks.
    void OnConnect();  // drops output left from an earlier connection
    void TakeDue(std::vector<uint8_t>& out);
    size_t MaxSendSize() const;
    size_t ReadAllowance() const;
    void Consumed(size_t bytes);
    // Milliseconds until the next delayed item is due (capped by cap).
    int MsUntilNext(int cap) const;
    // Nothing queued or withheld any more.
    bool WaitForEmpty(int timeoutMs) const;

private:
    struct Item {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
        bool held = false;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Item> queue_;
    bool hold_ = false;
    size_t segment_ = 0;
    bool reading_ = true;
    size_t readChunk_ = 0;
    int readPauseMs_ = 0;
    Clock::time_point readPausedUntil_{};
};
