#include "sdk/stream/BaseDataDecoder.h"

#include <cinttypes>
#include <cstdio>

#include "sdk/foundation/SdkLogger.h"
#include "sdk/stream/RingBufferChunk.h"
#include "sdk/stream/RingBufferRAW.h"
#include "sdk/stream/RingRegistry.h"

BaseDataDecoder::BaseDataDecoder(const std::string& name, std::shared_ptr<RingRegistry> registry,
                                 uint32_t entrySize, uint32_t outputRingSize)
    : outputRingSize_(outputRingSize), logger_(&SdkLogger::Instance()), registry_(std::move(registry)) {
    const std::string ringName = MakeOutputRingName(name, this);
    outputRing_ = std::make_shared<RingBufferChunk>(ringName, registry_);
    if (outputRing_->Create(outputRingSize, entrySize) < 0)
        logger_->Log(SdkLogger::LevelError, "Failed create chunk ring buffer %s", ringName.c_str());
}

BaseDataDecoder::~BaseDataDecoder() {
    // Normally the concrete destructor has stopped the worker already.
    StopWorker();
    if (inputRing_ && inputRing_->IsValid()) inputRing_->Detach();
}

std::string BaseDataDecoder::MakeOutputRingName(const std::string& name, const void* object) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%08" PRIxPTR, reinterpret_cast<uintptr_t>(object));
    return name + "_" + digits;
}

void BaseDataDecoder::Start() {
    // The reader takes its place at the write position here, not on the
    // worker: whatever is written once Start has returned is read, however
    // late the worker gets the processor.
    worker_.Start([this] { Run(); }, [this] { TakeReadPosition(); });
}

void BaseDataDecoder::TakeReadPosition() {
    reading_.store(false);
    if (!inputRing_) return;
    if (!inputRing_->IsValid() && inputRing_->Attach() < 0) return;
    uint8_t* ptr = nullptr;
    uint32_t count = 0;
    inputRing_->SkipToWrite(ptr, count);
    stopWake_ = std::make_shared<RingBufferRAW>(inputRing_->GetName(), registry_);
    if (stopWake_->Attach() < 0) stopWake_.reset();
    reading_.store(true);
}

void BaseDataDecoder::Stop() { StopWorker(); }

void BaseDataDecoder::StopWorker() {
    // The flag first: a worker that took the commit sequence after the wake
    // below sees it cleared before it waits (WaitForCommit).
    worker_.SetRunning(false);
    if (stopWake_) stopWake_->NotifyCommit();
    worker_.Stop();
    stopWake_.reset();  // detaches
}

void BaseDataDecoder::WaitForCommit(uint32_t seen, uint64_t wakeAt) {
    if (!worker_.IsRunning()) return;
    inputRing_->WaitForCommit(seen, idleFallbackUs_, wakeAt);
}

void BaseDataDecoder::AttachRawRing(const std::string& ringName) {
    inputRing_ = std::make_shared<RingBufferRAW>(ringName, registry_);
}

bool BaseDataDecoder::BeginRun() {
    worker_.SetActive(true);
    logger_->LogInfo("Start decode process");
    // Start attached the ring; a ring that could not be attached ends the loop.
    if (!reading_.load()) {
        worker_.SetRunning(false);
        return false;
    }
    return true;
}

void BaseDataDecoder::EndRun() {
    reading_.store(false);
    if (inputRing_ && inputRing_->IsValid()) inputRing_->Detach();
    logger_->LogInfo("Finish decode process");
    worker_.SetActive(false);
}
