// The SDK's frame functions: frames handed out through a registered callback
// or taken with Quelmar_GetFrame, read while held, then released.

#include <memory>
#include <string>

#include "sdk/core/CApiGuard.h"
#include "sdk/core/KelvoCore.h"
#include "sdk/core/QuelmarSdk.h"
#include "sdk/core/SensorRegistry.h"
#include "sdk/core/UserFrameMap.h"
#include "sdk/foundation/SdkLogger.h"
#include "sdk/scan/ComponentInfo.h"
#include "sdk/scan/GenDCScan.h"
#include "sdk/scan/ScanDataCallbackWrapper.h"

namespace {

// Pixel-format key the range-data copy looks up; the core registers its point-cloud engine under
// the same value.
constexpr uint32_t kCoord3D_ABC32f = 0x026000C0;
// Pixel-format key the intensity-data copy looks up.
constexpr uint32_t kMono12 = 0x01100005;

void LogError(const std::string& text)
{
    SdkLogger::Instance().LogError(text);
}

// Codes and numbers print as signed 32-bit values.
std::string Signed(uint32_t v)
{
    // Example: 0xFFFFFFFF prints as "-1" instead of 4294967295, so log messages show these IDs as
    // signed numbers.
    return std::to_string(static_cast<int32_t>(v));
}

// Looks the frame up (null frame first, then the out pointers, then the
// map) and runs op on the held scan without any lock.
template <class Op>
int WithFrame(FrameHandle_t* frame, const char* what, bool outPointersOk, const char* nullOutMessage, Op&& op)
{
    if (!frame) {
        LogError(std::string("Could not ") + what + ". Frame Handle is nullptr.");
        return QUELMAR_ARGUMENT_NULLPTR;
    }
    // outPointersOk is the caller's own null test, which lets each function log a message naming
    // its particular output pointer.
    if (!outPointersOk) {
        LogError(nullOutMessage);
        return QUELMAR_ARGUMENT_NULLPTR;
    }
    // The local shared_ptr keeps the scan alive while op runs, even if another thread releases the
    // frame handle in the meantime.
    std::shared_ptr<GenDCScan> scan = UserFrameMap::Instance().Find(frame);
    if (!scan) {
        LogError(std::string("Could not ") + what + ". Invalid Frame Handle.");
        return QUELMAR_ARGUMENT_INVALID;
    }
    return op(*scan);
}

// A data copy: a negative size is refused before anything is written (as
// an unsigned capacity it would allow a copy past the caller's buffer).
template <class Copy>
int CopyData(FrameHandle_t* frame, const char* what, const std::string& failure, int32_t size, Copy&& copy)
{
    // Out pointers are passed as fine here; every nonzero copy result is logged after the failure
    // prefix and then returned unchanged.
    return WithFrame(frame, what, true, "", [&](const GenDCScan& scan) {
        // Example: a size of -1 yields QUELMAR_ARGUMENT_INVALID and the copy never runs; a size of
        // 4096 becomes a capacity of 4096u.
        const int r = size < 0 ? QUELMAR_ARGUMENT_INVALID : copy(scan, static_cast<uint32_t>(size));
        if (r != 0) LogError(failure + std::to_string(r));
        return r;
    });
}

}  // namespace

// Finds the wrapper directly, rather than through WithSensor, so an unknown handle gets its own
// log line and QUELMAR_INVALID_HANDLE. The wrapper mutex is taken only after that, and the
// null-callback check runs under it.
extern "C" int Quelmar_RegisterFrameCallback(SensorHandle_t* handle, FrameCallback_t callback, void* userData)
{
    return GuardedCall("Quelmar_RegisterFrameCallback", [&] {
        std::shared_ptr<SensorWrapper> wrapper = SensorRegistry::Instance().Find(handle);
        if (!wrapper) {
            LogError("Could not register Callback. Invalid Sensor Handle.");
            return static_cast<int>(QUELMAR_INVALID_HANDLE);
        }
        std::lock_guard<std::mutex> lock(wrapper->mutex);
        if (!callback) {
            LogError("Could not register Callback. Callback function pointer is nullptr.");
            return static_cast<int>(QUELMAR_ARGUMENT_NULLPTR);
        }
        // A weak reference, so the receiver stored in the dispatcher never keeps the core alive;
        // scans refused at the user-frame limit are counted only while the core exists.
        std::weak_ptr<KelvoCore> core = wrapper->core;
        auto receiver = std::make_shared<ScanDataCallbackWrapper>(callback, userData, [core] {
            if (auto c = core.lock()) c->CountRefusedFrame();
        });
        // Replaces any earlier receiver, including a previously registered callback; the else
        // branch runs only when SetScanCallback reports a nonzero code.
        const int r = wrapper->core->SetScanCallback(std::move(receiver));
        if (r == 0) {
            SdkLogger::Instance().LogInfo("Frame Callback registered.");
        } else {
            LogError("Failed to register Frame Callback. Error: " + std::to_string(r));
        }
        return r;
    });
}

