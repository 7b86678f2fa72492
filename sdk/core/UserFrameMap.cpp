/*
 * Holds the frames given to the user in a mutex-guarded map from handle to scan, kept in a
 * ReleasableInstance that is made on the first Instance call. A handle is the scan's own address,
 * so holding the same scan twice yields one handle and one entry.
 */
#include "sdk/core/UserFrameMap.h"

#include "sdk/foundation/ReleasableInstance.h"
#include "sdk/scan/GenDCScan.h"

namespace {
constinit ReleasableInstance<UserFrameMap> g_userFrames;
}  // namespace

UserFrameMap& UserFrameMap::Instance()
{
    return g_userFrames.Get([] { return new UserFrameMap(); });
}

void UserFrameMap::ReleaseInstance()
{
    g_userFrames.Release();
}

size_t UserFrameMap::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
}

FrameHandle_t* UserFrameMap::Hold(std::shared_ptr<GenDCScan> scan)
{
    // Computed before locking; the key is a raw pointer, valid as long as the map's shared_ptr
    // keeps the scan alive.
    FrameHandle_t* handle = HandleOf(scan.get());
    std::lock_guard<std::mutex> lock(mutex_);
    frames_[handle] = std::move(scan);
    return handle;
}

std::shared_ptr<GenDCScan> UserFrameMap::Find(FrameHandle_t* frame) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = frames_.find(frame);
    return it == frames_.end() ? nullptr : it->second;
}

bool UserFrameMap::Release(FrameHandle_t* frame)
{
    std::shared_ptr<GenDCScan> last;  // freed after the lock is released
    // Locals are destroyed in reverse order, so this guard unlocks before last drops what may be
    // the scan's final reference.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = frames_.find(frame);
    if (it == frames_.end()) return false;
    last = std::move(it->second);
    frames_.erase(it);
    return true;
}
