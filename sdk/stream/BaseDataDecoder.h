#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/stream/StreamWorker.h"

class RingBufferChunk;
class RingBufferRAW;
class RingRegistry;
class SdkLogger;

// Base of the decoder threads: reads the raw ring that the TCP device writes,
// finds whole containers and hands them on. It owns an output chunk ring
// (named after the decoder and its address, so live decoders of one registry
// never clash) for decoders that pass entries on through a ring.
//
// Concrete decoders implement Run and must call StopWorker() in their own
// destructor (the worker runs their Run, which must not outlive them).
class BaseDataDecoder {
public:
    BaseDataDecoder(const std::string& name, std::shared_ptr<RingRegistry> registry, uint32_t entrySize,
                    uint32_t outputRingSize);
    virtual ~BaseDataDecoder();

    BaseDataDecoder(const BaseDataDecoder&) = delete;
    BaseDataDecoder& operator=(const BaseDataDecoder&) = delete;

    // Thread protocol: Start does nothing while the worker runs and joins a
    // worker that ended by itself before starting a fresh one. Before the
    // worker starts, Start attaches the input ring and places the reader at
    // its write position, so every byte written after Start returns is read.
    // Stop clears the flag, wakes the worker and joins it.
    virtual void Start();
    virtual void Stop();
    virtual void Run() = 0;

    // The raw ring to read from; attached by the worker when it starts.
    // Call only while the worker is stopped.
    void AttachRawRing(const std::string& ringName);
    std::shared_ptr<RingBufferChunk> GetRingBuffer() const { return outputRing_; }
    std::shared_ptr<RingBufferRAW> GetInputRing() const { return inputRing_; }

    // The longest wait for input before the worker looks again. The
    // writer's commits and Stop wake it at once, so this is only a fallback
    // and long by default: an idle connection costs next to nothing. Call
    // only while the worker is stopped.
    static constexpr int64_t kDefaultIdleFallbackUs = 200 * 1000;
    void SetIdleFallbackUs(int64_t us) { idleFallbackUs_ = us; }

    bool IsRunning() const { return worker_.IsRunning(); }
    bool IsActive() const { return worker_.IsActive(); }
    // True from Start (once the input ring is attached, reading from the
    // write position found then) until the worker ends.
    bool IsReading() const { return reading_.load(); }

    // "<name>_<address as at least 8 lower-case hex digits>".
    static std::string MakeOutputRingName(const std::string& name, const void* object);

protected:
    // Clears the flag, wakes the worker (also from a wait for the writer's
    // commit) and joins it.
    void StopWorker();
    // Start's preparation, on the calling thread.
    void TakeReadPosition();
    // Waits until the writer commits after `seen` (the input ring's
    // CommitSequence taken before the caller looked at the readable bytes)
    // up to the write position `wakeAt` (0: any commit), Stop is called, or
    // the idle fallback passes.
    void WaitForCommit(uint32_t seen, uint64_t wakeAt = 0);

    // Common frame of Run: logs the start line; false (the loop is not to
    // run) when Start could not attach the input ring.
    bool BeginRun();
    // Detaches the input ring, logs the finish line, clears the active flag.
    void EndRun();
    // Sleeps up to waitMs_ or until Stop.
    void Idle() { worker_.Sleep(waitMs_); }

    SdkLogger& Logger() const { return *logger_; }

    StreamWorker worker_;
    std::atomic<bool> reading_{false};
    std::shared_ptr<RingBufferRAW> inputRing_;
    // A second handle on the input ring, used only on the controlling thread
    // (Start, Stop): Stop wakes a worker that waits for a commit through it.
    std::shared_ptr<RingBufferRAW> stopWake_;
    std::shared_ptr<RingBufferChunk> outputRing_;
    uint32_t outputRingSize_;
    SdkLogger* logger_;
    const int32_t waitMs_ = 1;
    int64_t idleFallbackUs_ = kDefaultIdleFallbackUs;
    std::shared_ptr<RingRegistry> registry_;
};
