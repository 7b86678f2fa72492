#pragma once

#include <string>

// Base of the consumer threads, which deliver decoded containers to the data
// listeners. Concrete consumers follow the decoders' thread protocol and stop
// and join their worker in their destructor.
class BaseDataConsumer {
public:
    virtual ~BaseDataConsumer() = default;

    // The name of the ring to read (consumers that read a frame queue ignore
    // it). Call only while the worker is stopped.
    virtual void Attach(const std::string& ringName) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Run() = 0;
};
