#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "sdk/core/QuelmarSdk.h"

class GenDCScan;

// The process-wide table of frames handed out to the SDK's user: a frame
// handle is its scan's address and stays valid until it is released. At
// most UserFrameLimit frames are held at a time. Created on first use; it
// lives until ReleaseInstance (see ReleasableInstance), as SDK threads may
// still deliver while the process exits.
class UserFrameMap {
public:
    static constexpr uint16_t kUserFrameLimit = 10;

    static UserFrameMap& Instance();
    // Deletes the table with the frames the user still holds.
    static void ReleaseInstance();

    static FrameHandle_t* HandleOf(const GenDCScan* scan)
    {
        return reinterpret_cast<FrameHandle_t*>(const_cast<GenDCScan*>(scan));
    }

    size_t Count() const;
    bool HasRoom() const { return Count() < kUserFrameLimit; }
    // Insert-or-replace under the scan's own address; returns the handle.
    FrameHandle_t* Hold(std::shared_ptr<GenDCScan> scan);
    std::shared_ptr<GenDCScan> Find(FrameHandle_t* frame) const;
    // True when the handle was held.
    bool Release(FrameHandle_t* frame);

private:
    UserFrameMap() = default;

    mutable std::mutex mutex_;
    std::map<FrameHandle_t*, std::shared_ptr<GenDCScan>> frames_;
};
