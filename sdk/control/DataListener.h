#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class SdkLogger;

// One received container as the GenDC consumer hands it on: the listener gets
// its own copy of the shared pointer and may keep the bytes.
using DataFramePtr = std::shared_ptr<std::vector<uint8_t>>;

// Receiver of sensor containers. A listener carries the container ids it
// accepts; the transport's consumer threads call it one container at a time.
// Listeners are handed around as shared pointers and must outlive nothing:
// the consumers keep no other reference to them.
class DataListener {
public:
    DataListener();
    explicit DataListener(std::vector<uint32_t> acceptedIds);
    virtual ~DataListener();

    DataListener(const DataListener&) = delete;
    DataListener& operator=(const DataListener&) = delete;

    // A whole GenDC container (data id 0x43444E47 from the GenDC consumer).
    // The base hands the bytes to OnRawData when the id is accepted and the
    // frame is not empty.
    virtual void OnData(uint32_t dataId, DataFramePtr frame);

    // A container that lives only for the duration of the call (it may point
    // into a receive ring): copy what must be kept.
    virtual void OnRawData(const uint8_t* data, uint32_t length) = 0;

    // One OnRawData call when the id is accepted (also when it is listed
    // twice); nothing otherwise.
    void DispatchRawData(uint32_t containerId, const uint8_t* data, uint32_t length);

    bool IsRegistered(uint32_t containerId) const;
    const std::vector<uint32_t>& GetDataIds() const { return acceptedIds_; }
    void ClearDataIds() { acceptedIds_.clear(); }

protected:
    // For subclasses that accept further ids after construction (before the
    // listener is handed to an engine). Duplicates are kept.
    void AddDataId(uint32_t containerId) { acceptedIds_.push_back(containerId); }
    SdkLogger& Logger() const { return *logger_; }

private:
    std::vector<uint32_t> acceptedIds_;
    SdkLogger* logger_;
};