// Restores the scan buffer as the dispatcher's receiver, so Quelmar_GetFrame can receive scans
// again.
extern "C" int Quelmar_UnregisterFrameCallback(SensorHandle_t* handle)
{
    return GuardedCall("Quelmar_UnregisterFrameCallback", [&] {
        std::shared_ptr<SensorWrapper> wrapper = SensorRegistry::Instance().Find(handle);
        if (!wrapper) {
            LogError("Could not unregister Callback. Invalid Sensor Handle.");
            return static_cast<int>(QUELMAR_INVALID_HANDLE);
        }
        std::lock_guard<std::mutex> lock(wrapper->mutex);
        const int r = wrapper->core->UnsetScanCallback();
        if (r == 0) {
            SdkLogger::Instance().LogInfo("Frame Callback unregistered.");
        } else {
            LogError("Failed to unregister Frame Callback. Error: " + std::to_string(r));
        }
        return r;
    });
}

extern "C" int Quelmar_GetFrame(SensorHandle_t* handle, FrameHandle_t** frame, int32_t timeoutMs)
{
    return GuardedCall("Quelmar_GetFrame", [&] {
        // The wrapper's mutex is not taken: the wait must not hold up other
        // calls on the same handle.
        std::shared_ptr<SensorWrapper> wrapper = SensorRegistry::Instance().Find(handle);
        if (!wrapper) {
            LogError("Could not get Frame. Invalid Sensor Handle.");
            return static_cast<int>(QUELMAR_INVALID_HANDLE);
        }
        if (!frame) {
            LogError("Could not get Frame. Frame pointer is nullptr.");
            return static_cast<int>(QUELMAR_ARGUMENT_NULLPTR);
        }
        auto& frames = UserFrameMap::Instance();
        // Checked before waiting, so no scan is popped from the buffer that the map could not
        // hold.
        if (!frames.HasRoom()) {
            LogError("Could not get Frame. Maximum number of user frames exceeded. Free old Frames or increase Limit.");
            return static_cast<int>(QUELMAR_INSUFFICIENT_MEMORY);
        }
        std::shared_ptr<GenDCScan> scan;
        // The wait's code, -202 when no scan arrived, is returned to the caller as it is.
        const int r = wrapper->core->WaitForScan(scan, timeoutMs);
        if (r != 0) {
            LogError("Could not get Frame. Error: " + std::to_string(r));
            return r;
        }
        // The ID is read before the scan is moved into the map.
        const uint64_t id = scan->GetFrameId();
        *frame = frames.Hold(std::move(scan));
        SdkLogger::Instance().LogInfo("Frame [" + std::to_string(id) + "] returned");
        return 0;
    });
}

// Removes the handle from the user-frame map; a handle the map does not know returns
// QUELMAR_ARGUMENT_INVALID. A WithFrame call still holding its own copy of the scan keeps it alive
// until that call returns.
extern "C" int Quelmar_ReleaseFrame(FrameHandle_t* frame)
{
    return GuardedCall("Quelmar_ReleaseFrame", [&] {
        if (!frame) {
            LogError("Could not release Frame. Frame Handle is nullptr.");
            return static_cast<int>(QUELMAR_ARGUMENT_NULLPTR);
        }
        if (!UserFrameMap::Instance().Release(frame)) {
            LogError("Could not release Frame. Invalid Frame Handle.");
            return static_cast<int>(QUELMAR_ARGUMENT_INVALID);
        }
        return 0;
    });
}

// The int32_t size goes through CopyData, so a negative size is refused before any copy.
extern "C" int Quelmar_GetRawData(FrameHandle_t* frame, void* buffer, int32_t size)
{
    return GuardedCall("Quelmar_GetRawData", [&] {
        return CopyData(frame, "get Raw Data", "Could not get Raw Data. Error Code: ", size,
                        [&](const GenDCScan& s, uint32_t cap) { return s.GetRawData(buffer, cap); });
    });
}

// Offset and size are unsigned 64-bit, so there is no negative case; only the buffer pointer is
// null-checked before the range copy.
extern "C" int Quelmar_GetRawDataRange(FrameHandle_t* frame, uint64_t offset, void* buffer, uint64_t size)
{
    return GuardedCall("Quelmar_GetRawDataRange", [&] {
        return WithFrame(frame, "get Raw Data", buffer != nullptr, "Could not get Raw Data. Buffer is nullptr.",
                         [&](const GenDCScan& s) {
                             const int r = s.GetRawDataRange(offset, buffer, size);
                             if (r != 0) LogError("Could not get Raw Data. Error Code: " + std::to_string(r));
                             return r;
                         });
    });
}

