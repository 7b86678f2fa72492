#pragma once

// Marks a writer's fill of ring memory. The writer never waits for readers,
// so such a write may overwrite bytes that a lagging reader is still using;
// the reader finds out by its positions (RingBuffer::Read, CheckIntact) and
// drops what it read. ThreadSanitizer is told that these writes race on
// purpose; elsewhere the scope costs nothing.
#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);

class RingOverwriteScope {
public:
    RingOverwriteScope() { AnnotateIgnoreWritesBegin(__FILE__, __LINE__); }
    ~RingOverwriteScope() { AnnotateIgnoreWritesEnd(__FILE__, __LINE__); }
    RingOverwriteScope(const RingOverwriteScope&) = delete;
    RingOverwriteScope& operator=(const RingOverwriteScope&) = delete;
};
#else
class RingOverwriteScope {
public:
    RingOverwriteScope() = default;
    RingOverwriteScope(const RingOverwriteScope&) = delete;
    RingOverwriteScope& operator=(const RingOverwriteScope&) = delete;
};
#endif
