#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>

// The thread protocol shared by the stream decoders and consumers: one worker
// thread, a "shall keep going" flag and an "is inside its body" flag, and a
// timed sleep that Stop cuts short. Start and Stop run on the controlling
// thread; the body runs on the worker.
class StreamWorker {
public:
    StreamWorker() = default;
    ~StreamWorker() { Stop(); }

    StreamWorker(const StreamWorker&) = delete;
    StreamWorker& operator=(const StreamWorker&) = delete;

    // No effect while a body runs. A thread that ended by itself is joined
    // first; then prepare (if any) runs on the calling thread, and a fresh
    // thread runs body. What prepare does is done when Start returns.
    void Start(std::function<void()> body, const std::function<void()>& prepare = {}) {
        if (active_.load()) return;
        if (thread_) {
            if (thread_->joinable()) thread_->join();
            thread_.reset();
        }
        if (prepare) prepare();
        running_.store(true);
        active_.store(true);
        thread_ = std::make_unique<std::thread>([this, body = std::move(body), name = name_] {
            if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
            // Nothing may escape a worker (that would end the process); a
            // body that fails anyway just ends.
            try {
                body();
            } catch (...) {
            }
            active_.store(false);
        });
    }

    // Clears the flag, wakes a sleeping body and joins the thread. Safe
    // without Start and when called twice.
    void Stop() {
        {
            // Taking the mutex orders the flag against a body that is just
            // about to sleep, so the wake-up cannot be missed.
            std::lock_guard<std::mutex> lock(mutex_);
            running_.store(false);
        }
        wake_.notify_all();
        if (thread_) {
            if (thread_->get_id() == std::this_thread::get_id())
                thread_->detach();  // Stop from the body itself: it ends on return
            else if (thread_->joinable())
                thread_->join();
            thread_.reset();
        }
    }

    // The name later threads get (shown by ps and debuggers); at most 15
    // characters are kept. Only while no thread runs.
    void SetName(const std::string& name) { name_ = name.substr(0, 15); }

    bool IsRunning() const { return running_.load(); }
    bool IsActive() const { return active_.load(); }
    // For the body: it ended by itself, or is about to.
    void SetRunning(bool running) { running_.store(running); }
    void SetActive(bool active) { active_.store(active); }

    // Sleeps up to ms milliseconds (monotonic clock) or until Stop.
    void Sleep(int32_t ms) { SleepMicros(static_cast<int64_t>(ms) * 1000); }
    void SleepMicros(int64_t us) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!running_.load()) return;
        wake_.wait_for(lock, std::chrono::microseconds(us));
    }

private:
    std::atomic<bool> running_{false};
    std::atomic<bool> active_{false};
    std::unique_ptr<std::thread> thread_;
    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
};