// The frame ID is written only after the handle has been found in the map.
extern "C" int Quelmar_GetFrameID(FrameHandle_t* frame, uint64_t* id)
{
    return GuardedCall("Quelmar_GetFrameID", [&] {
        return WithFrame(frame, "get Frame ID", id != nullptr, "Could not get Frame ID. Frame ID pointer is nullptr.",
                         [&](const GenDCScan& s) {
                             *id = s.GetFrameId();
                             return 0;
                         });
    });
}

// The size written is whatever GetDataSize reports for the held scan.
extern "C" int Quelmar_GetDataSize(FrameHandle_t* frame, uint64_t* size)
{
    return GuardedCall("Quelmar_GetDataSize", [&] {
        return WithFrame(frame, "get Data Size", size != nullptr,
                         "Could not get Data Size. Data Size pointer is nullptr.", [&](const GenDCScan& s) {
                             *size = s.GetDataSize();
                             return 0;
                         });
    });
}

// Copies the component stored under the range pixel format.
extern "C" int Quelmar_GetRangeData(FrameHandle_t* frame, void* buffer, int32_t size)
{
    return GuardedCall("Quelmar_GetRangeData", [&] {
        return CopyData(frame, "get Range Data", "Could not get Range Data. Error Code: ", size,
                        [&](const GenDCScan& s, uint32_t cap) { return s.GetComponentData(kCoord3D_ABC32f, buffer, cap); });
    });
}

// Copies the component stored under the intensity pixel format.
extern "C" int Quelmar_GetIntensityData(FrameHandle_t* frame, void* buffer, int32_t size)
{
    return GuardedCall("Quelmar_GetIntensityData", [&] {
        return CopyData(frame, "get Intensity Data", "Could not get Intensity Data. Error Code: ", size,
                        [&](const GenDCScan& s, uint32_t cap) { return s.GetComponentData(kMono12, buffer, cap); });
    });
}

// The pixel format shows up as a signed number in the failure message.
extern "C" int Quelmar_GetComponentData(FrameHandle_t* frame, uint32_t pixelFormat, void* buffer, int32_t size)
{
    return GuardedCall("Quelmar_GetComponentData", [&] {
        return CopyData(frame, "get Component Data",
                        "Could not get Component Data [" + Signed(pixelFormat) + "]. Error Code: ", size,
                        [&](const GenDCScan& s, uint32_t cap) { return s.GetComponentData(pixelFormat, buffer, cap); });
    });
}

// The index appears unsigned in the failure message, unlike the signed pixel format.
extern "C" int Quelmar_GetComponentDataByIndex(FrameHandle_t* frame, uint32_t index, void* buffer, int32_t size)
{
    return GuardedCall("Quelmar_GetComponentDataByIndex", [&] {
        return CopyData(frame, "get Component Data by Index",
                        "Could not get Component Data by Index [" + std::to_string(index) + "]. Error Code: ", size,
                        [&](const GenDCScan& s, uint32_t cap) { return s.GetComponentDataByIndex(index, buffer, cap); });
    });
}

// The chunk ID shows up as a signed number in the failure message.
extern "C" int Quelmar_GetChunkData(FrameHandle_t* frame, uint32_t chunkId, void* buffer, int32_t size)
{
    return GuardedCall("Quelmar_GetChunkData", [&] {
        return CopyData(frame, "get Chunk Data", "Could not get Chunk Data [" + Signed(chunkId) + "]. Error Code: ",
                        size, [&](const GenDCScan& s, uint32_t cap) { return s.GetChunkData(chunkId, buffer, cap); });
    });
}

extern "C" int Quelmar_GetChunkDataByIndex(FrameHandle_t* frame, uint32_t index, void* buffer, int32_t size)
{
    return GuardedCall("Quelmar_GetChunkDataByIndex", [&] {
        return CopyData(frame, "get Chunk Data by Index",
                        "Could not get Chunk Data by Index [" + std::to_string(index) + "]. Error Code: ", size,
                        [&](const GenDCScan& s, uint32_t cap) { return s.GetChunkDataByIndex(index, buffer, cap); });
    });
}

// The chunk count is cast to int32_t for the caller.
extern "C" int Quelmar_GetNumberOfChunks(FrameHandle_t* frame, int32_t* count)
{
    return GuardedCall("Quelmar_GetNumberOfChunks", [&] {
        return WithFrame(frame, "get Number of Chunks", count != nullptr,
                         "Could not get Number of Chunks. Count pointer is nullptr.", [&](const GenDCScan& s) {
                             *count = static_cast<int32_t>(s.GetNumberOfChunks());
                             return 0;
                         });
    });
}

// The component count is cast to int32_t, just like the chunk count.
extern "C" int Quelmar_GetNumberOfComponents(FrameHandle_t* frame, int32_t* count)
{
    return GuardedCall("Quelmar_GetNumberOfComponents", [&] {
        return WithFrame(frame, "get Number of Components", count != nullptr,
                         "Could not get Number of Components. Component Count pointer is nullptr.",
                         [&](const GenDCScan& s) {
                             *count = static_cast<int32_t>(s.GetComponentCount());
                             return 0;
                         });
    });
}

// Looks the chunk up by ID and writes the index where it was found together with its length; an
// absent ID returns QUELMAR_DATA_NOT_AVAILABLE and leaves both outputs untouched.
extern "C" int Quelmar_GetChunkInfo(FrameHandle_t* frame, uint32_t chunkId, uint32_t* index, uint32_t* length)
{
    return GuardedCall("Quelmar_GetChunkInfo", [&] {
        return WithFrame(frame, "get Chunk Info", index && length,
                         "Could not get Chunk Info. Output pointer is nullptr.", [&](const GenDCScan& s) {
                             uint32_t found = 0;
                             auto chunk = s.GetChunk(chunkId, found);
                             if (!chunk) {
                                 LogError("Could not get Chunk Info. Chunk ID [" + Signed(chunkId) +
                                          "] is not present in this Frame.");
                                 return static_cast<int>(QUELMAR_DATA_NOT_AVAILABLE);
                             }
                             *index = found;
                             *length = static_cast<uint32_t>(chunk->GetLength());
                             return 0;
                         });
    });
}

// Looks the chunk up by position; unlike the ID lookup, a miss here returns
// QUELMAR_ARGUMENT_OUT_OF_RANGE, and the outputs stay untouched.
extern "C" int Quelmar_GetChunkInfoByIndex(FrameHandle_t* frame, uint32_t index, uint32_t* chunkId, uint32_t* length)
{
    return GuardedCall("Quelmar_GetChunkInfoByIndex", [&] {
        return WithFrame(frame, "get Chunk Info", chunkId && length,
                         "Could not get Chunk Info. Output pointer is nullptr.", [&](const GenDCScan& s) {
                             auto chunk = s.GetChunkByIndex(index);
                             if (!chunk) {
                                 LogError("Could not get Chunk Info. Chunk Index [" + std::to_string(index) +
                                          "] is out of range.");
                                 return static_cast<int>(QUELMAR_ARGUMENT_OUT_OF_RANGE);
                             }
                             *chunkId = chunk->GetId();
                             *length = static_cast<uint32_t>(chunk->GetLength());
                             return 0;
                         });
    });
}

// The index found for the format is passed to FillComponentInfo, whose nonzero code is logged and
// returned; an absent format returns QUELMAR_DATA_NOT_AVAILABLE.
extern "C" int Quelmar_GetComponentInfo(FrameHandle_t* frame, uint32_t pixelFormat, ComponentInfo* info)
{
    return GuardedCall("Quelmar_GetComponentInfo", [&] {
        return WithFrame(frame, "get Component Info", info != nullptr,
                         "Could not get Component Info. Info pointer is nullptr.", [&](const GenDCScan& s) {
                             uint32_t index = 0;
                             auto component = s.GetComponentByFormat(pixelFormat, index);
                             if (!component) {
                                 LogError("Could not get Component Info. Component Format [" + Signed(pixelFormat) +
                                          "] is not present in this Frame.");
                                 return static_cast<int>(QUELMAR_DATA_NOT_AVAILABLE);
                             }
                             const int r = FillComponentInfo(component, index, info);
                             if (r != 0)
                                 LogError("Could not get Component Info [" + Signed(pixelFormat) +
                                          "]. Error Code: " + std::to_string(r));
                             return r;
                         });
    });
}

// The caller's index goes straight to FillComponentInfo; an index with no component returns
// QUELMAR_ARGUMENT_OUT_OF_RANGE before info is touched.
extern "C" int Quelmar_GetComponentInfoByIndex(FrameHandle_t* frame, uint32_t index, ComponentInfo* info)
{
    return GuardedCall("Quelmar_GetComponentInfoByIndex", [&] {
        return WithFrame(frame, "get Component Info by Index", info != nullptr,
                         "Could not get Component Info by Index. Info pointer is nullptr.", [&](const GenDCScan& s) {
                             auto component = s.GetComponent(index);
                             if (!component) {
                                 LogError("Could not get Component Info by Index. Component Index [" +
                                          std::to_string(index) + "] is out of range.");
                                 return static_cast<int>(QUELMAR_ARGUMENT_OUT_OF_RANGE);
                             }
                             const int r = FillComponentInfo(component, index, info);
                             if (r != 0)
                                 LogError("Could not get Component Info by Index [" + std::to_string(index) +
                                          "]. Error Code: " + std::to_string(r));
                             return r;
                         });
    });
}
